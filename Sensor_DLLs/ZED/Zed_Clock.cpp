#include "Zed_Clock.h"

#include <cmath>
#include <limits>

std::uint64_t Zed_Clock::To_Nanoseconds(double seconds) {
    const double ns = seconds * 1e9;
    if (!std::isfinite(ns) || ns <= 0.0) return 0;
    if (ns >= 18446744073709549568.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ns);
}

double Zed_Clock::Frame_Time(double host_seconds, std::uint64_t camera_ns, double global_offset) {
    const std::uint64_t host = To_Nanoseconds(host_seconds);
    if (std::fabs(global_offset - last_offset) > 1.0) history.clear();
    last_offset = global_offset;
    if (!Full()) {
        history.push_back(host - camera_ns);
        if (static_cast<int>(history.size()) > Min_Samples) {
            running = history.front();
            for (std::size_t i = 1; i < history.size(); ++i) running = history[i] / 2 + running / 2;
        }
    }
    std::uint64_t frame = host;
    if (Full() && running != 0) frame = camera_ns + running;
    return static_cast<double>(frame) * 1e-9;
}

double Zed_Clock::Bodies_Time(std::uint64_t bodies_ns, double host_seconds) const {
    if (Full() && running != 0) return static_cast<double>(bodies_ns + running) * 1e-9;
    return static_cast<double>(To_Nanoseconds(host_seconds)) * 1e-9;
}

void Zed_Clock::Clear() {
    history.clear();
    running = 0;
}
