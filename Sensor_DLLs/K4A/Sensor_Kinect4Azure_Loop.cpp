// Device thread: one capture per pass, converted into mirrored colour, IR and depth frames.
#include "Sensor_Kinect4Azure.h"

#include <QMutexLocker>

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Device_Common.h"
#include "K4A_Views.h"
#include "zLogger.h"

namespace {

constexpr int Capture_Timeout_Ms = 10;

// Releases the handles of one pass on every path.
struct Pass_Handles {
    k4a_capture_t capture = nullptr;
    k4a_image_t color = nullptr;
    k4a_image_t ir = nullptr;
    k4a_image_t depth = nullptr;
    k4abt_frame_t body_result = nullptr;
    k4a_capture_t body_capture = nullptr;
    ~Pass_Handles() {
        k4a_image_release(color);
        k4a_image_release(ir);
        k4a_image_release(depth);
        k4a_capture_release(body_capture);
        k4abt_frame_release(body_result);
        k4a_capture_release(capture);
    }
};

// Row y of a w-wide three-byte image mirrored left to right from `source` (bytes per pixel Step,
// red, green, blue at offsets R, G, B).
template <int Step, int R, int G, int B>
void Mirror_Row(const uint8_t* source, int w, uint8_t* out) {
    for (int x = 0; x < w; ++x) {
        const uint8_t* s = source + size_t(x) * Step;
        uint8_t* o = out + size_t(w - 1 - x) * 3;
        o[0] = s[R];
        o[1] = s[G];
        o[2] = s[B];
    }
}

// The mirrored RGB view of a w x h image of rows `stride` bytes apart.
template <int Step, int R, int G, int B>
void Mirror_Image(const uint8_t* source, int w, int h, int stride, uint8_t* view) {
#pragma omp parallel for
    for (int y = 0; y < h; ++y) Mirror_Row<Step, R, G, B>(source + size_t(y) * stride, w, view + size_t(y) * w * 3);
}

// Row of a w-wide mirrored RGB view back in camera orientation, four bytes a pixel (the fourth
// is left as it is).
void Unmirror_Row(const uint8_t* view, int w, uint8_t* out) {
    for (int x = 0; x < w; ++x) {
        const uint8_t* s = view + size_t(w - 1 - x) * 3;
        uint8_t* o = out + size_t(x) * 4;
        o[0] = s[0];
        o[1] = s[1];
        o[2] = s[2];
    }
}

// The colour frame's compressed copy: `length` bytes of `data`, none when length is 0.
void Set_Compressed_Copy(Color_Buffer& color, const uint8_t* data, int length) {
    if (length <= 0) {
        delete[] color.Encoded;
        color.Encoded = nullptr;
        color.Encoded_Length = 0;
        return;
    }
    if (color.Encoded == nullptr || color.Encoded_Length != length) {
        delete[] color.Encoded;
        color.Encoded = new uint8_t[size_t(length)];
    }
    std::memcpy(color.Encoded, data, size_t(length));
    color.Encoded_Length = length;
}

// A grey view pixel of brightness `e`, tinted by `color` (a body's colour) when there is one.
void Put_View_Pixel(uint8_t* pixel, float e, const float* color) {
    if (color == nullptr) {
        pixel[0] = pixel[1] = pixel[2] = uint8_t(e);
        return;
    }
    for (int c = 0; c < 3; ++c) pixel[c] = uint8_t(e * color[c]);
}

}  // namespace

void Sensor_Kinect4Azure::run() {
    while (!Stop_Requested) {
        if (!Initialized) {
            Pause_Device_Loop();
            continue;
        }
        try {
            Run_Pass();
            Pause_Device_Loop();
        } catch (const std::exception& e) {
            End_Loop_On_Error(QString("Caught an exception in the run loop for sensor ID %1: %2. Stopping thread.\n")
                                  .arg(Device_Index)
                                  .arg(e.what()));
            return;
        } catch (...) {
            End_Loop_On_Error(
                QString("Caught an unhandled exception in the sensor run loop for sensor ID %1. Stopping thread.\n")
                    .arg(Device_Index));
            return;
        }
    }
}

void Sensor_Kinect4Azure::Pause_Device_Loop() { msleep((unsigned long)std::max(0, Backend_Value_2)); }

// A loop ended by an error leaves the sensor uninitialised, so the host sees it stopped and
// may initialise it again.
void Sensor_Kinect4Azure::End_Loop_On_Error(const QString& text) {
    if (Global_Logger) Global_Logger->Print(3, "%s", qPrintable(text));
    {
        QMutexLocker locker(&error_lock);
        loop_error = text;
    }
    color_open = ir_open = depth_open = false;
    Active = false;
    Initialized = false;
}

