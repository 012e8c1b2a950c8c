// Frame hand-over of the sensor base (handler: rate, slot, copy, announcement, slot returned)
// against a bare memcpy of the same bytes into a ring of 30 buffers. The "allocs" counter is
// the number of heap allocations per frame once the sizes are stable.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Deviceless_Sensor.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int Color_Width = 1920;
constexpr int Color_Height = 1080;
constexpr int Points_Width = 640;
constexpr int Points_Height = 576;

class Bench_Sensor : public Deviceless_Sensor {
public:
    Bench_Sensor() { Active = true; }
};

// Hands back whatever slot the handler announced.
struct Slot_Returner : QObject {
    Sensor_Base* sensor;
    explicit Slot_Returner(Sensor_Base* s) : sensor(s) {
        connect(s, &Sensor_Base::ToGUI_New_Color, this,
                [this](int, int slot, double, BYTE*, int, int, float) { sensor->Return_Buffer(zStream_Color, slot); },
                Qt::DirectConnection);
        connect(s, &Sensor_Base::ToGUI_New_Points, this,
                [this](int, int slot, int, double, float*, float*, BYTE*, int, int, int, int, float) {
                    sensor->Return_Buffer(zStream_Points, slot);
                },
                Qt::DirectConnection);
    }
};

template <typename Frame>
void Run_Handover(benchmark::State& state, Frame frame, size_t bytes) {
    for (int warm = 0; warm < 2 * Sensor_Ring_Size; ++warm) frame();  // every slot sized once
    const long before = allocations.load();
    for (auto _ : state) frame();
    state.counters["allocs"] =
        benchmark::Counter(double(allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_Color_Handover(benchmark::State& state) {
    Bench_Sensor sensor;
    Slot_Returner returner(&sensor);
    sensor.Max_FPS_Color = 30;
    sensor.Color.Resize(Color_Width, Color_Height);
    std::memset(sensor.Color.RGB, 99, size_t(Color_Width) * Color_Height * 3);
    double time = 1.0;
    Run_Handover(
        state,
        [&] {
            sensor.Color.Timestamp = (time += 1.0 / 30.0);
            sensor.Internal_On_Color();
        },
        size_t(Color_Width) * Color_Height * 3);
}

void BM_Points_Handover(benchmark::State& state) {
    Bench_Sensor sensor;
    Slot_Returner returner(&sensor);
    sensor.Max_FPS_Depth = 30;
    sensor.Points.Texture_Stream = 0;
    sensor.Points.Resize(Points_Width, Points_Height);
    const size_t cells = size_t(Points_Width) * Points_Height;
    std::fill(sensor.Points.XYZ, sensor.Points.XYZ + cells * 3, 1.5f);
    std::fill(sensor.Points.UVs, sensor.Points.UVs + cells * 2, 0.5f);
    double time = 1.0;
    Run_Handover(
        state,
        [&] {
            sensor.Points.Timestamp = (time += 1.0 / 30.0);
            sensor.Internal_On_Points();
        },
        cells * 5 * sizeof(float));
}

// The anchor: the same bytes copied into 30 rotating buffers.
void Run_Memcpy(benchmark::State& state, const std::vector<size_t>& block_sizes) {
    std::vector<std::vector<uint8_t>> sources;
    std::vector<std::vector<std::vector<uint8_t>>> rings;
    size_t total = 0;
    for (size_t size : block_sizes) {
        sources.emplace_back(size, uint8_t(99));
        rings.emplace_back(Sensor_Ring_Size, std::vector<uint8_t>(size));
        total += size;
    }
    int slot = 0;
    for (auto _ : state) {
        for (size_t b = 0; b < block_sizes.size(); ++b) {
            std::memcpy(rings[b][size_t(slot)].data(), sources[b].data(), block_sizes[b]);
            benchmark::DoNotOptimize(rings[b][size_t(slot)].data());
        }
        slot = (slot + 1) % Sensor_Ring_Size;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

void BM_Color_Memcpy(benchmark::State& state) { Run_Memcpy(state, {size_t(Color_Width) * Color_Height * 3}); }

void BM_Points_Memcpy(benchmark::State& state) {
    const size_t cells = size_t(Points_Width) * Points_Height;
    Run_Memcpy(state, {cells * 3 * sizeof(float), cells * 2 * sizeof(float)});
}

}  // namespace

BENCHMARK(BM_Color_Memcpy)->Unit(benchmark::kMicrosecond)->Repetitions(10);
BENCHMARK(BM_Color_Handover)->Unit(benchmark::kMicrosecond)->Repetitions(10);
BENCHMARK(BM_Points_Memcpy)->Unit(benchmark::kMicrosecond)->Repetitions(10);
BENCHMARK(BM_Points_Handover)->Unit(benchmark::kMicrosecond)->Repetitions(10);
