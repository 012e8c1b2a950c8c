// Points, texture positions, direction vectors, calibration, reconfiguration and the wall marker
// in the colour frames of the RealSense device class on a simulated D435.
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <QCoreApplication>

#include "Log_Capture.h"
#include "Marker_Detector_Aruco.h"
#include "Sensor_RealSense2.h"
#include "Simulated_Realsense.h"
#include "simcam/Scene.h"
#include "simcam/Types.h"

namespace {

// Lenses of the simulated devices at 424 x 240 (see Simulated_Realsense.h).
constexpr float Depth_F = 213.0f, Color_F = 308.0f, C_X = 211.5f, C_Y = 119.5f, Baseline = 0.015f;
constexpr int W = 424, H = 240;

// The wall's marker in the D435's colour camera (metres; x right, y down, z forward): the device
// stands at the default pose (pitched only), the colour lens 15 mm along x. The marker's own axes
// are x right and y up along the wall, z out of the wall.
struct Wall_Marker_Pose {
    cv::Vec3d centre;
    cv::Matx33d axes;
};

Wall_Marker_Pose Wall_Marker_In_Colour_Camera() {
    const simcam::Scene_Settings scene;
    const simcam::Device_Pose pose;
    const double a = -pose.pitch_deg * CV_PI / 180.0;
    // World (y up) direction to camera axes for a camera pitched down by a.
    const auto camera = [a](double x, double y, double z) {
        return cv::Vec3d(x, -(std::cos(a) * y + std::sin(a) * z), -std::sin(a) * y + std::cos(a) * z);
    };
    const cv::Vec3d centre = camera(scene.marker_center_mm[0] - pose.position_mm[0],
                                    scene.marker_center_mm[1] - pose.position_mm[1],
                                    scene.wall_distance_mm - pose.position_mm[2]);
    const cv::Vec3d x = camera(1, 0, 0), y = camera(0, 1, 0), z = camera(0, 0, -1);
    return {(centre + cv::Vec3d(Baseline * 1000.0, 0, 0)) / 1000.0,
            cv::Matx33d(x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2])};
}

class RealSense2Points : public ::testing::Test {
protected:
    void SetUp() override {
        devices = std::make_unique<realsense_test::Simulated_Devices>(realsense_test::Four_Devices());
        for (Sensor_Base* s : Sensor_RealSense2(0, 0, QString(), false).Find_Sensors(0, false)) owned.emplace_back(s);
        ASSERT_EQ(owned.size(), 2u);
        sensor = static_cast<Sensor_RealSense2*>(owned[0].get());
        sensor->Requested_Depth = Sensor_Resolution{W, H, 30};
        sensor->Requested_Color = Sensor_Resolution{W, H, 30};
    }

    template <class Condition>
    bool Wait_For(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            if (condition()) return true;
            std::this_thread::yield();
        }
        return condition();
    }

    bool Frames_After(int count) {
        const int target = sensor->Frame_Sets_Handled() + count;
        return Wait_For([this, target] { return sensor->Frame_Sets_Handled() >= target; });
    }

    std::unique_ptr<realsense_test::Simulated_Devices> devices;
    std::vector<std::unique_ptr<Sensor_Base>> owned;
    Sensor_RealSense2* sensor = nullptr;
};

}  // namespace

TEST_F(RealSense2Points, PointsAreInTheCloudsAxesWithMirroredTexturePositionsAndOneDirectionTable) {
    sensor->Set_Stream_Enabled(zStream_Points, 0, true, false);
    // Colour-textured: the video stream type of the advanced settings is 1.
    ASSERT_TRUE(sensor->Initialize(false, false, true, false, true, true, false));
    ASSERT_TRUE(Frames_After(5));
    sensor->Uninitialize();
    EXPECT_EQ(sensor->Direction_Vector_Builds(), 0) << "infrared-textured points need the infrared stream";

    ASSERT_TRUE(sensor->Initialize(false, false, true, true, true, true, false));
    ASSERT_TRUE(Frames_After(5));
    sensor->Uninitialize();
    EXPECT_EQ(sensor->Direction_Vector_Builds(), 1);
    // Points wanted without depth: the depth frame is not converted.
    EXPECT_EQ(sensor->Depth.Raw, nullptr);
    ASSERT_EQ(sensor->Points.Width, W);
    int checked = 0;
    for (int y = 10; y < H; y += 23) {
        for (int x = 10; x < W; x += 29) {
            const float* p = sensor->Points.XYZ + 3 * (y * W + x);
            const float z = -p[2];
            if (z <= 0.0f) continue;
            EXPECT_NEAR(p[0], z * (x - C_X) / Depth_F, 1e-4);
            EXPECT_NEAR(p[1], -z * (y - C_Y) / Depth_F, 1e-4);
            // Infrared texture: the depth imager itself, mirrored.
            EXPECT_NEAR(sensor->Points.UVs[2 * (y * W + x)], 1.0f - static_cast<float>(x) / W, 1e-5);
            EXPECT_NEAR(sensor->Points.UVs[2 * (y * W + x) + 1], static_cast<float>(y) / H, 1e-5);
            const cml::vector3f& d = sensor->Points.Direction_Vectors[static_cast<size_t>(y) * W + x];
            EXPECT_NEAR(d.length(), 1.0f, 1e-5);
            EXPECT_NEAR(d[0] / d[2], -(x - C_X) / Depth_F, 1e-4);
            ++checked;
        }
    }
    EXPECT_GT(checked, 50);
}

