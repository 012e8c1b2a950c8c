/*
 * Passes the deep detector's calls on to the zFace_Nvidia it holds by value, converting arguments
 * only where the two interfaces differ. The deform and mirror switches are plain fields there; the
 * other settings go through methods. A frame goes in through Add_Frame and its outcome is read
 * from Face_Result afterwards.
 */
#include "Nvidia_Face_Tracker.h"

Nvidia_Face_Tracker::Nvidia_Face_Tracker() : Tracker(nullptr, false) {}

void Nvidia_Face_Tracker::Update_Focal_Length(float fx)
{
    Tracker.Update_Focal_Length(fx);
}

void Nvidia_Face_Tracker::Update_Camera_Intrinsics(float fx, float cx, float cy)
{
    Tracker.Update_Camera_Intrinsics(fx, cx, cy);
}

void Nvidia_Face_Tracker::Set_Smoothing(bool on, float min_cutoff, float beta, float derivative_cutoff)
{
    Tracker.Set_Smoothing(on, min_cutoff, beta, derivative_cutoff);
}

void Nvidia_Face_Tracker::Set_Deform_Mesh(bool on)
{
    Tracker.Deform_Mesh = on;
}

void Nvidia_Face_Tracker::Set_Mirror_Expressions(bool on)
{
    Tracker.Mirror_Expressions = on;
}

void Nvidia_Face_Tracker::Add_Frame(int32_t sensor_id, int32_t sensor_type, double timestamp, const uint8_t *image,
                                    int32_t width, int32_t height, bool infrared, const cv::Rect &face_box,
                                    int32_t occlusion, const float *transform)
{
    // A local array, so the pointer passed on is valid only until Add_Frame returns.
    const int32_t box[4] = {face_box.x, face_box.y, face_box.width, face_box.height};
    Tracker.Add_Frame(sensor_id, sensor_type, timestamp, image, width, height, infrared ? 1 : 0, box, occlusion,
                      transform);
}

GL_Render_Record Nvidia_Face_Tracker::Face_Result()
{
    return Tracker.Face_Result;
}
