#include "Realsense_Clock.h"

#include <cmath>

// A jump of more than one second empties the samples, so Ready() fails until Sample_Limit new ones
// arrive; at the limit the offset freezes. Halving favours late samples: 1, 2, 3 would give 1.5,
// then 2.25.
void Realsense_Clock::Add_Sample(double poll_time, double device_time, double global_offset) {
    if (std::fabs(global_offset - last_global_offset) > 1.0) samples.clear();
    last_global_offset = global_offset;
    if (static_cast<int>(samples.size()) >= Sample_Limit) return;
    samples.push_back(poll_time - device_time);
    if (static_cast<int>(samples.size()) <= Averaging_Start) return;
    double x = samples.front();
    for (size_t i = 1; i < samples.size(); ++i) x = (x + samples[i]) * 0.5;
    offset = x;
}

double Realsense_Clock::Stamp(int mode, double poll_time, double device_time, double previous) const {
    if (mode == 0) return poll_time;
    if (mode == 1) return Ready() ? offset + device_time : poll_time;
    return previous;
}

// last_global_offset survives, so the next sample is still checked for a jump.
void Realsense_Clock::Clear() {
    samples.clear();
    offset = 0.0;
}
