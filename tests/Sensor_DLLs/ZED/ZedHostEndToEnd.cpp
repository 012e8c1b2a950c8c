// The ZED plug-in loaded by sensor_host: two simulated cameras (opened at 672 x 376 through the
// advanced sensor settings) stream colour, depth, points and bodies with rising timestamps and
// record takes the take reader reads back; without a configuration no sensor is found and no
// thread is left behind.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSettings>

#include "Log_Capture.h"
#include "Sensor_Host_Run.h"
#include "TVX_Reader.h"
#include "TempDir.h"

namespace {

const char* const Two_Cameras = R"({ "devices": [
  { "family": "zed", "name": "ZED 2", "serial": "1001", "body_tracking": true,
    "clock": {"unit": "ns", "offset_s": 30} },
  { "family": "zed", "name": "ZED 2i", "serial": "1002", "body_tracking": true,
    "clock": {"unit": "ns", "offset_s": 70}, "pose": {"position_mm": [400, 1000, 0], "yaw_deg": -10} } ] })";

// Runs sensor_host with its settings under `config_home` and returns its JSON summary.
QJsonObject Run_Host(const QStringList& arguments, const QString& devices, const QString& config_home) {
    QProcessEnvironment environment = tarnel_test::Host_Environment(devices);
    environment.insert("XDG_CONFIG_HOME", config_home);
    return tarnel_test::Run_Sensor_Host(SENSOR_HOST_PATH, ZED_PLUGIN_PATH, arguments, environment);
}

}  // namespace

TEST(ZedHost, TwoCamerasStreamEveryStreamAndRecordReadableTakes) {
    tarnel_test::TempDir dir;
    const QString devices = QString::fromStdString(dir.file("devices.json"));
    ASSERT_TRUE(tarnel_test::Write_Text_File(devices, Two_Cameras));
    {
        QSettings settings(QString::fromStdString(dir.file("Tarnel/sensor_host.conf")), QSettings::IniFormat);
        for (const char* group : {"ZED2_1001", "ZED2i_1002"}) {
            settings.beginGroup(group);
            settings.setValue("Depth Width", 672);
            settings.setValue("Depth Height", 376);
            settings.setValue("Depth FPS", 15);
            settings.endGroup();
        }
    }
    const QString prefix = QString::fromStdString(dir.file("take"));
    const QJsonObject summary =
        Run_Host({"--seconds", "3", "--streams", "color,depth,points,bodies", "--record", prefix}, devices,
                 QString::fromStdString(dir.path()));
    ASSERT_FALSE(summary.isEmpty());
    EXPECT_TRUE(summary["drivers"].toBool());
    EXPECT_NEAR(5.07, summary["driver_version"].toDouble(), 1e-5);
    EXPECT_EQ(summary["sensors"].toInt(), 2);
    EXPECT_EQ(summary["initialized"].toInt(), 2);
    EXPECT_EQ(summary["dropped"].toInt(), 0);

    const struct {
        const char* stream;
        int width, height;
    } expected[] = {{"color", 672, 376}, {"depth", 672, 376}, {"points", 672, 376}, {"bodies", 1, 1}};
    for (int sensor = 0; sensor < 2; ++sensor) {
        for (const auto& e : expected) {
            SCOPED_TRACE(std::string(e.stream) + " of sensor " + std::to_string(sensor));
            const QJsonObject found = tarnel_test::Stream_Of(summary, sensor, e.stream);
            ASSERT_FALSE(found.isEmpty());
            // 3 s at 15 fps; under sanitizers on a small machine far fewer frames are rendered.
            EXPECT_GE(found["frames"].toInt(), 6);
            EXPECT_TRUE(found["rising"].toBool());
            EXPECT_TRUE(found["sizes_constant"].toBool());
            EXPECT_EQ(found["width"].toInt(), e.width);
            EXPECT_EQ(found["height"].toInt(), e.height);
        }
    }
    for (const QJsonValue& name : summary["thread_names"].toArray()) EXPECT_EQ(name.toString(), "sensor_host");

    const QJsonArray takes = summary["takes"].toArray();
    ASSERT_EQ(takes.size(), 2);
    for (const QJsonValue& take : takes) {
        SCOPED_TRACE(take.toString().toStdString());
        tarnel_test::Log_Capture log;
        TVX_Reader reader;
        reader.load_options.filters_on = 0;
        int frame_count = 0;
        ASSERT_EQ(reader.Open_File(take.toString(), frame_count, false), 0) << log.Lines().join("; ").toStdString();
        EXPECT_GE(frame_count, 6);
        double previous = -1.0;
        for (int i = 0; i < frame_count; ++i) {
            int slot = -1;
            const int result = reader.Load_Frame(unsigned(i), true, slot, false);
            ASSERT_TRUE(result == 0 || result == 5) << "frame " << i << ": " << result;
            const TVX_Frame_Data& frame = reader.Slot(slot);
            EXPECT_EQ(frame.grid_width, 672);
            EXPECT_EQ(frame.grid_height, 376);
            EXPECT_GT(frame.points_timestamp, previous) << "frame " << i;
            previous = frame.points_timestamp;
            // Points in front of the camera have negative z (right-handed, y up).
            int in_front = 0;
            for (size_t c = 0; c < size_t(672) * 376; ++c) in_front += frame.points[3 * c + 2] < -0.1f;
            EXPECT_GT(in_front, 672 * 376 / 2) << "frame " << i;
        }
    }
}

TEST(ZedHost, WithoutConfigurationNoSensorIsFoundAndNoThreadIsLeft) {
    tarnel_test::TempDir dir;
    const QJsonObject summary = Run_Host({"--seconds", "0"}, QString(), QString::fromStdString(dir.path()));
    ASSERT_FALSE(summary.isEmpty());
    EXPECT_TRUE(summary["drivers"].toBool());
    EXPECT_EQ(summary["sensors"].toInt(), 0);
    EXPECT_TRUE(summary["streams"].toArray().isEmpty());
    EXPECT_EQ(summary["threads_after"].toInt(), summary["threads_before"].toInt());
}