void Sensor_Kinect4Azure::Run_Pass() {
    loop_time = Device_Frame_Time(*this);
    if (Capture_Flag) return;  // the host paused capturing
    Pass_Handles pass;
    if (k4a_device_get_capture(device, &pass.capture, Capture_Timeout_Ms) != K4A_WAIT_RESULT_SUCCEEDED ||
        pass.capture == nullptr)
        return;
    if (Calibration_Refresh) Import_Calibration();
    QMutexLocker locker(&capture_lock);
    const bool bodies_wanted = bodies_open && body_tracker != nullptr &&
                               (Is_Stream_Enabled_Anywhere(zStream_Six) || Is_Stream_Enabled_Anywhere(zStream_Bodies));
    if (bodies_wanted) pass.body_result = Take_Body_Result(pass.capture);
    if (pass.body_result != nullptr) {
        if (!Synchronous_Tracking) pass.body_capture = k4abt_frame_get_capture(pass.body_result);
        if (Is_Stream_Enabled_Anywhere(zStream_Six)) Fill_Body_Index_Map(pass.body_result);
        Convert_Bodies(pass.body_result);
    }
    const bool marker_request = Marker_Detector != nullptr && (Markers_On_Color || Markers_On_IR || Board_On_Color ||
                                                               Board_On_IR || Board_Request_Color || Board_Request_IR);
    bool color_wanted = color_open && Is_Stream_Enabled_Anywhere(zStream_Color);
    bool ir_wanted = ir_open && Is_Stream_Enabled_Anywhere(zStream_IR);
    bool depth_wanted = depth_open && Is_Stream_Enabled_Anywhere(zStream_Depth);
    const bool points_wanted = depth_open && Is_Stream_Enabled_Anywhere(zStream_Points);
    if (marker_request) {
        if (color_open)
            color_wanted = true;
        else if (ir_open)
            ir_wanted = true;
        depth_wanted = true;
    }
    depth_wanted = depth_wanted || points_wanted;
    TVX_Flag = color_wanted && config.color_format == K4A_IMAGE_FORMAT_COLOR_MJPG;
    if (color_wanted) {
        pass.color = k4a_capture_get_color_image(pass.capture);
        Convert_Color_Image(pass.color, points_wanted);
    }
    if (ir_wanted) {
        pass.ir = k4a_capture_get_ir_image(pass.capture);
        Convert_IR_Image(pass.ir);
    }
    if (depth_wanted) {
        pass.depth = k4a_capture_get_depth_image(pass.capture);
        Convert_Depth_Image(pass.depth);
    }
    if (Marker_Mode == 0 || (Marker_Mode == 1 && Marker_Request_Pending)) {
        Request_Markers();
        Marker_Request_Pending = false;
    }
    if (points_wanted) Run_Point_Step(pass.depth);
    if (pass.depth != nullptr && !direction_vectors_ready)
        Build_Direction_Vectors(k4a_image_get_width_pixels(pass.depth), k4a_image_get_height_pixels(pass.depth));
    if (pass.body_result != nullptr) Set_Bodies_Timestamp(Depth.Timestamp);
}

double Sensor_Kinect4Azure::Frame_Timestamp(k4a_image_t image) const {
    return clock_offset.Timestamp(k4a_image_get_device_timestamp_usec(image), loop_time);
}

void Sensor_Kinect4Azure::Convert_Color_Image(k4a_image_t image, bool points_wanted) {
    const double t0 = Device_Frame_Time(*this);
    if (image == nullptr || k4a_image_get_buffer(image) == nullptr) return;
    const k4a_image_format_t format = k4a_image_get_format(image);
    if (format != K4A_IMAGE_FORMAT_COLOR_BGRA32 && format != K4A_IMAGE_FORMAT_COLOR_MJPG) return;
    const int w = k4a_image_get_width_pixels(image);
    const int h = k4a_image_get_height_pixels(image);
    if (w <= 0 || h <= 0) return;
    if (w != color_width || h != color_height) {
        color_view.assign(size_t(w) * h * 3, 0);
        color_rgba.assign(size_t(w) * h * 4, 0);
        jpeg_rgb.assign(size_t(w) * h * 3, 0);
        color_width = w;
        color_height = h;
    }
    Color.Width2 = w;
    Color.Height2 = h;
    Color.Timestamp = Frame_Timestamp(image);
    const uint8_t* source = k4a_image_get_buffer(image);
    bool keep_compressed = false;
    if (format == K4A_IMAGE_FORMAT_COLOR_MJPG) {
        if (tjDecompress2(jpeg_decompressor, source, (unsigned long)k4a_image_get_size(image), jpeg_rgb.data(), w, 0, h,
                          TJPF_RGB, TJFLAG_FASTUPSAMPLE | TJFLAG_NOREALLOC | TJFLAG_FASTDCT) != 0)
            return;
        source = jpeg_rgb.data();
        // A recorder that stores the camera's own JPEG (texture choice outside 0..6) gets its bytes.
        keep_compressed = TVX_Recorder != nullptr && (TVX_Texture_Choice < 0 || TVX_Texture_Choice > 6);
        if (keep_compressed)
            Set_Compressed_Copy(Color, k4a_image_get_buffer(image), int(k4a_image_get_size(image)));
    }
    if (!keep_compressed) Set_Compressed_Copy(Color, nullptr, 0);
    uint8_t* view = color_view.data();
    if (format == K4A_IMAGE_FORMAT_COLOR_MJPG)
        Mirror_Image<3, 0, 1, 2>(source, w, h, w * 3, view);
    else
        Mirror_Image<4, 2, 1, 0>(source, w, h, k4a_image_get_stride_bytes(image), view);
    const bool depth_geometry = points_wanted && Point_Geometry == 0;
    if (depth_geometry) {
        uint8_t* rgba = color_rgba.data();
#pragma omp parallel for
        for (int y = 0; y < h; ++y) Unmirror_Row(view + size_t(y) * w * 3, w, rgba + size_t(y) * w * 4);
    }
    Color.Processing_Time = Device_Conversion_Ms(t0, Device_Frame_Time(*this));
    if (depth_geometry) return;  // Points_Color_To_Depth delivers the colour frame
    Deliver_Color_Frame(w, h, t0);
}

