// End-to-end: sensor_host loads zSensor_OrbbecAstra and streams two simulated Astra devices, records
// takes that read back; without a configuration it finds nothing and leaves no thread.
#include <algorithm>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSettings>

#include "Astra_Host_Devices.h"
#include "Sensor_Host_Run.h"
#include "TVX_Reader.h"
#include "Take_Readback.h"
#include "TempDir.h"

namespace {

void Write_Advanced_Settings(const QString& config_home) {
    QDir().mkpath(config_home + "/Tarnel");
    QSettings settings(config_home + "/Tarnel/sensor_host.conf", QSettings::IniFormat);
    for (const char* name : {"Orbbec_AS1", "Orbbec_AS2"}) {
        settings.beginGroup(name);
        settings.setValue("Video Width", 320);
        settings.setValue("Video Height", 240);
        settings.setValue("Video FPS", 30);
        settings.setValue("Depth Width", 160);
        settings.setValue("Depth Height", 120);
        settings.setValue("Depth FPS", 30);
        settings.endGroup();
    }
    settings.sync();
}

QJsonObject Run_Host(const QStringList& arguments, const QString& config_path, const QString& home) {
    QProcessEnvironment environment = tarnel_test::Host_Environment(config_path);
    environment.insert("PROGRAMFILES", home + "/programs");
    environment.insert("XDG_CONFIG_HOME", home + "/config");
    environment.remove("ORBBEC_REGISTRY_FILE");
    return tarnel_test::Run_Sensor_Host(SENSOR_HOST_PATH, ASTRA_PLUGIN_PATH, arguments, environment);
}

// Median time between consecutive frames of a stream's first stamps; infinity without two frames.
double Median_Interval(const QJsonObject& stream) {
    const QJsonArray times = stream["first_times"].toArray();
    std::vector<double> intervals;
    for (int i = 1; i < times.size(); ++i) intervals.push_back(times[i].toDouble() - times[i - 1].toDouble());
    if (intervals.empty()) return std::numeric_limits<double>::infinity();
    std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
    return intervals[intervals.size() / 2];
}

}  // namespace

TEST(AstraHost, TwoSimulatedDevicesStreamAndRecordReadableTakes) {
    tarnel_test::TempDir dir;
    const QString home = QString::fromStdString(dir.path());
    const QString config = QString::fromStdString(dir.file("astra.json"));
    ASSERT_TRUE(tarnel_test::Write_Text_File(config, tarnel_test::Two_Astra_Devices));
    ASSERT_TRUE(QDir().mkpath(home + "/programs/Orbbec/ASTRA"));
    Write_Advanced_Settings(home + "/config");
    const QString prefix = QString::fromStdString(dir.file("take"));
    const QJsonObject summary = Run_Host(tarnel_test::Until_Frames(12) + QStringList{"--record", prefix}, config, home);
    ASSERT_FALSE(summary.isEmpty());
    EXPECT_TRUE(summary["drivers"].toBool());
    tarnel_test::Expect_Sensors_Initialized(summary, 2);

    ASSERT_NO_FATAL_FAILURE(tarnel_test::Expect_Streams(
        summary, 2, {{"color", 320, 240}, {"depth", 160, 120}, {"points", 160, 120}}, 8));
    for (int sensor = 0; sensor < 2; ++sensor) {
        // Depth keeps the device's rate, the one of colour (both modes run at 30 fps): a busy machine
        // slows both alike, and the median is not moved by a single stall.
        EXPECT_LT(Median_Interval(tarnel_test::Stream_Of(summary, sensor, "depth")),
                  2.0 * Median_Interval(tarnel_test::Stream_Of(summary, sensor, "color")))
            << "sensor " << sensor;
        const QJsonObject bodies = tarnel_test::Stream_Of(summary, sensor, "bodies");
        EXPECT_GE(bodies["frames"].toInt(), 8) << "sensor " << sensor;
        EXPECT_TRUE(bodies["rising"].toBool()) << "sensor " << sensor;
    }
    tarnel_test::Expect_Only_Host_Threads(summary);

    tarnel_test::Take_Expectation take;
    take.min_frames = 8;
    take.grid_width = 160;
    take.grid_height = 120;
    // Points read back in the plug-in's axes: the plug-in negates z.
    take.frame_check = tarnel_test::Most_Points_Set_All_Negative_Z(160, 120);
    tarnel_test::Expect_Readable_Takes(summary, 2, take);
}

TEST(AstraHost, WithoutConfigurationNoSensorIsFoundAndNoThreadIsLeft) {
    tarnel_test::TempDir dir;
    const QJsonObject summary = Run_Host({"--seconds", "0"}, QString(), QString::fromStdString(dir.path()));
    ASSERT_FALSE(summary.isEmpty());
    EXPECT_FALSE(summary["drivers"].toBool());
    tarnel_test::Expect_No_Sensor_And_No_Thread_Left(summary);
}
