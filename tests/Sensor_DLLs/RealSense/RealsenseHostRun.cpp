// The RealSense plug-in loaded by sensor_host: a simulated D435 and D415 stream colour, depth
// and points (the D415 also infrared) with rising timestamps and record takes the take reader
// reads back; the tracking camera and the platform camera are skipped; depth stamps switch from
// poll times to the device clock at the 60th frame; without a configuration no sensor is found
// and no thread is left.
#include <cmath>

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSettings>

#include "Sensor_Host_Run.h"
#include "Simulated_Realsense.h"
#include "TVX_Reader.h"
#include "Take_Readback.h"
#include "TempDir.h"

namespace {

// Advanced sensor settings as the host's settings file holds them.
void Write_Advanced_Settings(const QString& config_home) {
    QDir().mkpath(config_home + "/Tarnel");
    QSettings settings(config_home + "/Tarnel/sensor_host.conf", QSettings::IniFormat);
    const struct {
        const char* name;
        int video_stream_type;
    } sensors[] = {{"RealSense_ D435_111", 1}, {"RealSense_ D415_222", 3}};
    for (const auto& s : sensors) {
        settings.beginGroup(s.name);
        settings.setValue("Video Stream Type", s.video_stream_type);
        settings.setValue("Video Width", 424);
        settings.setValue("Video Height", 240);
        settings.setValue("Video FPS", 30);
        settings.setValue("Depth Width", 424);
        settings.setValue("Depth Height", 240);
        settings.setValue("Depth FPS", 30);
        settings.endGroup();
    }
    settings.sync();
}

QJsonObject Run_Host(const QStringList& arguments, const QString& config_path, const QString& config_home) {
    QProcessEnvironment environment = tarnel_test::Host_Environment(config_path);
    if (!config_home.isEmpty()) environment.insert("XDG_CONFIG_HOME", config_home);
    return tarnel_test::Run_Sensor_Host(SENSOR_HOST_PATH, REALSENSE_PLUGIN_PATH, arguments, environment);
}

}  // namespace

TEST(RealsenseHost, SimulatedD435AndD415StreamAndRecordThroughThePlugin) {
    realsense_test::Simulated_Devices devices(realsense_test::Four_Devices());
    tarnel_test::TempDir home;
    const QString config_home = QString::fromStdString(home.file("config"));
    Write_Advanced_Settings(config_home);
    const QString prefix = QString::fromStdString(home.file("take"));
    const QJsonObject summary =
        Run_Host({"--seconds", "3", "--streams", "color,ir,depth,points", "--record", prefix},
                 QString::fromStdString(devices.Path()), config_home);
    ASSERT_FALSE(summary.isEmpty());
    EXPECT_TRUE(summary["drivers"].toBool());
    EXPECT_EQ(summary["sensors"].toInt(), 2);
    EXPECT_EQ(summary["initialized"].toInt(), 2);

    const struct {
        int sensor;
        const char* stream;
        bool present;
    } expected[] = {{0, "color", true}, {0, "depth", true}, {0, "points", true}, {0, "ir", false},
                    {1, "color", true}, {1, "depth", true}, {1, "points", true}, {1, "ir", true}};
    for (const auto& e : expected) {
        SCOPED_TRACE(std::string(e.stream) + " of sensor " + std::to_string(e.sensor));
        const QJsonObject found = tarnel_test::Stream_Of(summary, e.sensor, e.stream);
        ASSERT_EQ(found.isEmpty(), !e.present);
        if (!e.present) continue;
        // 3 s at 30 fps; under sanitizers on a small machine far fewer frames are rendered.
        EXPECT_GE(found["frames"].toInt(), 8);
        EXPECT_TRUE(found["rising"].toBool());
        EXPECT_TRUE(found["sizes_constant"].toBool());
        EXPECT_EQ(found["width"].toInt(), 424);
        EXPECT_EQ(found["height"].toInt(), 240);
    }
    for (const QJsonValue& name : summary["thread_names"].toArray()) EXPECT_EQ(name.toString(), "sensor_host");

    tarnel_test::Take_Expectation take;
    take.min_frames = 8;
    take.grid_width = 424;
    take.grid_height = 240;
    // Valid points lie in front of the camera, which looks down -z; most of the view is the wall.
    take.frame_check = [](const TVX_Frame_Data& frame, int i) {
        int valid = 0, behind = 0;
        for (size_t c = 0; c < size_t(424) * 240; ++c) {
            const float* p = &frame.points[3 * c];
            if (p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f) continue;
            ++valid;
            behind += p[2] >= 0.0f;
        }
        EXPECT_GT(valid, 424 * 240 / 2) << "frame " << i;
        EXPECT_EQ(behind, 0) << "frame " << i;
    };
    tarnel_test::Expect_Readable_Takes(summary, 2, take);
}

TEST(RealsenseHost, DepthStampsSwitchFromPollTimesToTheDeviceClockAtTheSixtiethFrame) {
    realsense_test::Simulated_Devices devices(realsense_test::One_D435());
    tarnel_test::TempDir home;
    const QString config_home = QString::fromStdString(home.file("config"));
    Write_Advanced_Settings(config_home);
    const QJsonObject summary =
        Run_Host({"--seconds", "3.5", "--streams", "depth"}, QString::fromStdString(devices.Path()), config_home);
    ASSERT_FALSE(summary.isEmpty());
    ASSERT_EQ(summary["dropped"].toInt(), 0) << "a dropped frame would shift the count";
    const QJsonArray times = tarnel_test::Stream_Of(summary, 0, "depth")["first_times"].toArray();
    ASSERT_GE(times.size(), 70) << "too few depth frames to see the switch";

    // The device clock ticks in whole milliseconds; poll times do not. Interval k joins frames
    // k - 1 and k (0-based): the 60th frame (index 59) is the first on the device clock.
    const auto Whole_Milliseconds = [&times](int k) {
        const double ms = (times[k].toDouble() - times[k - 1].toDouble()) * 1000.0;
        return std::fabs(ms - std::round(ms)) < 1e-6;
    };
    for (int k = 1; k < times.size(); ++k) {
        if (k == 59) continue;  // poll time to device time
        EXPECT_EQ(Whole_Milliseconds(k), k >= 60) << "interval " << k;
    }
}

TEST(RealsenseHost, WithoutConfigurationNoSensorIsFoundAndNoThreadIsLeft) {
    const QJsonObject summary = Run_Host({"--seconds", "0"}, QString(), QString());
    ASSERT_FALSE(summary.isEmpty());
    EXPECT_TRUE(summary["drivers"].toBool());
    tarnel_test::Expect_No_Sensor_And_No_Thread_Left(summary);
}
