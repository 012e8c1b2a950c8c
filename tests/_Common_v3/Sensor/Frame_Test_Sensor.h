#pragma once
// A device-less sensor for the frame, stream and life-cycle tests: every ToGUI frame signal
// is recorded, the stop hooks are counted, and run() can drive the colour handler until stopped.

#include <atomic>
#include <vector>

#include "Deviceless_Sensor.h"

namespace frame_test {

struct Frame_Signal {
    int slot;
    double timestamp;
    BYTE* image;
    int width;
    int height;
};

class Frame_Test_Sensor : public Deviceless_Sensor {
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
