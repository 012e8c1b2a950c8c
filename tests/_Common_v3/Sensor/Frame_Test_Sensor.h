#pragma once
// A device-less sensor for the frame, stream and life-cycle tests: every ToGUI frame signal
// is recorded, the stop hooks are counted, and run() can drive the colour handler until stopped.

#include <atomic>
#include <vector>

#include "Sensor_Base.h"

namespace frame_test {

struct Frame_Signal {
    int slot;
    double timestamp;
    BYTE* image;
    int width;
    int height;
};

class Frame_Test_Sensor : public Sensor_Base {
public:
    Frame_Test_Sensor() {
        Sensor_ID = 3;
        Active = true;
        connect(this, &Sensor_Base::ToGUI_New_Color, this,
                [this](int, int slot, double time, BYTE* rgb, int w, int h, float) {
                    color_signals.push_back({slot, time, rgb, w, h});
                });
        connect(this, &Sensor_Base::ToGUI_New_Depth, this,
                [this](int, int slot, double time, BYTE* rgb, UINT16*, int w, int h, float) {
                    depth_signals.push_back({slot, time, rgb, w, h});
                });
        connect(this, &Sensor_Base::ToGUI_New_Points, this,
                [this](int, int slot, int texture_slot, double time, float*, float*, BYTE* rgb, int w, int h, int,
                       int, float) {
                    points_signals.push_back({slot, time, rgb, w, h});
                    points_texture_slots.push_back(texture_slot);
                });
    }

    ~Frame_Test_Sensor() override { Join_Sensor_Thread(); }

    // A colour frame of the given size whose pixels all hold `value`.
    void Set_Color_Frame(int width, int height, double timestamp, uint8_t value = 7) {
        if (width <= Max_Frame_Side && height <= Max_Frame_Side) {
            Color.Resize(width, height);
            std::fill(Color.RGB, Color.RGB + size_t(width) * size_t(height) * 3, value);
        } else {
            Color.Resize(1, 1);
            Color.Width = width;
            Color.Height = height;
        }
        Color.Timestamp = timestamp;
    }

    void Set_Points_Frame(int width, int height, double timestamp) {
        Points.Resize(width, height);
        std::fill(Points.XYZ, Points.XYZ + size_t(width) * size_t(height) * 3, 1.0f);
        Points.Timestamp = timestamp;
    }

    void Send_Colour_Frames(int count, double first_time = 1.0, double step = 1.0 / 30.0) {
        for (int i = 0; i < count; ++i) {
            Set_Color_Frame(8, 4, first_time + i * step);
            Internal_On_Color();
        }
    }

    void run() override {
        ++runs;
        while (!Stop_Requested) {
            if (stream_in_run) {
                Color.Timestamp += 0.01;
                Internal_On_Color();
                ++frames_in_run;
                int slot;
                while ((slot = Take_In_Use_Colour_Slot()) >= 0) Return_Buffer(zStream_Color, slot);
            }
            QThread::yieldCurrentThread();
        }
    }

    // Starts the thread with run() driving the colour handler.
    void Stream_In_Run_Start() {
        stream_in_run = true;
        Stop_Requested = false;
        start();
    }

    // Index of a colour slot that is not free (the host's view of an announced slot); -1 when none.
    int Take_In_Use_Colour_Slot() {
        QMutexLocker guard(&Buffer_Lock);
        for (int i = 0; i < Sensor_Ring_Size; ++i)
            if (!Free_Color.contains(i)) return i;
        return -1;
    }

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
    void On_Stop_Begin() override { ++stop_begin_calls; }
    void On_Stop_End() override { ++stop_end_calls; }

    std::vector<Frame_Signal> color_signals;
    std::vector<Frame_Signal> depth_signals;
    std::vector<Frame_Signal> points_signals;
    std::vector<int> points_texture_slots;
    int stop_begin_calls = 0;
    int stop_end_calls = 0;
    std::atomic<int> runs{0};
    std::atomic<bool> stream_in_run{false};
    std::atomic<int> frames_in_run{0};
};

}  // namespace frame_test
