/*
 * Connects the plug-in's boundary to the shared probe templates, which are instantiated for
 * Sensor_OpenNI2. Construction stores the host's pointers and settings as plug-in globals, so it
 * comes before any search for sensors.
 */
#include "Sensor_OpenNI2_Wrapper.h"

#include "Device_Common.h"
#include "Sensor_OpenNI2.h"

Sensor_OpenNI2_Wrapper::Sensor_OpenNI2_Wrapper(v3_App_Type* app_type, bool skip_gl, QString settings_name,
                                               zLogger* logger, cml::EulerOrder* euler_order, double* time_offset,
                                               zDebug_Render_Data* debug_data) {
    Set_Plugin_Globals(app_type, skip_gl, settings_name, logger, euler_order, time_offset, debug_data);
}

Sensor_OpenNI2_Wrapper::~Sensor_OpenNI2_Wrapper() { OpenNI2_Shutdown_Runtime_If_Unused(); }

// The return value is true whatever the probe finds, so it does not tell whether a driver is
// installed.
bool Sensor_OpenNI2_Wrapper::Find_Drivers(float& version) {
    Probe_Driver_Installed<Sensor_OpenNI2>(version);
    return true;
}

QVector<Sensor_Base*> Sensor_OpenNI2_Wrapper::Find_Sensors(int first_index, bool flag) {
    return Probe_Find_Sensors<Sensor_OpenNI2>(first_index, flag);
}

Sensor_OpenNI2_Wrapper* Create_Wrapper(v3_App_Type* app_type, bool skip_gl, QString settings_name, zLogger* logger,
                                       cml::EulerOrder* euler_order, double* time_offset,
                                       zDebug_Render_Data* debug_data) {
    // The caller owns the wrapper, and deleting it runs the shutdown check in the destructor.
    return new Sensor_OpenNI2_Wrapper(app_type, skip_gl, settings_name, logger, euler_order, time_offset, debug_data);
}
