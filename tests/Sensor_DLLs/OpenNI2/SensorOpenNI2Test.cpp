// The OpenNI2 device class on the installed runtime with the simulated driver: discovery and
// naming, stream opening, queries in radians, frames on the device clock through the frame
// handlers, and the empty and failing cases.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "Log_Capture.h"
#include "Sensor_OpenNI2.h"
#include "Sensor_OpenNI2_FrameListener.h"
#include "Sensor_OpenNI2_Wrapper.h"
#include "TempDir.h"

namespace {

// 2 atan(160 / 288.7) = 58 degrees for the colour lens of the first device.
const char* const Devices = R"({ "devices": [
  { "family": "openni2", "vendor": "SimVendor", "name": "Sim Depth", "uri": "sim://0", "serial": "0",
    "depth_modes": [[160, 120, 30]], "ir_modes": [[160, 120, 30]], "color_modes": [[320, 240, 30], [320, 240, 30]],
    "depth_lens": {"width": 160, "height": 120, "fx": 144.3, "fy": 144.3, "cx": 79.5, "cy": 59.5},
    "color_lens": {"width": 320, "height": 240, "fx": 288.7, "fy": 288.7, "cx": 159.5, "cy": 119.5},
    "depth_range_mm": [0, 10000], "clock": {"unit": "us", "offset_s": 7.0} },
  { "family": "openni2", "vendor": "Orbbec", "name": "Astra", "uri": "sim://1", "serial": "1" },
  { "family": "openni2", "vendor": "orbbec", "name": "Lower", "uri": "sim://2", "serial": "2",
    "depth_modes": [[160, 120, 30]], "ir_modes": [[160, 120, 30]], "color_modes": [[320, 240, 30]],
    "registration": false },
  { "family": "openni2", "vendor": "Microsoft", "name": "Kinect Sim", "uri": "sim://3", "serial": "3" },
  { "family": "openni2", "vendor": "A/B", "name": "C\\D/E", "uri": "sim://4", "serial": "4",
    "failures": {"open": true} },
  { "family": "openni2", "vendor": "SimVendor", "name": "Refuses Start", "uri": "sim://5", "serial": "5",
    "depth_modes": [[160, 120, 30]], "ir_modes": [[160, 120, 30]], "color_modes": [[320, 240, 30]],
    "failures": {"start_error": 7} } ] })";

