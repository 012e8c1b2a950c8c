// Stall watchdog driven by a fake tick clock: thresholds, the recovery report, the one-minute
// window and the switch-off after the third recovery.

#include <gtest/gtest.h>

#include "Kinect2_Stall_Watchdog.h"
#include "Log_Capture.h"

namespace {

struct Fake_Ticks {
    uint64_t now = 10000;
    Kinect2_Stall_Watchdog::Tick_Clock Clock() {
        return [this] { return now; };
    }
};

const QString Recovered = "Kinect v2 stream stalled for";

// A stall of `gap` ms followed by a frame.
void Stall_And_Recover(Kinect2_Stall_Watchdog& watchdog, Fake_Ticks& ticks, uint64_t gap) {
    ticks.now += gap;
    watchdog.No_Frame();
    watchdog.Frame_Arrived();
}

}  // namespace

TEST(Kinect2StallWatchdog, MoreThan1500MsWithoutDepthFrameIsAStall) {
    struct Case {
        uint64_t gap;
        bool stalled;
    };
    for (const Case& c : {Case{1500, false}, Case{1501, true}}) {
        tarnel_test::Log_Capture log(tarnel_test::Log_Options().No_Timestamps().No_Level_Prefixes());
        Fake_Ticks ticks;
        Kinect2_Stall_Watchdog watchdog(ticks.Clock());
        watchdog.Frame_Arrived();
        ticks.now += c.gap;
        watchdog.No_Frame();
        EXPECT_EQ(watchdog.Stalled(), c.stalled) << c.gap;
        EXPECT_TRUE(log.Lines().isEmpty());
        ticks.now += 500;
        watchdog.Frame_Arrived();
        EXPECT_FALSE(watchdog.Stalled());
        if (c.stalled) {
            ASSERT_EQ(log.Lines().size(), 1);
            EXPECT_EQ(log.Lines()[0],
                      "Kinect v2 stream stalled for 2.0 seconds and recovered (1 stalls in the last minute)");
            EXPECT_TRUE(log.Contains(Log_Level(1), Recovered));
        } else {
            EXPECT_TRUE(log.Lines().isEmpty());
        }
    }
}

TEST(Kinect2StallWatchdog, NoStallBeforeTheFirstDepthFrame) {
    Fake_Ticks ticks;
    Kinect2_Stall_Watchdog watchdog(ticks.Clock());
    ticks.now += 100000;
    watchdog.No_Frame();
    EXPECT_FALSE(watchdog.Stalled());
}

TEST(Kinect2StallWatchdog, RecoveriesOlderThanOneMinuteLeaveTheWindow) {
    struct Case {
        uint64_t age;
        int kept;
    };
    for (const Case& c : {Case{60000, 2}, Case{60001, 1}}) {
        tarnel_test::Log_Capture log;
        Fake_Ticks ticks;
        Kinect2_Stall_Watchdog watchdog(ticks.Clock());
        watchdog.Frame_Arrived();
        Stall_And_Recover(watchdog, ticks, 2000);
        // The next recovery happens `age` ms after the first: the stall itself takes 2000 ms.
        ticks.now += c.age - 2000;
        watchdog.Frame_Arrived();
        Stall_And_Recover(watchdog, ticks, 2000);
        EXPECT_EQ(watchdog.Recent_Recoveries(), c.kept) << c.age;
        EXPECT_FALSE(watchdog.Watch_Off());
    }
}

TEST(Kinect2StallWatchdog, ThirdRecoveryWithinAMinuteWarnsOnceAndStopsWatching) {
    tarnel_test::Log_Capture log(tarnel_test::Log_Options().No_Timestamps().No_Level_Prefixes());
    Fake_Ticks ticks;
    Kinect2_Stall_Watchdog watchdog(ticks.Clock());
    watchdog.Frame_Arrived();
    for (int i = 0; i < 3; ++i) Stall_And_Recover(watchdog, ticks, 1600 + 1000 * i);
    EXPECT_TRUE(watchdog.Watch_Off());
    const QStringList expected = {
        "Kinect v2 stream stalled for 1.6 seconds and recovered (1 stalls in the last minute)",
        "Kinect v2 stream stalled for 2.6 seconds and recovered (2 stalls in the last minute)",
        "Kinect v2 stream stalled for 3.6 seconds and recovered (3 stalls in the last minute)",
        "Kinect v2 streams have stalled and recovered 3 times in the last minute",
        "\tOn Windows 11 this is usually caused by audio enhancements on the sensor's microphone, not by the "
        "sensor or its cable",
        "\tSee Help -> \"Kinect v2 Keeps Disconnecting (Windows 11 Fix)\" for how to resolve it"};
    EXPECT_EQ(log.Lines(), expected);
    EXPECT_EQ(log.Count(Log_Level(2), "Kinect v2 streams have stalled"), 1);

    // Off for good: a restart of the streams does not bring it back.
    watchdog.Restart();
    watchdog.Frame_Arrived();
    Stall_And_Recover(watchdog, ticks, 5000);
    EXPECT_FALSE(watchdog.Stalled());
    EXPECT_EQ(log.Lines().size(), expected.size());
}
