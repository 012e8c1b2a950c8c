// Body tracking: the tracker's life, the body step of a capture pass and the conversion of its
// results into the sensor's bodies and body-index map.
#include "Sensor_Kinect4Azure.h"

#include <QMutexLocker>

#include <stdexcept>

#include "Device_Common.h"
#include "K4A_Body_Tracking.h"
#include "K4A_Tracker_Folder.h"
#include "Sensor_Base_Bodies_Lock.h"
#include "zLogger.h"

namespace {

constexpr int Results_Per_Pass = 10;
constexpr int32_t Synchronous_Wait_Ms = 60;

k4abt_sensor_orientation_t Orientation_Of(int orientation) {
    switch (orientation) {
        case 1: return K4ABT_SENSOR_ORIENTATION_CLOCKWISE90;
        case 2: return K4ABT_SENSOR_ORIENTATION_COUNTERCLOCKWISE90;
        case 3: return K4ABT_SENSOR_ORIENTATION_FLIP180;
        default: return K4ABT_SENSOR_ORIENTATION_DEFAULT;
    }
}

k4abt_tracker_processing_mode_t Processing_Mode_Of(int mode) {
    switch (mode) {
        case 2: return K4ABT_TRACKER_PROCESSING_MODE_GPU_CUDA;
        case 3: return K4ABT_TRACKER_PROCESSING_MODE_GPU_TENSORRT;
        case 4: return K4ABT_TRACKER_PROCESSING_MODE_CPU;
        default: return K4ABT_TRACKER_PROCESSING_MODE_GPU_DIRECTML;
    }
}

QString Tracker_Description(bool lite, int mode, int gpu, int orientation) {
    QString text = QString("Initializing Body Tracker (") + (lite ? "lite model" : "accurate model");
    static const char* const modes[] = {" using GPU DirectML", " using GPU CUDA", " using GPU TensorRT",
                                        " using CPU (may be slow)"};
    text += modes[mode >= 1 && mode <= 4 ? mode - 1 : 0];
    if (mode != 4) text += QString(" on device id %1").arg(gpu);
    static const char* const orientations[] = {" default orientation", " 90 degrees clockwise",
                                               " 90 degrees counter clockwise", " upside down"};
    if (orientation >= 0 && orientation <= 3) text += orientations[orientation];
    return text;
}

}  // namespace

bool Sensor_Kinect4Azure::Init_Body_Tracker() {
    if (Tracker_Processing_Mode == 0) return false;
    if (bodies_open) Shutdown_Body_Tracker();
    k4abt_tracker_configuration_t configuration = K4ABT_TRACKER_CONFIG_DEFAULT;
    configuration.sensor_orientation = Orientation_Of(Tracker_Orientation);
    configuration.processing_mode = Processing_Mode_Of(Tracker_Processing_Mode);
    configuration.gpu_device_id = Tracker_GPU;
    configuration.model_path = Lite_Model ? "dnn_model_2_0_lite_op11.onnx" : "dnn_model_2_0_op11.onnx";
    if (Global_Logger)
        Global_Logger->Print(1, "%s)\n",
                             qPrintable(Tracker_Description(Lite_Model, Tracker_Processing_Mode, Tracker_GPU,
                                                            Tracker_Orientation)));
    k4abt_tracker_t created = nullptr;
    k4a_result_t result = K4A_RESULT_FAILED;
    {
        // The SDK finds its model files through the current directory.
        K4A_Tracker_Folder folder(K4A_Tracker_Folder::Under(QString::fromLocal8Bit(qgetenv("ProgramFiles"))));
        result = k4abt_tracker_create(&calibration, configuration, &created);
    }
    if (result == K4A_RESULT_SUCCEEDED && created != nullptr) {
        QMutexLocker locker(&capture_lock);
        body_tracker = created;
        k4abt_tracker_set_temporal_smoothing(body_tracker, 0.0f);
        bodies_open = true;
        return true;
    }
    if (Global_Logger) {
        Global_Logger->Print(3, "ERROR initializing body tracker. The device may be in a bad state.\n");
        Global_Logger->Print(3, "Please try disconnecting and reconnecting the sensor's USB cable.\n");
        if (result != K4A_RESULT_SUCCEEDED) Global_Logger->Print(3, "SDK error code: %d\n", int(result));
    }
    if (created != nullptr) k4abt_tracker_destroy(created);
    QMutexLocker locker(&capture_lock);
    bodies_open = false;
    return false;
}

void Sensor_Kinect4Azure::Shutdown_Body_Tracker() {
    if (!bodies_open) return;
    QMutexLocker locker(&capture_lock);
    k4abt_tracker_t tracker = body_tracker;
    body_tracker = nullptr;
    if (tracker != nullptr) {
        k4abt_tracker_shutdown(tracker);
        k4abt_tracker_destroy(tracker);
    }
    bodies_open = false;
}

