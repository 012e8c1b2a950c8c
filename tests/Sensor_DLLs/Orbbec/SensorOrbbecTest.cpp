// Sensor_Orbbec on simulated devices: discovery, streaming on the SDK thread, restarts,
// settings, calibration and the faults it must not have.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "Log_Capture.h"
#include "Plugin_Globals.h"
#include "Sensor_Orbbec.h"
#include "Simulated_Orbbec.h"

namespace {

// Counts the points frames a sensor announces (on the SDK thread). Declared before the sensor it
// listens to, so that it outlives the sensor's SDK thread.
class Points_Counter {
public:
    void Listen(Sensor_Orbbec& sensor) {
        QObject::connect(
            &sensor, &Sensor_Base::ToGUI_New_Points, &sensor,
            [this](int, int, int, double, float*, float*, BYTE*, int width, int, int, int, float) {
                std::lock_guard<std::mutex> lock(mutex);
                ++count;
                last_width = width;
                arrived.notify_all();
            },
            Qt::DirectConnection);
    }
    // Waits until `more` further frames arrived; the width of the last one, or -1 on time-out.
    int Wait_For(int more) {
        std::unique_lock<std::mutex> lock(mutex);
        const int target = count + more;
        if (!arrived.wait_for(lock, std::chrono::seconds(120), [&] { return count >= target; })) return -1;
        return last_width;
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
    int last_width = 0;
};

class SensorOrbbec : public ::testing::Test {
protected:
    SensorOrbbec() : devices(orbbec_test::Two_Devices()) { Host_App_Type = App_Type_1; }
    ~SensorOrbbec() override { Host_App_Type = App_Type_None; }

    static void Enable(Sensor_Base& sensor, std::initializer_list<int> streams) {
        for (int s : streams) sensor.Set_Stream_Enabled(s, 0, true, true);
    }

    orbbec_test::Simulated_Devices devices;
    tarnel_test::Log_Capture log;
};

int Property(uint32_t device, OBPropertyID id) {
    return ob::Context().queryDeviceList()->getDevice(device)->getIntProperty(id);
}

}  // namespace

TEST_F(SensorOrbbec, DiscoveryNamesTypesIndicesAndTheUsb3Hint) {
    Sensor_Orbbec probe(0, 0, QString(), false);
    const QVector<Sensor_Base*> sensors = probe.Find_Sensors(3, true);
    ASSERT_EQ(sensors.size(), 2);
    const struct {
        const char* name;
        int type;
    } expected[] = {{"Orbbec_Orbbec Femto Bolt_B1", 7}, {"Orbbec_Orbbec Astra+_A2", 4}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sensors[i]->Name, expected[i].name);
        EXPECT_EQ(sensors[i]->Type, expected[i].type);
        EXPECT_EQ(sensors[i]->Sensor_ID, 3 + i);
        EXPECT_EQ(sensors[i]->Device_Index, i);
        EXPECT_TRUE(sensors[i]->Constructor_Flag);
    }
    EXPECT_EQ(log.Count(2, "connect your Orbbec sensor to a USB3 port"), 1) << "only the USB 2 device";
    qDeleteAll(sensors);
}

TEST_F(SensorOrbbec, ConstructionSwitchesSdkLoggingOffAndPresetsChoices) {
    Sensor_Orbbec sensor(0, 0, QString(), false);
    const ob::Stand_In_Logger logger = ob::Stand_In_Logger_Settings();
    EXPECT_EQ(logger.severity, OB_LOG_SEVERITY_OFF);
    EXPECT_EQ(logger.file_severity, OB_LOG_SEVERITY_OFF);
    EXPECT_EQ(logger.console_severity, OB_LOG_SEVERITY_OFF);
    EXPECT_TRUE(QString::fromStdString(logger.file_directory).endsWith("/Tarnel/OrbbecSDK.log"));
    EXPECT_TRUE(sensor.Stream_Choices[0] && sensor.Stream_Choices[2] && sensor.Stream_Choices[3]);
    EXPECT_FALSE(sensor.Stream_Choices[1]);
    EXPECT_TRUE(sensor.Face_Detection_On);

    // A later probe leaves the log of a running sensor alone.
    const QString path = QString::fromStdString(logger.file_directory);
    QDir().mkpath(QFileInfo(path).path());
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("log of a running sensor\n");
    }
    Sensor_Orbbec probe(0, 0, QString(), false);
    EXPECT_TRUE(QFile::exists(path));
    QFile::remove(path);
}

