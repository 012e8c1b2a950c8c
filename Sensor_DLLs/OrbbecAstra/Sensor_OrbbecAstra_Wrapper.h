/*
 * Declares what a host needs to use the sensor: it calls Create_Wrapper once the library is
 * loaded, then asks the returned object for drivers and sensors. The wrapper adds no data members
 * to its base, as its state goes into the plug-in globals.
 */
#pragma once
// The Orbbec Astra plug-in's boundary: interface and wrapper classes and the exported factory.

#include "Sensor_Plugin_Interface.h"

class Sensor_OrbbecAstra_Interface : public Sensor_Plugin_Interface {};

class Sensor_OrbbecAstra_Wrapper : public Sensor_OrbbecAstra_Interface {
public:
    Sensor_OrbbecAstra_Wrapper(v3_App_Type* app_type, bool skip_gl, QString settings_name, zLogger* logger,
                               cml::EulerOrder* euler_order, double* time_offset, zDebug_Render_Data* debug_data);
    Sensor_OrbbecAstra_Wrapper(const Sensor_OrbbecAstra_Wrapper&) = default;
    // Assignment leaves the target as it was and copies no base state, unlike the defaulted copy
    // constructor above.
    Sensor_OrbbecAstra_Wrapper& operator=(const Sensor_OrbbecAstra_Wrapper&) { return *this; }
    ~Sensor_OrbbecAstra_Wrapper() override = default;

    bool Find_Drivers(float& version) override;
    QVector<Sensor_Base*> Find_Sensors(int first_index, bool flag) override;
};

TARNEL_PLUGIN_EXPORT Sensor_OrbbecAstra_Wrapper* Create_Wrapper(v3_App_Type* app_type, bool skip_gl,
                                                                QString settings_name, zLogger* logger,
                                                                cml::EulerOrder* euler_order, double* time_offset,
                                                                zDebug_Render_Data* debug_data);
