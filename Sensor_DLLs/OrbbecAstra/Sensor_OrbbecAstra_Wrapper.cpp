/*
 * Passes every request of the host straight on: construction hands all arguments to
 * Set_Plugin_Globals, and both searches run the shared probe templates on Sensor_OrbbecAstra. The
 * wrapper stores nothing itself, so construct it before using sensor code that reads the plug-in
 * globals.
 */
#include "Sensor_OrbbecAstra_Wrapper.h"

#include "Device_Common.h"
#include "Sensor_OrbbecAstra.h"

Sensor_OrbbecAstra_Wrapper::Sensor_OrbbecAstra_Wrapper(v3_App_Type* app_type, bool skip_gl, QString settings_name,
                                                       zLogger* logger, cml::EulerOrder* euler_order,
                                                       double* time_offset, zDebug_Render_Data* debug_data) {
    Set_Plugin_Globals(app_type, skip_gl, settings_name, logger, euler_order, time_offset, debug_data);
}

bool Sensor_OrbbecAstra_Wrapper::Find_Drivers(float& version) {
    return Probe_Driver_Installed<Sensor_OrbbecAstra>(version);
}

QVector<Sensor_Base*> Sensor_OrbbecAstra_Wrapper::Find_Sensors(int first_index, bool flag) {
    return Probe_Find_Sensors<Sensor_OrbbecAstra>(first_index, flag);
}

// The wrapper is created with plain new and no pointer to it is kept here, so its lifetime is up
// to the caller.
Sensor_OrbbecAstra_Wrapper* Create_Wrapper(v3_App_Type* app_type, bool skip_gl, QString settings_name,
                                           zLogger* logger, cml::EulerOrder* euler_order, double* time_offset,
                                           zDebug_Render_Data* debug_data) {
    return new Sensor_OrbbecAstra_Wrapper(app_type, skip_gl, settings_name, logger, euler_order, time_offset,
                                          debug_data);
}
