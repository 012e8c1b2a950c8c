// The Kinect v1 device class on a simulated sensor whose clock runs 40 s ahead: the first 60
// depth frames carry host times, then frames follow the device clock through the learned offset.
// A binary of its own: it waits for 60 real-time frames.
#include "Kinect1_Test_Sensors.h"

using namespace kinect1_test;

namespace {

// The depth frame's time is a host time near now, not the device's 40 s ahead (arrival delays,
// averaged into the offset, and conversion under a loaded sanitizer build take a while, but stay
// far below that).
void Expect_Recent_Host_Time(Sensor_Kinect1& sensor) {
    const double now = sensor.Timer.Get_Time();
    EXPECT_LE(sensor.Depth.Timestamp, now + 10.0);
    EXPECT_GT(sensor.Depth.Timestamp, now - 10.0);
}

}  // namespace

TEST_F(Sensor_Kinect1_Test, DepthTimestampsFollowTheDeviceClockOnceSixtyFramesAreLearned) {
    const double before_start = Perf_Timer().Get_Time();
    auto sensor = Driven(false, false, true, false, false);
    ASSERT_NE(nullptr, sensor);
    int frames = 0;
    ASSERT_TRUE(Eventually([&] {
        if (!sensor->Process_Depth_Frame()) return false;
        ++frames;
        // Until the offset is learned the depth frames carry host times.
        if (!sensor->Clock.Ready()) Expect_Recent_Host_Time(*sensor);
        return sensor->Clock.Ready();
    }));
    EXPECT_EQ(60, frames);
    // The device clock started 40 s ahead: the offset (host at the device's start - 40 s, plus the
    // averaged arrival delays, none longer than the time since the start) takes it off.
    const double now = sensor->Timer.Get_Time();
    const double lead_ms = static_cast<double>(sensor->Clock.Offset_Ms()) - now * 1000.0;
    EXPECT_LT(lead_ms, -39500.0);
    EXPECT_GT(lead_ms, -40500.0 - (now - before_start) * 1000.0);
    const double previous = sensor->Depth.Timestamp;
    ASSERT_TRUE(Eventually([&] { return sensor->Process_Depth_Frame(); }));
    EXPECT_GT(sensor->Depth.Timestamp, previous);
    Expect_Recent_Host_Time(*sensor);
}
