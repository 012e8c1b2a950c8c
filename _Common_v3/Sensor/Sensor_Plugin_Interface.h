#pragma once
// What a plug-in's exported interface class offers the host. Every plug-in's interface class
// derives from this one and adds nothing, so a host can drive any plug-in through it.

#include <QString>
#include <QVector>

#include <cml/cml.h>

#include "Plugin_Globals.h"

class Sensor_Base;
class zLogger;

#define TARNEL_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

class Sensor_Plugin_Interface {
public:
    virtual ~Sensor_Plugin_Interface() = default;
    // Whether the family's driver or SDK is present; may write its version.
    virtual bool Find_Drivers(float& version) = 0;
    // One new sensor per connected device, owned by the caller.
    virtual QVector<Sensor_Base*> Find_Sensors(int first_index, bool flag) = 0;
};

// The exported factory's type, as the host resolves it by the name "Create_Wrapper".
typedef Sensor_Plugin_Interface* (*Create_Wrapper_Function)(v3_App_Type* app_type, bool skip_gl,
                                                           QString settings_name, zLogger* logger,
                                                           cml::EulerOrder* euler_order, double* time_offset,
                                                           zDebug_Render_Data* debug_data);