TEST_F(SensorOrbbec, NoDevicesAndSdkFailuresStayInsideThePlugin) {
    {
        orbbec_test::Simulated_Devices none("{ \"devices\": [] }");
        Sensor_Orbbec probe(0, 0, QString(), false);
        EXPECT_TRUE(probe.Find_Sensors(0, false).isEmpty());
        EXPECT_EQ(log.Count("ERROR - Orbbec"), 0);
        EXPECT_EQ(log.Count("USB3"), 0);
    }
    Sensor_Orbbec gone(0, 7, "Orbbec_gone", false);  // a device index past the list
    EXPECT_FALSE(gone.Initialize());
    EXPECT_FALSE(gone.Initialized);
    EXPECT_TRUE(log.Contains(3, "Orbbec sensor"));
    gone.Uninitialize();
    EXPECT_EQ(log.Count("Uninitializing Orbbec sensor"), 0);
}

TEST_F(SensorOrbbec, StreamsPointsWithDirectionsCalibrationAndHostTimes) {
    Points_Counter counter;
    Sensor_Orbbec sensor(0, 0, "Orbbec_B1", false);
    sensor.Type = 7;
    counter.Listen(sensor);
    Enable(sensor, {zStream_Color, zStream_Depth, zStream_Points});
    ASSERT_TRUE(sensor.Initialize());
    // The colour list walk ends at 640 x 480; so does the depth walk.
    EXPECT_EQ(sensor.Get_Current_Resolution(zStream_Color), (Sensor_Resolution{640, 480, 30}));
    EXPECT_EQ(sensor.Get_Current_Resolution(zStream_Depth), (Sensor_Resolution{640, 480, 30}));
    EXPECT_EQ(sensor.Get_Current_Resolution(zStream_IR), (Sensor_Resolution{0, 0, 0}));
    EXPECT_TRUE(sensor.Get_Supported_Resolutions(5).isEmpty());
    EXPECT_FLOAT_EQ(sensor.Get_Min_Depth(), 0.3f);
    EXPECT_FLOAT_EQ(sensor.Get_Max_Depth(), 6.0f);
    ASSERT_EQ(counter.Wait_For(3), 640);

    QMutexLocker guard(&sensor.Lock);
    ASSERT_EQ(sensor.Points.Direction_Vectors.size(), 640u * 480u);
    for (size_t i : {size_t{0}, size_t{320 * 240 + 320}, size_t{640 * 480 - 1}}) {
        EXPECT_NEAR(sensor.Points.Direction_Vectors[i].length(), 1.0f, 1e-5f);
    }
    // Measured points, not a flat 2.5 m scene: depths in front of the camera differ.
    float nearest = 100.0f, farthest = 0.0f;
    for (size_t i = 0; i < 640u * 480u; ++i) {
        const float z = -sensor.Points.XYZ[3 * i + 2];
        if (z <= 0.0f) continue;
        nearest = std::min(nearest, z);
        farthest = std::max(farthest, z);
    }
    EXPECT_GT(farthest - nearest, 0.2f);
    // Device times mapped onto the host clock (the device clock runs 40 s apart). The mapping takes
    // the first frame's arrival delay along, so on a loaded machine the newest stamp may lie that
    // far either side of now; such delays stay far below the device's 40 s.
    const double now = sensor.Timer.Get_Time();
    EXPECT_NEAR(sensor.Points.Timestamp, now, 10.0);
    EXPECT_NEAR(sensor.Color.Timestamp, sensor.Points.Timestamp, 0.1);
    // Calibration from the SDK's camera parameters at the open sizes.
    EXPECT_EQ(sensor.Calibration.Data.color_width, 640);
    EXPECT_NEAR(sensor.Calibration.Data.color_fx, 560.0, 1e-3);
    // Depth aligned to colour is seen through the colour lens, with no shift left between the cameras.
    EXPECT_NEAR(sensor.Calibration.Data.depth_fx, 560.0, 1e-3);
    EXPECT_NEAR(sensor.Extrinsics().data()[12], 0.0f, 1e-6f);
    ASSERT_NE(sensor.Points.UV_Table, nullptr);
    EXPECT_FLOAT_EQ(sensor.Points.UV_Table[2 * (640 * 480 - 1)], 639.0f / 640.0f);
    EXPECT_FLOAT_EQ(sensor.Points.UV_Table[2 * (640 * 480 - 1) + 1], 479.0f / 480.0f);
}

