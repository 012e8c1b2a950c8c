#include "Sensor_OrbbecAstra_FrameListener.h"

#include <algorithm>
#include <cstring>

#include <QMutexLocker>
#include <opencv2/core.hpp>

#include "Astra_Rules.h"
#include "Sensor_Base.h"
#include "Sensor_Base_Bodies_Lock.h"

Sensor_OrbbecAstra_FrameListener::Sensor_OrbbecAstra_FrameListener(Sensor_Base& sensor) : Sensor(sensor) {
    sensor.IR.Gamma = 2.0f;
    sensor.Depth.Gamma = 1.0f;
}

namespace {

// Resizes a raw + RGB buffer to w x h, cleared, when its size changed or it has no pixels yet.
template <class Buffer>
void Fit_Raw_And_RGB(Buffer& out, int w, int h) {
    if (w == out.Width && h == out.Height && out.Raw != nullptr) return;
    out.Resize(w, h);
    std::memset(out.Raw, 0, size_t(w) * h * 2);
    std::memset(out.RGB, 0, size_t(w) * h * 3);
}

// The buffer's gamma, an unset (zero) gamma taken as 1.
template <class Buffer>
float Gamma_Of(Buffer& out) {
    if (out.Gamma == 0.0f) out.Gamma = 1.0f;
    return out.Gamma;
}

}  // namespace

double Sensor_OrbbecAstra_FrameListener::Now() const { return Timer.Get_Time(); }

template <class Buffer>
bool Sensor_OrbbecAstra_FrameListener::Finish_Frame(Buffer& out, double before, int slot) {
    out.Timestamp = Time;
    out.Processing_Time = float((Now() - before) * 1000.0);
    const bool announced = New_Frame[slot];
    New_Frame[slot] = true;
    return !announced;
}

void Sensor_OrbbecAstra_FrameListener::Set_Depth_Range(float min_depth, float max_depth) {
    QMutexLocker guard(&Sensor.Lock);
    Depth_Min = min_depth;
    Depth_Max = max_depth;
}

void Sensor_OrbbecAstra_FrameListener::Set_Stream_Mirroring(int stream, bool mirrored) {
    if (stream == 1) Sdk_Color_Mirroring = mirrored;
    if (stream == 2) Sdk_IR_Mirroring = mirrored;
    if (stream == 4) Sdk_Depth_Mirroring = mirrored;
}

void Sensor_OrbbecAstra_FrameListener::Set_Wants(bool color, bool ir, bool depth, bool points, bool bodies) {
    Want_Color = color;
    Want_IR = ir;
    Want_Depth = depth;
    Want_Points = points;
    Want_Bodies = bodies;
}

void Sensor_OrbbecAstra_FrameListener::Copy_Body_Colors(const float colors[256][3]) {
    for (int i = 0; i < 255; ++i) std::copy(colors[i], colors[i] + 3, Body_Colors[i]);
    std::fill(Body_Colors[255], Body_Colors[255] + 3, 0.0f);
}

bool Sensor_OrbbecAstra_FrameListener::Mask_Fits(const Astra_Mask& mask, int width, int height) const {
    return mask.width == width && mask.height == height && mask.data.size() >= size_t(width) * height;
}

void Sensor_OrbbecAstra_FrameListener::on_frame_ready(astra::StreamReader&, astra::Frame& frame) {
    if (!frame.is_valid()) return;
    Time = Now();
    const auto color = frame.get<astra::ColorFrame>();
    const auto ir = frame.get<astra::InfraredFrame16>();
    const auto depth = frame.get<astra::DepthFrame>();
    const auto points = frame.get<astra::PointFrame>();
    const auto body = frame.get<astra::BodyFrame>();
    if (body.is_valid()) {
        Take_Masks(body.data());
        if (body.data().floor_detected != 0) {
            const float* p = body.data().floor_plane;
            emit FromListener_FloorPlane(cml::vector4f(p[0], p[1], p[2], p[3]));
        }
    }
    // A frame whose predecessor is still waiting for the owner's handler replaces it without a
    // further signal: one pending signal per stream keeps the owner's event queue short, so the
    // marker results queued there are not held up behind signals with nothing new to hand on.
    if (Want_Color && color.is_valid() && color.pixel_format() == ASTRA_PIXEL_FORMAT_RGB888) {
        if (Convert_Color(color)) emit FromListener_Color();
    }
    if (Want_IR && ir.is_valid() && ir.pixel_format() == ASTRA_PIXEL_FORMAT_GRAY16) {
        if (Convert_IR(ir)) emit FromListener_IR();
    }
    const bool depth_present = depth.is_valid() && depth.pixel_format() == ASTRA_PIXEL_FORMAT_DEPTH_MM;
    if (Want_Depth && depth_present) {
        if (Convert_Depth(depth)) emit FromListener_Depth();
    }
    if (Want_Points && points.is_valid() && points.pixel_format() == ASTRA_PIXEL_FORMAT_POINT) {
        const bool announce = Convert_Points(points);
        if (!Sensor.Points.Flag_D && !Direction_Request_Made) {
            Direction_Request_Made = true;
            emit FromListener_Init_DirVecs();
        }
        if (announce) emit FromListener_Points();
    }
    if (Want_Bodies && body.is_valid() && depth_present) Convert_Bodies(body.data());
}

