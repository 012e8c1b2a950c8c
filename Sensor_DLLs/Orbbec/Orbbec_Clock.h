#pragma once
// Host-minus-device clock offset of an Orbbec device: the newest samples, each new one
// weighing half of the estimate.

#include <deque>

class Orbbec_Clock {
public:
    // Adds a host-minus-device sample (seconds) and returns the new offset.
    double Add_Sample(double sample);
    double Offset() const { return offset; }
    // Host time of a device time in microseconds.
    double To_Host(unsigned long long device_us) const { return device_us * 0.000001 + offset; }
    void Reset();

private:
    std::deque<double> samples;
    int limit = 5;
    double offset = 0.0;
};
