#pragma once
// Learns the offset between host time and the device clock from depth frames and turns device
// timestamps into host seconds. Offsets are signed microseconds, so a host time earlier than the
// device time (or a negative host time) gives a negative offset instead of a wrapped integer.

#include <cstddef>
#include <cstdint>
#include <vector>

class K4A_Clock_Offset
{
public:
    static constexpr int History_Length = 60;
    static constexpr int Averaging_Start = 5;

    // One depth frame: device time in µs (0: none), the pass's host time and the time offset
    // in force (a jump of more than a second starts the history again).
    void Learn(uint64_t device_usec, double loop_time, double global_time_offset);
    // Host seconds of a frame: device time plus the offset once the history is full, else the
    // loop time; a device time of 0 always gives the loop time.
    double Timestamp(uint64_t device_usec, double loop_time) const;

    int64_t Offset_Usec() const { return offset; }
    size_t Samples() const { return history.size(); }

private:
    std::vector<int64_t> history;
    int64_t offset = 0;
    double last_global_offset = 0.0;
};
