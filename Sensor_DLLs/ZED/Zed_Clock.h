#pragma once
// Maps the camera's nanosecond image times onto the host time base: host-minus-camera samples
// are gathered over the first grabs; once the history is full, frames take the camera time
// plus a smoothed offset.

#include <cstdint>
#include <vector>

class Zed_Clock {
public:
    static constexpr int Min_Samples = 5;
    static constexpr int Max_Samples = 60;

    // Seconds to whole nanoseconds; negative or non-finite times give 0.
    static std::uint64_t To_Nanoseconds(double seconds);

    // Frame time in seconds of a grab: `host_seconds` is the host reading minus the global
    // time offset, `camera_ns` the image time; `global_offset` restarts the history when it
    // moved by more than a second.
    double Frame_Time(double host_seconds, std::uint64_t camera_ns, double global_offset);
    // Time of a body set in seconds: its camera time plus the offset once the history is
    // full, else the host time.
    double Bodies_Time(std::uint64_t bodies_ns, double host_seconds) const;

    bool Full() const { return static_cast<int>(history.size()) >= Max_Samples; }
    std::uint64_t Running_Offset() const { return running; }
    void Clear();

private:
    std::vector<std::uint64_t> history;
    std::uint64_t running = 0;
    double last_offset = 0.0;
};
