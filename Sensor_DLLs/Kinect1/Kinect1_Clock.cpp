#include "Kinect1_Clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

std::int64_t Kinect1_Host_Milliseconds(double seconds) {
    const double ms = seconds * 1000.0;
    if (!std::isfinite(ms)) return 0;
    constexpr double limit = 9.0e15;  // well inside the 64-bit range
    if (ms > limit) return static_cast<std::int64_t>(limit);
    if (ms < -limit) return -static_cast<std::int64_t>(limit);
    return static_cast<std::int64_t>(ms);
}

void Kinect1_Clock::Learn(double host_seconds, std::int64_t device_ms, double time_offset) {
    // A device clock that went back has started over: the learned offset belongs to its old run.
    const bool clock_restarted = has_device_time && device_ms < last_device_ms;
    has_device_time = true;
    last_device_ms = device_ms;
    if (clock_restarted) {
        Start_Over();
        offset_ms = 0;
    }
    if (std::fabs(time_offset - last_time_offset) > 1.0) Start_Over();
    last_time_offset = time_offset;
    if (static_cast<int>(samples.size()) >= Samples_To_Collect) return;
    samples.push_back(Kinect1_Host_Milliseconds(host_seconds) - device_ms);
    if (static_cast<int>(samples.size()) <= Samples_Before_Averaging) return;
    std::int64_t offset = samples.front();
    for (std::size_t i = 1; i < samples.size(); ++i) offset = samples[i] / 2 + offset / 2;
    offset_ms = offset;
    if (static_cast<int>(samples.size()) == Samples_To_Collect) Raise_Offset_Above_Host_Stamps();
}

void Kinect1_Clock::Raise_Offset_Above_Host_Stamps() {
    // A later frame's device time is at least one millisecond past the stamped one's, so with this
    // offset it maps past the host time (rounded up) that frame carried.
    for (const Host_Stamp& stamp : host_stamps) {
        if (!stamp.set) continue;
        offset_ms = std::max(offset_ms, Kinect1_Host_Milliseconds(stamp.host_seconds) + 1 - stamp.device_ms);
    }
}

bool Kinect1_Clock::Ready() const {
    return static_cast<int>(samples.size()) >= Samples_To_Collect && offset_ms != 0;
}

double Kinect1_Clock::Frame_Time(double host_seconds, std::int64_t device_ms) const {
    if (!Ready()) return host_seconds;
    return static_cast<double>(device_ms + offset_ms) * 0.001;
}

double Kinect1_Clock::Stamp(Stream stream, double host_seconds, std::int64_t device_ms) {
    if (!Ready()) host_stamps[stream] = Host_Stamp{true, host_seconds, device_ms};
    return Frame_Time(host_seconds, device_ms);
}

void Kinect1_Clock::Start_Over() {
    samples.clear();
    host_stamps.fill(Host_Stamp{});
}

void Kinect1_Clock::Clear() {
    Start_Over();
    samples.shrink_to_fit();
    offset_ms = 0;
    has_device_time = false;
    last_device_ms = 0;
}
