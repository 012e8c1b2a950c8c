/*
 * Keeps an owner and a nesting depth under a mutex that is held only briefly. Waiting happens on
 * the condition variable, which frees that mutex, so the owner can still get in to unlock.
 */
#include "Kinect2_Timed_Lock.h"

namespace kinect2 {

bool Timed_Lock::try_lock_for(std::chrono::milliseconds timeout) {
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(state);
    // Without this shortcut a nested call would wait for its own thread until the time-out.
    if (depth > 0 && owner == me) {
        ++depth;
        return true;
    }
    if (!released.wait_for(guard, timeout, [this] { return depth == 0; })) return false;
    owner = me;
    depth = 1;
    return true;
}

void Timed_Lock::lock() {
    while (!try_lock_for(std::chrono::milliseconds(1000))) {
    }
}

void Timed_Lock::unlock() {
    std::lock_guard<std::mutex> guard(state);
    // A call from a thread that does not own the lock changes nothing.
    if (depth == 0 || owner != std::this_thread::get_id()) return;
    if (--depth == 0) {
        owner = std::thread::id();
        // Waking one waiter is enough, since only one can take the lock.
        released.notify_one();
    }
}

}  // namespace kinect2
