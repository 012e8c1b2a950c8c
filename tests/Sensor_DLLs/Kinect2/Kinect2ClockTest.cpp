// Device-clock mapping: arrival times until 60 depth samples exist, then relative time plus
// the halving average of host-minus-device samples, in 100 ns units.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "Kinect2_Clock.h"

namespace {

constexpr uint64_t Offset_Ticks = 50000000;  // 5 s

// Adds `count` samples of a device clock running exactly `offset_ticks` behind the host.
void Feed(Kinect2_Clock& clock, int count, uint64_t offset_ticks, double global_offset = 0.0, int first = 0) {
    for (int i = first; i < first + count; ++i) {
        const uint64_t relative = 1000000 + static_cast<uint64_t>(i) * 333333;
        clock.Add_Sample(static_cast<double>(relative + offset_ticks) * 1e-7, relative, global_offset);
    }
}

}  // namespace

TEST(Kinect2Clock, ArrivalTimesUntilSixtySamplesThenDeviceTimePlusEstimate) {
    Kinect2_Clock clock;
    Feed(clock, 59, Offset_Ticks);
    EXPECT_FALSE(clock.Mapped());
    EXPECT_EQ(clock.Frame_Time(123456789, 42.0), 42.0);
    Feed(clock, 1, Offset_Ticks, 0.0, 59);
    ASSERT_TRUE(clock.Mapped());
    // Each sample may lose a tick to the seconds round trip.
    EXPECT_NEAR(static_cast<double>(clock.Estimate()), static_cast<double>(Offset_Ticks), 2.0);
    EXPECT_NEAR(clock.Frame_Time(123456789, 42.0), (123456789.0 + clock.Estimate()) * 1e-7, 1e-9);
    // Frozen once full.
    const uint64_t estimate = clock.Estimate();
    Feed(clock, 10, Offset_Ticks + 10000000, 0.0, 60);
    EXPECT_EQ(clock.Estimate(), estimate);
    EXPECT_EQ(clock.Samples(), 60);
}

TEST(Kinect2Clock, EstimateWeighsTheNewestSampleByOneHalf) {
    Kinect2_Clock clock;
    // Five equal samples give no estimate yet; the sixth halves toward itself.
    for (int i = 0; i < 5; ++i) clock.Add_Sample(0.5, 0, 0.0);  // 5000000 ticks each
    EXPECT_EQ(clock.Estimate(), 0u);
    clock.Add_Sample(0.75, 0, 0.0);
    EXPECT_EQ(clock.Estimate(), 6250000u);
    clock.Add_Sample(1.0, 0, 0.0);
    EXPECT_EQ(clock.Estimate(), 8125000u);
}

TEST(Kinect2Clock, GlobalOffsetMovesOfMoreThanOneSecondRestartSampling) {
    struct Case {
        double new_offset;
        bool mapped_after;
    };
    for (const Case& c : {Case{1.0, true}, Case{-1.0, true}, Case{1.001, false}, Case{-2.5, false}}) {
        Kinect2_Clock clock;
        Feed(clock, 60, Offset_Ticks);
        ASSERT_TRUE(clock.Mapped());
        Feed(clock, 1, Offset_Ticks, c.new_offset, 60);
        EXPECT_EQ(clock.Mapped(), c.mapped_after) << c.new_offset;
    }
}

TEST(Kinect2Clock, HostSecondsToTicksNeverWrapNegativeOrInvalidTimes) {
    struct Case {
        double seconds;
        uint64_t ticks;
    };
    const Case cases[] = {{0.5, 5000000},
                          {0.0, 0},
                          {-0.25, 0},
                          {-1e30, 0},
                          {std::nan(""), 0},
                          {std::numeric_limits<double>::infinity(), 0},
                          {1e15, std::numeric_limits<uint64_t>::max()}};
    for (const Case& c : cases) EXPECT_EQ(Kinect2_Clock::To_Ticks(c.seconds), c.ticks) << c.seconds;
}

