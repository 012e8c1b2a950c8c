#pragma once

#include "Deep_Face_Tracker.h"
#include "zFace_Nvidia.h"

// The deep detector's face tracker: one synchronous zFace_Nvidia.
class Nvidia_Face_Tracker : public Deep_Face_Tracker
{
public:
    Nvidia_Face_Tracker();

    void Update_Focal_Length(float fx) override;
    void Update_Camera_Intrinsics(float fx, float cx, float cy) override;
    void Set_Smoothing(bool on, float min_cutoff, float beta, float derivative_cutoff) override;
    void Set_Deform_Mesh(bool on) override;
    void Set_Mirror_Expressions(bool on) override;
    // The sensor type travels as the frame number and the infrared switch as the flag.
    void Add_Frame(int32_t sensor_id, int32_t sensor_type, double timestamp, const uint8_t *image, int32_t width,
                   int32_t height, bool infrared, const cv::Rect &face_box, int32_t occlusion,
                   const float *transform) override;
    GL_Render_Record Face_Result() override;

    zFace_Nvidia Tracker;
};