TEST_F(RealSense2Points, CalibrationCarriesTheSimulatedLensesAndExtrinsics) {
    tarnel_test::Log_Capture log;
    ASSERT_TRUE(sensor->Initialize(false, false, true, false, true, false, false));
    ASSERT_TRUE(Frames_After(2));
    sensor->Uninitialize();
    const Sensor_Calibration_Data& c = sensor->Calibration.Data;
    EXPECT_EQ(c.sensor_name, "Intel RealSense D435");
    EXPECT_EQ(c.calibration_source, "SDK");
    EXPECT_NEAR(c.color_fx, Color_F, 1e-3);
    EXPECT_NEAR(c.depth_fx, Depth_F, 1e-3);
    EXPECT_NEAR(c.depth_cx, C_X, 1e-3);
    EXPECT_EQ(c.color_width, W);
    const float* m = c.color_to_depth.data();
    EXPECT_FLOAT_EQ(m[0], 1.0f);
    EXPECT_FLOAT_EQ(m[3], 0.0f);
    // Colour camera to depth camera, in the points' axes: the colour lens's offset undone.
    EXPECT_NEAR(m[12], -Baseline, 1e-6);
    EXPECT_FLOAT_EQ(m[15], 1.0f);
    EXPECT_FALSE(log.Contains("Error getting calibration data"));
}

// Infrared alone (colour not configured): the depth lens still reaches the calibration, and a
// pixel of the mirrored infrared view is looked up where the lens puts that pixel of the device.
TEST_F(RealSense2Points, InfraredAloneKeepsTheDepthLensAndLooksUpInfraredPixelsUnmirrored) {
    tarnel_test::Log_Capture log;
    sensor->Set_Stream_Enabled(zStream_Points, 0, true, false);
    ASSERT_TRUE(sensor->Initialize(false, false, false, true, true, true, false));
    ASSERT_TRUE(Frames_After(5));
    sensor->Uninitialize();
    EXPECT_FALSE(log.Contains("Error getting calibration data"));
    const Sensor_Calibration_Data& c = sensor->Calibration.Data;
    EXPECT_TRUE(c.depth_valid);
    EXPECT_NEAR(c.depth_fx, Depth_F, 1e-3);
    EXPECT_NEAR(c.depth_cx, C_X, 1e-3);
    ASSERT_EQ(sensor->Points.Width, W);
    int checked = 0;
    for (int y = 20; y < H; y += 37) {
        for (int x = 15; x < W; x += 41) {
            // Pixel x of the device is column W - 1 - x of the stored infrared view.
            const cml::vector3f p = sensor->Get_Point_At_Pixel(cml::vector2f(float(W - 1 - x), float(y)));
            const float z = -p[2];
            if (z <= 0.0f) continue;
            EXPECT_NEAR(p[0], z * (x - C_X) / Depth_F, 1e-4) << x << ", " << y;
            EXPECT_NEAR(p[1], -z * (y - C_Y) / Depth_F, 1e-4) << x << ", " << y;
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);
}

TEST_F(RealSense2Points, SetResolutionRestartsOnlyForANewSizeAndRebuildsTheDirectionTable) {
    sensor->Set_Stream_Enabled(zStream_Points, 0, true, false);
    sensor->Set_Stream_Enabled(zStream_Depth, 0, true, false);
    ASSERT_TRUE(sensor->Initialize(false, false, true, true, true, true, false));
    ASSERT_TRUE(Wait_For([this] { return sensor->Direction_Vector_Builds() == 1; }));
    sensor->Set_Resolution(zStream_Depth, Sensor_Resolution{W, H, 30});
    EXPECT_TRUE(sensor->Initialized);
    sensor->Set_Resolution(zStream_Depth, Sensor_Resolution{848, 480, 30});
    ASSERT_TRUE(Wait_For([this] { return sensor->Direction_Vector_Builds() == 2; }));
    EXPECT_EQ(sensor->Get_Current_Resolution(zStream_Depth), (Sensor_Resolution{848, 480, 30}));
    EXPECT_EQ(sensor->Get_Current_Resolution(zStream_IR), (Sensor_Resolution{848, 480, 30}));
    ASSERT_TRUE(Wait_For([this] { return sensor->Points.Width == 848; }));
    EXPECT_EQ(sensor->Points.Direction_Vectors.size(), size_t(848) * 480);
    sensor->Uninitialize();
}

TEST_F(RealSense2Points, TheWallMarkerIsFoundInTheColourFramesOnceUnmirrored) {
    sensor->Requested_Color = Sensor_Resolution{1280, 720, 30};
    sensor->Set_Stream_Enabled(zStream_Color, 0, true, false);
    ASSERT_TRUE(sensor->Initialize(false, false, true, false, true, false, false));
    ASSERT_TRUE(Frames_After(3));
    sensor->Uninitialize();
    ASSERT_EQ(sensor->Color.Width, 1280);
    ASSERT_EQ(sensor->Color.Height, 720);
    const cv::Mat mirrored(720, 1280, CV_8UC3, sensor->Color.RGB);
    cv::Mat image;
    cv::flip(mirrored, image, 1);
    // The wall's marker: id 20 of the 5x5, 50-marker dictionary, left of the view centre.
    const auto Marker_20_Centre_X = [](const cv::Mat& rgb) {
        std::vector<int> ids;
        std::vector<std::vector<cv::Point2f>> corners;
        cv::aruco::detectMarkers(rgb, cv::aruco::getPredefinedDictionary(cv::aruco::DICT_5X5_50), corners, ids);
        float x = -1.0f;
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == 20) x = (corners[i][0].x + corners[i][1].x + corners[i][2].x + corners[i][3].x) / 4.0f;
        return x;
    };
    const float x = Marker_20_Centre_X(image);
    EXPECT_GE(x, 0.0f) << "marker not found";
    EXPECT_LT(x, 640.0f);
    EXPECT_LT(Marker_20_Centre_X(mirrored), 0.0f) << "colour frames are expected mirrored";
}

