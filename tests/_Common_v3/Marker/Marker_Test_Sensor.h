#pragma once
// A device-less sensor for the marker and floor tests: colour pixels map to the points of a
// plane (or to nothing), and the marker and transform signals are recorded.

#include <functional>
#include <vector>

#include "Sensor_Base.h"

namespace marker_test {

class Marker_Test_Sensor : public Sensor_Base {
public:
    Marker_Test_Sensor() {
        Sensor_ID = 5;
        Active = true;
        connect(this, &Sensor_Base::ToGUI_New_Transform, this,
                [this](int, cml::vector3f position, cml::vector3f angles) {
                    positions.push_back(position);
                    rotations.push_back(angles);
                });
    }

    // Colour pixel to the sensor-space point; unset: no depth anywhere.
    std::function<cml::vector3f(cml::vector2f)> pixel_to_point;

    cml::vector3f Color_Pixel_To_3D(cml::vector2f pixel) override {
        return pixel_to_point ? pixel_to_point(pixel) : cml::vector3f(0, 0, 0);
    }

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
    void Align_To_Floor() override { Internal_Align_To_Floor(); }
    void Extra_Hook_1(QString, QString) override {}
    void Extra_Hook_2() override {}

    std::vector<cml::vector3f> positions;
    std::vector<cml::vector3f> rotations;
};

}  // namespace marker_test
