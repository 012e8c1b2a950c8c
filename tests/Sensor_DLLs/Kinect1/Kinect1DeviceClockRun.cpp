// The Kinect v1 device class on a simulated sensor whose clock runs 40 s ahead: the first 60
// depth frames carry host times, then frames follow the device clock through the learned offset.
// A binary of its own: it waits for 60 real-time frames.
#include "Kinect1_Test_Sensors.h"

using namespace kinect1_test;

namespace {

// The depth frame's time is a host time of the last few seconds, not the device's 40 s ahead
// (arrival delays, averaged into the offset, and conversion under a loaded sanitizer build
// take a while).
void Expect_Recent_Host_Time(Sensor_Kinect1& sensor) {
    const double now = sensor.Timer.Get_Time();
    EXPECT_LE(sensor.Depth.Timestamp, now + 1.0);
    EXPECT_GT(sensor.Depth.Timestamp, now - 5.0);
}

}  // namespace

TEST_F(Sensor_Kinect1_Test, DepthTimestampsFollowTheDeviceClockOnceSixtyFramesAreLearned) {
    auto sensor = Driven(false, false, true, false, false);
    ASSERT_NE(nullptr, sensor);
    int frames = 0;
    ASSERT_TRUE(Eventually([&] {
        if (!sensor->Process_Depth_Frame()) return false;
        ++frames;
        // Until the offset is learned the depth frames carry host times.
        if (!sensor->Clock.Ready()) Expect_Recent_Host_Time(*sensor);
        return sensor->Clock.Ready();
    }, 90));
    EXPECT_EQ(60, frames);
    // The device clock started 40 s ahead: the offset (host at the device's start - 40 s) takes it off.
    const double lead_ms = static_cast<double>(sensor->Clock.Offset_Ms()) - sensor->Timer.Get_Time() * 1000.0;
    EXPECT_LT(lead_ms, -39500.0);
    EXPECT_GT(lead_ms, -70000.0);
    const double previous = sensor->Depth.Timestamp;
    ASSERT_TRUE(Eventually([&] { return sensor->Process_Depth_Frame(); }));
    EXPECT_GT(sensor->Depth.Timestamp, previous);
    Expect_Recent_Host_Time(*sensor);
}
