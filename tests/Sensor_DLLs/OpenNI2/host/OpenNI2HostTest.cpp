// The OpenNI2 plug-in loaded by sensor_host: two simulated devices stream colour and depth with
// rising timestamps on their own device clocks; without a configuration no sensor is found and
// no thread is left behind.

#include <cmath>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include "Sensor_Host_Run.h"
#include "TempDir.h"

namespace {

const char* const Two_Devices = R"({ "devices": [
  { "family": "openni2", "vendor": "SimVendor", "name": "Sim A", "uri": "sim://a", "serial": "A",
    "depth_modes": [[160, 120, 30]], "ir_modes": [[160, 120, 30]], "color_modes": [[320, 240, 30]],
    "clock": {"unit": "us", "offset_s": 3.0} },
  { "family": "openni2", "vendor": "SimVendor", "name": "Sim B", "uri": "sim://b", "serial": "B",
    "depth_modes": [[160, 120, 30]], "ir_modes": [[160, 120, 30]], "color_modes": [[320, 240, 30]],
    "clock": {"unit": "us", "offset_s": 9.0}, "seed": 2 } ] })";

QJsonObject Run_Host(const QString& config_path, const QString& frame_record = QString()) {
    QProcessEnvironment environment = tarnel_test::Host_Environment(config_path);
    if (!frame_record.isEmpty()) environment.insert("SIMCAM_FRAME_RECORD", frame_record);
    return tarnel_test::Run_Sensor_Host(SENSOR_HOST_PATH, OPENNI2_PLUGIN_PATH,
                                        tarnel_test::Until_Frames(8) + QStringList{"--streams", "color,depth"},
                                        environment);
}

// One frame as the simulated device recorded it when it took it.
struct Taken_Frame {
    std::string serial;
    double true_seconds;    // since the device's power-up
    double device_seconds;  // its clock's reading
};

// The device record: frames by their device clock reading in whole microseconds (the stamps'
// resolution).
std::multimap<long long, Taken_Frame> Read_Frame_Record(const QString& path) {
    std::multimap<long long, Taken_Frame> frames;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return frames;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 6) continue;
        const Taken_Frame frame{f[1].toStdString(), f[3].toDouble(), f[4].toDouble() / f[5].toDouble()};
        frames.emplace(std::llround(frame.device_seconds * 1e6), frame);
    }
    return frames;
}

}  // namespace

TEST(OpenNI2Host, TwoSimulatedDevicesStreamColourAndDepth) {
    tarnel_test::TempDir dir;
    const QString config = QString::fromStdString(dir.file("devices.json"));
    ASSERT_TRUE(tarnel_test::Write_Text_File(config, Two_Devices));
    const QString frame_record = QString::fromStdString(dir.file("frames.txt"));
    const QJsonObject summary = Run_Host(config, frame_record);
    ASSERT_FALSE(summary.isEmpty());
    EXPECT_TRUE(summary["drivers"].toBool());
    EXPECT_DOUBLE_EQ(summary["driver_version"].toDouble(), double(2.3055f));
    EXPECT_EQ(summary["sensors"].toInt(), 2);
    EXPECT_EQ(summary["initialized"].toInt(), 2);
    const struct {
        int sensor;
        const char* stream;
        int width, height;
    } expected[] = {{0, "color", 320, 240}, {0, "depth", 160, 120}, {1, "color", 320, 240}, {1, "depth", 160, 120}};
    for (const auto& e : expected) {
        const QJsonObject found = tarnel_test::Stream_Of(summary, e.sensor, e.stream);
        ASSERT_FALSE(found.isEmpty()) << e.sensor << " " << e.stream;
        // The run lasted until every stream had this many frames.
        EXPECT_GE(found["frames"].toInt(), 8) << e.sensor << " " << e.stream;
        EXPECT_TRUE(found["rising"].toBool());
        EXPECT_TRUE(found["sizes_constant"].toBool());
        EXPECT_EQ(found["width"].toInt(), e.width);
        EXPECT_EQ(found["height"].toInt(), e.height);
    }
    // Frames carry each device's own clock (offsets 3 s and 9 s), not the host's time: every depth
    // stamp is the reading one device recorded for a frame it took, and that reading is the
    // device's offset past the time the frame was taken.
    const std::map<std::string, double> offsets{{"A", 3.0}, {"B", 9.0}};
    const auto taken = Read_Frame_Record(frame_record);
    ASSERT_FALSE(taken.empty());
    std::set<std::string> devices_seen;
    for (int sensor = 0; sensor < 2; ++sensor) {
        SCOPED_TRACE("depth of sensor " + std::to_string(sensor));
        const QJsonArray times = tarnel_test::Stream_Of(summary, sensor, "depth")["first_times"].toArray();
        ASSERT_FALSE(times.isEmpty());
        std::set<std::string> serials;
        for (const QJsonValue& time : times) {
            const double stamp = time.toDouble();
            const auto found = taken.equal_range(std::llround(stamp * 1e6));
            ASSERT_NE(found.first, found.second) << "no device took a frame at " << stamp;
            const Taken_Frame& frame = found.first->second;
            serials.insert(frame.serial);
            EXPECT_NEAR(stamp - frame.true_seconds, offsets.at(frame.serial), 1e-5) << stamp;
        }
        EXPECT_EQ(serials.size(), 1u) << "one sensor's stamps come from one device";
        devices_seen.insert(serials.begin(), serials.end());
    }
    EXPECT_EQ(devices_seen.size(), 2u);
    // The host ends without waiting out its guard: only the plug-in's frame reader, which the
    // runtime needs alive for the process, is left.
    tarnel_test::Expect_Only_Host_Threads(summary, {"oni-reader"});
}

TEST(OpenNI2Host, NoConfigurationFindsNoSensorAndLeavesNoThread) {
    const QJsonObject summary = Run_Host(QString());
    ASSERT_FALSE(summary.isEmpty());
    tarnel_test::Expect_No_Sensor_And_No_Thread_Left(summary);
}
