/*
 * Builds the plug-in object for the host and answers its two queries by instantiating shared probe
 * templates with Sensor_Kinect1. The constructor passes the host's pointers and settings on
 * through Set_Plugin_Globals, so that call has run before either query can be made on the object.
 */
#include "Sensor_Kinect1_Wrapper.h"

#include "Device_Common.h"
#include "Sensor_Kinect1.h"

Sensor_Kinect1_Wrapper::Sensor_Kinect1_Wrapper(v3_App_Type* app_type, bool skip_gl, QString settings_name,
                                               zLogger* logger, cml::EulerOrder* euler_order, double* time_offset,
                                               zDebug_Render_Data* debug_data) {
    Set_Plugin_Globals(app_type, skip_gl, settings_name, logger, euler_order, time_offset, debug_data);
}

bool Sensor_Kinect1_Wrapper::Find_Drivers(float& version) { return Probe_Driver_Installed<Sensor_Kinect1>(version); }

QVector<Sensor_Base*> Sensor_Kinect1_Wrapper::Find_Sensors(int first_index, bool flag) {
    return Probe_Find_Sensors<Sensor_Kinect1>(first_index, flag);
}

// The object comes from new and no pointer to it is kept here, so ownership passes to the caller.
Sensor_Kinect1_Wrapper* Create_Wrapper(v3_App_Type* app_type, bool skip_gl, QString settings_name, zLogger* logger,
                                       cml::EulerOrder* euler_order, double* time_offset,
                                       zDebug_Render_Data* debug_data) {
    return new Sensor_Kinect1_Wrapper(app_type, skip_gl, settings_name, logger, euler_order, time_offset, debug_data);
}
