#include "simcam/Device_Clock.h"

#include <cmath>

namespace simcam {

namespace {
// Uniform in [-1, 1] from a frame number and a seed (splitmix64).
double Unit_Noise(std::uint64_t frame, std::uint32_t seed)
{
    std::uint64_t z = frame * 0x9E3779B97F4A7C15ull + (std::uint64_t(seed) << 32) + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return double(z >> 11) / double(1ull << 53) * 2.0 - 1.0;
}
}  // namespace

Device_Clock::Device_Clock(const Clock_Settings& settings, std::uint32_t seed) : m_settings(settings), m_seed(seed) {}

std::int64_t Device_Clock::Ticks_Exact(double true_seconds) const
{
    const double device_seconds = true_seconds * (1.0 + m_settings.drift_ppm * 1e-6) + m_settings.offset_seconds;
    return std::int64_t(std::llround(device_seconds * double(Ticks_Per_Second(m_settings.unit))));
}

std::int64_t Device_Clock::Ticks_At(double true_seconds, std::uint64_t frame) const
{
    const double jitter = m_settings.jitter_seconds * Unit_Noise(frame, m_seed);
    return Ticks_Exact(true_seconds + jitter);
}

double Device_Clock::To_Seconds(std::int64_t ticks) const
{
    return double(ticks) / double(Ticks_Per_Second(m_settings.unit));
}

double Device_Clock::True_Seconds(std::int64_t ticks) const
{
    return (To_Seconds(ticks) - m_settings.offset_seconds) / (1.0 + m_settings.drift_ppm * 1e-6);
}

}  // namespace simcam
