#pragma once
// A device-less sensor for the body-path tests: the pure device operations do nothing, the
// colour mapping is scripted, and the ToGUI body and face signals are recorded.

#include <vector>

#include "Deviceless_Sensor.h"

namespace body_test {

struct Bodies_Signal {
    int sensor_id;
    int slot;
    QVector<zBody_raw> bodies;
    float processing_time;
};

class Body_Test_Sensor : public Deviceless_Sensor {
public:
    Body_Test_Sensor() {
        Sensor_ID = 7;
        Active = true;
        connect(this, &Sensor_Base::ToGUI_New_Bodies_Raw, this,
                [this](int id, int slot, QVector<zBody_raw> bodies, float time) {
                    bodies_signals.push_back({id, slot, bodies, time});
                });
        connect(this, &Sensor_Base::ToGUI_New_Deep_Body_For_Alignment, this,
                [this](int, zBody_raw body) { alignment_bodies.push_back(body); });
        connect(this, &Sensor_Base::ToGUI_New_Deep_Bodies, this,
                [this](int, std::vector<zDeepBody_Data> bodies) { deep_bodies_signals.push_back(bodies.size()); });
        connect(this, &Sensor_Base::ToGUI_New_Deep_Faces, this,
                [this](int, std::vector<zFace_expressions> faces) { deep_faces_signals.push_back(faces.size()); });
        connect(this, &Sensor_Base::ToGUI_New_Faces_Raw, this,
                [this](int, QVector<zFace_raw> faces, float) { faces_signals.push_back(faces); });
    }

    // A points grid whose cell (x, y) holds (x, y, z0 + x / 1000) in metres.
    void Fill_Points_Grid(int width, int height, float z0 = 2.0f) {
        Points.Resize(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                float* p = Points.XYZ + 3 * (size_t(y) * size_t(width) + size_t(x));
                p[0] = float(x);
                p[1] = float(y);
                p[2] = z0 + float(x) / 1000.0f;
            }
    }

    // Takes every free body slot (what a host that never returns slots does).
    void Fill_Bodies_Ring() {
        while (Take_Free_Buffer(zStream_Bodies) >= 0) {
        }
    }

    bool Is_Driver_Installed(float&) override { return false; }
    // Colour pixel (x, y) lies at (x, y, 3) / 100 m.
    cml::vector3f Color_Pixel_To_3D(cml::vector2f pixel) override {
        return cml::vector3f(pixel[0] / 100.0f, pixel[1] / 100.0f, 3.0f);
    }

    std::vector<Bodies_Signal> bodies_signals;
    std::vector<zBody_raw> alignment_bodies;
    std::vector<size_t> deep_bodies_signals;
    std::vector<size_t> deep_faces_signals;
    std::vector<QVector<zFace_raw>> faces_signals;
};

}  // namespace body_test