void Sensor_OrbbecAstra_FrameListener::Take_Masks(const astra_body_frame_t& body_frame) {
    QMutexLocker guard(&Sensor.Lock);
    const auto copy = [](const astra_mask_t& in, Astra_Mask& out) {
        const size_t n = std::min<size_t>(size_t(std::max(0, in.width)) * std::max(0, in.height), ASTRA_MASK_BYTES);
        out.data.assign(in.data, in.data + n);
        out.width = n > 0 ? in.width : 0;
        out.height = n > 0 ? in.height : 0;
    };
    copy(body_frame.floor_mask, Floor_Mask_Copy);
    copy(body_frame.body_mask, Body_Mask_Copy);
}

bool Sensor_OrbbecAstra_FrameListener::Convert_Color(const astra::ColorFrame& frame) {
    QMutexLocker guard(&Sensor.Lock);
    Color_Buffer& out = Sensor.Color;
    const double before = Now();
    const int w = frame.width(), h = frame.height();
    const bool copy_mirrored = Color_Mirroring;
    if (w != out.Width || h != out.Height || out.RGB == nullptr) {
        out.Resize(w, h);
        std::memset(out.RGB, 0, size_t(w) * h * 3);
    }
    if (frame.byte_length() >= size_t(w) * h * 3)
        Astra_Copy_Color(reinterpret_cast<const uint8_t*>(frame.data()), out.RGB, w, h, out.Reserved, copy_mirrored);
    // Mirroring the SDK's mirror image gives back the camera's view.
    Sensor.Color_View_Mirrored = Sdk_Color_Mirroring != copy_mirrored;
    return Finish_Frame(out, before, 1);
}

bool Sensor_OrbbecAstra_FrameListener::Convert_IR(const astra::InfraredFrame16& frame) {
    QMutexLocker guard(&Sensor.Lock);
    IR_Buffer& out = Sensor.IR;
    const double before = Now();
    const int w = frame.width(), h = frame.height();
    Fit_Raw_And_RGB(out, w, h);
    View_Tables.Prepare_IR(Gamma_Of(out));
    const int n = int(std::min(size_t(w) * h, frame.byte_length() / 2));
    const uint16_t* in = frame.data();
    for (int i = 0; i < n; ++i) {
        out.Raw[i] = uint16_t(in[i] << 6);
        const uint8_t grey = View_Tables.IR_Grey(in[i]);
        out.RGB[3 * i] = out.RGB[3 * i + 1] = out.RGB[3 * i + 2] = grey;
    }
    Sensor.IR_View_Mirrored = Sdk_IR_Mirroring;
    return Finish_Frame(out, before, 2);
}

bool Sensor_OrbbecAstra_FrameListener::Convert_Depth(const astra::DepthFrame& frame) {
    QMutexLocker guard(&Sensor.Lock);
    Depth_Buffer& out = Sensor.Depth;
    const double before = Now();
    const int w = frame.width(), h = frame.height();
    Fit_Raw_And_RGB(out, w, h);
    View_Tables.Prepare_Depth(Astra_Depth_Scale_Of(Depth_Min, Depth_Max), Gamma_Of(out));
    const bool floor_tint = out.Flag_B && Mask_Fits(Floor_Mask_Copy, w, h);
    const bool body_tint = out.Flag_A && Mask_Fits(Body_Mask_Copy, w, h);
    const int n = int(std::min(size_t(w) * h, frame.byte_length() / 2));
    const int16_t* in = frame.data();
    for (int i = 0; i < n; ++i) {
        out.Raw[i] = uint16_t(in[i]);
        const float grey = float(View_Tables.Depth_Grey(in[i]));
        float rgb[3] = {grey, grey, grey};
        if (floor_tint && Floor_Mask_Copy.data[i] != 0)
            for (int k = 0; k < 3; ++k) rgb[k] = grey * Floor_Tint[k];
        if (body_tint && Body_Mask_Copy.data[i] != 0) {
            const int colour = std::min(Body_Mask_Copy.data[i] - 1, 5);
            for (int k = 0; k < 3; ++k) rgb[k] *= Body_Colors[colour][k];
        }
        for (int k = 0; k < 3; ++k) out.RGB[3 * i + k] = uint8_t(int(rgb[k]));
    }
    return Finish_Frame(out, before, 4);
}

