// Per-frame conversion of the RealSense frame loop (1280 x 720 depth, 1920 x 1080 colour) next
// to a plain copy of the same bytes.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "Realsense_Conversion.h"

namespace {

constexpr int Depth_W = 1280, Depth_H = 720, Color_W = 1920, Color_H = 1080;

struct Frames {
    std::vector<uint16_t> depth = std::vector<uint16_t>(size_t(Depth_W) * Depth_H);
    std::vector<uint8_t> color = std::vector<uint8_t>(size_t(Color_W) * Color_H * 3);
    std::vector<uint16_t> depth_mm = std::vector<uint16_t>(depth.size());
    std::vector<uint16_t> plain_mm = std::vector<uint16_t>(depth.size());
    std::vector<uint8_t> depth_view = std::vector<uint8_t>(depth.size() * 3);
    std::vector<uint8_t> color_out = std::vector<uint8_t>(color.size());

    Frames() {
        for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<uint16_t>(500 + i % 4000);
        for (size_t i = 0; i < color.size(); ++i) color[i] = static_cast<uint8_t>(i * 7);
    }
};

void BM_Conversion(benchmark::State& state) {
    Frames f;
    for (auto _ : state) {
        Mirror_Color(f.color.data(), Color_W, Color_H, false, f.color_out.data());
        Depth_To_Millimetres(f.depth.data(), Depth_W, Depth_H, 0.001f, f.depth_mm.data(), f.plain_mm.data());
        Render_Depth_View(f.depth_mm.data(), Depth_W * Depth_H, 0.11f, 10.0f, 0.3f, f.depth_view.data());
        benchmark::DoNotOptimize(f.depth_view.data());
        benchmark::DoNotOptimize(f.color_out.data());
    }
}

void BM_Memcpy(benchmark::State& state) {
    Frames f;
    for (auto _ : state) {
        std::memcpy(f.color_out.data(), f.color.data(), f.color.size());
        std::memcpy(f.depth_mm.data(), f.depth.data(), f.depth.size() * 2);
        benchmark::DoNotOptimize(f.depth_mm.data());
        benchmark::DoNotOptimize(f.color_out.data());
    }
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Conversion)->Unit(benchmark::kMillisecond);
