// Fusion of four 640 x 576 sensors into one frame.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>

#include "DataFuser.h"

namespace {

constexpr int kW = 640, kH = 576, kSensors = 4;

// A sensor looking at a bumpy wall, every tenth cell empty, with its colour image and a
// quad grid mesh over the valid cells.
TVX_Frame_Data Make_Sensor(int index) {
    TVX_Frame_Data f;
    f.color_width = kW;
    f.color_height = kH;
    f.color_rgb.allocate(size_t(kW) * kH * 3);
    for (size_t i = 0; i < f.color_rgb.size(); ++i)
        f.color_rgb[i] = uint8_t(i * 31 + index);
    f.grid_width = kW;
    f.grid_height = kH;
    f.points.allocate(size_t(kW) * kH * 3);
    f.uvs.allocate(size_t(kW) * kH * 2);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const size_t i = size_t(y) * kW + x;
            const bool empty = i % 10 == 0;
            f.points[i * 3] = empty ? 0.0f : (x - kW / 2) * 0.003f + index;
            f.points[i * 3 + 1] = empty ? 0.0f : (y - kH / 2) * 0.003f;
            f.points[i * 3 + 2] = empty ? 0.0f : 2.0f + 0.05f * std::sin(x * 0.1f) * std::cos(y * 0.1f);
            f.uvs[i * 2] = (x + 0.5f) / kW;
            f.uvs[i * 2 + 1] = (y + 0.5f) / kH;
        }
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const size_t i = size_t(y) * kW + x;
            f.mesh_vertices.emplace_back(f.points[i * 3], f.points[i * 3 + 1], f.points[i * 3 + 2]);
            f.mesh_uvs.emplace_back(f.uvs[i * 2], f.uvs[i * 2 + 1]);
            f.mesh_normals.emplace_back(0.0f, 0.0f, -1.0f);
        }
    for (int y = 0; y + 1 < kH; ++y)
        for (int x = 0; x + 1 < kW; ++x) {
            const int32_t i = y * kW + x;
            f.mesh_faces.insert(f.mesh_faces.end(), {i, i + 1, i + kW + 1, i + kW});
        }
    return f;
}

const std::vector<TVX_Frame_Data>& Frames() {
    static const std::vector<TVX_Frame_Data> frames = [] {
        std::vector<TVX_Frame_Data> v;
        for (int i = 0; i < kSensors; ++i)
            v.push_back(Make_Sensor(i));
        return v;
    }();
    return frames;
}

// The fusion steps (the working record is reused from frame to frame). Args: points, mesh,
// texture, vertex colours, OpenMP threads.
void BM_Fuse(benchmark::State& state) {
    omp_set_num_threads(int(state.range(4)));
    DataFuser fuser;
    fuser.Set_Texture_Scale(1.0f);
    const auto& frames = Frames();
    // Untimed: a fresh fuser's first frame sizes its lists and texture.
    fuser.Fuse_Frame(0, frames, 1.0f, state.range(0), state.range(1), state.range(2), state.range(3));
    for (auto _ : state) {
        fuser.Fuse_Frame(0, frames, 1.0f, state.range(0), state.range(1), state.range(2), state.range(3));
        benchmark::DoNotOptimize(fuser.Get_Fused_Data().Points.data());
    }
    state.counters["points"] = double(fuser.Get_Num_Points());
    state.counters["faces"] = double(fuser.Get_Num_Polygons());
}

// The by-value hand-over alone: one copy of the fused record that Fuse_Data returns.
void BM_Copy_Fused_Record(benchmark::State& state) {
    DataFuser fuser;
    fuser.Set_Texture_Scale(1.0f);
    fuser.Fuse_Data(0, Frames(), 1.0f, true, state.range(0), true, true);
    for (auto _ : state) {
        Fused_Data copy = fuser.Get_Fused_Data();
        benchmark::DoNotOptimize(copy.Points.data());
    }
}

}  // namespace

BENCHMARK(BM_Copy_Fused_Record)->ArgName("mesh")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fuse)
    ->ArgNames({"points", "mesh", "texture", "colours", "threads"})
    ->Args({1, 0, 1, 1, 1})
    ->Args({1, 0, 0, 0, 1})
    ->Args({1, 0, 1, 0, 1})
    ->Args({1, 1, 1, 1, 1})
    ->Args({1, 1, 1, 1, 2})
    ->Unit(benchmark::kMillisecond);
