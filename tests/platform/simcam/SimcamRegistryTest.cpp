// Device registry: environment variable, file, parsing and defaults.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "simcam/Registry.h"

using namespace simcam;

namespace {

class Config_Variable_Guard {
public:
    explicit Config_Variable_Guard(const std::string& value)
    {
        if (value.empty())
            unsetenv(Config_Variable);
        else
            setenv(Config_Variable, value.c_str(), 1);
    }
    ~Config_Variable_Guard() { unsetenv(Config_Variable); }
};

const char* Two_Devices = R"({ "devices": [
  { "family": "k4a", "name": "Cam A", "serial": "A1", "usb": "3.1",
    "depth_modes": [[640, 576, 30], [320, 288, 15]], "color_modes": [[1920, 1080, 30]],
    "depth_lens": {"width": 640, "height": 576, "fx": 504.5, "fy": 505.5, "cx": 320.1, "cy": 288.2},
    "depth_to_color": {"rotation": [1,0,0, 0,1,0, 0,0,1], "translation_mm": [-32, -1.5, 3.8]},
    "depth_range_mm": [500, 4000], "body_tracking": true,
    "clock": {"unit": "100ns", "offset_s": 12.5, "drift_ppm": -30, "jitter_s": 0.001},
    "failures": {"open": true, "start_error": 7, "no_frames_ms": 200, "no_frames_after_ms": 100,
                 "calibration_missing": true, "throw_at_frame": 3},
    "pose": {"position_mm": [100, 1200, -50], "yaw_deg": 10, "pitch_deg": -5} },
  { "family": "realsense", "serial": "B2" } ] })";

}  // namespace

TEST(SimcamRegistry, NoConfigurationMeansNoDevices)
{
    for (const std::string& value : {std::string(), std::string("/nonexistent/simcam.json")}) {
        Config_Variable_Guard guard(value);
        EXPECT_TRUE(Devices().empty()) << value;
        EXPECT_TRUE(Devices_Of_Family("k4a").empty()) << value;
    }
}

TEST(SimcamRegistry, ReadsEveryFieldAndFillsDefaults)
{
    tarnel_test::TempDir dir;
    const std::string path = dir.file("devices.json");
    std::ofstream(path) << Two_Devices;
    Config_Variable_Guard guard(path);
    const auto all = Devices();
    ASSERT_EQ(all.size(), 2u);
    ASSERT_EQ(Devices_Of_Family("k4a").size(), 1u);
    ASSERT_EQ(Devices_Of_Family("realsense").size(), 1u);
    EXPECT_TRUE(Devices_Of_Family("zed").empty());

    const Device_Description& a = all[0];
    EXPECT_EQ(a.name, "Cam A");
    EXPECT_EQ(a.serial, "A1");
    EXPECT_EQ(a.usb_type, "3.1");
    ASSERT_EQ(a.depth_modes.size(), 2u);
    EXPECT_EQ(a.depth_modes[1].fps, 15);
    ASSERT_EQ(a.color_modes.size(), 1u);
    EXPECT_EQ(a.color_modes[0].width, 1920);
    EXPECT_EQ(a.ir_modes.size(), 2u);  // IR follows the depth modes
    EXPECT_DOUBLE_EQ(a.depth_lens.fx, 504.5);
    EXPECT_DOUBLE_EQ(a.depth_lens.cy, 288.2);
    EXPECT_EQ(a.color_lens.width, 1920);  // default lens at the first colour mode
    EXPECT_DOUBLE_EQ(a.depth_to_color.translation[1], -1.5);
    EXPECT_DOUBLE_EQ(a.min_depth_mm, 500);
    EXPECT_DOUBLE_EQ(a.max_depth_mm, 4000);
    EXPECT_TRUE(a.body_tracking);
    EXPECT_EQ(a.clock.unit, Clock_Unit::Hundred_Nanosecond);
    EXPECT_DOUBLE_EQ(a.clock.offset_seconds, 12.5);
    EXPECT_DOUBLE_EQ(a.clock.drift_ppm, -30);
    EXPECT_TRUE(a.failures.open_fails);
    EXPECT_EQ(a.failures.start_error, 7);
    EXPECT_EQ(a.failures.no_frames_ms, 200);
    EXPECT_EQ(a.failures.no_frames_after_ms, 100);
    EXPECT_TRUE(a.failures.calibration_missing);
    EXPECT_EQ(a.failures.throw_at_frame, 3);
    EXPECT_DOUBLE_EQ(a.pose.position_mm[0], 100);
    EXPECT_DOUBLE_EQ(a.pose.yaw_deg, 10);

    const Device_Description& b = all[1];
    const Device_Description defaults = Default_Device("realsense", "B2");
    EXPECT_EQ(b.depth_modes.size(), defaults.depth_modes.size());
    EXPECT_EQ(b.clock.unit, Clock_Unit::Microsecond);
    EXPECT_FALSE(b.failures.open_fails);
    EXPECT_NE(a.seed, b.seed);
}

TEST(SimcamRegistry, MalformedConfigurationIsAnError)
{
    std::vector<Device_Description> devices;
    std::string error;
    EXPECT_FALSE(Parse_Config("{ \"devices\": [", devices, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(Parse_Config("{ \"devices\": [] }", devices, &error));
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(Parse_Config("[ {\"family\": \"x\"}, 5 ]", devices, &error));
    EXPECT_EQ(devices.size(), 1u);
}
