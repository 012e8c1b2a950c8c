#pragma once
// A sensor without a device for tests and benches: every device operation does nothing, the
// driver counts as installed and no colour pixel has depth. Doubles override what they script.

#include "Sensor_Base.h"

class Deviceless_Sensor : public Sensor_Base {
public:
    void run() override {}
    float Get_FoV_Horizontal(int) override { return 0.0f; }
    float Get_FoV_Vertical(int) override { return 0.0f; }
    float Get_Min_Depth() override { return 0.0f; }
    float Get_Max_Depth() override { return 0.0f; }
    Sensor_Resolution Get_Current_Resolution(int) override { return Sensor_Resolution(); }
    QVector<Sensor_Resolution> Get_Supported_Resolutions(int) override { return {}; }
    int Get_Model_Number() override { return 0; }
    void Set_Time_Offset(double) override {}
    void Set_Resolution(int, Sensor_Resolution) override {}
    void Apply_Setting(Sensor_Setting) override {}
    bool Is_Driver_Installed(float&) override { return true; }
    QVector<Sensor_Base*> Find_Sensors(int, bool) override { return {}; }
    bool Initialize() override { return true; }
    void Uninitialize() override {}
    void Compute_Direction_Vectors() override {}
    void Compute_UVs() override {}
    void Create_Deep_Detector() override {}
    void Align_To_Floor() override {}
    cml::vector3f Color_Pixel_To_3D(cml::vector2f) override { return cml::vector3f(0, 0, 0); }
    void Extra_Hook_1(QString, QString) override {}
    void Extra_Hook_2() override {}
};
