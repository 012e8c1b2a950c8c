#pragma once
// One thread that runs a single job beside the thread that hands it over: a reader decodes
// a frame's colour image on it while it reads the frame's points.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TVX_Side_Worker
{
public:
    TVX_Side_Worker() = default;
    ~TVX_Side_Worker();
    TVX_Side_Worker(const TVX_Side_Worker &) = delete;
    TVX_Side_Worker &operator=(const TVX_Side_Worker &) = delete;

    // Starts `job` (the thread is made on first use); a job still running is waited for first.
    void Start(std::function<void()> job);
    // Returns once the last started job has finished (at once when there is none).
    void Wait();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool pending_ = false;  // started and not yet finished
    bool stop_ = false;
    std::thread thread_;
};
