// Simulated camera: time to render one frame set (640x576 depth, IR, points, bodies and
// 1280x720 colour), a full frame set on one core against a memcpy of its bytes, and four
// real-time devices at 30 fps in one process.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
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

// The same with OpenCV held to one thread (frames render on the caller's thread either way; only
// the room traced at start uses more): CPU cost of a frame set, the figure that decides how many
// devices one process sustains.
void BM_Simcam_Frame_Set_One_Thread(benchmark::State& state)
{
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    BM_Simcam_Frame_Set(state);
    cv::setNumThreads(threads);
}

double Thread_Cpu_Seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// A full frame set (1920x1080 colour, 512x424 depth, IR, points and body mask) rendered on one
// core, side by side with a memcpy of as many bytes. Counters: render and copy time per frame set,
// their ratio in wall and in thread CPU time, and the render time as a share of a quarter of the
// 30 fps frame period.
void BM_Simcam_Full_Set_Vs_Memcpy(benchmark::State& state)
{
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    simcam::Device_Description d = Device_Number(1);
    d.depth_modes = {{512, 424, 30}};
    d.color_modes = {{1920, 1080, 30}};
    d.depth_lens = {512, 424, 391.8, 399.4, 238.1, 167.2};
    d.color_lens = {1920, 1080, 1053.3, 1054.8, 958.9, 549.7};
    simcam::Device device(d);
    device.Open();
    simcam::Stream_Selection s;
    s.depth = {512, 424, 30};
    s.color = {1920, 1080, 30};
    device.Start(s);
    simcam::Frame_Set f;
    device.Step(f);  // sizes the frame set's buffers
    const std::size_t bytes = f.color.size() + f.depth.size() * 2 + f.ir.size() * 2 + f.points.size() * 4 +
                              f.body_index.size();
    std::vector<std::uint8_t> from(bytes, 1), to(bytes);
    using Clock = std::chrono::steady_clock;
    double render_s = 0.0, copy_s = 0.0, render_cpu_s = 0.0, copy_cpu_s = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const double c0 = Thread_Cpu_Seconds();
        device.Step(f);
        const auto t1 = Clock::now();
        const double c1 = Thread_Cpu_Seconds();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        const double c2 = Thread_Cpu_Seconds();
        render_s += std::chrono::duration<double>(t1 - t0).count();
        copy_s += std::chrono::duration<double>(t2 - t1).count();
        render_cpu_s += c1 - c0;
        copy_cpu_s += c2 - c1;
        benchmark::DoNotOptimize(f.color.data());
        benchmark::DoNotOptimize(to.data());
    }
    const double n = double(state.iterations());
    state.counters["render_ms"] = render_s / n * 1e3;
    state.counters["memcpy_ms"] = copy_s / n * 1e3;
    state.counters["render_over_memcpy"] = render_s / copy_s;
    // The same in the thread's CPU time, which time slices lost to other processes do not inflate.
    state.counters["render_cpu_ms"] = render_cpu_s / n * 1e3;
    state.counters["render_over_memcpy_cpu"] = render_cpu_s / copy_cpu_s;
    state.counters["share_of_quarter_period"] = render_s / n / (0.25 / 30.0);
    state.counters["bytes"] = double(bytes);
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
BENCHMARK(BM_Simcam_Full_Set_Vs_Memcpy)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_Simcam_Four_Realtime)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
