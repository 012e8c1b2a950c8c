// Simulated camera: time to render one frame set (640x576 depth, IR, points, bodies and
// 1280x720 colour), and four real-time devices at 30 fps in one process.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "simcam/Device.h"
#include "simcam/Registry.h"

namespace {

simcam::Stream_Selection Full_Selection()
{
    simcam::Stream_Selection s;
    s.depth = {640, 576, 30};
    s.color = {1280, 720, 30};
    return s;
}

simcam::Device_Description Device_Number(int k)
{
    simcam::Device_Description d = simcam::Default_Device("bench", "B" + std::to_string(k));
    d.body_tracking = true;
    d.pose.yaw_deg = -15.0 + 10.0 * k;
    d.pose.position_mm[0] = -600.0 + 400.0 * k;
    return d;
}

void BM_Simcam_Frame_Set(benchmark::State& state)
{
    simcam::Device device(Device_Number(0));
    device.Open();
    device.Start(Full_Selection());
    simcam::Frame_Set f;
    for (auto _ : state) {
        device.Step(f);
        benchmark::DoNotOptimize(f.depth.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// The same on one thread: CPU cost of a frame set, the figure that decides how many devices
// one process sustains.
void BM_Simcam_Frame_Set_One_Thread(benchmark::State& state)
{
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    BM_Simcam_Frame_Set(state);
    cv::setNumThreads(threads);
}

// Four devices streaming in real time; reports delivered frame sets per second per device
// and the process CPU time per wall second.
void BM_Simcam_Four_Realtime(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<std::unique_ptr<simcam::Device>> devices;
        std::atomic<int> frames{0};
        for (int k = 0; k < 4; ++k) {
            devices.push_back(std::make_unique<simcam::Device>(Device_Number(k)));
            devices.back()->Open();
            devices.back()->Set_Callback([&](std::shared_ptr<const simcam::Frame_Set>) { ++frames; });
        }
        for (auto& d : devices) d->Start_Realtime(Full_Selection());
        // Measured over the streaming window only (starting traces the room once per device).
        const int frames_before = frames.load();
        const std::clock_t cpu_start = std::clock();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const int frames_after = frames.load();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        for (auto& d : devices) d->Stop();
        state.counters["fps_per_device"] = (frames_after - frames_before) / wall / 4.0;
        state.counters["cpu_cores"] = cpu / wall;
    }
}

}  // namespace

BENCHMARK(BM_Simcam_Frame_Set)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Simcam_Frame_Set_One_Thread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Simcam_Four_Realtime)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
