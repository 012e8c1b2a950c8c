#pragma once
// Maps the SDK's relative frame times (100-nanosecond device ticks) onto the host time base.
// Depth frames give host-minus-device samples; once 60 exist the estimate is frozen and every
// stream's frame time is the device time plus the estimate. A move of the global time offset
// by more than a second, or a device clock that starts over, starts the sampling again.
// Frames stamped through Stamp() never go back at the switch from arrival to device times: the
// estimate is raised where a frame that arrived late carried a later arrival time.

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

class Kinect2_Clock {
public:
    static constexpr int Averaging_Start = 5;
    static constexpr int Sample_Count = 60;

    // Host seconds as 100 ns ticks; negative or non-finite times give 0, too large ones the maximum.
    static uint64_t To_Ticks(double seconds);

    // One depth frame: `arrival_seconds` is its host reading, `relative_ticks` its device time,
    // `global_offset` the current Global_Time_Offset.
    void Add_Sample(double arrival_seconds, uint64_t relative_ticks, double global_offset);
    // Whether frames are stamped from the device clock (60 samples and a non-zero estimate).
    bool Mapped() const;
    // Device time in host seconds when mapped; else `fallback`.
    double Frame_Time(uint64_t relative_ticks, double fallback) const;

    // Streams stamped on this clock, each kept rising on its own.
    enum Stream { Color = 0, IR, Depth, Bodies, Stream_Count };
    // Frame_Time of a frame of `stream`; remembers the arrival times handed out before the switch.
    double Stamp(Stream stream, uint64_t relative_ticks, double fallback);
    // Device time of the last depth sample.
    uint64_t Last_Device_Ticks() const;

    uint64_t Estimate() const;
    int Samples() const;
    void Clear();

private:
    // The last arrival time a stream's frame carried and that frame's device time.
    struct Arrival_Stamp {
        bool set = false;
        uint64_t arrival_ticks = 0;
        uint64_t relative_ticks = 0;
    };

    bool Mapped_Locked() const;
    void Start_Over();
    // The smallest estimate that maps every later frame of each stream after its last arrival time.
    void Raise_Estimate_Above_Arrival_Stamps();

    mutable std::mutex lock;
    std::vector<uint64_t> samples;
    std::array<Arrival_Stamp, Stream_Count> arrival_stamps{};
    uint64_t estimate = 0;
    double last_offset = 0.0;
    bool has_relative = false;
    uint64_t last_relative = 0;
};
