// The Kinect v1 device class on simulated sensors: discovery, the driver check, Initialize
// (status failures, names, settings entries, near mode, stream choices), Set_Resolution, and
// the pumps driven one call at a time on the test thread.
#include <QDir>

#include "Kinect1_Tables.h"
#include "Kinect1_Test_Sensors.h"
#include "Kinect1_Views.h"
#include "TempDir.h"

using namespace kinect1_test;

namespace {

std::vector<int> Setting_Kinds(const Sensor_Kinect1& sensor) {
    std::vector<int> kinds;
    for (const Sensor_Setting& s : sensor.Settings) kinds.push_back(s.Kind);
    return kinds;
}

}  // namespace

TEST_F(Sensor_Kinect1_Test, DiscoveryIndexesAndNamesSensorsByEnumeration) {
    Sensor_Kinect1 probe(0, 0, QString(), false);
    QVector<Sensor_Base*> found = probe.Find_Sensors(2, true);
    ASSERT_EQ(5, found.size());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(2 + i, found[i]->Sensor_ID);
        EXPECT_EQ(i, found[i]->Device_Index);
        EXPECT_EQ(QString("Kinect_v1_%1").arg(i), found[i]->Name);
        EXPECT_TRUE(found[i]->Constructor_Flag);
        EXPECT_EQ(Sensor_Type_Kinect_v1, found[i]->Type);
        EXPECT_FALSE(found[i]->isRunning());
        delete found[i];
    }
    probe.Kinect_Via_OpenNI = true;
    EXPECT_TRUE(probe.Find_Sensors(0, false).isEmpty());
}

TEST_F(Sensor_Kinect1_Test, DriverCheckBySdkVariableOrProgramFolder) {
    tarnel_test::TempDir root;
    const QByteArray old_sdk = qgetenv("KINECTSDK10_DIR"), old_root = qgetenv("PROGRAMFILES");
    Sensor_Kinect1 probe(0, 0, QString(), false);
    float version = 7.0f;
    qputenv("KINECTSDK10_DIR", "C:/sdk");
    EXPECT_TRUE(probe.Is_Driver_Installed(version));
    EXPECT_FLOAT_EQ(7.0f, version);
    qunsetenv("KINECTSDK10_DIR");
    qputenv("PROGRAMFILES", QByteArray::fromStdString(root.path()));
    EXPECT_FALSE(probe.Is_Driver_Installed(version));
    EXPECT_FLOAT_EQ(0.0f, version);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root.file("Microsoft SDKs/Kinect/v1.8"))));
    EXPECT_TRUE(probe.Is_Driver_Installed(version));
    EXPECT_FLOAT_EQ(1.8f, version);
    EXPECT_TRUE(log.Contains(Log_Level(1), "Found Kinect v1 drivers: v1.8"));
    qputenv("KINECTSDK10_DIR", old_sdk);
    qputenv("PROGRAMFILES", old_root);
}

TEST_F(Sensor_Kinect1_Test, FailuresAreLoggedAndKeepNoSensor) {
    const struct {
        int device;
        int color_code;  // a code the raw colour stream does not offer makes the stream fail
        const char* text;
    } cases[] = {
        {2, 2, "    Sensor connected but not powered"},
        {3, 2, "    Creating sensor"},
        {4, 2, "Error initializing sensor"},
        {0, 1, "Error opening video stream"},
        {5, 2, "    Creating sensor"},  // no such sensor
    };
    for (const auto& c : cases) {
        log.Clear();
        Sensor_Kinect1 sensor(0, c.device, "Kinect_v1_x", false);
        sensor.Color_Code = c.color_code;
        EXPECT_FALSE(sensor.Initialize(false, false, true, false, true, true, false, false, false)) << c.text;
        EXPECT_TRUE(log.Contains(Log_Level(3), c.text)) << c.text;
        EXPECT_EQ(nullptr, sensor.Device);
        EXPECT_FALSE(sensor.Initialized);
        EXPECT_FALSE(sensor.isRunning());
    }
}

