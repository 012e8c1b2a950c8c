#pragma once
// A device-less sensor for the marker and floor tests: colour pixels map to the points of a
// plane (or to nothing), and the marker and transform signals are recorded.

#include <functional>
#include <vector>

#include "Deviceless_Sensor.h"

namespace marker_test {

class Marker_Test_Sensor : public Deviceless_Sensor {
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

    void Align_To_Floor() override { Internal_Align_To_Floor(); }

    std::vector<cml::vector3f> positions;
    std::vector<cml::vector3f> rotations;
};

}  // namespace marker_test
