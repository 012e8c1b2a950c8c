#pragma once
// A device clock: offset, drift and jitter over the true clock, in the device's tick unit.

#include <cstdint>

#include "simcam/Types.h"

namespace simcam {

class Device_Clock {
public:
    explicit Device_Clock(const Clock_Settings& settings = {}, std::uint32_t seed = 1);

    // Device ticks at the true time (seconds); the jitter depends on `frame` only, so the
    // same frame always gets the same reading.
    std::int64_t Ticks_At(double true_seconds, std::uint64_t frame) const;
    // Device ticks without jitter.
    std::int64_t Ticks_Exact(double true_seconds) const;
    // Ticks to seconds in the device's unit.
    double To_Seconds(std::int64_t ticks) const;
    // The true time of a jitter-free reading.
    double True_Seconds(std::int64_t ticks) const;

    const Clock_Settings& Settings() const { return m_settings; }

private:
    Clock_Settings m_settings;
    std::uint32_t m_seed;
};

}  // namespace simcam
