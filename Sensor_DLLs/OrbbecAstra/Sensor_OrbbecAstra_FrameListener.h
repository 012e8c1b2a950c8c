#pragma once
// Receives the Astra SDK's composite frames for one sensor (inside astra_update, on whichever thread
// pumps the SDK) and turns them into the sensor's current colour, infrared, depth, points and body
// frames. The current frames are written under the sensor's Lock; each finished frame is announced
// by a signal that the sensor handles on its own thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include <QObject>
#include <QVector>

#include <cml/cml.h>

#include "Astra_View_Tables.h"
#include "Perf_Timer.h"
#include "astra/astra.hpp"
#include "zBody.h"

class Sensor_Base;

// A copy of one of the body tracker's masks.
struct Astra_Mask {
    std::vector<uint8_t> data;
    int width = 0;
    int height = 0;
};

class Sensor_OrbbecAstra_FrameListener : public QObject, public astra::FrameListener {
    Q_OBJECT

public:
    explicit Sensor_OrbbecAstra_FrameListener(Sensor_Base& sensor);

    void on_frame_ready(astra::StreamReader& reader, astra::Frame& frame) override;

    void Set_Color_Mirroring(bool mirrored) { Color_Mirroring = mirrored; }
    bool Color_Mirroring_On() const { return Color_Mirroring; }
    // Whether the SDK delivers the colour (1), infrared (2) or depth (4) stream mirrored. Each
    // converted frame marks the sensor's view of it mirrored or not: the SDK's mirroring, for colour
    // combined with the copy's own. The depth stream's mirroring carries the SDK's points and joints
    // along (x the camera's left when mirrored): the points and joints keep x the camera's right.
    void Set_Stream_Mirroring(int stream, bool mirrored);
    void Set_Device_Kind(int kind) { Device_Kind = kind; }
    void Set_Depth_Range(float min_depth, float max_depth);
    float Min_Depth() const { return Depth_Min; }
    float Max_Depth() const { return Depth_Max; }
    void Set_Wants(bool color, bool ir, bool depth, bool points, bool bodies);
    void Copy_Body_Colors(const float colors[256][3]);
    const Astra_Mask& Body_Mask() const { return Body_Mask_Copy; }
    const Astra_Mask& Floor_Mask() const { return Floor_Mask_Copy; }

    // The conversions, on one SDK frame each (also used by tests with hand-made frames).
    bool Convert_Color(const astra::ColorFrame& frame);
    bool Convert_IR(const astra::InfraredFrame16& frame);
    bool Convert_Depth(const astra::DepthFrame& frame);
    bool Convert_Points(const astra::PointFrame& frame);
    void Take_Masks(const astra_body_frame_t& body_frame);
    void Convert_Bodies(const astra_body_frame_t& body_frame);
    double Frame_Time() const { return Time; }
    // Under the sensor's Lock: the cells of the points frame's UV table (copied into each frame's UVs
    // only when it matches the grid).
    void Set_UV_Table_Cells(int cells) { UV_Table_Cells = cells; }
    // Run under the sensor's lock before each points frame takes its texture coordinates.
    void Set_UV_Table_Check(std::function<void()> check) { UV_Table_Check = std::move(check); }

    // Under the sensor's Lock: whether a frame of the stream (1, 2, 4, 5) arrived since the last call,
    // so each frame is handed on once however many of its signals are still queued.
    bool Take_New_Frame(int stream);
    // Under the sensor's Lock: the newest bodies not handed on yet, with their time and conversion time.
    bool Take_New_Bodies(QVector<zBody_raw>& bodies, double& time, float& conversion_ms);
    void Set_Frame_Time(double time) { Time = time; }

signals:
    void FromListener_Init_DirVecs();
    void FromListener_FloorPlane(cml::vector4f plane);
    void FromListener_Color();
    void FromListener_IR();
    void FromListener_Depth();
    void FromListener_Points();
    void FromListener_Bodies(QVector<zBody_raw> bodies);

private:
    bool Mask_Fits(const Astra_Mask& mask, int width, int height) const;
    double Now() const;
    // Stamps a converted frame with the frame time and its conversion time since `before`, and
    // marks the stream's slot new; true when the slot was not new yet (a signal is due).
    template <class Buffer>
    bool Finish_Frame(Buffer& out, double before, int slot);

    Sensor_Base& Sensor;
    Perf_Timer Timer;
    int Device_Kind = 0;
    std::atomic<bool> Color_Mirroring{false};
    std::atomic<bool> Sdk_Color_Mirroring{true}, Sdk_IR_Mirroring{true}, Sdk_Depth_Mirroring{true};  // the SDK's default
    Astra_Mask Floor_Mask_Copy;
    Astra_Mask Body_Mask_Copy;
    Astra_View_Tables View_Tables;  // under the sensor's Lock
    float Floor_Tint[3] = {1.0f, 0.7f, 0.1f};
    float Body_Colors[256][3] = {};
    float Depth_Min = 0.0f;
    float Depth_Max = 0.0f;
    double Time = 0.0;
    bool Direction_Request_Made = false;
    std::atomic<bool> Want_Color{false}, Want_IR{false}, Want_Depth{false}, Want_Points{false}, Want_Bodies{false};
    QVector<zBody_raw> Sensor_Bodies;
    bool New_Frame[6] = {false, false, false, false, false, false};
    bool New_Bodies = false;
    int UV_Table_Cells = 0;
    std::function<void()> UV_Table_Check;
    QVector<zBody_raw> Pending_Bodies;
    double Pending_Body_Time = 0.0;
    float Pending_Body_Ms = 0.0f;
};
