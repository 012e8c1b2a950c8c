// The clock offset between host and device milliseconds.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "Kinect1_Clock.h"

TEST(Kinect1Clock, HostTimesUntilSixtySamplesThenTheDeviceClock) {
    Kinect1_Clock clock;
    const std::int64_t device_start = 40000;  // device ms; host is 10 s at the first frame
    for (int i = 0; i < 60; ++i) {
        const double host = 10.0 + i / 30.0 + 0.002;  // arrival a little after the frame
        const std::int64_t device = device_start + (i * 100) / 3;
        EXPECT_EQ(std::size_t(i), clock.Sample_Count());
        EXPECT_DOUBLE_EQ(host, clock.Frame_Time(host, device)) << i;
        clock.Learn(host, device, 0.0);
    }
    ASSERT_TRUE(clock.Ready());
    EXPECT_NEAR(10000 - 40000 + 2, clock.Offset_Ms(), 2);
    const double later = clock.Frame_Time(99.0, 43000);
    EXPECT_NEAR(13.0, later, 0.003);
    // Nothing more is collected.
    clock.Learn(50.0, 45000, 0.0);
    EXPECT_EQ(60u, clock.Sample_Count());
}

TEST(Kinect1Clock, ADeviceClockThatStartsOverIsLearnedAgain) {
    // Learned over a first run whose device clock started at 0 when the host read 10 s; a second
    // run (after a restart) starts at host 20 s either on a fresh device clock or on the same one.
    struct Case {
        const char* name;
        std::int64_t second_run_start_ms;  // device time at the second run's first frame
        bool learned_again;
    };
    const Case cases[] = {{"clock started over", 0, true}, {"clock kept running", 10000, false}};
    for (const Case& c : cases) {
        Kinect1_Clock clock;
        for (int i = 0; i < 60; ++i) clock.Learn(10.0 + i / 30.0, (i * 100) / 3, 0.0);
        ASSERT_TRUE(clock.Ready()) << c.name;
        clock.Learn(20.0, c.second_run_start_ms, 0.0);
        EXPECT_EQ(clock.Ready(), !c.learned_again) << c.name;
        EXPECT_EQ(clock.Sample_Count(), c.learned_again ? 1u : 60u) << c.name;
        // Either way the second run's frames carry (about) the host time of their arrival.
        EXPECT_NEAR(clock.Frame_Time(20.5, c.second_run_start_ms + 500), 20.5, 0.01) << c.name;
    }
}

TEST(Kinect1Clock, ATimeOffsetMoveOfMoreThanASecondRestartsLearning) {
    Kinect1_Clock clock;
    for (int i = 0; i < 60; ++i) clock.Learn(5.0 + i / 30.0, 1000 + i * 33, 0.0);
    ASSERT_TRUE(clock.Ready());
    clock.Learn(5.0, 3000, 0.5);  // a small move keeps the samples
    EXPECT_EQ(60u, clock.Sample_Count());
    clock.Learn(1.0, 3000, 2.0);
    EXPECT_EQ(1u, clock.Sample_Count());
    EXPECT_FALSE(clock.Ready());
    EXPECT_DOUBLE_EQ(1.25, clock.Frame_Time(1.25, 3033));
}

TEST(Kinect1Clock, NegativeHostTimesStaySignedAndGiveNegativeFrameTimes) {
    // The time offset lies after the timer's reading: host times are negative.
    Kinect1_Clock clock;
    for (int i = 0; i < 60; ++i) clock.Learn(-20.0 + i / 30.0, 500000 + i * 33, 0.0);
    ASSERT_TRUE(clock.Ready());
    const double t = clock.Frame_Time(0.0, 500000 + 30 * 33);
    EXPECT_NEAR(-19.0, t, 0.05);
    const struct {
        double seconds;
        std::int64_t ms;
    } cases[] = {{-1.5, -1500}, {0.0, 0}, {2.0009, 2000}, {std::numeric_limits<double>::quiet_NaN(), 0},
                 {std::numeric_limits<double>::infinity(), 0}, {1e300, 9000000000000000}};
    for (const auto& c : cases) EXPECT_EQ(c.ms, Kinect1_Host_Milliseconds(c.seconds)) << c.seconds;
}

TEST(Kinect1Clock, NoStreamGoesBackWhereItsLastHostTimeArrivedLate) {
    // Frames are taken every 1/30 s of the device clock, 40 s ahead of the host; they normally
    // arrive 2 ms later, but the frame of `late_stream` just before the switch arrives `late_ms` late.
    struct Case {
        Kinect1_Clock::Stream late_stream;
        int late_ms;
    };
    const Case cases[] = {{Kinect1_Clock::Color, 0}, {Kinect1_Clock::Color, 300}, {Kinect1_Clock::Bodies, 1500},
                          {Kinect1_Clock::IR, 45}, {Kinect1_Clock::Depth, 250}};
    constexpr std::int64_t lead_ms = 40000;
    for (const Case& c : cases) {
        SCOPED_TRACE("stream " + std::to_string(c.late_stream) + ", " + std::to_string(c.late_ms) + " ms late");
        Kinect1_Clock clock;
        double last[Kinect1_Clock::Stream_Count] = {-1e9, -1e9, -1e9, -1e9};
        double last_arrival[Kinect1_Clock::Stream_Count] = {-1e9, -1e9, -1e9, -1e9};
        for (int i = 0; i < 90; ++i) {
            const std::int64_t device = lead_ms + (i * 100) / 3;
            // In the device loop's order; a stream's frames are read one after the other, so none
            // arrives before the one before it.
            for (const Kinect1_Clock::Stream stream :
                 {Kinect1_Clock::Depth, Kinect1_Clock::Color, Kinect1_Clock::IR, Kinect1_Clock::Bodies}) {
                const int s = stream;
                const int delay_ms = 2 + (i == 58 && stream == c.late_stream ? c.late_ms : 0);
                const double host = std::max((device - lead_ms + delay_ms) / 1000.0, last_arrival[s] + 0.001);
                last_arrival[s] = host;
                if (stream == Kinect1_Clock::Depth) clock.Learn(host, device, 0.0);
                const double time = clock.Stamp(stream, host, device);
                EXPECT_GT(time, last[s]) << "frame " << i;
                last[s] = time;
            }
        }
        ASSERT_TRUE(clock.Ready());
        // Device times map onto the host clock no earlier than the true 2 ms delay and no later
        // than the longest one.
        EXPECT_GE(clock.Offset_Ms(), 2 - lead_ms);
        EXPECT_LE(clock.Offset_Ms(), 2 + c.late_ms + 1 - lead_ms);
    }
}
