/*
 * Smooths host-minus-device samples into one offset and uses it to turn device times into host
 * times. For frames in order, Keep_After_Last_Stamp must run before Stamp, which records the time
 * the next check compares with.
 */
#include "Orbbec_Clock.h"

#include <algorithm>
#include <cstddef>

namespace {
constexpr double Device_Tick_S = 0.000001;
}  // namespace

double Orbbec_Clock::Add_Sample(double sample) {
    samples.push_back(sample);
    if (static_cast<int>(samples.size()) > limit) samples.pop_front();
    offset = samples.front();
    // Folds from oldest to newest: samples 1, 2 and 4 give 1.5, then 2.75.
    for (std::size_t i = 1; i < samples.size(); ++i) offset = (offset + samples[i]) * 0.5;
    return offset;
}

void Orbbec_Clock::Keep_After_Last_Stamp(Stream stream, unsigned long long device_us, double time_offset) {
    if (time_offset != stamps_time_offset) {
        last.fill(Last_Stamp{});
        stamps_time_offset = time_offset;
    }
    if (!last[stream].set) return;
    // The extra microsecond makes the new time later than the last stamp, not equal to it. max()
    // means the offset is never lowered here.
    offset = std::max(offset, last[stream].time - device_us * Device_Tick_S + Device_Tick_S);
}

double Orbbec_Clock::Stamp(Stream stream, unsigned long long device_us) {
    const double time = To_Host(device_us);
    last[stream] = Last_Stamp{true, time};
    return time;
}

void Orbbec_Clock::Reset() {
    samples.clear();
    limit = 5;
    offset = 0.0;
}