void Sensor_Kinect4Azure::Deliver_Color_Frame(int w, int h, double t0) {
    QMutexLocker locker(&frame_lock);
    Color.Resize(w, h);
    std::memcpy(Color.RGB, color_view.data(), color_view.size());
    Color.Processing_Time = Device_Conversion_Ms(t0, Device_Frame_Time(*this));
    Internal_On_Color();
}

void Sensor_Kinect4Azure::Convert_IR_Image(k4a_image_t image) {
    if (image == nullptr || k4a_image_get_format(image) != K4A_IMAGE_FORMAT_IR16 || k4a_image_get_buffer(image) == nullptr)
        return;
    const double t0 = Device_Frame_Time(*this);
    const int w = k4a_image_get_width_pixels(image);
    const int h = k4a_image_get_height_pixels(image);
    const uint16_t* raw = reinterpret_cast<const uint16_t*>(k4a_image_get_buffer(image));
    IR.Resize(w, h);
    IR_Running_Max = 3000.0f;
    const float scale = 255.0f / IR_Running_Max;
    const float gamma = IR.Gamma;
    const bool power = gamma != 1.0f;
    const float exponent = gamma == 0.0f ? 1.0f : 1.0f / gamma;
    const uint8_t* bodies = Body_Tint_Map(IR.Flag_A, w, h);
#pragma omp parallel for
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            const uint16_t v = raw[i];
            const size_t j = size_t(y) * w + size_t(w - 1 - x);
            IR.Raw[j] = v;
            Put_View_Pixel(IR.RGB + 3 * j, K4A_IR_View_Value(v, scale, power, exponent), bodies ? Body_Colors[bodies[i]] : nullptr);
        }
    }
    IR.Timestamp = Frame_Timestamp(image);
    IR.Processing_Time = Device_Conversion_Ms(t0, Device_Frame_Time(*this));
    Internal_On_IR();
}

void Sensor_Kinect4Azure::Convert_Depth_Image(k4a_image_t image) {
    if (image == nullptr || k4a_image_get_format(image) != K4A_IMAGE_FORMAT_DEPTH16 ||
        k4a_image_get_buffer(image) == nullptr)
        return;
    const double t0 = Device_Frame_Time(*this);
    if (first_depth_frame) {
        first_depth_frame = false;
        Update_Color_To_Depth_Transform();
    }
    const int w = k4a_image_get_width_pixels(image);
    const int h = k4a_image_get_height_pixels(image);
    clock_offset.Learn(k4a_image_get_device_timestamp_usec(image), loop_time, Global_Time_Offset);
    const uint16_t* raw = reinterpret_cast<const uint16_t*>(k4a_image_get_buffer(image));
    Depth.Resize(w, h);
    const int far_mm = int(Depth_Max_M * 1000.0f);
    const std::array<uint8_t, 256> table = K4A_Depth_Gamma_Table(Depth.Gamma);
    const uint8_t* bodies = Body_Tint_Map(Depth.Flag_A, w, h);
#pragma omp parallel for
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            const uint16_t v = raw[i];
            const size_t j = size_t(y) * w + size_t(w - 1 - x);
            Depth.Raw[j] = v;
            const uint8_t n = v == 0 ? 0 : table[size_t(K4A_Depth_View_Value(v, 1, far_mm))];
            Put_View_Pixel(Depth.RGB + 3 * j, n, v != 0 && bodies ? Body_Colors[bodies[i]] : nullptr);
        }
    }
    Depth.Timestamp = Frame_Timestamp(image);
    Depth.Processing_Time = Device_Conversion_Ms(t0, Device_Frame_Time(*this));
    Internal_On_Depth();
}

// The body-index map of the last body result (camera orientation, one byte a pixel) when the
// view's body switch is on and the map covers a w x h image; null otherwise. The device thread
// writes the map, so it reads it without the lock.
const uint8_t* Sensor_Kinect4Azure::Body_Tint_Map(bool body_switch, int w, int h) const {
    const cv::Mat& map = Bodies.Image;
    if (!body_switch || map.empty() || map.type() != CV_8UC1 || map.cols != w || map.rows != h || !map.isContinuous())
        return nullptr;
    return map.ptr<uint8_t>(0);
}