// Tracker settings (kinds 12, 14, 15, 16); true when the kind is one of them. A changed value
// creates the tracker again.
bool Sensor_Kinect4Azure::Apply_Tracker_Setting(const Sensor_Setting& setting) {
    const int value = int(setting.Value);
    int* target = nullptr;
    int wanted = 0;
    int lite = Lite_Model ? 1 : 0;
    switch (setting.Kind) {
        case 12: target = &lite, wanted = value == 0 ? 1 : 0; break;
        case 14: target = &Tracker_Orientation, wanted = value >= 0 && value <= 3 ? value : 0; break;
        case 15: target = &Tracker_Processing_Mode, wanted = value >= 0 && value <= 3 ? value + 1 : 0; break;
        case 16: target = &Tracker_GPU, wanted = value; break;
        default: return false;
    }
    const bool changed = *target != wanted;
    *target = wanted;
    Lite_Model = lite != 0;
    if (!changed) return true;
    try {
        Init_Body_Tracker();
    } catch (const std::exception& e) {
        if (Global_Logger) Global_Logger->Print(3, "An exception occurred while setting internal sensor settings: %s\n", e.what());
    } catch (...) {
        if (Global_Logger) Global_Logger->Print(3, "An unknown exception occurred while setting internal sensor settings.\n");
    }
    return true;
}

// The body step of a pass (capture lock held): the capture goes to the tracker and the newest
// waiting result comes back (null when none).
k4abt_frame_t Sensor_Kinect4Azure::Take_Body_Result(k4a_capture_t capture) {
    if (Synchronous_Tracking) {
        if (k4abt_tracker_enqueue_capture(body_tracker, capture, Synchronous_Wait_Ms) != K4A_WAIT_RESULT_SUCCEEDED)
            return nullptr;
        return K4A_Pop_Newest_Result(body_tracker, Results_Per_Pass, Synchronous_Wait_Ms);
    }
    k4abt_tracker_enqueue_capture(body_tracker, capture, 0);  // a full queue leaves this capture untracked
    return K4A_Pop_Newest_Result(body_tracker, Results_Per_Pass);
}

void Sensor_Kinect4Azure::Fill_Body_Index_Map(k4abt_frame_t result) {
    k4a_image_t map = k4abt_frame_get_body_index_map(result);
    const uint8_t* bytes = k4a_image_get_buffer(map);
    if (bytes != nullptr) {
        const int w = k4a_image_get_width_pixels(map), h = k4a_image_get_height_pixels(map);
        const int stride = k4a_image_get_stride_bytes(map);
        QMutexLocker guard(&Body_Lists_Lock(*this));
        if (Bodies.Image.empty() || Bodies.Image.cols != w || Bodies.Image.rows != h || Bodies.Image.type() != CV_8UC1)
            Bodies.Image = cv::Mat(h, w, CV_8UC1);
        for (int y = 0; y < h; ++y) {
            const uint8_t* in = bytes + size_t(y) * stride;
            uint8_t* out = Bodies.Image.ptr<uint8_t>(y);
            for (int x = 0; x < w; ++x) out[x] = K4A_Body_Index_Byte(in[x], result);
        }
    }
    k4a_image_release(map);
}

void Sensor_Kinect4Azure::Convert_Bodies(k4abt_frame_t result) {
    if (!Is_Stream_Enabled_Anywhere(zStream_Bodies)) return;
    const double t0 = Device_Frame_Time(*this);
    const uint32_t count = k4abt_frame_get_num_bodies(result);
    QVector<zBody_raw> bodies(static_cast<int>(count));
    const double timestamp = clock_offset.Timestamp(k4abt_frame_get_device_timestamp_usec(result), loop_time);
    K4A_Body_Images images;
    images.calibration = &calibration;
    images.depth_open = depth_open;
    images.depth_width = current_depth.Width, images.depth_height = current_depth.Height;
    images.color_open = color_open;
    images.color_width = current_color.Width, images.color_height = current_color.Height;
    for (uint32_t j = 0; j < count; ++j) {
        k4abt_skeleton_t skeleton;
        if (k4abt_frame_get_body_skeleton(result, j, &skeleton) != K4A_RESULT_SUCCEEDED) continue;
        K4A_Convert_Body(skeleton, k4abt_frame_get_body_id(result, j), timestamp, images, bodies[int(j)]);
    }
    if (count > 0) {
        QMutexLocker guard(&Body_Lists_Lock(*this));
        Bodies.Processing_Time = Device_Conversion_Ms(t0, Device_Frame_Time(*this));
        Bodies.Timestamp = timestamp;
    }
    if (Active) Internal_On_Bodies(bodies);
}

void Sensor_Kinect4Azure::Set_Bodies_Timestamp(double timestamp) {
    QMutexLocker guard(&Body_Lists_Lock(*this));
    for (zBody_raw& body : Bodies.Sensor_Bodies) body.timestamp = timestamp;
}