TEST_F(RealSense2Points, TheSensorsMarkerDetectorPosesTheWallMarkerWithinOneCentimetre) {
    // The wall's marker as the detector's OpenCV back-end sees it; the plug-in hands its mirrored
    // colour frames over as mirrored views.
    Marker_Detector_Aruco& detector = *sensor->Marker_Detector;
    detector.Standalone_Mode = false;
    detector.Probing_Mode = false;
    detector.Set_Marker_Length(static_cast<float>(simcam::Scene_Settings().marker_size_mm));
    sensor->Markers_On_Color = true;
    sensor->Requested_Color = Sensor_Resolution{1920, 1080, 30};
    sensor->Set_Stream_Enabled(zStream_Color, 0, true, false);
    ASSERT_TRUE(sensor->Initialize(false, false, true, false, true, false, false));

    zAruco_Marker found;
    const bool posed = Wait_For([&] {
        QMutexLocker guard(&sensor->Lock);
        for (const zAruco_Marker& m : sensor->Color_Markers)
            if (m.id == 20) found = m;
        return found.id == 20;
    });
    sensor->Uninitialize();
    ASSERT_TRUE(posed) << "marker 20 not reported";
    EXPECT_FALSE(detector.Mirror_Detected);
    EXPECT_NEAR(found.marker_length, 0.25f, 1e-6);

    // The pose as the mirrored view shows the marker: the camera's and the marker's x reflected.
    const Wall_Marker_Pose truth = Wall_Marker_In_Colour_Camera();
    const cv::Matx33d reflect_x(-1, 0, 0, 0, 1, 0, 0, 0, 1);
    const cv::Vec3d centre = reflect_x * truth.centre;
    const cv::Vec3d t(found.tvec[0], found.tvec[1], found.tvec[2]);
    EXPECT_LT(cv::norm(t - centre), 0.01) << "pose " << t << ", truth " << centre;
    cv::Matx33d rotation;
    cv::Rodrigues(cv::Vec3d(found.rvec[0], found.rvec[1], found.rvec[2]), rotation);
    cv::Vec3d residual;
    cv::Rodrigues(rotation.t() * (reflect_x * truth.axes * reflect_x), residual);
    EXPECT_LT(cv::norm(residual) * 180.0 / CV_PI, 1.0) << "rotation off by " << residual;
}

TEST_F(RealSense2Points, NeverInitialisedObjectsAreDestroyedSilently) {
    tarnel_test::Log_Capture log;
    auto probe = std::make_unique<Sensor_RealSense2>(0, 0, QString(), false);
    log.Clear();
    owned.clear();
    probe.reset();
    EXPECT_TRUE(log.Lines().isEmpty()) << log.Lines().join("|").toStdString();
}
