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
// Each part works on one frame over and over, so what it reads is mostly still in the cache.
// The _Cold variants take Cold_Frames frames in turn, far more than the cache holds, so that
// every pass reads its data from memory, as the batch, which reads each frame once, does.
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

// Thread CPU time of `work(k)` per timeline frame, as the counter the batch rows read, with
// k the frame of `frames` worked on, the frames taken in turn; one untimed call first, so
// that every timed one is warm.
template <typename Work>
void Time_Per_Frame(benchmark::State& state, size_t frames, Work&& work) {
    omp_set_num_threads(1);
    work(size_t(0));
    double cpu = 0.0;
    size_t k = 0;
    for (auto _ : state) {
        k = (k + 1) % frames;
        const double start = Thread_Cpu_Seconds();
        work(k);
        cpu += Thread_Cpu_Seconds() - start;
    }
    state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / double(state.iterations());
}

// Frames a _Cold part takes in turn: about 70 MB each of points, texture coordinates and
// colours, many times the last-level cache in all.
constexpr size_t Cold_Frames = 6;

// The frame in the middle of the takes for one frame; for more, frames spread over the takes.
std::vector<int> Frame_Numbers(size_t frames) {
    if (frames == 1)
        return {Frame_Count() / 2};
    std::vector<int> numbers;
    for (size_t k = 0; k < frames; ++k)
        numbers.push_back(int(k * size_t(Frame_Count()) / frames));
    return numbers;
}