TEST(Kinect2Clock, NegativeArrivalTimesDoNotTurnIntoHugeSamples) {
    Kinect2_Clock clock;
    for (int i = 0; i < 60; ++i) clock.Add_Sample(-3.0, 0, 0.0);
    // Every sample is 0, so the estimate stays 0 and frames keep their arrival times.
    EXPECT_EQ(clock.Estimate(), 0u);
    EXPECT_FALSE(clock.Mapped());
}

TEST(Kinect2Clock, ADeviceClockThatStartsOverIsSampledAgain) {
    // After a restart the device's relative time either starts over or keeps counting; the host
    // reads 20 s at the second run's first frame.
    struct Case {
        const char* name;
        uint64_t second_run_relative;
        bool sampled_again;
    };
    const Case cases[] = {{"clock started over", 1000000, true}, {"clock kept running", 200000000, false}};
    for (const Case& c : cases) {
        Kinect2_Clock clock;
        Feed(clock, 60, Offset_Ticks);  // relative times up to about 2 s
        ASSERT_TRUE(clock.Mapped()) << c.name;
        const double host = 20.0;
        clock.Add_Sample(host, c.second_run_relative, 0.0);
        EXPECT_EQ(clock.Mapped(), !c.sampled_again) << c.name;
        EXPECT_EQ(clock.Samples(), c.sampled_again ? 1 : 60) << c.name;
        if (c.sampled_again) {
            EXPECT_EQ(clock.Frame_Time(c.second_run_relative, host), host) << c.name;
        }
    }
}

TEST(Kinect2Clock, NoStreamGoesBackWhereItsLastArrivalTimeCameLate) {
    // Frames are taken every 1/30 s of the device clock, 5 s behind the host; they normally arrive
    // 1 ms later, but the frame of `late_stream` just before the switch arrives `late_ms` late.
    struct Case {
        Kinect2_Clock::Stream late_stream;
        int late_ms;
    };
    const Case cases[] = {{Kinect2_Clock::Color, 0}, {Kinect2_Clock::Color, 300}, {Kinect2_Clock::Bodies, 1500},
                          {Kinect2_Clock::IR, 45}, {Kinect2_Clock::Depth, 250}};
    for (const Case& c : cases) {
        SCOPED_TRACE("stream " + std::to_string(c.late_stream) + ", " + std::to_string(c.late_ms) + " ms late");
        Kinect2_Clock clock;
        double last[Kinect2_Clock::Stream_Count] = {-1.0, -1.0, -1.0, -1.0};
        double last_arrival[Kinect2_Clock::Stream_Count] = {-1.0, -1.0, -1.0, -1.0};
        for (int i = 0; i < 90; ++i) {
            const uint64_t relative = 1000000 + static_cast<uint64_t>(i) * 333333;
            // Each stream's thread reads its frames one after the other: none arrives before the
            // one before it. Depth first, the other streams' threads after it.
            for (const Kinect2_Clock::Stream stream :
                 {Kinect2_Clock::Depth, Kinect2_Clock::Color, Kinect2_Clock::IR, Kinect2_Clock::Bodies}) {
                const int s = stream;
                const int delay_ms = 1 + (i == 58 && stream == c.late_stream ? c.late_ms : 0);
                const double arrival =
                    std::max(static_cast<double>(relative + Offset_Ticks + delay_ms * 10000) * 1e-7, last_arrival[s] + 0.001);
                last_arrival[s] = arrival;
                if (stream == Kinect2_Clock::Depth) clock.Add_Sample(arrival, relative, 0.0);
                const double time = clock.Stamp(stream, relative, arrival);
                EXPECT_GT(time, last[s]) << "frame " << i;
                last[s] = time;
            }
        }
        ASSERT_TRUE(clock.Mapped());
        // Device times map onto the host clock no earlier than the true 1 ms delay (less a tick
        // per sample lost to rounding) and no later than the longest delay.
        EXPECT_GE(static_cast<double>(clock.Estimate()), static_cast<double>(Offset_Ticks + 10000 - 60));
        EXPECT_LE(static_cast<double>(clock.Estimate()), static_cast<double>(Offset_Ticks + (1 + c.late_ms) * 10000 + 1));
    }
}
