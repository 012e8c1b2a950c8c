// The Kinect v1 device class's pumps driven one call at a time on the test thread: new-depth
// gating, extended and packed points, the infrared view, colour byte order, the body-index map,
// empty skeleton frames and the video stream of the advanced settings. A binary of its own: each
// test waits for real-time frames of the simulated sensors.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <QSettings>

#include "../../platform/Room_Geometry.h"
#include "Kinect1_Test_Sensors.h"
#include "Kinect1_Views.h"

using namespace kinect1_test;

TEST_F(Sensor_Kinect1_Test, WithoutDepthNoColourFrameIsHandedOn) {
    auto sensor = Driven(true, false, false, false, false);
    ASSERT_NE(nullptr, sensor);
    // Frames arrive (the pump takes one when asked directly) ...
    ASSERT_TRUE(Eventually([&] { return sensor->Process_Color_Frame(); }));
    const double first = sensor->Color.Timestamp;
    EXPECT_GT(first, 0.0);
    // ... but the loop reads colour only after a new depth frame.
    for (int i = 0; i < 20; ++i) sensor->Loop_Once();
    EXPECT_FALSE(sensor->New_Depth);
    EXPECT_EQ(first, sensor->Color.Timestamp);
}

TEST_F(Sensor_Kinect1_Test, NewDepthGatesTheOtherPumpsAndOldFramesClearIt) {
    auto sensor = Driven(true, false, true, true, false);
    ASSERT_NE(nullptr, sensor);
    ASSERT_TRUE(Eventually([&] { return sensor->Process_Depth_Frame(); }));
    EXPECT_TRUE(sensor->New_Depth);
    EXPECT_TRUE(sensor->Process_Points());
    EXPECT_FALSE(sensor->New_Depth);
    EXPECT_EQ(sensor->Depth.Timestamp, sensor->Points.Timestamp);
    // A frame that is not newer than the last one is dropped and clears the flag.
    sensor->New_Depth = true;
    sensor->Depth.Timestamp = 1e12;
    ASSERT_TRUE(Eventually([&] {
        EXPECT_FALSE(sensor->Process_Depth_Frame());
        return !sensor->New_Depth;
    }));
    EXPECT_EQ(1e12, sensor->Depth.Timestamp);
}

TEST_F(Sensor_Kinect1_Test, ExtendedAndPackedPointsAgreeWithTheFixedIntrinsics) {
    for (bool extended : {true, false}) {
        auto sensor = Driven(false, false, true, true, false, extended);
        ASSERT_NE(nullptr, sensor);
        ASSERT_TRUE(Eventually([&] {
            return extended ? sensor->Process_Depth_Frame() : sensor->Process_Packed_Depth_Frame();
        }));
        ASSERT_TRUE(extended ? sensor->Process_Points() : sensor->Process_Packed_Points());
        const int width = sensor->Points.Width;
        ASSERT_EQ(640, width);
        int checked = 0;
        for (int i = 0; i < width * sensor->Points.Height; i += 97) {
            const std::uint16_t d = sensor->Depth.Raw[i];
            const float* p = sensor->Points.XYZ + 3 * i;
            if (d == 0 || d >= 8000) {
                EXPECT_EQ(0.0f, p[2]) << i;
                continue;
            }
            float expected[3];
            Kinect1_Packed_Point(i % width, i / width, static_cast<std::uint16_t>(d << 3), false, false, expected);
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(expected[a], p[a], 2e-5f) << (extended ? "extended " : "packed ") << i;
            ++checked;
        }
        EXPECT_GT(checked, 1000);
        ASSERT_EQ(std::size_t(640 * 480), sensor->Points.Direction_Vectors.size());
        EXPECT_TRUE(sensor->Points.Flag_E);
    }
}

TEST_F(Sensor_Kinect1_Test, InfraredViewUsesTheGammaOfTheHighByte) {
    auto sensor = Driven(false, true, true, false, false);
    ASSERT_NE(nullptr, sensor);
    ASSERT_TRUE(sensor->Has_IR);
    ASSERT_TRUE(Eventually([&] { return sensor->Process_IR_Frame(); }));
    int lit = 0;
    for (int i = 0; i < 640 * 480; i += 101) {
        const std::uint8_t expected = Kinect1_Gamma_Value(static_cast<std::uint8_t>(sensor->IR.Raw[i] >> 8), 0.5f);
        ASSERT_EQ(expected, sensor->IR.RGB[3 * i]) << i;
        lit += expected > 0;
    }
    EXPECT_GT(lit, 100);
}

