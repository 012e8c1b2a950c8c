#pragma once
// One long-lived thread that runs queued tasks in order. The OpenNI2 runtime keeps records of
// the threads that call into it and may probe them after they ended, so work that calls the
// runtime from short-lived threads (device producers, the runtime's per-stream callback
// threads) is handed to such a thread instead.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

class Serial_Worker {
public:
    // `name` (at most 15 characters) names the thread in the process's thread list.
    explicit Serial_Worker(const char* name = "serial-worker");
    ~Serial_Worker();
    Serial_Worker(const Serial_Worker&) = delete;
    Serial_Worker& operator=(const Serial_Worker&) = delete;

    // Queues a task of an owner; it runs on the delivery thread.
    void Post(const void* owner, std::function<void()> task);
    // Drops the owner's queued tasks and waits until none of its tasks runs.
    void Drain(const void* owner);

private:
    void Loop(const char* name);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::pair<const void*, std::function<void()>>> m_queue;
    const void* m_running = nullptr;
    bool m_stop = false;
    std::thread m_thread;
};
