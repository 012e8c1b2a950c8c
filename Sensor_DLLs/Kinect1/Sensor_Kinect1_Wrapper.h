/*
 * A host gets an object from Create_Wrapper and then works through the virtual calls, which
 * mention only Sensor_Base and so keep the concrete sensor class out of this header.
 */
#pragma once
// The Kinect v1 plug-in's boundary: interface and wrapper classes and the exported factory.

#include "Sensor_Plugin_Interface.h"

class Sensor_Kinect1_Interface : public Sensor_Plugin_Interface {};

class Sensor_Kinect1_Wrapper : public Sensor_Kinect1_Interface {
public:
    Sensor_Kinect1_Wrapper(v3_App_Type* app_type, bool skip_gl, QString settings_name, zLogger* logger,
                           cml::EulerOrder* euler_order, double* time_offset, zDebug_Render_Data* debug_data);
    // The override compiles only because the base destructor is virtual, so deleting through a
    // base pointer also ends up here.
    ~Sensor_Kinect1_Wrapper() override = default;

    bool Find_Drivers(float& version) override;
    QVector<Sensor_Base*> Find_Sensors(int first_index, bool flag) override;
};

TARNEL_PLUGIN_EXPORT Sensor_Kinect1_Wrapper* Create_Wrapper(v3_App_Type* app_type, bool skip_gl, QString settings_name,
                                                            zLogger* logger, cml::EulerOrder* euler_order,
                                                            double* time_offset, zDebug_Render_Data* debug_data);