TEST_F(Sensor_Kinect1_Test, BodyIndexMapIsRebuiltForEveryFrame) {
    auto sensor = Driven(true, false, true, true, true);
    ASSERT_NE(nullptr, sensor);
    QVector<zBody_raw> announced;
    QObject::connect(sensor.get(), &Sensor_Base::ToGUI_New_Bodies_Raw, sensor.get(),
                     [&](int, int, QVector<zBody_raw> bodies, float) { announced = bodies; }, Qt::DirectConnection);
    ASSERT_TRUE(Eventually([&] { return sensor->Process_Depth_Frame(); }));
    // A map left over from an earlier frame: every pixel claims body 0.
    sensor->Bodies.Image = cv::Mat(480, 640, CV_8UC1, cv::Scalar(0));
    ASSERT_TRUE(Eventually([&] { return sensor->Process_Skeleton_Frame(); }));
    const int body_pixels = cv::countNonZero(sensor->Bodies.Image == 0);
    EXPECT_GT(body_pixels, 1000);
    EXPECT_LT(body_pixels, 640 * 480 / 2);
    EXPECT_EQ(640 * 480 - body_pixels, cv::countNonZero(sensor->Bodies.Image == 255));
    ASSERT_EQ(1, announced.size());
    EXPECT_EQ(Sensor_Type_Kinect_v1, announced[0].sensor_type);
    EXPECT_NEAR(1.0f, sensor->Floor_Clip_Plane[3], 1e-6f);
}

TEST_F(Sensor_Kinect1_Test, AdvancedSettingsChooseTheVideoStreamAndItsUvs) {
    {
        QSettings settings("Tarnel", Settings_App());
        settings.setValue("Kinect_v1_0/Use", false);
    }
    Sensor_Kinect1 disabled(0, 0, "Kinect_v1_0", false);
    EXPECT_FALSE(disabled.Initialize(false, true, true, false, true, true, false, false, false));
    EXPECT_TRUE(log.Contains(Log_Level(2), "Sensor disabled in Advanced Sensor Selection settings, skipping it"));
    EXPECT_EQ(nullptr, disabled.Device);

    // Type 1 keeps the points' UVs following the mapper; type 3 (colour wins over IR) leaves the
    // UVs of the initial table.
    for (int type : {1, 3}) {
        {
            QSettings settings("Tarnel", Settings_App());
            settings.setValue("Kinect_v1_0/Use", true);
            settings.setValue("Kinect_v1_0/Video Stream Type", type);
        }
        auto sensor = Driven(false, false, true, true, false, true, true);
        ASSERT_NE(nullptr, sensor) << type;
        EXPECT_TRUE(sensor->Has_Color);
        EXPECT_FALSE(sensor->Has_IR);
        EXPECT_EQ(type, sensor->Points.Texture_Stream);
        ASSERT_NE(nullptr, sensor->Points.UV_Table);
        ASSERT_TRUE(Eventually([&] { return sensor->Process_Depth_Frame(); }));
        ASSERT_TRUE(sensor->Process_Points());
        int differing = 0;
        for (int i = 0; i < 640 * 480 * 2; ++i) differing += sensor->Points.UVs[i] != sensor->Points.UV_Table[i];
        if (type == 1) {
            EXPECT_GT(differing, 1000);
        } else {
            EXPECT_EQ(0, differing);
        }
    }
}

TEST_F(Sensor_Kinect1_Test, ColourFramesAreRedGreenBlueFromRawBayerAndFromBgrx) {
    // The simulated floor at the bottom of the view is warmer than it is blue: R > G > B.
    for (bool raw : {true, false}) {
        auto sensor = std::make_unique<Sensor_Kinect1>(0, 0, "Kinect_v1_0", false);
        sensor->Raw_Color = raw;
        ASSERT_TRUE(sensor->Initialize(false, false, true, false, false, false, false, false, false));
        sensor->Join_Sensor_Thread();
        sensor->Set_Stream_Enabled(zStream_Color, 0, true, false);
        ASSERT_TRUE(Eventually([&] { return sensor->Process_Color_Frame(); }));
        double sum[3] = {0, 0, 0};
        for (int y = 440; y < 470; ++y) {
            for (int x = 100; x < 540; ++x) {
                for (int c = 0; c < 3; ++c) sum[c] += sensor->Color.RGB[3 * (y * 640 + x) + c];
            }
        }
        EXPECT_GT(sum[0], sum[1]) << (raw ? "raw Bayer" : "BGRX");
        EXPECT_GT(sum[1], sum[2]) << (raw ? "raw Bayer" : "BGRX");
        EXPECT_GT((sum[0] - sum[2]) / (30 * 440), 20.0) << (raw ? "raw Bayer" : "BGRX");
    }
}

