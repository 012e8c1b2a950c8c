#pragma once
// Maps device frame times onto the host time base: collects host-minus-device samples up to a
// limit, averages them by running halving, and restarts when the host's time offset jumps.

#include <vector>

class Realsense_Clock {
public:
    static constexpr int Averaging_Start = 5;
    static constexpr int Sample_Limit = 60;

    // One depth frame: host time of its poll and device time (seconds); global_offset is the
    // plug-in's current time offset.
    void Add_Sample(double poll_time, double device_time, double global_offset);
    // Timestamp of a frame: mode 0 the poll time; mode 1 the device time plus the offset once
    // the limit is reached (poll time before); other modes keep `previous`.
    double Stamp(int mode, double poll_time, double device_time, double previous) const;
    bool Ready() const { return static_cast<int>(samples.size()) >= Sample_Limit && offset != 0.0; }
    double Offset() const { return offset; }
    int Sample_Count() const { return static_cast<int>(samples.size()); }
    void Clear();

private:
    std::vector<double> samples;
    double offset = 0.0;
    double last_global_offset = 0.0;
};
