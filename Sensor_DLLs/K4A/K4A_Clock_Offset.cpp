#include "K4A_Clock_Offset.h"

#include <cmath>

namespace
{
// Floor halving, so negative offsets average like positive ones.
int64_t Half(int64_t value) { return value >> 1; }
}  // namespace

void K4A_Clock_Offset::Learn(uint64_t device_usec, double loop_time, double global_time_offset)
{
    if (device_usec == 0)
        return;
    if (std::fabs(global_time_offset - last_global_offset) > 1.0)
        history.clear();
    last_global_offset = global_time_offset;
    if (history.size() >= size_t(History_Length))
        return;
    history.push_back(int64_t(std::llround(loop_time * 1e6)) - int64_t(device_usec));
    if (history.size() > size_t(Averaging_Start))
    {
        offset = history[0];
        for (size_t i = 1; i < history.size(); ++i)
            offset = Half(history[i]) + Half(offset);
    }
}

double K4A_Clock_Offset::Timestamp(uint64_t device_usec, double loop_time) const
{
    if (device_usec == 0 || history.size() < size_t(History_Length) || offset == 0)
        return loop_time;
    return double(int64_t(device_usec) + offset) * 1e-6;
}
