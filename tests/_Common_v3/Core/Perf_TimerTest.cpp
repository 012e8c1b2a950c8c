#include "Perf_Timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Restores the module's offset after a test that changes it.
class OffsetGuard {
public:
    OffsetGuard() : m_saved(Global_Time_Offset) {}
    ~OffsetGuard() { Global_Time_Offset = m_saved; }

private:
    double m_saved;
};

TEST(PerfTimer, UnitScaling) {
    const struct {
        int unit;
        double expected;
    } cases[] = {{0, 1.5}, {1, 1500.0}, {2, 1.5e6}, {3, 1.5e9}, {4, 1.5}, {-1, 1.5}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Perf_Timer::Scale(1.5, c.unit), c.expected) << c.unit;
}

TEST(PerfTimer, ElapsedMeasuresFromConstructionThenRestarts) {
    Perf_Timer timer;
    EXPECT_TRUE(timer.Counter_Available);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto before_first = std::chrono::steady_clock::now();
    const double first_ms = timer.Get_Elapsed(Perf_Timer::Milliseconds);
    EXPECT_GE(first_ms, 19.0);
    const double second_us = timer.Get_Elapsed(Perf_Timer::Microseconds);
    const double since_first_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before_first).count();
    EXPECT_GE(second_us, 0.0);
    // Restarted by the first reading: no longer than the time since just before it, however long
    // the thread was held up between the readings.
    EXPECT_LE(second_us, since_first_us + 1.0);
}

TEST(PerfTimer, AllTimersShareOneTimeBase) {
    Perf_Timer a;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Perf_Timer b;
    // A reading of b taken between two readings of a lies between them, however long each took.
    const double a_before = a.Get_Time(Perf_Timer::Milliseconds);
    const double tb = b.Get_Time(Perf_Timer::Milliseconds);
    const double a_after = a.Get_Time(Perf_Timer::Milliseconds);
    EXPECT_LE(a_before, tb);
    EXPECT_LE(tb, a_after);
}

TEST(PerfTimer, GlobalOffsetShiftsTheTimeBase) {
    OffsetGuard guard;
    Perf_Timer timer;
    const double offset = timer.Get_Time(Perf_Timer::Seconds, true) - 100.0;
    Perf_Timer::Set_Global_Time_Offset(offset);
    const double before = timer.Get_Time(Perf_Timer::Seconds, true);
    const double now = timer.Get_Time();
    const double after = timer.Get_Time(Perf_Timer::Seconds, true);
    // The reading is the counter's, bracketed by the readings without the offset, less the offset.
    EXPECT_GE(now, 100.0);
    EXPECT_GE(now, before - offset);
    EXPECT_LE(now, after - offset);
}

TEST(PerfTimer, MillisecondTimerWrapGivesNegativeElapsed) {
    Perf_Timer timer;
    timer.Counter_Available = false;
    timer.Seconds_Per_Tick = 0.001;
    timer.Last_Count = 0xFFFFFFFFLL;  // reading taken just before the 32-bit wrap
    EXPECT_LT(timer.Get_Elapsed(), 0.0);
}

}  // namespace
