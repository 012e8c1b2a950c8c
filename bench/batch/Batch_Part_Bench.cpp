// The limits of the batch's parts on the batch's own sample (Batch_Sample.h), each on one
// thread, as CPU milliseconds per timeline frame (all four takes): their sum is what a frame
// of BM_Batch_Run costs at the least.
//   BM_Part_Decode   the takes' payloads decoded alone: one 640 x 576 JPEG colour image into
//                    RGBA (the reader's pixel format and flags) and three QuickLZ blocks of
//                    floats (distances, U, V) per take, laid out as the recorder stores them
//   BM_Part_Filters  the clip filters the timeline enables (one edge-filter pass, two
//                    smoothing passes, the sensor transform) on the takes' unfiltered grids
//   BM_Part_Fuse     fusion of the four frames: points, texture stack, point colours
//   BM_Part_Write    one copy of the binary PLY file's bytes (the write at memory bandwidth)
#include <benchmark/benchmark.h>
#include <omp.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Batch_Sample.h"
#include "DataFuser.h"
#include "Export_Outputs.h"
#include "QuickLZ_Compress.h"
#include "QuickLZ_Decompress.h"
#include "TVX_Clip_Filters.h"

namespace {

using namespace batch_sample;

// Thread CPU time of `work` per timeline frame, as the counter the batch rows read; one
// untimed call first, so that every timed one is warm.
template <typename Work>
void Time_Per_Frame(benchmark::State& state, Work&& work) {
    omp_set_num_threads(1);
    work();
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = Thread_Cpu_Seconds();
        work();
        cpu += Thread_Cpu_Seconds() - start;
    }
    state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / double(state.iterations());
}

// The frame in the middle of the takes, loaded without the clip filters.
std::vector<TVX_Frame_Data> Unfiltered_Frame() {
    auto readers = Open_Readers(The_Sample(), false);
    std::vector<TVX_Frame_Data> frames = Load_Frame(readers, Frame_Count() / 2);
    for (TVX_Frame_Data& f : frames)
        f.Detach_Buffers();  // the readers go away
    return frames;
}

// One take's stored payloads, made from a loaded frame the way the recorder makes them.
struct Take_Payloads {
    int width = 0, height = 0;
    std::vector<uint8_t> jpeg;
    std::vector<std::vector<uint8_t>> blocks;  // distances, U, V
    size_t cells = 0;

    explicit Take_Payloads(const TVX_Frame_Data& f) : width(f.color_width), height(f.color_height) {
        tjhandle handle = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        tjCompress2(handle, f.color_rgba.data(), width, 0, height, TJPF_RGBA, &out, &size, TJSAMP_420, 75, 0);
        jpeg.assign(out, out + size);
        tjFree(out);
        tjDestroy(handle);

        cells = f.cell_count();
        std::vector<float> distances(cells), u(cells), v(cells);
        for (size_t i = 0; i < cells; ++i) {
            const float* p = &f.points[i * 3];
            distances[i] = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            u[i] = f.uvs[i * 2];
            v[i] = f.uvs[i * 2 + 1];
        }
        QuickLZ_Compressor compressor;
        for (const std::vector<float>* plane : {&distances, &u, &v}) {
            blocks.emplace_back();
            compressor.Compress(plane->data(), cells * sizeof(float), blocks.back());
        }
    }
};

