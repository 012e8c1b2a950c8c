// The Kinect v1 device class on simulated sensors: discovery, the driver check, Initialize
// (failures, names, settings entries, near mode, stream choices), Set_Resolution and settings.
#include <QDir>

#include "Kinect1_Tables.h"
#include "Kinect1_Test_Sensors.h"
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

TEST_F(Sensor_Kinect1_Test, TheFrameworksRefreshRequestResetsTheCalibrationEveryTurn) {
    auto sensor = Driven(true, false, true, false, false);
    ASSERT_NE(sensor, nullptr);
    sensor->Calibration.Data.sensor_name = "stale";
    sensor->Loop_Once();
    EXPECT_EQ(sensor->Calibration.Data.sensor_name, "stale") << "no request, no new calibration";
    Sensor_Base& host_view = *sensor;
    host_view.Calibration_Refresh = true;
    for (int turn = 0; turn < 2; ++turn) {
        sensor->Calibration.Data.sensor_name = "stale";
        sensor->Loop_Once();
        EXPECT_NE(sensor->Calibration.Data.sensor_name, "stale") << turn;
        EXPECT_TRUE(sensor->Calibration.Data.depth_valid) << turn;
    }
    EXPECT_TRUE(host_view.Calibration_Refresh) << "the host clears its request";
    sensor->Uninitialize();
}
