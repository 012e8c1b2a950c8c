/*
 * Takes a stream lock for the length of a scope: the constructor tries for a limited time and
 * records the outcome, so callers must check Held() before touching the guarded data. The form
 * that takes an enum value looks up the lock and its log name, then delegates to the general form,
 * which also serves locks outside the table.
 */
#include "Kinect2_Stream_Locks.h"

#include "zLogger.h"

namespace kinect2 {

// The enum value is the array index, so another enum entry needs a larger array too.
Timed_Lock& Lock_Of(Stream_Lock which) {
    static Timed_Lock locks[5];
    return locks[static_cast<int>(which)];
}

const char* Lock_Name(Stream_Lock which) {
    switch (which) {
        case Stream_Lock::Color: return "color";
        case Stream_Lock::Infrared: return "IR";
        case Stream_Lock::Depth: return "depth";
        case Stream_Lock::Body_Index: return "body index";
        case Stream_Lock::Body: return "body";
    }
    return "";
}

Stream_Lock_Guard::Stream_Lock_Guard(Stream_Lock which, int timeout_ms)
    : Stream_Lock_Guard(Lock_Of(which), Lock_Name(which), timeout_ms) {}

Stream_Lock_Guard::Stream_Lock_Guard(Timed_Lock& mutex, const char* name, int timeout_ms)
    : lock(mutex), held(lock.try_lock_for(std::chrono::milliseconds(timeout_ms))) {
    if (!held && Global_Logger != nullptr)
        Global_Logger->Print(3, "Kinect v2 %s lock not free within %d ms, frame skipped\n", name, timeout_ms);
}

Stream_Lock_Guard::~Stream_Lock_Guard() { Release(); }

// Clearing the flag makes a second call, or the destructor after an early release, do nothing.
void Stream_Lock_Guard::Release() {
    if (held) lock.unlock();
    held = false;
}

}  // namespace kinect2
