// What the deep detector's face stage needs of one face tracker, and of the factory that
// makes trackers and answers the face engine's hardware and SDK checks.
#pragma once

#include "GL_Render_Record.h"

#include <opencv2/core/types.hpp>

#include <QString>

#include <cstdint>
#include <memory>

class Deep_Face_Tracker {
public:
    virtual ~Deep_Face_Tracker() = default;

    virtual void Update_Focal_Length(float fx) = 0;
    // Stores the intrinsics and applies them when one differs and the tracker is not closing.
    virtual void Update_Camera_Intrinsics(float fx, float cx, float cy) = 0;
    virtual void Set_Smoothing(bool on, float a, float b, float c) = 0;
    virtual void Set_Deform_Mesh(bool on) = 0;
    virtual void Set_Mirror_Expressions(bool on) = 0;
    // Runs the tracker on the frame synchronously.
    virtual void Add_Frame(int32_t sensor_id, int32_t sensor_type, double timestamp, const uint8_t* image,
                           int32_t width, int32_t height, bool infrared, const cv::Rect& face_box, int32_t occlusion,
                           const float* transform) = 0;
    // The result of the last frame.
    virtual GL_Render_Record Face_Result() = 0;
};

class Deep_Face_Tracker_Factory {
public:
    virtual ~Deep_Face_Tracker_Factory() = default;
    // A tracker in synchronous mode; null when none can be made.
    virtual std::unique_ptr<Deep_Face_Tracker> Create() = 0;
    virtual bool Is_RTX_GPU(const QString& description) = 0;
    virtual bool Is_AR_SDK_Available(bool log_version) = 0;
};

// The factory new detectors take; the face tracking module installs its own. Without one,
// detectors make no face trackers and the checks use the body tracker's.
void Set_Default_Face_Tracker_Factory(std::shared_ptr<Deep_Face_Tracker_Factory> factory);
std::shared_ptr<Deep_Face_Tracker_Factory> Default_Face_Tracker_Factory();
