// The OpenNI2 plug-in loaded by sensor_host: two simulated devices stream colour and depth at
// their rate with rising timestamps on their own device clocks and no drops; without a
// configuration no sensor is found and no thread is left behind.

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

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

QJsonObject Run_Host(const QString& config_path) {
    return tarnel_test::Run_Sensor_Host(SENSOR_HOST_PATH, OPENNI2_PLUGIN_PATH,
                                        tarnel_test::Until_Frames(8) + QStringList{"--streams", "color,depth"},
                                        tarnel_test::Host_Environment(config_path));
}

}  // namespace

TEST(OpenNI2Host, TwoSimulatedDevicesStreamColourAndDepth) {
    tarnel_test::TempDir dir;
    const QString config = QString::fromStdString(dir.file("devices.json"));
    ASSERT_TRUE(tarnel_test::Write_Text_File(config, Two_Devices));
    const QJsonObject summary = Run_Host(config);
    ASSERT_FALSE(summary.isEmpty());
    EXPECT_TRUE(summary["drivers"].toBool());
    EXPECT_DOUBLE_EQ(summary["driver_version"].toDouble(), double(2.3055f));
    EXPECT_EQ(summary["sensors"].toInt(), 2);
    EXPECT_EQ(summary["initialized"].toInt(), 2);
    EXPECT_EQ(summary["dropped"].toInt(), 0);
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
    // Frames carry each device's own clock (offsets 3 s and 9 s), not the host's time: the two
    // devices, started together, are about 6 s apart.
    const auto First_Depth_Time = [&summary](int sensor) {
        const QJsonArray times = tarnel_test::Stream_Of(summary, sensor, "depth")["first_times"].toArray();
        return times.isEmpty() ? -1.0 : times[0].toDouble();
    };
    const double a = First_Depth_Time(0), b = First_Depth_Time(1);
    EXPECT_GE(std::min(a, b), 3.0);
    EXPECT_NEAR(std::fabs(b - a), 6.0, 1.0) << a << " " << b;
}

TEST(OpenNI2Host, NoConfigurationFindsNoSensorAndLeavesNoThread) {
    const QJsonObject summary = Run_Host(QString());
    ASSERT_FALSE(summary.isEmpty());
    tarnel_test::Expect_No_Sensor_And_No_Thread_Left(summary);
}
