// Calibration import, the colour-to-depth transform, the depth-camera point cloud and the
// direction vectors.
#include "Sensor_Kinect4Azure.h"

#include <QMutexLocker>

#include <cmath>

#include "Device_Common.h"
#include "K4A_Color_Transform.h"
#include "Plugin_Globals.h"

namespace {

// Sensor axes in metres from the SDK's camera millimetres.
inline void Store_Point(const int16_t* xyz, float* out) {
    out[0] = 0.001f * xyz[0];
    out[1] = -0.001f * xyz[1];
    out[2] = -0.001f * xyz[2];
}

}  // namespace

void Sensor_Kinect4Azure::Import_Calibration() {
    if (device == nullptr ||
        k4a_device_get_calibration(device, config.depth_mode, config.color_resolution, &calibration) != K4A_RESULT_SUCCEEDED)
        return;
    calibration_valid = true;
    {
        QMutexLocker locker(&transformation_lock);
        k4a_transformation_destroy(transformation);
        transformation = k4a_transformation_create(&calibration);
    }
    size_t size = 0;
    if (k4a_device_get_raw_calibration(device, nullptr, &size) == K4A_BUFFER_RESULT_TOO_SMALL) {
        raw_calibration.resize(size);
        if (k4a_device_get_raw_calibration(device, raw_calibration.data(), &size) != K4A_BUFFER_RESULT_SUCCEEDED)
            raw_calibration.clear();
    }
    int cw = 0, ch = 0, dw = 0, dh = 0;
    k4a_color_resolution_size(config.color_resolution, &cw, &ch);
    k4a_depth_mode_size(config.depth_mode == K4A_DEPTH_MODE_PASSIVE_IR ? K4A_DEPTH_MODE_WFOV_UNBINNED : config.depth_mode,
                        &dw, &dh);
    Calibration.No_Conversion = true;
    Calibration.Set_Defaults(Sensor_Type(12), 0.0f, cw, ch, dw, dh);
    const k4a_calibration_intrinsics_t& c = calibration.color_camera_calibration.intrinsics;
    const k4a_calibration_intrinsics_t& d = calibration.depth_camera_calibration.intrinsics;
    Calibration.Set_Lens_Intrinsics("Azure Kinect", "SDK", cw, ch, c.cx, c.cy, c.fx, c.fy, c.p1, c.p2, c.k1, c.k2, c.k3, 0);
    Calibration.Set_Lens_Intrinsics("Azure Kinect", "SDK", dw, dh, d.cx, d.cy, d.fx, d.fy, d.p1, d.p2, d.k1, d.k2, d.k3, 1);
    Update_Color_To_Depth_Transform();
}

void Sensor_Kinect4Azure::Update_Color_To_Depth_Transform() {
    if (!calibration_valid) return;
    color_to_depth = K4A_Color_To_Depth_Transform(calibration.extrinsics[K4A_CALIBRATION_TYPE_COLOR][K4A_CALIBRATION_TYPE_DEPTH],
                                                  Host_Euler_Order);
    Calibration.Data.color_to_depth = color_to_depth;
}

void Sensor_Kinect4Azure::Fill_Default_UVs(int w, int h) {
#pragma omp parallel for
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            Points.UVs[2 * i] = float(w - x) * (1.0f / float(w));
            Points.UVs[2 * i + 1] = float(y) / float(h);
        }
    }
}

void Sensor_Kinect4Azure::Points_In_Depth_Camera(k4a_image_t depth_image) {
    if (depth_image == nullptr || k4a_image_get_format(depth_image) != K4A_IMAGE_FORMAT_DEPTH16) return;
    const double t0 = Device_Frame_Time(*this);
    const int w = k4a_image_get_width_pixels(depth_image);
    const int h = k4a_image_get_height_pixels(depth_image);
    if (w <= 0 || h <= 0) return;
    if (k4a_image_get_width_pixels(point_cloud) != w || k4a_image_get_height_pixels(point_cloud) != h) {
        k4a_image_release(point_cloud);
        point_cloud = nullptr;
        if (k4a_image_create(K4A_IMAGE_FORMAT_CUSTOM, w, h, w * 6, &point_cloud) != K4A_RESULT_SUCCEEDED) return;
    }
    {
        QMutexLocker locker(&transformation_lock);
        if (transformation == nullptr ||
            k4a_transformation_depth_image_to_point_cloud(transformation, depth_image, K4A_CALIBRATION_TYPE_DEPTH,
                                                          point_cloud) != K4A_RESULT_SUCCEEDED)
            return;
    }
    const bool resized = Points.Width != w || Points.Height != h || Points.XYZ == nullptr;
    Points.Resize(w, h);
    if (resized) Fill_Default_UVs(w, h);
    Points.Timestamp = Depth.Timestamp;
    const int16_t* xyz = reinterpret_cast<const int16_t*>(k4a_image_get_buffer(point_cloud));
    const int count = w * h;
#pragma omp parallel for
    for (int i = 0; i < count; ++i) Store_Point(xyz + size_t(i) * 3, Points.XYZ + size_t(i) * 3);
    Points.Processing_Time = Device_Conversion_Ms(t0, Device_Frame_Time(*this));
    Internal_On_Points();
}

void Sensor_Kinect4Azure::Build_Direction_Vectors(int w, int h) {
    QMutexLocker locker(&transformation_lock);
    if (transformation == nullptr || w <= 0 || h <= 0) return;
    k4a_image_t depth = nullptr, cloud = nullptr;
    if (k4a_image_create(K4A_IMAGE_FORMAT_DEPTH16, w, h, w * 2, &depth) != K4A_RESULT_SUCCEEDED) return;
    uint16_t* d = reinterpret_cast<uint16_t*>(k4a_image_get_buffer(depth));
    std::fill(d, d + size_t(w) * h, uint16_t(2500));
    const bool ok = k4a_image_create(K4A_IMAGE_FORMAT_CUSTOM, w, h, w * 6, &cloud) == K4A_RESULT_SUCCEEDED &&
                    k4a_transformation_depth_image_to_point_cloud(transformation, depth, K4A_CALIBRATION_TYPE_DEPTH,
                                                                  cloud) == K4A_RESULT_SUCCEEDED;
    if (ok) {
        const int16_t* xyz = reinterpret_cast<const int16_t*>(k4a_image_get_buffer(cloud));
        Points.Direction_Vectors.resize(size_t(w) * h);
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            cml::vector3f v(-float(xyz[3 * i]), -float(xyz[3 * i + 1]), float(xyz[3 * i + 2]));
            const float length = v.length();
            Points.Direction_Vectors[i] = length > 0.0f ? v / length : cml::vector3f(0.0f, 0.0f, 0.0f);
        }
        direction_vectors_ready = true;
    }
    k4a_image_release(depth);
    k4a_image_release(cloud);
    locker.unlock();
    if (ok) Internal_On_New_DirVecs();
}
