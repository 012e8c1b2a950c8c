#pragma once
// The RealSense plug-in's boundary: interface and wrapper classes and the exported factory.

#include "Sensor_Plugin_Interface.h"

class Sensor_RealSense2_Interface : public Sensor_Plugin_Interface {};

class Sensor_RealSense2_Wrapper : public Sensor_RealSense2_Interface {
public:
    Sensor_RealSense2_Wrapper(v3_App_Type* app_type, bool skip_gl, QString settings_name, zLogger* logger,
                              cml::EulerOrder* euler_order, double* time_offset, zDebug_Render_Data* debug_data);
    ~Sensor_RealSense2_Wrapper() override = default;

    // A probe device object is made and destroyed; always true, version unchanged.
    bool Find_Drivers(float& version) override;
    QVector<Sensor_Base*> Find_Sensors(int first_index, bool flag) override;
};

TARNEL_PLUGIN_EXPORT Sensor_RealSense2_Wrapper* Create_Wrapper(v3_App_Type* app_type, bool skip_gl,
                                                               QString settings_name, zLogger* logger,
                                                               cml::EulerOrder* euler_order, double* time_offset,
                                                               zDebug_Render_Data* debug_data);
