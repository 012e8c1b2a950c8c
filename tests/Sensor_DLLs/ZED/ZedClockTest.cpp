// The ZED frame clock: host time while the history fills, then camera time plus the offset.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Zed_Clock.h"

TEST(ZedClock, SecondsToNanosecondsNeverWrapsNegativeTimes) {
    const struct {
        double seconds;
        std::uint64_t ns;
    } cases[] = {{0.0, 0},
                 {-0.5, 0},
                 {-1e30, 0},
                 {std::nan(""), 0},
                 {1.5, 1500000000ull},
                 {1e30, std::numeric_limits<std::uint64_t>::max()}};
    for (const auto& c : cases) EXPECT_EQ(c.ns, Zed_Clock::To_Nanoseconds(c.seconds)) << c.seconds;
}

TEST(ZedClock, HostTimeUntilFullThenCameraTimePlusRunningOffset) {
    Zed_Clock clock;
    const std::uint64_t camera_start = 5000000000ull;  // 5 s on the camera clock
    const double host_start = 100.0;                  // the same instant is 100 s on the host
    const std::uint64_t period = 33333333ull;
    for (int i = 0; i < Zed_Clock::Max_Samples - 1; ++i) {
        const double host = host_start + i * period * 1e-9 + (i % 2 ? 0.0004 : 0.0);  // host jitter
        EXPECT_DOUBLE_EQ(Zed_Clock::To_Nanoseconds(host) * 1e-9,
                         clock.Frame_Time(host, camera_start + i * period, 0.0))
            << i;
    }
    const int last = Zed_Clock::Max_Samples - 1;
    const double time = clock.Frame_Time(host_start + last * period * 1e-9, camera_start + last * period, 0.0);
    ASSERT_TRUE(clock.Full());
    const std::uint64_t offset = clock.Running_Offset();
    EXPECT_NEAR(95.0, offset * 1e-9, 0.001);  // about host - camera, jitter smoothed
    EXPECT_DOUBLE_EQ((camera_start + last * period + offset) * 1e-9, time);
    // Afterwards host jitter no longer reaches the frame time.
    EXPECT_DOUBLE_EQ((camera_start + 100 * period + offset) * 1e-9,
                     clock.Frame_Time(999.0, camera_start + 100 * period, 0.0));
    EXPECT_DOUBLE_EQ((7000000000ull + offset) * 1e-9, clock.Bodies_Time(7000000000ull, 123.0));

    // A global time offset that moves by 2 s restarts the history: host time again.
    EXPECT_DOUBLE_EQ(50.0, clock.Frame_Time(50.0, camera_start, 2.0));
    EXPECT_FALSE(clock.Full());
    EXPECT_DOUBLE_EQ(51.0, clock.Bodies_Time(7000000000ull, 51.0));
    // A move of half a second does not.
    const double before = clock.Frame_Time(50.1, camera_start, 2.5);
    EXPECT_DOUBLE_EQ(50.1, before);
}

TEST(ZedClock, NegativeHostTimesCountAsZero) {
    Zed_Clock clock;
    EXPECT_DOUBLE_EQ(0.0, clock.Frame_Time(-3.0, 1000, 0.0));
    EXPECT_DOUBLE_EQ(0.0, clock.Bodies_Time(1000, -3.0));
}
