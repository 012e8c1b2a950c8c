// Every plug-in family through sensor_host, started and stopped ten times in a row: each cycle
// must deliver depth frames again (a cycle ends once every stream has its frames, or at a
// generous guard limit). Enough frames per cycle that clocks learned from the device (60 depth
// frames) settle within the first few cycles. One CTest entry per family (gtest filter).

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QProcessEnvironment>

#include "Sensor_Host_Run.h"
#include "TempDir.h"

namespace {

constexpr int Cycles = 10;
constexpr int Frames_Per_Cycle = 20;
// Guards against a hang only: a cycle ends once every stream has its frames.
constexpr const char* Guard_Seconds = "120";
constexpr int Guard_Run_Ms = (Cycles * 120 + 120) * 1000;

struct Family {
    const char* name;
    const char* plugin;
    const char* devices;
    int sensors;
    const char* kept_thread = nullptr;  // a plug-in thread that lives for the process, by name
};

const Family Families[] = {
    {"Kinect1", KINECT1_PLUGIN_PATH, R"({ "devices": [
      { "family": "kinect1", "name": "Kinect for Windows", "serial": "R1", "clock": {"offset_s": 40} } ] })", 1},
    {"Kinect1Pair", KINECT1_PLUGIN_PATH, R"({ "devices": [
      { "family": "kinect1", "name": "Kinect for Windows", "serial": "R1", "clock": {"offset_s": 40} },
      { "family": "kinect1", "name": "Kinect for Windows", "serial": "R2", "clock": {"offset_s": 90}, "seed": 2 } ] })",
     2},
    {"Kinect2", KINECT2_PLUGIN_PATH, R"({ "devices": [
      { "family": "kinect2", "serial": "R3", "clock": {"unit": "100ns", "offset_s": 40} } ] })", 1},
    {"AzureKinect", K4A_PLUGIN_PATH, R"({ "devices": [
      { "family": "k4a", "serial": "R4", "depth_modes": [[320, 288, 30], [640, 576, 30]],
        "color_modes": [[1280, 720, 30]] } ] })", 1},
    {"Orbbec", ORBBEC_PLUGIN_PATH, R"({ "devices": [
      { "family": "orbbec", "name": "Orbbec Femto Bolt", "serial": "R5", "usb": "3.1",
        "depth_modes": [[160, 120, 30]], "ir_modes": [[160, 120, 30]], "color_modes": [[320, 240, 30]],
        "clock": {"unit": "us", "offset_s": 40.0} } ] })", 1},
    {"Astra", ASTRA_PLUGIN_PATH, R"({ "devices": [
      { "family": "astra", "name": "Astra", "serial": "R6", "chip_id": 1, "usb_product_id": 1281, "body_tracking": true,
        "depth_modes": [[640, 480, 30]], "ir_modes": [[640, 480, 30]], "color_modes": [[640, 480, 30]] } ] })", 1},
    {"RealSense", REALSENSE_PLUGIN_PATH, R"({ "devices": [
      { "family": "realsense", "name": "Intel RealSense D435", "serial": "R7", "usb": "3.2",
        "depth_modes": [[848, 480, 30]], "ir_modes": [[848, 480, 30]], "color_modes": [[640, 480, 30]],
        "clock": {"unit": "ms", "offset_s": 500.0} } ] })", 1},
    {"ZED", ZED_PLUGIN_PATH, R"({ "devices": [
      { "family": "zed", "name": "ZED 2", "serial": "1001", "clock": {"unit": "ns", "offset_s": 30} } ] })", 1},
    {"OpenNI2", OPENNI2_PLUGIN_PATH, R"({ "devices": [
      { "family": "openni2", "vendor": "SimVendor", "name": "Sim A", "uri": "sim://a", "serial": "A",
        "depth_modes": [[160, 120, 30]], "ir_modes": [[160, 120, 30]], "color_modes": [[320, 240, 30]],
        "clock": {"unit": "us", "offset_s": 3.0} } ] })", 1,  // stamps the device clock as it is
     "oni-reader"},  // the plug-in's frame reader, which the runtime needs alive for the process
};

class Restart_Cycles : public ::testing::TestWithParam<Family> {};

// The depth frames of `sensor` in one cycle's report; -1 when the stream is missing.
int Depth_Frames(const QJsonArray& cycle, int sensor) {
    for (const QJsonValue& value : cycle) {
        const QJsonObject stream = value.toObject();
        if (stream["sensor"].toInt() == sensor && stream["stream"].toString() == "depth") return stream["frames"].toInt();
    }
    return -1;
}

}  // namespace

TEST_P(Restart_Cycles, EveryCycleDeliversDepthFramesAgain) {
    const Family& family = GetParam();
    tarnel_test::TempDir home;
    const QString devices = QString::fromStdString(home.file("devices.json"));
    ASSERT_TRUE(tarnel_test::Write_Text_File(devices, family.devices));
    QProcessEnvironment environment = tarnel_test::Host_Environment(devices);
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(home.file("config")));
    environment.insert("PROGRAMFILES", QString::fromStdString(home.path()));  // no SDK folders
    environment.remove("ORBBEC_REGISTRY_FILE");
    const QJsonObject summary = tarnel_test::Run_Sensor_Host(
        SENSOR_HOST_PATH, family.plugin,
        {"--seconds", Guard_Seconds, "--streams", "depth", "--until-frames", QString::number(Frames_Per_Cycle),
         "--cycles", QString::number(Cycles)},
        environment, Guard_Run_Ms);
    ASSERT_FALSE(summary.isEmpty());
    EXPECT_EQ(summary["sensors"].toInt(), family.sensors);
    EXPECT_EQ(summary["initialized"].toInt(), family.sensors);
    const QJsonArray cycles = summary["cycles"].toArray();
    ASSERT_EQ(cycles.size(), Cycles);
    for (int cycle = 0; cycle < Cycles; ++cycle) {
        for (int sensor = 0; sensor < family.sensors; ++sensor) {
            EXPECT_GE(Depth_Frames(cycles[cycle].toArray(), sensor), Frames_Per_Cycle)
                << "cycle " << cycle << ", sensor " << sensor;
        }
    }
    // A device clock runs on across restarts: no stamp of a later cycle goes back.
    for (int sensor = 0; sensor < family.sensors; ++sensor) {
        EXPECT_TRUE(tarnel_test::Stream_Of(summary, sensor, "depth")["rising"].toBool()) << "sensor " << sensor;
    }
    // One such thread however often the plug-in restarted.
    tarnel_test::Expect_Only_Host_Threads(summary, family.kept_thread ? QStringList{family.kept_thread} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Families, Restart_Cycles, ::testing::ValuesIn(Families),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });
