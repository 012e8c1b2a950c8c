// A marker detector with a calibrated colour and depth lens for a synthetic camera, and
// recorders of its signals.
#pragma once

#include <gtest/gtest.h>

#include <QVector>

#include <memory>
#include <vector>

#include "Marker_Detector_Aruco.h"
#include "Marker_Test_Scene.h"

namespace marker_test {

// Both lenses of the camera, no distortion.
Sensor_Calibration Calibration_For(const Camera& camera);

// The first marker of a 16h3 code table id (code 0x859b is id 7).
constexpr int kMip16h3Id = 7;
constexpr uint32_t kMip16h3Code = 0x859b;

struct Signal_Log {
    std::vector<QVector<zAruco_Marker>> markers;
    std::vector<bool> markers_rgb;
    std::vector<zArUco_Board> boards;
    std::vector<bool> boards_rgb;
};

class Detector_Test : public ::testing::Test {
protected:
    // The detectors are built with the host's Euler order zyx (restored afterwards).
    void SetUp() override;
    void TearDown() override;

    // Calibrated for `camera`, every request processed, signals recorded in `log`.
    void Make_Detector(bool standalone);
    // A 3-channel image with the marker rendered at the pose.
    cv::Mat Marker_Image(bool standalone, const Pose& pose, double length) const;
    // Processes one colour request (forced) and returns its markers.
    QVector<zAruco_Marker> Detect_RGB(cv::Mat& image, double timestamp = 0.0, const float* points = nullptr,
                                      int points_width = 0, int points_height = 0);

    Camera camera;
    std::unique_ptr<Marker_Detector_Aruco> detector;
    Signal_Log log;
    cml::EulerOrder saved_order = cml::euler_order_xyz;
};

}  // namespace marker_test