// The frames' records, loaded with or without the clip filters.
std::vector<std::vector<TVX_Frame_Data>> Loaded_Frames(size_t frames, bool filters) {
    auto readers = Open_Readers(The_Sample(), filters);
    std::vector<std::vector<TVX_Frame_Data>> loaded;
    for (int number : Frame_Numbers(frames)) {
        loaded.push_back(Load_Frame(readers, number));
        for (TVX_Frame_Data& f : loaded.back())
            f.Detach_Buffers();  // the readers go away
    }
    return loaded;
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

// Where a take's image and planes are decoded to: one plane for all blocks, or one each.
struct Decoded_Take {
    std::vector<uint8_t> rgba;
    std::vector<std::vector<float>> planes;
};

// The payloads of the frames' takes, and where they are decoded to: every take of one frame
// into one set, over and over; on cold data each take of each frame into a set of its own, as
// into the reader's slots.
struct Decode_Part {
    std::vector<std::vector<Take_Payloads>> frames;
    std::vector<Decoded_Take> decoded;
    bool cold;
    tjhandle handle = tjInitDecompress();
    QuickLZ_Decompressor quicklz;

    explicit Decode_Part(size_t frame_count) : cold(frame_count > 1) {
        for (const std::vector<TVX_Frame_Data>& records : Loaded_Frames(frame_count, false)) {
            frames.emplace_back();
            for (const TVX_Frame_Data& f : records)
                frames.back().emplace_back(f);
        }
        for (const std::vector<Take_Payloads>& takes : frames)
            for (const Take_Payloads& t : takes)
                if (cold || decoded.empty())
                    decoded.push_back({std::vector<uint8_t>(size_t(t.width) * t.height * 4),
                                       std::vector<std::vector<float>>(cold ? t.blocks.size() : 1,
                                                                       std::vector<float>(t.cells))});
    }
    ~Decode_Part() { tjDestroy(handle); }
    Decode_Part(const Decode_Part&) = delete;
    Decode_Part& operator=(const Decode_Part&) = delete;

    void Decode(size_t k) {
        for (size_t s = 0; s < frames[k].size(); ++s) {
            const Take_Payloads& t = frames[k][s];
            Decoded_Take& d = decoded[cold ? k * frames[k].size() + s : 0];
            d.rgba.resize(size_t(t.width) * t.height * 4);
            tjDecompress2(handle, t.jpeg.data(), (unsigned long)t.jpeg.size(), d.rgba.data(), t.width, 0, t.height,
                          TJPF_RGBA, TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE);
            for (size_t b = 0; b < t.blocks.size(); ++b) {
                std::vector<float>& plane = d.planes[cold ? b : 0];
                plane.resize(t.cells);
                quicklz.Decompress(t.blocks[b].data(), t.blocks[b].size(), plane.data(), t.cells * sizeof(float));
                benchmark::DoNotOptimize(plane.data());
            }
            benchmark::DoNotOptimize(d.rgba.data());
        }
    }

    double Payload_Bytes() const {
        double bytes = 0.0;
        for (const Take_Payloads& t : frames.front()) {
            bytes += double(t.jpeg.size());
            for (const auto& block : t.blocks)
                bytes += double(block.size());
        }
        return bytes;
    }
};

void Part_Decode(benchmark::State& state, size_t frame_count) {
    Decode_Part part(frame_count);
    Time_Per_Frame(state, part.frames.size(), [&](size_t k) { part.Decode(k); });
    state.counters["payload_bytes"] = part.Payload_Bytes();
}
void BM_Part_Decode(benchmark::State& state) { Part_Decode(state, 1); }
void BM_Part_Decode_Cold(benchmark::State& state) { Part_Decode(state, Cold_Frames); }
BENCHMARK(BM_Part_Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_Part_Decode_Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

// The frames' unfiltered grids, a copy of them to filter, and the readers whose clip settings
// the filters take.
struct Filters_Part {
    const std::vector<std::vector<TVX_Frame_Data>> pristine;
    std::vector<std::vector<TVX_Frame_Data>> work;
    const std::vector<std::unique_ptr<TVX_Reader>> readers = Open_Readers(The_Sample());

    explicit Filters_Part(size_t frame_count)
        : pristine(Loaded_Frames(frame_count, false)), work(Loaded_Frames(frame_count, false)) {}

    void Restore(size_t k) {
        for (size_t s = 0; s < work[k].size(); ++s) {
            std::memcpy(work[k][s].points.data(), pristine[k][s].points.data(), pristine[k][s].points.byte_size());
            std::memcpy(work[k][s].uvs.data(), pristine[k][s].uvs.data(), pristine[k][s].uvs.byte_size());
        }
    }
    void Filter(size_t k) {
        for (size_t s = 0; s < work[k].size() && s < readers.size(); ++s) {
            const TVX_Reader& reader = *readers[s];
            const TVX_Filters::Clip_Filter_Context context{reader.load_options, reader.clip_settings,
                                                           reader.transform_override, 0, false};
            TVX_Filters::Run_Clip_Filters(work[k][s], context);
        }
    }
};

// On one frame the grids are restored before every pass (the copy leaves them in the cache);
// on cold data all frames are restored before a round of passes, one frame after the other.
void Part_Filters(benchmark::State& state, size_t frame_count) {
    Filters_Part part(frame_count);
    omp_set_num_threads(1);
    part.Restore(0);
    part.Filter(0);  // untimed: every timed pass is warm
    const size_t frames = part.work.size();
    double cpu = 0.0;
    size_t k = 0;
    for (auto _ : state) {
        k = (k + 1) % frames;
        if (frames == 1)
            part.Restore(k);
        else if (k == 0)
            for (size_t f = 0; f < frames; ++f)
                part.Restore(f);
        const double start = Thread_Cpu_Seconds();
        part.Filter(k);
        cpu += Thread_Cpu_Seconds() - start;
        benchmark::ClobberMemory();
    }
    state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / double(state.iterations());
}
void BM_Part_Filters(benchmark::State& state) { Part_Filters(state, 1); }
void BM_Part_Filters_Cold(benchmark::State& state) { Part_Filters(state, Cold_Frames); }
BENCHMARK(BM_Part_Filters)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_Part_Filters_Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

// A fuser sized and set up for the frames as the export manager sets it up.
struct Sample_Fuser {
    DataFuser fuser;
    Fusion_Requests requests = Fusion_Requests_Of(The_Sample().timeline.Output);

    explicit Sample_Fuser(const std::vector<TVX_Frame_Data>& frames) { Set_Up_Fuser(fuser, frames); }
    void Fuse(const std::vector<TVX_Frame_Data>& frames) {
        fuser.Fuse_Frame(0, frames, 1.0f, requests.points, requests.mesh, requests.texture, requests.colors);
    }
};

// The frames as the batch loads them (filters on) and their fuser.
struct Fuse_Part {
    const std::vector<std::vector<TVX_Frame_Data>> frames;
    Sample_Fuser fuser;

    explicit Fuse_Part(size_t frame_count) : frames(Loaded_Frames(frame_count, true)), fuser(frames.front()) {}
    void Fuse(size_t k) { fuser.Fuse(frames[k]); }
};

void Part_Fuse(benchmark::State& state, size_t frame_count) {
    Fuse_Part part(frame_count);
    Time_Per_Frame(state, part.frames.size(), [&](size_t k) { part.Fuse(k); });
    state.counters["points"] = double(part.fuser.fuser.Get_Num_Points());
}
void BM_Part_Fuse(benchmark::State& state) { Part_Fuse(state, 1); }
void BM_Part_Fuse_Cold(benchmark::State& state) { Part_Fuse(state, Cold_Frames); }
BENCHMARK(BM_Part_Fuse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_Part_Fuse_Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

// The bytes of the PLY file of the fused frame: a 15-byte record per valid point and a header
// of a few hundred bytes.
size_t File_Bytes(Fuse_Part& fused) {
    fused.Fuse(0);
    return fused.fuser.fuser.Get_Num_Points() * 15 + 512;
}

// As many bytes as the PLY file of the middle frame; one source and target per frame.
struct Write_Part {
    size_t bytes;
    std::vector<std::vector<char>> from, to;

    Write_Part(size_t frame_count, size_t file_bytes) : bytes(file_bytes) {
        from.assign(frame_count, std::vector<char>(bytes, 1));
        to.assign(frame_count, std::vector<char>(bytes, 0));
    }
    void Write(size_t k) {
        std::memcpy(to[k].data(), from[k].data(), bytes);
        benchmark::ClobberMemory();
    }
};

void Part_Write(benchmark::State& state, size_t frame_count) {
    Write_Part part(frame_count, [] {
        Fuse_Part fused(1);
        return File_Bytes(fused);
    }());
    Time_Per_Frame(state, frame_count, [&](size_t k) { part.Write(k); });
    state.counters["file_bytes"] = double(part.bytes);
}
void BM_Part_Write(benchmark::State& state) { Part_Write(state, 1); }
void BM_Part_Write_Cold(benchmark::State& state) { Part_Write(state, Cold_Frames); }
BENCHMARK(BM_Part_Write)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_Part_Write_Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

// The four parts one after the other, each thread on one frame's data of its own, on 1, 4
// and 8 threads at once: what the parts cost on as many cores as the batch keeps busy, beside
// each other in the cache and in memory (the same CPU ms per frame, averaged over the threads;
// the filters' grids are restored before each pass, untimed).
void BM_Parts_Together(benchmark::State& state) {
    Decode_Part decode(1);
    Filters_Part filters(1);
    Fuse_Part fuse(1);
    Write_Part write(1, File_Bytes(fuse));
    omp_set_num_threads(1);
    double cpu = 0.0;
    for (auto _ : state) {
        filters.Restore(0);
        const double start = Thread_Cpu_Seconds();
        decode.Decode(0);
        filters.Filter(0);
        fuse.Fuse(0);
        write.Write(0);
        cpu += Thread_Cpu_Seconds() - start;
    }
    state.counters["cpu_ms_per_frame"] =
        benchmark::Counter(cpu * 1000.0 / double(state.iterations()), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_Parts_Together)->Threads(1)->Threads(4)->Threads(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

}  // namespace
