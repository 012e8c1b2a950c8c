#include "Sensor_Kinect2_Wrapper.h"

#include "Kinect2_Tables.h"
#include "Sensor_Kinect2.h"

Sensor_Kinect2_Wrapper::Sensor_Kinect2_Wrapper(v3_App_Type* app_type, bool skip_gl, QString settings_name,
                                               zLogger* logger, cml::EulerOrder* euler_order, double* time_offset,
                                               zDebug_Render_Data* debug_data) {
    Set_Plugin_Globals(app_type, skip_gl, settings_name, logger, euler_order, time_offset, debug_data);
}

bool Sensor_Kinect2_Wrapper::Find_Drivers(float& version) {
    Sensor_Kinect2 probe(0, QString(), false);
    return kinect2::Driver_Installed(version);
}

QVector<Sensor_Base*> Sensor_Kinect2_Wrapper::Find_Sensors(int first_index, bool flag) {
    Sensor_Kinect2 probe(0, QString(), false);
    return probe.Find_Sensors(first_index, flag);
}

Sensor_Kinect2_Wrapper* Create_Wrapper(v3_App_Type* app_type, bool skip_gl, QString settings_name, zLogger* logger,
                                       cml::EulerOrder* euler_order, double* time_offset,
                                       zDebug_Render_Data* debug_data) {
    return new Sensor_Kinect2_Wrapper(app_type, skip_gl, settings_name, logger, euler_order, time_offset, debug_data);
}