void BM_Part_Decode(benchmark::State& state) {
    std::vector<Take_Payloads> takes;
    for (const TVX_Frame_Data& f : Unfiltered_Frame())
        takes.emplace_back(f);
    tjhandle handle = tjInitDecompress();
    QuickLZ_Decompressor quicklz;
    std::vector<uint8_t> rgba;
    std::vector<float> plane;
    Time_Per_Frame(state, [&] {
        for (const Take_Payloads& t : takes) {
            rgba.resize(size_t(t.width) * t.height * 4);
            tjDecompress2(handle, t.jpeg.data(), (unsigned long)t.jpeg.size(), rgba.data(), t.width, 0, t.height,
                          TJPF_RGBA, TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE);
            plane.resize(t.cells);
            for (const std::vector<uint8_t>& block : t.blocks)
                quicklz.Decompress(block.data(), block.size(), plane.data(), t.cells * sizeof(float));
            benchmark::DoNotOptimize(rgba.data());
            benchmark::DoNotOptimize(plane.data());
        }
    });
    tjDestroy(handle);
    double bytes = 0.0;
    for (const Take_Payloads& t : takes) {
        bytes += double(t.jpeg.size());
        for (const auto& block : t.blocks)
            bytes += double(block.size());
    }
    state.counters["payload_bytes"] = bytes;
}
BENCHMARK(BM_Part_Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

void BM_Part_Filters(benchmark::State& state) {
    const Sample& sample = The_Sample();
    const std::vector<TVX_Frame_Data> pristine = Unfiltered_Frame();
    std::vector<TVX_Frame_Data> work = Unfiltered_Frame();
    const auto readers = Open_Readers(sample);
    omp_set_num_threads(1);
    const auto restore = [&] {
        for (size_t k = 0; k < work.size(); ++k) {
            std::memcpy(work[k].points.data(), pristine[k].points.data(), pristine[k].points.byte_size());
            std::memcpy(work[k].uvs.data(), pristine[k].uvs.data(), pristine[k].uvs.byte_size());
        }
    };
    const auto filter = [&] {
        for (size_t k = 0; k < work.size() && k < readers.size(); ++k) {
            const TVX_Reader& reader = *readers[k];
            const TVX_Filters::Clip_Filter_Context context{reader.load_options, reader.clip_settings,
                                                           reader.transform_override, 0, false};
            TVX_Filters::Run_Clip_Filters(work[k], context);
        }
    };
    restore();
    filter();  // untimed: every timed pass is warm
    double cpu = 0.0;
    for (auto _ : state) {
        restore();
        const double start = Thread_Cpu_Seconds();
        filter();
        cpu += Thread_Cpu_Seconds() - start;
        benchmark::ClobberMemory();
    }
    state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / double(state.iterations());
}
BENCHMARK(BM_Part_Filters)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

// A fuser sized and set up for the frames as the export manager sets it up.
struct Sample_Fuser {
    DataFuser fuser;
    Fusion_Requests requests = Fusion_Requests_Of(The_Sample().timeline.Output);

    explicit Sample_Fuser(const std::vector<TVX_Frame_Data>& frames) { Set_Up_Fuser(fuser, frames); }
    void Fuse(const std::vector<TVX_Frame_Data>& frames) {
        fuser.Fuse_Frame(0, frames, 1.0f, requests.points, requests.mesh, requests.texture, requests.colors);
    }
};

// The middle frame as the batch loads it (filters on).
std::vector<TVX_Frame_Data> Filtered_Frame() {
    auto readers = Open_Readers(The_Sample());
    std::vector<TVX_Frame_Data> frames = Load_Frame(readers, Frame_Count() / 2);
    for (TVX_Frame_Data& f : frames)
        f.Detach_Buffers();
    return frames;
}

void BM_Part_Fuse(benchmark::State& state) {
    const std::vector<TVX_Frame_Data> frames = Filtered_Frame();
    Sample_Fuser fuser(frames);
    Time_Per_Frame(state, [&] { fuser.Fuse(frames); });
    state.counters["points"] = double(fuser.fuser.Get_Num_Points());
}
BENCHMARK(BM_Part_Fuse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

// The file holds a 15-byte record per valid point (and a header of a few hundred bytes).
void BM_Part_Write(benchmark::State& state) {
    const std::vector<TVX_Frame_Data> frames = Filtered_Frame();
    Sample_Fuser fuser(frames);
    fuser.Fuse(frames);
    const size_t bytes = fuser.fuser.Get_Num_Points() * 15 + 512;
    std::vector<char> from(bytes, 1), to(bytes, 0);
    Time_Per_Frame(state, [&] {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    });
    state.counters["file_bytes"] = double(bytes);
}
BENCHMARK(BM_Part_Write)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

}  // namespace
