#pragma once
// A recursive lock whose waits have a time limit, built on a mutex and a condition variable
// (so thread checkers see every acquisition).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kinect2 {

class Timed_Lock {
public:
    // True when the calling thread holds the lock (again) within the time-out.
    bool try_lock_for(std::chrono::milliseconds timeout);
    void lock();
    // Releases one level; only the holding thread may call it.
    void unlock();

private:
    std::mutex state;
    std::condition_variable released;
    std::thread::id owner;
    int depth = 0;
};

}  // namespace kinect2