TEST_F(Sensor_Kinect1_Test, InitializeRenamesAndAppendsSettingsEveryTime) {
    Sensor_Kinect1 sensor(0, 0, "Kinect_v1_0", false);
    EXPECT_EQ((std::vector<int>{3, 5}), Setting_Kinds(sensor));
    EXPECT_EQ((Sensor_Resolution{0, 0, 0}), sensor.Get_Current_Resolution(zStream_Color));
    EXPECT_FLOAT_EQ(0.8f, sensor.Get_Min_Depth());
    ASSERT_TRUE(sensor.Initialize(false, false, true, true, true, true, false, true, false));
    EXPECT_EQ("Kinect_v1_1234AB", sensor.Name);
    EXPECT_EQ("Kinect_v1_1234AB", sensor.Device_Name);
    EXPECT_TRUE(sensor.Has_Color);
    EXPECT_FALSE(sensor.Has_IR);  // colour and infrared never run together
    EXPECT_TRUE(sensor.Has_Fourth);
    EXPECT_EQ((Sensor_Resolution{640, 480, 30}), sensor.Get_Current_Resolution(zStream_Color));
    EXPECT_EQ((Sensor_Resolution{640, 480, 30}), sensor.Get_Current_Resolution(zStream_Bodies));
    EXPECT_EQ((std::vector<int>{3, 5, 4, 1, 2}), Setting_Kinds(sensor));
    EXPECT_FLOAT_EQ(0.4f, sensor.Get_Min_Depth());
    EXPECT_FLOAT_EQ(3.0f, sensor.Get_Max_Depth());
    log.Clear();
    ASSERT_TRUE(sensor.Initialize(false, false, true, false, true, true, false, false, false));
    EXPECT_EQ((std::vector<int>{3, 5, 4, 1, 2, 4, 1, 2}), Setting_Kinds(sensor));
    const QStringList lines = log.Lines();
    int uninitializing = -1, initializing = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].contains("Uninitializing Kinect v1 sensor") && uninitializing < 0) uninitializing = i;
        if (lines[i].contains("Initializing Kinect v1 sensor with id: 0") && initializing < 0) initializing = i;
    }
    ASSERT_GE(uninitializing, 0);
    EXPECT_LT(uninitializing, initializing);
    const Sensor_Setting exposure = sensor.Settings[3];
    EXPECT_EQ(1, exposure.Kind);
    EXPECT_EQ(exposure.Value, exposure.Default);
    EXPECT_TRUE(exposure.Has_Auto && exposure.Auto);
    EXPECT_EQ(4500, sensor.Settings[4].Value);
    // Near mode switched off through the setting: the entry stays, so the near range stays.
    Sensor_Setting near_mode = sensor.Settings[2];
    near_mode.Value = 2;
    sensor.Apply_Setting(near_mode);
    EXPECT_FALSE(sensor.Near_Mode);
    EXPECT_FLOAT_EQ(0.4f, sensor.Get_Min_Depth());
    near_mode.Value = 1;
    sensor.Apply_Setting(near_mode);
    EXPECT_TRUE(sensor.Near_Mode);
    sensor.Uninitialize();
    EXPECT_FALSE(sensor.isRunning());
    EXPECT_EQ(nullptr, sensor.Device);
}

TEST_F(Sensor_Kinect1_Test, WithoutNearModeNoNearEntryAndTheFarRange) {
    Sensor_Kinect1 sensor(0, 1, "Kinect_v1_1", false);
    ASSERT_TRUE(sensor.Initialize(false, false, true, false, true, false, false, false, false));
    EXPECT_EQ((std::vector<int>{3, 5, 1, 2}), Setting_Kinds(sensor));
    EXPECT_FLOAT_EQ(0.8f, sensor.Get_Min_Depth());
    EXPECT_FLOAT_EQ(8.0f, sensor.Get_Max_Depth());
}

TEST_F(Sensor_Kinect1_Test, SetResolutionOfAValidStreamDoesNotReinitialise) {
    Sensor_Kinect1 sensor(0, 0, "Kinect_v1_0", false);
    ASSERT_TRUE(sensor.Initialize(false, false, true, false, true, true, false, false, false));
    log.Clear();
    for (const Sensor_Resolution& r : {Sensor_Resolution{640, 480, 30}, Sensor_Resolution{320, 240, 30}}) {
        sensor.Set_Resolution(zStream_Depth, r);
        sensor.Set_Resolution(zStream_Color, r);
    }
    sensor.Set_Resolution(zStream_IR, Sensor_Resolution{640, 480, 30});  // IR not open: ignored
    EXPECT_FALSE(log.Contains("Uninitializing"));
    EXPECT_TRUE(sensor.Initialized);
    EXPECT_EQ((Sensor_Resolution{640, 480, 30}), sensor.Get_Current_Resolution(zStream_Depth));
}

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
        QSettings settings("Tarnel", "kinect1_tests");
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
            QSettings settings("Tarnel", "kinect1_tests");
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

TEST_F(Sensor_Kinect1_Test, SettingsReachTheRuntime) {
    Sensor_Kinect1 sensor(0, 0, "Kinect_v1_0", false);
    sensor.Apply_Setting(Kinect1_Setting(3, 10, -27, 27, 0, false));  // no sensor yet: ignored
    ASSERT_TRUE(sensor.Initialize(false, false, true, false, true, false, false, false, false));
    ASSERT_NE(nullptr, sensor.Color_Settings);
    const Sensor_Setting settings[] = {
        Kinect1_Setting(1, 100, 1, 4000, 33, false), Kinect1_Setting(2, 5000, 2700, 6500, 4500, true),
        Kinect1_Setting(3, -10, -27, 27, 0, false), Kinect1_Setting(5, 7, -99, 99, 0, false),
        Kinect1_Setting(9, 1, 0, 1, 0, false)};
    for (const Sensor_Setting& s : settings) sensor.Apply_Setting(s);
    double exposure = 0.0;
    bool automatic = true;
    sensor.Color_Settings->Get_Exposure_Time(&exposure);
    sensor.Color_Settings->Get_Auto_Exposure(&automatic);
    EXPECT_DOUBLE_EQ(100.0, exposure);
    EXPECT_FALSE(automatic);
    std::int32_t kelvin = 0, degrees = 0;
    sensor.Color_Settings->Get_White_Balance(&kelvin);
    sensor.Color_Settings->Get_Auto_White_Balance(&automatic);
    EXPECT_EQ(5000, kelvin);
    EXPECT_TRUE(automatic);
    sensor.Device->Get_Elevation_Angle(&degrees);
    EXPECT_EQ(-10, degrees);
    EXPECT_EQ(7, sensor.Color_Pixel_Shift);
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
