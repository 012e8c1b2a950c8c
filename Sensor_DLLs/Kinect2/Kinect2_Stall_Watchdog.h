#pragma once
// Watches the depth stream for stalls: more than 1500 ms without a depth frame marks it
// stalled, the next frame reports the stall and its length. After the third recovery within a
// minute the watchdog warns once about the likely cause and stops watching for good. It only
// observes; nothing is restarted.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

class Kinect2_Stall_Watchdog {
public:
    using Tick_Clock = std::function<uint64_t()>;

    static constexpr uint64_t Stall_Ms = 1500;
    static constexpr uint64_t Window_Ms = 60000;
    static constexpr int Recoveries_To_Stop = 3;

    // `ticks` gives milliseconds (the system tick count by default).
    explicit Kinect2_Stall_Watchdog(Tick_Clock ticks = Tick_Clock());

    // Start of streaming: not stalled, no depth frame seen yet.
    void Restart();
    // Before every wait of the depth (or multi-source) thread.
    void No_Frame();
    // For every depth frame.
    void Frame_Arrived();

    bool Stalled() const;
    bool Watch_Off() const;
    int Recent_Recoveries() const;
    uint64_t Last_Frame_Tick() const;

    // Milliseconds of the system's monotonic clock.
    static uint64_t System_Ticks();

private:
    void Report_Recovery(uint64_t now);

    Tick_Clock ticks;
    mutable std::mutex lock;
    bool stalled = false;
    bool watch_off = false;
    uint64_t last_frame_tick = 0;
    std::deque<uint64_t> recoveries;
};
