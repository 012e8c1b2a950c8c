// One frame handed to the deep detector. Callers fill one on their stack and lend their
// buffers (owns_buffers false); the detector's queue holds owning copies.
#pragma once

#include "zBody.h"

#include <QVector>

#include <cstdint>

class Sensor_Calibration;

struct Deep_Detector_Job {
    bool owns_buffers = true;  // image, points and uvs are freed with the job
    uint8_t* image = nullptr;  // width x height pixels, 3 bytes each (B, G, R), rows packed
    int32_t width = 0;
    int32_t height = 0;
    float focal_length = 0.0f;    // image pixels; 0: unknown
    float horizontal_fov = 0.0f;  // degrees; 0: unknown
    bool infrared = false;
    float* points = nullptr;  // 3 floats per depth pixel, metres
    float* uvs = nullptr;     // 2 floats per depth pixel, 0..1 in the colour image
    int32_t points_width = 0;
    int32_t points_height = 0;
    bool mirror_image = false;
    int32_t mirror_mode = 3;
    int32_t negate_x_mode = 2;
    double timestamp = 0.0;
    int32_t sensor_id = 0;
    int32_t sensor_type = 0;
    QVector<zBody_raw> sensor_bodies;
    float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column-major
    Sensor_Calibration* calibration = nullptr;                               // not owned

    Deep_Detector_Job() = default;
    ~Deep_Detector_Job();
    Deep_Detector_Job(const Deep_Detector_Job&) = delete;
    Deep_Detector_Job& operator=(const Deep_Detector_Job&) = delete;

    // A copy that lends this job's buffers (owns_buffers false).
    void Copy_Shallow_To(Deep_Detector_Job& copy) const;
    // Frees the owned buffers (when owned) and clears the pointers.
    void Release_Buffers();
};
