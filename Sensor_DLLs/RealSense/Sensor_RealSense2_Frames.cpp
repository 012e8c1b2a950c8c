// Frame loop of the RealSense device class: polls the pipeline, converts and stamps colour,
// infrared and depth, filters depth and hands every frame to the sensor framework.
#include <QThread>

#include "Realsense_Conversion.h"
#include "Sensor_RealSense2.h"
#include "zLogger.h"

namespace {

bool Frame_Has_Data(const rs2::frame& frame) { return frame && frame.get_data() != nullptr; }

}  // namespace

void Sensor_RealSense2::run() {
    while (!Stop_Requested) {
        if (!loop_ready) {
            QThread::msleep(100);
            continue;
        }
        try {
            rs2::frameset frames;
            if (!pipe->poll_for_frames(&frames)) {
                // No pause, but the producer threads get the core.
                QThread::yieldCurrentThread();
                continue;
            }
            Handle_Frames(frames);
        } catch (const rs2::error& e) {
            if (Global_Logger != nullptr) Global_Logger->Print(2, "RealSense sensor error in run loop: %s\n", e.what());
            QThread::msleep(100);
        }
    }
}

void Sensor_RealSense2::Handle_Frames(const rs2::frameset& frames) {
    last_poll_time = Timer.Get_Time();
    const rs2::video_frame color = frames.get_color_frame();
    rs2::frame ir;
    for (size_t i = 0; i < frames.size() && !ir; ++i) {
        const rs2::frame f = frames[i];
        if (f.get_profile().stream_type() == RS2_STREAM_INFRARED && f.is<rs2::video_frame>()) ir = f;
    }
    rs2::frame depth = frames.first_or_default(RS2_STREAM_DEPTH, RS2_FORMAT_Z16);
    if (depth && !depth.is<rs2::depth_frame>()) depth = rs2::frame();
    if (calibration_pending || Calibration_Refresh) Acquire_Calibration_Data();
    if (Has_Color && color && Is_Stream_Enabled_Anywhere(zStream_Color)) Convert_Color(color);
    if (Has_IR && ir && Is_Stream_Enabled_Anywhere(zStream_IR)) Convert_IR(ir);
    if (Has_Depth && depth) {
        const bool want_depth = Is_Stream_Enabled_Anywhere(zStream_Depth);
        const bool want_points = Is_Stream_Enabled_Anywhere(zStream_Points);
        // The filtered frame is a new one: the library's frame (the temporal filter's history) stays.
        const rs2::depth_frame filtered = Filter_Depth(depth);
        if (want_depth || !want_points) Convert_Depth(filtered);
        if (want_points) {
            if (video_stream_type == 1) {
                if (Has_Color && color) Make_Points(filtered, color);
            } else if (ir) {
                Make_Points(filtered, ir);
            }
        }
    }
    ++frame_sets;
}

double Sensor_RealSense2::Frame_Time(const rs2::frame& frame, double previous) const {
    return clock.Stamp(timestamp_mode, last_poll_time, frame.get_timestamp() * 0.001, previous);
}

void Sensor_RealSense2::Convert_Color(const rs2::video_frame& frame) {
    const double start = Timer.Get_Time();
    if (Color.RGB == nullptr || Color.Width != frame.get_width() || Color.Height != frame.get_height()) {
        Color.Resize(frame.get_width(), frame.get_height());
    }
    Color.Timestamp = Frame_Time(frame, Color.Timestamp);
    if (!Frame_Has_Data(frame)) return;
    Mirror_Color(static_cast<const uint8_t*>(frame.get_data()), Color.Width, Color.Height, swap_red_blue, Color.RGB);
    if (Markers_On_Color && Marker_Detector != nullptr) {
        QMutexLocker guard(&marker_lock);
        Send_Frames_To_Aruco();
    }
    Color.Processing_Time = static_cast<float>((Timer.Get_Time() - start) * 1000.0);
    Internal_On_Color();
}

void Sensor_RealSense2::Convert_IR(const rs2::video_frame& frame) {
    const double start = Timer.Get_Time();
    if (IR.Raw == nullptr || IR.RGB == nullptr || IR.Width != frame.get_width() || IR.Height != frame.get_height()) {
        IR.Resize(frame.get_width(), frame.get_height());
    }
    IR.Timestamp = Frame_Time(frame, IR.Timestamp);
    if (!Frame_Has_Data(frame)) return;
    Mirror_IR(static_cast<const uint8_t*>(frame.get_data()), frame.get_bits_per_pixel(), IR.Width, IR.Height, IR.Raw,
              IR.RGB);
    if (Markers_On_IR && Marker_Detector != nullptr) {
        QMutexLocker guard(&marker_lock);
        Send_Frames_To_Aruco();
    }
    IR.Processing_Time = static_cast<float>((Timer.Get_Time() - start) * 1000.0);
    Internal_On_IR();
}

rs2::frame Sensor_RealSense2::Filter_Depth(const rs2::frame& depth) {
    rs2::frame filtered = depth;
    for (const Sensor_Setting& setting : Settings) {
        if (setting.Kind == 9 && setting.Value > 0) filtered = spatial->process(filtered);
        if (setting.Kind == 10 && setting.Value > 0) filtered = temporal->process(filtered);
    }
    std::lock_guard<std::mutex> guard(lookup_mutex);
    last_filters = filtered.processing_history();
    return filtered;
}

void Sensor_RealSense2::Convert_Depth(const rs2::depth_frame& frame) {
    const double start = Timer.Get_Time();
    const double device_time = frame.get_timestamp() * 0.001;
    if (timestamp_mode == 1) clock.Add_Sample(last_poll_time, device_time, Global_Time_Offset);
    const int width = frame.get_width(), height = frame.get_height();
    if (Depth.Raw == nullptr || Depth.RGB == nullptr || Depth.Width != width || Depth.Height != height) {
        Depth.Resize(width, height);
    }
    Depth.Timestamp = Frame_Time(frame, Depth.Timestamp);
    if (Depth.Gamma == 0.0f) Depth.Gamma = 1.0f;
    if (depth_scale == 0.0f) depth_scale = 1.0f;
    if (!Frame_Has_Data(frame)) return;
    // Millimetres whatever the device's units; the plain copy serves the colour-pixel lookup.
    {
        std::lock_guard<std::mutex> guard(lookup_mutex);
        lookup_depth.resize(static_cast<size_t>(width) * height);
        Depth_To_Millimetres(static_cast<const uint16_t*>(frame.get_data()), width, height, frame.get_units(),
                             Depth.Raw, lookup_depth.data());
        Keep_Lookup_Geometry();
    }
    Render_Depth_View(Depth.Raw, width * height, min_depth, max_depth, Depth.Gamma, Depth.RGB);
    Depth.Processing_Time = static_cast<float>((Timer.Get_Time() - start) * 1000.0);
    Internal_On_Depth();
}
