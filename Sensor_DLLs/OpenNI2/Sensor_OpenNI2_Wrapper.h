#pragma once
// The OpenNI2 plug-in's boundary: interface and wrapper classes and the exported factory.

#include "Sensor_Plugin_Interface.h"

class Sensor_OpenNI2_Interface : public Sensor_Plugin_Interface {};

class Sensor_OpenNI2_Wrapper : public Sensor_OpenNI2_Interface {
public:
    Sensor_OpenNI2_Wrapper(v3_App_Type* app_type, bool skip_gl, QString settings_name, zLogger* logger,
                           cml::EulerOrder* euler_order, double* time_offset, zDebug_Render_Data* debug_data);
    // Shuts the runtime down when no sensor of the plug-in is alive any more.
    ~Sensor_OpenNI2_Wrapper() override;

    // Version 2.3055 from the probe; the runtime is not touched.
    bool Find_Drivers(float& version) override;
    QVector<Sensor_Base*> Find_Sensors(int first_index, bool flag) override;
};

TARNEL_PLUGIN_EXPORT Sensor_OpenNI2_Wrapper* Create_Wrapper(v3_App_Type* app_type, bool skip_gl, QString settings_name,
                                                            zLogger* logger, cml::EulerOrder* euler_order,
                                                            double* time_offset, zDebug_Render_Data* debug_data);