TEST_F(SensorOrbbec, ResolutionChangeKeepsFrameSetsArriving) {
    Points_Counter counter;
    Sensor_Orbbec sensor(0, 0, "Orbbec_B1", false);
    counter.Listen(sensor);
    Enable(sensor, {zStream_Depth, zStream_Points});
    ASSERT_TRUE(sensor.Initialize());
    ASSERT_EQ(counter.Wait_For(1), 640);

    sensor.Set_Resolution(zStream_Depth, Sensor_Resolution{640, 480, 30});  // unchanged: no restart
    sensor.Set_Resolution(zStream_Depth, Sensor_Resolution{0, 240, 30});
    EXPECT_TRUE(sensor.Initialized);
    sensor.Set_Resolution(zStream_Depth, Sensor_Resolution{320, 240, 30});
    EXPECT_TRUE(sensor.Initialized);
    EXPECT_EQ(sensor.Get_Current_Resolution(zStream_Depth), (Sensor_Resolution{320, 240, 30}));
    // Depth comes aligned to the 640 x 480 colour image, whatever the depth resolution.
    EXPECT_EQ(counter.Wait_For(1), 640);

    sensor.Uninitialize();
    sensor.Uninitialize();
    EXPECT_EQ(log.Count("Uninitializing Orbbec sensor"), 1);
    EXPECT_DOUBLE_EQ(sensor.Clock_Offset(), 0.0);
}