TEST_F(Sensor_Kinect1_Test, SkeletonFramesWithoutBodiesHandOnAnEmptyList) {
    // Device 1 tracks no one.
    auto sensor = Driven(false, false, true, false, true, true, false, 1);
    ASSERT_NE(nullptr, sensor);
    int announcements = 0;
    QVector<zBody_raw> announced(3);
    QObject::connect(sensor.get(), &Sensor_Base::ToGUI_New_Bodies_Raw, sensor.get(),
                     [&](int, int, QVector<zBody_raw> bodies, float) {
                         ++announcements;
                         announced = bodies;
                     },
                     Qt::DirectConnection);
    ASSERT_TRUE(Eventually([&] { return sensor->Process_Depth_Frame(); }));
    sensor->Bodies.Image = cv::Mat(480, 640, CV_8UC1, cv::Scalar(1));  // bodies of an earlier frame
    sensor->Bodies.Processing_Time = 123.0f;
    ASSERT_TRUE(Eventually([&] { return sensor->Process_Skeleton_Frame(); }));
    EXPECT_EQ(1, announcements);
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_FLOAT_EQ(123.0f, sensor->Bodies.Processing_Time);
    EXPECT_EQ(640 * 480, cv::countNonZero(sensor->Bodies.Image == 255));
}

// A turned device's points, pixel by pixel, on the room's floor and wall where the runtime's
// projection (centre at half the width, mirrored columns) puts each pixel's ray: the room worked
// out by ray and plane intersection, not by the renderer. A lens one column off the runtime's
// moves the points of a turned device's wall by millimetres.
TEST_F(Sensor_Kinect1_Test, TurnedDevicePointsLieOnTheRoomPixelByPixel) {
    simcam::Device_Pose pose;
    pose.position_mm = {{-600.0, 1200.0, 500.0}};
    pose.yaw_deg = 35.0;
    pose.pitch_deg = -15.0;
    tarnel_test::Simulated_Devices_File turned(
        "turned.json", R"({ "devices": [ { "family": "kinect1", "name": "Kinect for Windows", "serial": "T1",
        "pose": {"position_mm": [-600, 1200, 500], "yaw_deg": 35, "pitch_deg": -15} } ] })");
    // The camera's lens in its own columns: the mirror of the runtime's centre (320, 240).
    const double f = 1.0 / 0.0017505;
    const simcam::Lens camera{640, 480, f, f, 639.0 - 320.0, 240.0};
    for (bool extended : {true, false}) {
        SCOPED_TRACE(extended ? "extended depth" : "packed depth");
        auto sensor = Driven(false, false, true, true, false, extended);
        ASSERT_NE(nullptr, sensor);
        ASSERT_TRUE(Eventually([&] {
            return extended ? sensor->Process_Depth_Frame() : sensor->Process_Packed_Depth_Frame();
        }));
        ASSERT_TRUE(extended ? sensor->Process_Points() : sensor->Process_Packed_Points());
        ASSERT_EQ(640, sensor->Points.Width);
        std::vector<double> off_mm;
        for (int v = 0; v < 480; ++v)
            for (int u = 0; u < 640; ++u) {
                const float* p = sensor->Points.XYZ + 3 * (std::size_t(v) * 640 + u);
                // Camera axes (x right, y down, z forward, mm) of the point (x right, y up, z back, m).
                const double got[3] = {p[0] * 1000.0, -p[1] * 1000.0, -p[2] * 1000.0};
                const double room = room_test::Room_Depth(pose, camera, {{0.0, 0.0, 0.0}}, 639.0 - u, v);
                if (got[2] <= 0.0 || room <= 0.0 || got[2] < room * 0.95) continue;  // hole, beyond, the person
                const double ray[3] = {(camera.cx - (639.0 - u)) * -1.0 / f, (v - camera.cy) / f, 1.0};
                double d2 = 0.0;
                for (int a = 0; a < 3; ++a) d2 += (got[a] - room * ray[a]) * (got[a] - room * ray[a]);
                off_mm.push_back(std::sqrt(d2));
            }
        ASSERT_GT(off_mm.size(), std::size_t(640 * 480 / 2));
        std::sort(off_mm.begin(), off_mm.end());
        const double median = off_mm[off_mm.size() / 2], p90 = off_mm[off_mm.size() * 9 / 10];
        std::printf("%s: %zu pixels, median %.2f mm, 90th percentile %.2f mm from the room\n",
                    extended ? "extended" : "packed", off_mm.size(), median, p90);
        EXPECT_LT(median, 1.0);
        EXPECT_LT(p90, 2.5);
    }
}
