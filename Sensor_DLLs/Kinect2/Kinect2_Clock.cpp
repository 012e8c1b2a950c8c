/*
 * Estimates the host-minus-device offset from depth frames and uses it to turn device ticks into
 * host seconds. Add_Sample feeds and finally freezes the estimate; Frame_Time and Stamp apply it,
 * and return the caller's fallback until then. One mutex guards all state: the public members take
 * it, while Mapped_Locked, Start_Over and Raise_Estimate_Above_Arrival_Stamps expect it to be
 * held, as locking again would deadlock.
 */
#include "Kinect2_Clock.h"

#include <cmath>
#include <limits>

uint64_t Kinect2_Clock::To_Ticks(double seconds) {
    const double ticks = seconds * 1e7;
    if (!std::isfinite(ticks) || ticks <= 0.0) return 0;
    // The constant is the largest double below 2^64; casting anything beyond the range of uint64_t
    // is undefined.
    if (ticks >= 18446744073709549568.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(ticks);
}

void Kinect2_Clock::Add_Sample(double arrival_seconds, uint64_t relative_ticks, double global_offset) {
    std::lock_guard<std::mutex> guard(lock);
    // A device clock that went back has started over (a restart): its old estimate is stale.
    if (has_relative && relative_ticks < last_relative) {
        Start_Over();
        estimate = 0;
    }
    has_relative = true;
    last_relative = relative_ticks;
    // Compared with the previous sample's offset, so a slow drift in steps of up to a second does
    // not restart the sampling.
    if (std::fabs(global_offset - last_offset) > 1.0) Start_Over();
    last_offset = global_offset;
    if (static_cast<int>(samples.size()) >= Sample_Count) return;
    // May wrap below zero, which is fine: arrival 5 and device 8 give 2^64 - 3, and adding 8 later
    // wraps back to 5.
    samples.push_back(To_Ticks(arrival_seconds) - relative_ticks);
    if (static_cast<int>(samples.size()) > Averaging_Start) {
        uint64_t value = samples.front();
        // Halving before adding keeps the sum from overflowing and weights recent samples most:
        // 100, 200, 400 go to 150, then 275.
        for (size_t i = 1; i < samples.size(); ++i) value = value / 2 + samples[i] / 2;
        estimate = value;
    }
    // Reached once per sampling run, at the sample that makes the clock mapped, so no frame is
    // stamped with the unraised estimate.
    if (static_cast<int>(samples.size()) == Sample_Count) Raise_Estimate_Above_Arrival_Stamps();
}

void Kinect2_Clock::Raise_Estimate_Above_Arrival_Stamps() {
    // A later frame's device time is at least one tick past the stamped one's, so with this
    // estimate it maps past the arrival time that frame carried. Host-minus-device values wrap
    // like the samples: compared by their signed difference.
    for (const Arrival_Stamp& stamp : arrival_stamps) {
        if (!stamp.set) continue;
        // Arrival 1000 with device time 400 gives 601, so a frame at device tick 401 maps to 1002.
        const uint64_t floor = stamp.arrival_ticks + 1 - stamp.relative_ticks;
        if (static_cast<int64_t>(floor - estimate) > 0) estimate = floor;
    }
}

void Kinect2_Clock::Start_Over() {
    samples.clear();
    arrival_stamps.fill(Arrival_Stamp{});
}

bool Kinect2_Clock::Mapped_Locked() const {
    return static_cast<int>(samples.size()) >= Sample_Count && estimate != 0;
}

bool Kinect2_Clock::Mapped() const {
    std::lock_guard<std::mutex> guard(lock);
    return Mapped_Locked();
}

double Kinect2_Clock::Frame_Time(uint64_t relative_ticks, double fallback) const {
    std::lock_guard<std::mutex> guard(lock);
    if (!Mapped_Locked()) return fallback;
    return static_cast<double>(relative_ticks + estimate) * 1e-7;
}

double Kinect2_Clock::Stamp(Stream stream, uint64_t relative_ticks, double fallback) {
    std::lock_guard<std::mutex> guard(lock);
    if (Mapped_Locked()) return static_cast<double>(relative_ticks + estimate) * 1e-7;
    // Recorded under the same lock as the mapped test, so the switch cannot fall between the two
    // and miss this arrival time.
    arrival_stamps[stream] = Arrival_Stamp{true, To_Ticks(fallback), relative_ticks};
    return fallback;
}

uint64_t Kinect2_Clock::Last_Device_Ticks() const {
    std::lock_guard<std::mutex> guard(lock);
    return last_relative;
}

uint64_t Kinect2_Clock::Estimate() const {
    std::lock_guard<std::mutex> guard(lock);
    return estimate;
}

int Kinect2_Clock::Samples() const {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(samples.size());
}

void Kinect2_Clock::Clear() {
    std::lock_guard<std::mutex> guard(lock);
    Start_Over();
    estimate = 0;
    // Without this, the next sample's smaller device time would count as a clock restart.
    has_relative = false;
    last_relative = 0;
}
