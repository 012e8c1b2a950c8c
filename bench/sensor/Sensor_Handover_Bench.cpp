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

#include "Sensor_Base.h"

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

class Bench_Sensor : public Sensor_Base {
public:
    Bench_Sensor() { Active = true; }
    void run() override {}
    float Get_FoV_Horizontal(int) override { return 0.0f; }
    float Get_FoV_Vertical(int) override { return 0.0f; }
    float Get_Min_Depth() override { return 0.0f; }
    float Get_Max_Depth() override { return 0.0f; }
    Sensor_Resolution Get_Current_Resolution(int) override { return Sensor_Resolution(); }
    QVector<Sensor_Resolution> Get_Supported_Resolutions(int) override { return {}; }
    int Get_Model_Number() override { return 0; }
    void Set_Time_Offset(double) override {}
    void Set_Resolution(int, Sensor_Resolution) override {}
    void Apply_Setting(Sensor_Setting) override {}
    bool Is_Driver_Installed(float&) override { return true; }
    QVector<Sensor_Base*> Find_Sensors(int, bool) override { return {}; }
    bool Initialize() override { return true; }
    void Uninitialize() override {}
    void Compute_Direction_Vectors() override {}
    void Compute_UVs() override {}
    void Create_Deep_Detector() override {}
    void Align_To_Floor() override {}
    cml::vector3f Color_Pixel_To_3D(cml::vector2f) override { return cml::vector3f(0, 0, 0); }
    void Extra_Hook_1(QString, QString) override {}
    void Extra_Hook_2() override {}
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
