// Time of the clip filters on a capture-like 640 x 576 grid: the default chain (dark
// pixels, one edge-filter pass, two smoothing passes and the sensor transform), the chain
// with normals and the grid mesh, and the steps on their own. The argument is the number
// of OpenMP threads; the target is the default chain on one thread.
#include "TVX_Clip_Filters.h"
#include "TVX_Color_Filters.h"
#include "TVX_Frame_Filters.h"
#include "TVX_Grid_Fixture.h"
#include "TVX_Grid_Mesh.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <functional>

using namespace TVX_Filters;

namespace {

const TVX_Frame_Data& Pristine() {
    static const TVX_Frame_Data scene = tvx_test::Scene_Frame(640, 576);
    return scene;
}

// A frame of the scene with buffers of its own, restored before every run.
struct Work_Frame {
    TVX_Frame_Data frame = tvx_test::Grid_Frame(640, 576);

    void Restore() {
        const TVX_Frame_Data& scene = Pristine();
        std::memcpy(frame.points.data(), scene.points.data(), scene.points.byte_size());
        std::memcpy(frame.uvs.data(), scene.uvs.data(), scene.uvs.byte_size());
        std::memcpy(frame.color_rgb.data(), scene.color_rgb.data(), scene.color_rgb.byte_size());
    }
};

cml::matrix44f_c Sensor_Pose() {
    cml::matrix44f_c pose;
    pose.identity();
    const float angle = 0.5f;  // about the y axis
    float* m = pose.data();
    m[0] = std::cos(angle);
    m[8] = std::sin(angle);
    m[2] = -std::sin(angle);
    m[10] = std::cos(angle);
    m[12] = 0.4f;
    m[13] = 1.2f;
    m[14] = -2.0f;
    return pose;
}

void Run(benchmark::State& state, const std::function<void(TVX_Frame_Data&)>& work) {
    omp_set_num_threads(int(state.range(0)));
    Work_Frame w;
    work(w.frame);  // untimed: every timed pass is warm
    for (auto _ : state) {
        state.PauseTiming();
        w.Restore();
        state.ResumeTiming();
        work(w.frame);
        benchmark::ClobberMemory();
    }
    state.counters["ms/grid"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Chain(benchmark::State& state, const TVX_Load_Options& options) {
    const Clip_Processing_Settings settings;
    const Clip_Filter_Context context{options, settings, Sensor_Pose(), 20, false};
    Run(state, [&](TVX_Frame_Data& f) { Run_Clip_Filters(f, context); });
}

void BM_Default_Chain(benchmark::State& state) {
    Chain(state, TVX_Load_Options());
}

void BM_Chain_With_Quad_Mesh(benchmark::State& state) {
    TVX_Load_Options options;
    options.grid_mesh = 1;
    Chain(state, options);
}

void BM_Dark_Pixels(benchmark::State& state) {
    Run(state, [](TVX_Frame_Data& f) { Remove_Dark_Pixels(f, true, false); });
}

void BM_Edge_Filter(benchmark::State& state) {
    Run(state, [](TVX_Frame_Data& f) { Edge_Filter(f.points.data(), f.grid_width, f.grid_height, 1); });
}

void BM_Smoothing_Two_Passes(benchmark::State& state) {
    Run(state, [](TVX_Frame_Data& f) { Smooth_Points(f.points.data(), f.grid_width, f.grid_height, 2); });
}

void BM_Transform(benchmark::State& state) {
    const cml::matrix44f_c pose = Sensor_Pose();
    Run(state, [&](TVX_Frame_Data& f) { Transform_Points(f.points.data(), int(f.cell_count()), pose); });
}

void BM_Normals(benchmark::State& state) {
    Run(state, [](TVX_Frame_Data& f) {
        Compute_Grid_Normals(f.points.data(), f.normals.data(), f.grid_width, f.grid_height, 0, f.grid_height, true);
    });
}

void BM_Green_Screen(benchmark::State& state) {
    Clip_Processing_Settings settings;
    settings.green_screen_on = 1;
    Run(state, [&](TVX_Frame_Data& f) { Apply_Green_Screen(f, settings); });
}

}  // namespace

BENCHMARK(BM_Default_Chain)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chain_With_Quad_Mesh)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dark_Pixels)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Edge_Filter)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Smoothing_Two_Passes)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transform)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normals)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Green_Screen)->Arg(1)->Unit(benchmark::kMillisecond);
