#include "Orbbec_Clock.h"

#include <cstddef>

double Orbbec_Clock::Add_Sample(double sample) {
    samples.push_back(sample);
    if (static_cast<int>(samples.size()) > limit) samples.pop_front();
    offset = samples.front();
    for (std::size_t i = 1; i < samples.size(); ++i) offset = (offset + samples[i]) * 0.5;
    return offset;
}

void Orbbec_Clock::Reset() {
    samples.clear();
    limit = 5;
    offset = 0.0;
}
