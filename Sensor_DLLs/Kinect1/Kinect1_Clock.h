#pragma once
// Offset between the host clock and the Kinect v1 device clock (both in milliseconds), learned
// from the first 60 depth frames and again after the time offset moved by more than a second
// or the device clock started over (a frame older than the one before, as after a restart).
// Host times before the time offset (negative) are kept signed, never wrapped.
// Frames stamped through Stamp() never go back at the switch from host to device times: the
// learned offset is raised where a frame that arrived late carried a later host time.

#include <array>
#include <cstdint>
#include <vector>

class Kinect1_Clock {
public:
    static constexpr int Samples_Before_Averaging = 5;
    static constexpr int Samples_To_Collect = 60;

    // Streams stamped on this clock, each kept rising on its own.
    enum Stream { Color = 0, IR, Depth, Bodies, Stream_Count };

    // One depth frame's sample: host seconds now (offset-corrected), the frame's device time.
    void Learn(double host_seconds, std::int64_t device_ms, double time_offset);
    // Whether frame times follow the device clock.
    bool Ready() const;
    // Seconds of a frame: the device time plus the offset when ready, else host_seconds.
    double Frame_Time(double host_seconds, std::int64_t device_ms) const;
    // Frame_Time of a frame of `stream`; remembers the host times handed out before the switch.
    double Stamp(Stream stream, double host_seconds, std::int64_t device_ms);
    void Clear();

    std::int64_t Offset_Ms() const { return offset_ms; }
    std::size_t Sample_Count() const { return samples.size(); }

private:
    // The last host time a stream's frame carried and that frame's device time.
    struct Host_Stamp {
        bool set = false;
        double host_seconds = 0.0;
        std::int64_t device_ms = 0;
    };

    void Start_Over();
    // The smallest offset that maps every later frame of each stream after its last host time.
    void Raise_Offset_Above_Host_Stamps();

    std::vector<std::int64_t> samples;
    std::array<Host_Stamp, Stream_Count> host_stamps{};
    std::int64_t offset_ms = 0;
    double last_time_offset = 0.0;
    bool has_device_time = false;
    std::int64_t last_device_ms = 0;
};

// Host seconds to whole milliseconds, rounding toward zero; negative times stay negative.
std::int64_t Kinect1_Host_Milliseconds(double seconds);
