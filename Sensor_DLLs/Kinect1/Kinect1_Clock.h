#pragma once
// Offset between the host clock and the Kinect v1 device clock (both in milliseconds), learned
// from the first 60 depth frames and again after the time offset moved by more than a second
// or the device clock started over (a frame older than the one before, as after a restart).
// Host times before the time offset (negative) are kept signed, never wrapped.

#include <cstdint>
#include <vector>

class Kinect1_Clock {
public:
    static constexpr int Samples_Before_Averaging = 5;
    static constexpr int Samples_To_Collect = 60;

    // One depth frame's sample: host seconds now (offset-corrected), the frame's device time.
    void Learn(double host_seconds, std::int64_t device_ms, double time_offset);
    // Whether frame times follow the device clock.
    bool Ready() const;
    // Seconds of a frame: the device time plus the offset when ready, else host_seconds.
    double Frame_Time(double host_seconds, std::int64_t device_ms) const;
    void Clear();

    std::int64_t Offset_Ms() const { return offset_ms; }
    std::size_t Sample_Count() const { return samples.size(); }

private:
    std::vector<std::int64_t> samples;
    std::int64_t offset_ms = 0;
    double last_time_offset = 0.0;
    bool has_device_time = false;
    std::int64_t last_device_ms = 0;
};

// Host seconds to whole milliseconds, rounding toward zero; negative times stay negative.
std::int64_t Kinect1_Host_Milliseconds(double seconds);
