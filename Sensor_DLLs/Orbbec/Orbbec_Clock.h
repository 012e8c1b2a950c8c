#pragma once
// Host-minus-device clock offset of an Orbbec device: the newest samples, each new one
// weighing half of the estimate. Frames stamped through Stamp() never go back: where the estimate
// fell (a late sample left the window), it is held so each stream's next frame maps after its last.

#include <array>
#include <deque>

class Orbbec_Clock {
public:
    // Streams stamped on this clock; points carry their depth frame's time.
    enum Stream { Color = 0, IR, Depth, Stream_Count };

    // Adds a host-minus-device sample (seconds) and returns the new offset.
    double Add_Sample(double sample);
    double Offset() const { return offset; }
    // Host time of a device time in microseconds.
    double To_Host(unsigned long long device_us) const { return device_us * 0.000001 + offset; }
    // Raises the offset where a frame of `stream` taken at `device_us` would map at or before the
    // stream's last stamp; a moved time base (`time_offset`) forgets the stamps.
    void Keep_After_Last_Stamp(Stream stream, unsigned long long device_us, double time_offset);
    // Host time of a frame of `stream`, remembered as its last stamp.
    double Stamp(Stream stream, unsigned long long device_us);
    // Forgets the samples; the stamps stay, so a restarted stream goes on after them.
    void Reset();

private:
    struct Last_Stamp {
        bool set = false;
        double time = 0.0;
    };

    std::deque<double> samples;
    int limit = 5;
    double offset = 0.0;
    std::array<Last_Stamp, Stream_Count> last{};
    double stamps_time_offset = 0.0;
};
