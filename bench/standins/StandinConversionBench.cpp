// Each SDK stand-in's conversion of one rendered frame set into its SDK's buffers (BM_Convert),
// next to a memcpy of the same number of output bytes (BM_Memcpy, the anchor). The frame set is
// rendered once in the modes the family's plug-in streams; only the conversion is timed.
// Goal: at most 2x the memcpy. `bench/standins/run.sh <build dir>` prints the paired ratios.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Conversions.h"

namespace {

using Make_Conversion = Conversion (*)();

void BM_Convert(benchmark::State& state, Make_Conversion make) {
    const Conversion conversion = make();
    std::size_t bytes = 0;
    for (auto _ : state) bytes = conversion.run();
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["output_MB"] = double(bytes) / 1e6;
}

void BM_Memcpy(benchmark::State& state, Make_Conversion make) {
    const std::size_t bytes = make().run();
    std::vector<std::uint8_t> source(bytes, 1), target(bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        Keep_Bytes(target.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["output_MB"] = double(bytes) / 1e6;
}

#define CONVERSION(name, make)                                                            \
    BENCHMARK_CAPTURE(BM_Convert, name, make)->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK_CAPTURE(BM_Memcpy, name, make)->Unit(benchmark::kMillisecond)->UseRealTime()

CONVERSION(kinect1, &Kinect1_Conversion);
CONVERSION(kinect2, &Kinect2_Conversion);
CONVERSION(k4a_mjpg, &K4A_Conversion_MJPG);
CONVERSION(k4a_mjpg_moving, &K4A_Conversion_MJPG_Moving);
CONVERSION(k4a_bgra, &K4A_Conversion_BGRA);
CONVERSION(realsense, &Realsense_Conversion);
CONVERSION(orbbec, &Orbbec_Conversion);
CONVERSION(orbbec_d2c, &Orbbec_Conversion_Aligned);
CONVERSION(astra, &Astra_Conversion);
CONVERSION(astra_registered, &Astra_Conversion_Registered);
CONVERSION(openni2, &OpenNI2_Conversion);
CONVERSION(zed, &Zed_Conversion);

}  // namespace
