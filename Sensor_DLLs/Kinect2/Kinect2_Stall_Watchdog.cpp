/*
 * Turns timed calls into a stall state: a call without a frame can set it, and the next frame
 * clears it and counts one recovery. Both calls read the clock under the same lock that the
 * getters take, so threads see matching values. The recovery that reaches the limit inside the
 * window sets a switch that nothing here clears, and from then on both calls return at once.
 */
#include "Kinect2_Stall_Watchdog.h"

#include <chrono>

#include "zLogger.h"

// An empty function is replaced by the steady clock, so ticks() can be called without a check.
Kinect2_Stall_Watchdog::Kinect2_Stall_Watchdog(Tick_Clock clock)
    : ticks(clock ? std::move(clock) : Tick_Clock(&Kinect2_Stall_Watchdog::System_Ticks)) {}

uint64_t Kinect2_Stall_Watchdog::System_Ticks() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The recovery list and watch_off survive, so stalls from before a restart still count toward the
// limit.
void Kinect2_Stall_Watchdog::Restart() {
    std::lock_guard<std::mutex> guard(lock);
    stalled = false;
    last_frame_tick = 0;
}

void Kinect2_Stall_Watchdog::No_Frame() {
    std::lock_guard<std::mutex> guard(lock);
    if (watch_off) return;
    const uint64_t now = ticks();
    // Zero means no frame since Restart, so a slow start is not a stall. The comparison is strict:
    // a gap of 1500 ms passes, 1501 ms stalls.
    if (last_frame_tick != 0 && !stalled && now - last_frame_tick > Stall_Ms) stalled = true;
}

void Kinect2_Stall_Watchdog::Frame_Arrived() {
    std::lock_guard<std::mutex> guard(lock);
    if (watch_off) return;
    const uint64_t now = ticks();
    if (stalled) Report_Recovery(now);
    last_frame_tick = now;
}

// Runs with the lock already held by Frame_Arrived, so it must not call the public getters: the
// mutex is not recursive. It needs last_frame_tick before the caller overwrites it, since the
// stall length is measured from there.
void Kinect2_Stall_Watchdog::Report_Recovery(uint64_t now) {
    stalled = false;
    const uint64_t duration = now - last_frame_tick;
    // Recoveries at 10000, 40000 and 70000 ms count as 3, since an entry exactly 60000 ms old
    // stays; with the last at 70001 the first is dropped and the count is 2.
    recoveries.push_back(now);
    while (!recoveries.empty() && now - recoveries.front() > Window_Ms) recoveries.pop_front();
    const int count = static_cast<int>(recoveries.size());
    if (Global_Logger != nullptr)
        Global_Logger->Print(1, "Kinect v2 stream stalled for %.1f seconds and recovered (%d stalls in the last minute)\n",
                             static_cast<double>(duration) * 0.001, count);
    if (count < Recoveries_To_Stop) return;
    watch_off = true;
    if (Global_Logger == nullptr) return;
    Global_Logger->Print(2, "Kinect v2 streams have stalled and recovered %d times in the last minute\n", count);
    Global_Logger->Print(2, "\tOn Windows 11 this is usually caused by audio enhancements on the sensor's microphone, "
                            "not by the sensor or its cable\n");
    Global_Logger->Print(2, "\tSee Help -> \"Kinect v2 Keeps Disconnecting (Windows 11 Fix)\" for how to resolve it\n");
}

bool Kinect2_Stall_Watchdog::Stalled() const {
    std::lock_guard<std::mutex> guard(lock);
    return stalled;
}

bool Kinect2_Stall_Watchdog::Watch_Off() const {
    std::lock_guard<std::mutex> guard(lock);
    return watch_off;
}

int Kinect2_Stall_Watchdog::Recent_Recoveries() const {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(recoveries.size());
}

uint64_t Kinect2_Stall_Watchdog::Last_Frame_Tick() const {
    std::lock_guard<std::mutex> guard(lock);
    return last_frame_tick;
}
