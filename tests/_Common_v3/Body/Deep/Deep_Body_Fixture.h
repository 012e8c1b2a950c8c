// Bodies, jobs and a face-tracker double for the deep detector's tests.
#pragma once

#include "Deep_Face_Tracker.h"
#include "zBody.h"
#include "zDeep_Detector.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace deep_test {

// A valid depth-sensor body: joint j at 2D (x + 0.01 j, y + 0.02 j) (both image sets) and
// 3D (x3 + 0.01 j, 1.0 - 0.05 j, z), every confidence `confidence`.
zBody_raw Sensor_Body(float x, float y, float confidence = 1.0f, double timestamp = 0.0, float x3 = 0.0f,
                      float z = 2.0f);
// Moves every 2D point (both image sets) by (dx, dy).
void Shift_2D(zBody_raw& body, float dx, float dy);

// An owned width x height colour image of one value per channel.
struct Test_Image {
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
    Test_Image(int width, int height, uint8_t b, uint8_t g, uint8_t r);
};

// A job lending the image (not owning).
void Lend_Image(Deep_Detector_Job& job, Test_Image& image, double timestamp = 0.0);

// Sets the detector's deep bodies to these 3D bodies (2D left default).
void Set_Deep_Bodies(zDeep_Detector& detector, const std::vector<zBody_raw>& bodies);
std::vector<int> Track_Ids(const zDeep_Detector& detector);

// Records what the face stage asks of its trackers.
struct Face_Call_Log {
    std::vector<std::string> calls;
    int created = 0;
    int destroyed = 0;
};

class Face_Tracker_Double : public Deep_Face_Tracker {
public:
    Face_Tracker_Double(std::shared_ptr<Face_Call_Log> log, int index);
    ~Face_Tracker_Double() override;
    void Update_Focal_Length(float fx) override;
    void Update_Camera_Intrinsics(float fx, float cx, float cy) override;
    void Set_Smoothing(bool on, float a, float b, float c) override;
    void Set_Deform_Mesh(bool on) override;
    void Set_Mirror_Expressions(bool on) override;
    void Add_Frame(int32_t sensor_id, int32_t sensor_type, double timestamp, const uint8_t* image, int32_t width,
                   int32_t height, bool infrared, const cv::Rect& face_box, int32_t occlusion,
                   const float* transform) override;
    GL_Render_Record Face_Result() override;

    int index;
    int frames = 0;

private:
    void Note(const std::string& text);
    std::shared_ptr<Face_Call_Log> log;
};

class Face_Factory_Double : public Deep_Face_Tracker_Factory {
public:
    std::unique_ptr<Deep_Face_Tracker> Create() override;
    bool Is_RTX_GPU(const QString& description) override;
    bool Is_AR_SDK_Available(bool log_version) override;

    std::shared_ptr<Face_Call_Log> log = std::make_shared<Face_Call_Log>();
    bool rtx = true;
    bool sdk = true;
};

}  // namespace deep_test