// Points take their texture coordinates from their place in the grid, also after restarts that
// change the grid (depth follows the colour size) and one that returns to an earlier size.
TEST_F(SensorOrbbec, PointTextureCoordinatesFollowTheGrid) {
    Points_Counter counter;
    Sensor_Orbbec sensor(0, 0, "Orbbec_B1", false);
    counter.Listen(sensor);
    Enable(sensor, {zStream_Color, zStream_Depth, zStream_Points});
    ASSERT_TRUE(sensor.Initialize());
    const struct {
        int width, height;
    } grids[] = {{640, 480}, {320, 240}, {640, 480}};
    for (const auto& grid : grids) {
        SCOPED_TRACE(grid.width);
        sensor.Set_Resolution(zStream_Color, Sensor_Resolution{grid.width, grid.height, 30});
        ASSERT_EQ(counter.Wait_For(2), grid.width);
        QMutexLocker guard(&sensor.Lock);
        ASSERT_EQ(sensor.Points.Height, grid.height);
        int mismatches = 0;
        for (int y = 0; y < grid.height; ++y) {
            for (int x = 0; x < grid.width; ++x) {
                const float* uv = sensor.Points.UVs + 2 * (static_cast<size_t>(y) * grid.width + x);
                const bool right = uv[0] == static_cast<float>(x) / grid.width && uv[1] == static_cast<float>(y) / grid.height;
                if (!right && ++mismatches <= 3) ADD_FAILURE() << "cell " << x << ", " << y;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// A device that refuses to mirror a view: its mirror property reads off and cannot be written.
void Refuse_Mirror(OBPropertyID id, bool refused) {
    ob::Stand_In_Set_Permission("B1", id, OB_PERMISSION_READ_WRITE);
    if (refused) {
        ob::Context().queryDeviceList()->getDevice(0)->setBoolProperty(id, false);
        ob::Stand_In_Set_Permission("B1", id, OB_PERMISSION_READ);
    }
}

// Where the colour view and the depth view (so the points grid) are mirrored the other way from
// each other, a point's texture column is the colour view's turned-over column.
TEST_F(SensorOrbbec, PointTextureColumnsTurnOverWhereTheViewsAreMirroredTheOtherWay) {
    const struct {
        const char* what;
        bool color_refused, depth_refused, other_way;
    } cases[] = {{"both mirrored", false, false, false},
                 {"colour unmirrored", true, false, true},
                 {"depth unmirrored", false, true, true},
                 {"neither mirrored", true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Refuse_Mirror(OB_PROP_COLOR_MIRROR_BOOL, c.color_refused);
        Refuse_Mirror(OB_PROP_DEPTH_MIRROR_BOOL, c.depth_refused);
        Points_Counter counter;
        Sensor_Orbbec sensor(0, 0, "Orbbec_B1", false);
        counter.Listen(sensor);
        Enable(sensor, {zStream_Color, zStream_Depth, zStream_Points});
        ASSERT_TRUE(sensor.Initialize(false, false, true, false, true, true, false, false, false));
        EXPECT_EQ(sensor.Color_View_Mirrored, !c.color_refused);
        ASSERT_EQ(counter.Wait_For(2), 640);
        QMutexLocker guard(&sensor.Lock);
        for (int x : {0, 1, 639}) {
            const int column = c.other_way ? 639 - x : x;
            EXPECT_EQ(sensor.Points.UVs[2 * x], static_cast<float>(column) / 640.0f) << x;
            EXPECT_FLOAT_EQ(sensor.Points.UV_Table[2 * x], static_cast<float>(column) / 640.0f) << x;
        }
    }
    Refuse_Mirror(OB_PROP_COLOR_MIRROR_BOOL, false);
    Refuse_Mirror(OB_PROP_DEPTH_MIRROR_BOOL, false);
}

TEST_F(SensorOrbbec, SettingsReachTheDeviceProperties) {
    Sensor_Orbbec sensor(0, 0, "Orbbec_B1", false);
    Sensor_Setting laser;
    laser.Kind = 7;
    laser.Value = 59;
    sensor.Apply_Setting(laser);  // not initialised: nothing
    EXPECT_EQ(Property(0, OB_PROP_LASER_ENERGY_LEVEL_INT), 0);

    ASSERT_TRUE(sensor.Initialize(false, false, false, false, true, false, false, false, false));
    EXPECT_EQ(Property(0, OB_PROP_DEPTH_MIRROR_BOOL), 1);
    sensor.Apply_Setting(laser);
    EXPECT_EQ(Property(0, OB_PROP_LASER_ENERGY_LEVEL_INT), 2);
    Sensor_Setting exposure;
    exposure.Kind = 1;
    exposure.Value = 100;
    exposure.Auto = false;
    sensor.Apply_Setting(exposure);
    EXPECT_EQ(Property(0, OB_PROP_COLOR_EXPOSURE_INT), 330);
    EXPECT_EQ(Property(0, OB_PROP_COLOR_AUTO_EXPOSURE_BOOL), 0);
    exposure.Auto = true;
    exposure.Value = 10;
    sensor.Apply_Setting(exposure);
    EXPECT_EQ(Property(0, OB_PROP_COLOR_AUTO_EXPOSURE_BOOL), 1);
    EXPECT_EQ(Property(0, OB_PROP_COLOR_EXPOSURE_INT), 330) << "automatic: exposure untouched";
}

// The views are marked mirrored as the device delivers them: mirrored once the mirror property is
// set, not where the device has no mirror property to set.
TEST_F(SensorOrbbec, EachViewIsMarkedMirroredAsTheDeviceMirrorsIt) {
    const struct {
        const char* what;
        std::vector<OBPropertyID> denied;
        bool color, ir;
    } cases[] = {{"both mirror properties", {}, true, true},
                 {"no infrared mirror property", {OB_PROP_IR_MIRROR_BOOL}, true, false},
                 {"no colour mirror property", {OB_PROP_COLOR_MIRROR_BOOL}, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (OBPropertyID id : c.denied) ob::Stand_In_Set_Permission("B1", id, OB_PERMISSION_DENY);
        Sensor_Orbbec sensor(0, 0, "Orbbec_B1", false);
        ASSERT_TRUE(sensor.Initialize(false, false, true, true, true, false, false, false, false));
        EXPECT_EQ(sensor.Color_View_Mirrored, c.color);
        EXPECT_EQ(sensor.IR_View_Mirrored, c.ir);
        sensor.Uninitialize();
        for (OBPropertyID id : c.denied) ob::Stand_In_Set_Permission("B1", id, OB_PERMISSION_READ_WRITE);
    }
}

TEST_F(SensorOrbbec, AStreamWithoutProfilesIsRefusedNotIndexed) {
    Sensor_Orbbec sensor(1, 1, "Orbbec_A2", false);
    ASSERT_TRUE(sensor.Initialize(false, false, true, false, true, true, false, false, false));
    EXPECT_FALSE(sensor.Has_Color);
    EXPECT_TRUE(sensor.Has_Depth);
    EXPECT_EQ(sensor.Get_Current_Resolution(zStream_Color), (Sensor_Resolution{0, 0, 0}));
    EXPECT_EQ(sensor.Get_Current_Resolution(zStream_Depth), (Sensor_Resolution{320, 240, 30}));
    EXPECT_TRUE(log.Contains(3, "sensor not supported by this device"));
}
