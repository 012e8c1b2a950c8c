#pragma once
// The five process-wide locks of the Kinect v2 stream threads (colour, infrared, depth, body
// index, bodies). Nesting order: depth, body index, colour; body index, infrared; bodies,
// body index. A lock that cannot be taken within the time-out is reported and the frame is
// skipped instead of blocking the thread for good.

#include "Kinect2_Timed_Lock.h"

namespace kinect2 {

enum class Stream_Lock { Color, Infrared, Depth, Body_Index, Body };

constexpr int Lock_Timeout_Ms = 2000;

Timed_Lock& Lock_Of(Stream_Lock which);
const char* Lock_Name(Stream_Lock which);

class Stream_Lock_Guard {
public:
    explicit Stream_Lock_Guard(Stream_Lock which, int timeout_ms = Lock_Timeout_Ms);
    Stream_Lock_Guard(Timed_Lock& lock, const char* name, int timeout_ms = Lock_Timeout_Ms);
    ~Stream_Lock_Guard();
    Stream_Lock_Guard(const Stream_Lock_Guard&) = delete;
    Stream_Lock_Guard& operator=(const Stream_Lock_Guard&) = delete;
    // False when the lock was not taken in time (logged at level 3).
    bool Held() const { return held; }
    // Unlocks before the end of the scope.
    void Release();

private:
    Timed_Lock& lock;
    bool held;
};

}  // namespace kinect2