class Simulated_Devices : public ::testing::Environment {
public:
    void SetUp() override {
        QFile file(QString::fromStdString(dir.file("devices.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Devices);
        file.close();
        setenv("SIMCAM_CONFIG", dir.file("devices.json").c_str(), 1);
    }

private:
    tarnel_test::TempDir dir;
};

const ::testing::Environment* const Environment = ::testing::AddGlobalTestEnvironment(new Simulated_Devices);

using Sensor_List = std::vector<std::unique_ptr<Sensor_OpenNI2>>;

Sensor_List Find_Through_Wrapper(int first_index) {
    v3_App_Type app_type = App_Type_None;
    cml::EulerOrder order = cml::euler_order_xyz;
    double offset = 0.0;
    zDebug_Render_Data debug;
    std::unique_ptr<Sensor_OpenNI2_Wrapper> wrapper(
        Create_Wrapper(&app_type, true, QStringLiteral("openni2_test"), Global_Logger, &order, &offset, &debug));
    Sensor_List out;
    for (Sensor_Base* sensor : wrapper->Find_Sensors(first_index, false))
        out.emplace_back(static_cast<Sensor_OpenNI2*>(sensor));
    return out;
}

template <typename Condition>
bool Wait_For(Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

}  // namespace

TEST(SensorOpenNI2, WrapperOffersAllButOrbbecVendorsAndKinectNamesWithSafeNames) {
    const Sensor_List sensors = Find_Through_Wrapper(5);
    ASSERT_EQ(sensors.size(), 4u);
    const struct {
        int device_index;
        const char* name;
    } expected[] = {{0, "OpenNI_SimVendor_Sim Depth_0"},
                    {2, "OpenNI_orbbec_Lower_2"},
                    {4, "OpenNI_A_B_C_D_E_4"},
                    {5, "OpenNI_SimVendor_Refuses Start_5"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sensors[i]->Sensor_ID, 5 + i);
        EXPECT_EQ(sensors[i]->Device_Index, expected[i].device_index);
        EXPECT_EQ(sensors[i]->Name, QString(expected[i].name));
        EXPECT_EQ(sensors[i]->Device_Name, QString(expected[i].name));
        EXPECT_EQ(sensors[i]->Type, 8);
    }
}

TEST(SensorOpenNI2, FindDriversReportsTheFixedVersion) {
    v3_App_Type app_type = App_Type_None;
    cml::EulerOrder order = cml::euler_order_xyz;
    double offset = 0.0;
    zDebug_Render_Data debug;
    std::unique_ptr<Sensor_OpenNI2_Wrapper> wrapper(
        Create_Wrapper(&app_type, true, QStringLiteral("openni2_test"), nullptr, &order, &offset, &debug));
    float version = 0.0f;
    EXPECT_TRUE(wrapper->Find_Drivers(version));
    EXPECT_FLOAT_EQ(version, 2.3055f);
}

TEST(SensorOpenNI2, ColourAndInfraredChosenOpensColourOnlyAndAnswersInRadians) {
    tarnel_test::Log_Capture log;
    Sensor_List sensors = Find_Through_Wrapper(0);
    Sensor_OpenNI2& sensor = *sensors[0];
    EXPECT_TRUE(sensor.Get_Supported_Resolutions(zStream_Color).isEmpty());  // not open yet
    ASSERT_TRUE(sensor.Initialize(false, false, true, true, true, false, false, false, false));
    EXPECT_TRUE(sensor.Initialized);
    EXPECT_TRUE(sensor.Has_Color);
    EXPECT_FALSE(sensor.Has_IR);
    EXPECT_TRUE(sensor.Has_Depth);
    EXPECT_FALSE(log.Contains("InfraRed"));
    EXPECT_NEAR(sensor.Get_FoV_Horizontal(zStream_Color), 1.01, 0.01);
    EXPECT_EQ(sensor.Get_FoV_Horizontal(zStream_IR), 0.0f);
    EXPECT_EQ(sensor.Get_FoV_Horizontal(3), 0.0f);
    EXPECT_EQ(sensor.Get_Current_Resolution(zStream_IR), (Sensor_Resolution{0, 0, 0}));
    EXPECT_EQ(sensor.Get_Current_Resolution(5), (Sensor_Resolution{0, 0, 0}));
    // The device has no 640 x 480 mode and keeps its own.
    EXPECT_EQ(sensor.Get_Current_Resolution(zStream_Depth), (Sensor_Resolution{160, 120, 30}));
    // RGB only, duplicates removed.
    const QVector<Sensor_Resolution> rgb_only{Sensor_Resolution{320, 240, 30}};
    EXPECT_EQ(sensor.Get_Supported_Resolutions(zStream_Color), rgb_only);
    EXPECT_EQ(sensor.Get_Min_Depth(), 0.0f);
    EXPECT_EQ(sensor.Listener(3)->Min_Depth_MM(), 0.0f);  // the stream's range in millimetres
    EXPECT_EQ(sensor.Listener(3)->Max_Depth_MM(), 10000.0f);
    sensor.Uninitialize();
    EXPECT_FALSE(sensor.Initialized);
    EXPECT_TRUE(sensor.Get_Supported_Resolutions(zStream_Color).isEmpty());
    EXPECT_EQ(sensor.Get_FoV_Horizontal(zStream_Color), 0.0f);
}

TEST(SensorOpenNI2, FramesReachTheHandlersStampedWithTheDeviceClock) {
    Sensor_List sensors = Find_Through_Wrapper(0);
    Sensor_OpenNI2& sensor = *sensors[0];
    // The host's deep-tracking modes have no effect in this plug-in.
    sensor.Deep_Body_Engine = sensor.Deep_Face_Engine = sensor.Deep_Third_Engine = 1;
    ASSERT_TRUE(sensor.Initialize(false, false, true, false, true, false, false, false, false));
    double depth_time = -1.0, color_time = -1.0;
    int depth_width = 0;
    QObject::connect(&sensor, &Sensor_Base::ToGUI_New_Depth,
                     [&](int, int slot, double timestamp, BYTE*, UINT16*, int width, int, float) {
                         depth_time = timestamp;
                         depth_width = width;
                         sensor.Return_Buffer(zStream_Depth, slot);
                     });
    QObject::connect(&sensor, &Sensor_Base::ToGUI_New_Color,
                     [&](int, int slot, double timestamp, BYTE*, int, int, float) {
                         color_time = timestamp;
                         sensor.Return_Buffer(zStream_Color, slot);
                     });
    int marker_requests = 0;
    QObject::connect(&sensor, &Sensor_Base::ToAruco_Detect_Markers_RGB, [&] { ++marker_requests; });
    QObject::connect(&sensor, &Sensor_Base::ToAruco_Detect_Board_RGB, [&] { ++marker_requests; });
    using IR_View_Request = QOverload<BYTE*, int, int, double, bool, bool>;
    using IR_Raw_Request = QOverload<UINT16*, int, int, double, float, bool, bool>;
    QObject::connect(&sensor, IR_View_Request::of(&Sensor_Base::ToAruco_Detect_Markers_IR), [&] { ++marker_requests; });
    QObject::connect(&sensor, IR_Raw_Request::of(&Sensor_Base::ToAruco_Detect_Markers_IR), [&] { ++marker_requests; });
    sensor.Markers_On_Color = true;  // even when asked for, this plug-in sends no marker frames
    EXPECT_TRUE(Wait_For([&] { return depth_time >= 0.0 && color_time >= 0.0; }));
    sensor.Uninitialize();
    QCoreApplication::processEvents();
    EXPECT_EQ(marker_requests, 0);
    EXPECT_EQ(sensor.Deep_Detector, nullptr);
    EXPECT_EQ(depth_width, 160);
    // The simulated device clock runs 7 s ahead of the time since the device powered up (earlier
    // in this process); no host offset is applied.
    EXPECT_GE(depth_time, 7.0);
    EXPECT_LT(depth_time, 7.0 + 3600.0);
    EXPECT_GE(color_time, 7.0);
}

TEST(SensorOpenNI2, DepthOnlyLogsUnsupportedRegistrationAndStillSucceeds) {
    tarnel_test::Log_Capture log;
    Sensor_List sensors = Find_Through_Wrapper(0);
    Sensor_OpenNI2& sensor = *sensors[1];
    ASSERT_TRUE(sensor.Initialize(false, false, false, false, true, false, false, false, true));
    EXPECT_TRUE(sensor.Registration_Request);
    EXPECT_TRUE(log.Contains(Log_Level(2), "depth to color registration not supported by device"));
    EXPECT_TRUE(sensor.Has_Depth);
    EXPECT_FALSE(sensor.Has_Color);
    sensor.Uninitialize();
}

TEST(SensorOpenNI2, FailuresReturnFalseAndLeaveTheSensorUninitialized) {
    tarnel_test::Log_Capture log;
    Sensor_List sensors = Find_Through_Wrapper(0);
    // No stream chosen: nothing would ever stream, so this is a failure.
    EXPECT_FALSE(sensors[0]->Initialize(false, false, false, false, false, false, false, false, false));
    EXPECT_FALSE(sensors[0]->Initialized);
    EXPECT_TRUE(log.Contains(Log_Level(3), "No OpenNI2 stream chosen or available"));
    // The device refuses to open: the runtime's error text is logged.
    log.Clear();
    EXPECT_FALSE(sensors[2]->Initialize(false, false, true, false, true, false, false, false, false));
    EXPECT_FALSE(sensors[2]->Initialized);
    EXPECT_EQ(log.Count(Log_Level(3), ""), 1);
    // A stream that does not start fails the initialisation with a line naming it, and closes
    // the device again (a second attempt opens it afresh).
    for (const bool color : {true, false}) {
        SCOPED_TRACE(color ? "colour and depth" : "depth");
        log.Clear();
        EXPECT_FALSE(sensors[3]->Initialize(false, false, color, false, true, false, false, false, false));
        EXPECT_FALSE(sensors[3]->Initialized);
        EXPECT_FALSE(sensors[3]->Has_Color || sensors[3]->Has_Depth);
        EXPECT_EQ(log.Count(Log_Level(3), "did not start"), 1);
        // One level prefix, and the runtime's status where it gives no extended error text.
        const QString expected = QString("OpenNI2 %1 stream of %2 did not start: status 1 (error)")
                                     .arg(color ? "color" : "depth", sensors[3]->Device_Name);
        for (const QString& line : log.Lines()) {
            if (!line.contains("did not start")) continue;
            EXPECT_TRUE(line.endsWith("ERROR:   " + expected)) << line.toStdString();
            EXPECT_EQ(line.count("ERROR"), 1) << line.toStdString();
        }
    }
    // An index past the list never picks a device.
    Sensor_OpenNI2 stale(9, 42, QStringLiteral("stale"), false);
    EXPECT_FALSE(stale.Initialize(false, false, true, false, true, false, false, false, false));
}

TEST(SensorOpenNI2, UninitializeOfANeverInitializedSensorOnlyLogs) {
    tarnel_test::Log_Capture log;
    Sensor_OpenNI2 sensor(0, 0, QStringLiteral("x"), false);
    sensor.Uninitialize();
    EXPECT_TRUE(log.Contains("Uninitializing OpenNI sensor"));
    EXPECT_FALSE(sensor.Initialized);
    EXPECT_EQ(sensor.Get_Current_Resolution(zStream_Color), (Sensor_Resolution{0, 0, 0}));
}

TEST(SensorOpenNI2, InfraredAloneStreamsItsGreyView) {
    Sensor_List sensors = Find_Through_Wrapper(0);
    Sensor_OpenNI2& sensor = *sensors[0];
    ASSERT_TRUE(sensor.Initialize(false, false, false, true, false, false, false, false, false));
    EXPECT_TRUE(sensor.Has_IR);
    EXPECT_EQ(sensor.Get_Current_Resolution(zStream_IR), (Sensor_Resolution{160, 120, 30}));
    int width = 0, lit = 0;
    double timestamp = -1.0;
    QObject::connect(&sensor, &Sensor_Base::ToGUI_New_IR,
                     [&](int, int slot, double time, BYTE* rgb, int w, int h, float) {
                         if (timestamp < 0.0) {
                             for (int i = 0; i < w * h; ++i) lit += rgb[3 * i] != 0;
                             width = w;
                             timestamp = time;
                         }
                         sensor.Return_Buffer(zStream_IR, slot);
                     });
    EXPECT_TRUE(Wait_For([&] { return timestamp >= 0.0; }));
    sensor.Uninitialize();
    QCoreApplication::processEvents();
    EXPECT_EQ(width, 160);
    EXPECT_GT(lit, 160 * 120 / 2);
    EXPECT_GE(timestamp, 7.0);
}

// The runtime shut down once every sensor is gone and started again, cycle after cycle: frames
// arrive each time (the runtime probes the threads that called it in an earlier cycle, so the
// frame reader must outlive its shutdown).
TEST(SensorOpenNI2, FramesArriveAgainAfterTheRuntimeWasShutDown) {
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        {
            Sensor_List sensors = Find_Through_Wrapper(0);
            ASSERT_FALSE(sensors.empty());
            Sensor_OpenNI2& sensor = *sensors[0];
            ASSERT_TRUE(sensor.Initialize(false, false, true, false, false, false, false, false, false));
            double color_time = -1.0;
            QObject::connect(&sensor, &Sensor_Base::ToGUI_New_Color,
                             [&](int, int slot, double timestamp, BYTE*, int, int, float) {
                                 color_time = timestamp;
                                 sensor.Return_Buffer(zStream_Color, slot);
                             });
            EXPECT_TRUE(Wait_For([&] { return color_time >= 0.0; }));
            sensor.Uninitialize();
            QCoreApplication::processEvents();
        }
        OpenNI2_Shutdown_Runtime_If_Unused();  // every sensor is gone
    }
}