bool Sensor_OrbbecAstra_FrameListener::Convert_Points(const astra::PointFrame& frame) {
    QMutexLocker guard(&Sensor.Lock);
    Points_Buffer& out = Sensor.Points;
    const double before = Now();
    const int w = frame.width(), h = frame.height();
    if (w != out.Width || h != out.Height || out.XYZ == nullptr) {
        out.Resize(w, h);
        std::memset(out.XYZ, 0, size_t(w) * h * 3 * sizeof(float));
    }
    const bool masked = out.Flag_A && Sensor.Depth.Flag_A && Mask_Fits(Body_Mask_Copy, Sensor.Depth.Width,
                                                                          Sensor.Depth.Height) &&
                        Body_Mask_Copy.width == w && Body_Mask_Copy.height == h;
    const size_t n = std::min(size_t(w) * h, frame.byte_length() / sizeof(astra_vector3f_t));
    const astra_vector3f_t* in = frame.data();
    const float x_scale = Sdk_Depth_Mirroring ? -0.001f : 0.001f;
    for (size_t i = 0; i < n; ++i) {
        float* p = out.XYZ + 3 * i;
        if (masked && Body_Mask_Copy.data[i] == 0) {
            p[0] = p[1] = p[2] = 0.0f;
        } else {
            p[0] = x_scale * in[i].x;
            p[1] = 0.001f * in[i].y;
            p[2] = -0.001f * in[i].z;
        }
    }
    // Texture coordinates of the grid, from the table the last UV computation made.
    if (UV_Table_Check) UV_Table_Check();
    if (out.UVs != nullptr && out.UV_Table != nullptr && UV_Table_Cells == w * h)
        std::copy(out.UV_Table, out.UV_Table + size_t(2) * w * h, out.UVs);
    return Finish_Frame(out, before, 5);
}

void Sensor_OrbbecAstra_FrameListener::Convert_Bodies(const astra_body_frame_t& body_frame) {
    const double start = Now();
    Astra_Body_Frame_Sizes sizes;
    {
        QMutexLocker guard(&Sensor.Lock);
        sizes = {Sensor.Depth.Width, Sensor.Depth.Height, Sensor.Color.Width, Sensor.Color.Height, Sdk_Depth_Mirroring};
    }
    const int count = std::max(0, std::min<int>(body_frame.body_count, ASTRA_MAX_BODIES));
    if (count == 0) {
        Sensor_Bodies.clear();
    } else {
        Sensor_Bodies.resize(count);
        for (int i = 0; i < count; ++i) Astra_Convert_Body(body_frame.bodies[i], sizes, Time, Sensor_Bodies[i]);
    }
    {
        QMutexLocker body_guard(&Body_Lists_Lock(Sensor));
        QMutexLocker guard(&Sensor.Lock);
        cv::Mat& map = Sensor.Bodies.Image;
        const int w = Body_Mask_Copy.width, h = Body_Mask_Copy.height;
        if (map.empty() || map.cols != w || map.rows != h) map = cv::Mat(h, w, CV_8UC1, cv::Scalar(255));
        for (int i = 0; i < count; ++i) {
            if (body_frame.bodies[i].status < 2 || w * h == 0) continue;
            const uint8_t id = body_frame.bodies[i].id;
            for (int p = 0; p < w * h; ++p)
                if (Body_Mask_Copy.data[p] == id) map.data[p] = uint8_t(i);
        }
        Pending_Bodies = Sensor_Bodies;
        Pending_Body_Time = Time;
        Pending_Body_Ms = float((Now() - start) * 1000.0);
        New_Bodies = true;
    }
    emit FromListener_Bodies(Sensor_Bodies);
}

bool Sensor_OrbbecAstra_FrameListener::Take_New_Frame(int stream) {
    if (stream < 0 || stream >= 6 || !New_Frame[stream]) return false;
    New_Frame[stream] = false;
    return true;
}

bool Sensor_OrbbecAstra_FrameListener::Take_New_Bodies(QVector<zBody_raw>& bodies, double& time, float& conversion_ms) {
    if (!New_Bodies) return false;
    New_Bodies = false;
    bodies.swap(Pending_Bodies);
    Pending_Bodies.clear();
    time = Pending_Body_Time;
    conversion_ms = Pending_Body_Ms;
    return true;
}
