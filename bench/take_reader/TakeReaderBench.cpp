// Frame loading speed of the take reader beside the decoding limit of the same payloads.
//
// A set of four version-9 takes (1280 x 720 JPEG colour, 640 x 576 binary16 QuickLZ points)
// is written once to a temporary folder. BM_Decode_Limit decodes one frame's JPEG and
// QuickLZ payloads alone and widens the halves to floats; the other benchmarks load whole
// frames through TVX_Reader. Steady-state figures come after every frame slot of the reader
// has been used once; BM_First_Frame times the first frame loaded after opening a take.
// BM_Load_Async loads one frame of every reader per round and waits for all four; BM_Load_Ahead
// lets each reader go on as soon as it reports, reading ahead, as the converter drives them.
// BM_Open_Take opens an undamaged take and a file of the same size holding nothing but Frame
// tags after its header.
#include "Half_Float.h"
#include "QuickLZ_Decompress.h"
#include "TVX_Reader.h"
#include "TVX_Take_Fixture.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QString>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace {

constexpr int CW = 1280, CH = 720, DW = 640, DH = 576;
constexpr int Frames = 300;
constexpr int Takes = 4;

// The RGBA image as a 4:2:0 JPEG of quality 75.
std::vector<uint8_t> Jpeg_Of(const std::vector<uint8_t>& rgba, int width, int height) {
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, rgba.data(), width, 0, height, TJPF_RGBA, &out, &size, TJSAMP_420, 75, 0);
    std::vector<uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

// Frame f at 30 fps: the colour JPEG, the stored half-float distance block of a grid, no records.
void Add_Frame(tvx_test::Take_Builder& take, int f, const std::vector<uint8_t>& jpeg, int color_width,
               int color_height, int grid_width, int grid_height, const std::vector<uint8_t>& block) {
    take.Begin_Frame(f);
    take.Color_Jpeg(1.0 + f / 30.0, color_width, color_height, jpeg);
    take.Points_Head(1.0 + f / 30.0, 1, 5, grid_width, grid_height, 1, uint64_t(grid_width) * grid_height);
    take.w.u8(0).u8(0).u8(0).u64(block.size()).raw(block);
    take.Empty_Records();
    take.End_Frame();
}

struct Take_Set {
    std::vector<uint8_t> jpeg;
    std::vector<uint8_t> points_block;  // the distance block as stored
    std::vector<std::string> paths;

    Take_Set() {
        std::vector<uint8_t> rgba(size_t(CW) * CH * 4);
        for (int y = 0; y < CH; ++y)
            for (int x = 0; x < CW; ++x) {
                uint8_t* p = &rgba[(size_t(y) * CW + x) * 4];
                p[0] = uint8_t(x * 255 / CW);
                p[1] = uint8_t(y * 255 / CH);
                p[2] = uint8_t((x ^ y) & 0x3F);
                p[3] = 255;
            }
        jpeg = Jpeg_Of(rgba, CW, CH);

        // a smooth scene with a little noise, in metres
        std::vector<float> distances(size_t(DW) * DH);
        uint32_t seed = 12345;
        for (size_t i = 0; i < distances.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            distances[i] = 1.5f + 0.3f * float(i % DW) / DW + 0.001f * float(seed >> 24) / 255.0f;
        }
        std::vector<uint16_t> halves(distances.size());
        for (size_t i = 0; i < halves.size(); ++i) halves[i] = tvx_test::Half(distances[i]);
        points_block = tvx_test::Compress(halves);

        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tarnel_reader_bench";
        std::filesystem::create_directories(folder);
        tvx_test::Take_Header header;
        header.version = 9;
        header.grid_width = DW;
        header.grid_height = DH;
        for (int t = 0; t < Takes; ++t) {
            tvx_test::Take_Builder take(header);
            for (int f = 0; f < Frames; ++f) Add_Frame(take, f, jpeg, CW, CH, DW, DH, points_block);
            paths.push_back((folder / ("take" + std::to_string(t) + ".tvx")).string());
            tvx_test::Write_File(paths.back(), take.Finish());
        }
    }
    ~Take_Set() { std::filesystem::remove_all(std::filesystem::temp_directory_path() / "tarnel_reader_bench"); }
};

Take_Set& Set() {
    static Take_Set set;
    return set;
}

// Minor page faults of the process so far (fresh pages touched for the first time).
long Minor_Faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void Report_Faults(benchmark::State& state, long before) {
    state.counters["page_faults/frame"] =
        benchmark::Counter(double(Minor_Faults() - before), benchmark::Counter::kAvgIterations);
}

// CPU time of every thread of the process so far, in milliseconds. Beside the benchmark
// thread's own CPU time it shows what the reader's side thread adds: on a busy machine the
// two tell how long a frame would take with a core free for each thread.
double Process_Cpu_Ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e3 +
           (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) * 1e-3;
}

void Report_Process_Cpu(benchmark::State& state, double before) {
    state.counters["process_cpu_ms/frame"] =
        benchmark::Counter(Process_Cpu_Ms() - before, benchmark::Counter::kAvgIterations);
}

// Cores the whole process kept busy from Start to Report (CPU time over wall time): beside a
// rate it tells a shared resource (fewer items per CPU second) from a machine that grants
// fewer cores than there are threads.
class Cores_Meter {
public:
    void Start() {
        cpu_ = Process_Cpu_Ms();
        wall_ = std::chrono::steady_clock::now();
    }
    void Report(benchmark::State& state) const {
        const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_).count();
        state.counters["cores"] = wall > 0.0 ? (Process_Cpu_Ms() - cpu_) / wall : 0.0;
    }

private:
    double cpu_ = 0.0;
    std::chrono::steady_clock::time_point wall_;
};

// One frame's JPEG and QuickLZ payloads decoded into buffers of its own.
struct Frame_Decoder {
    tjhandle handle = tjInitDecompress();
    QuickLZ_Decompressor quicklz;
    std::vector<uint8_t> rgba = std::vector<uint8_t>(size_t(CW) * CH * 4);
    std::vector<uint16_t> halves = std::vector<uint16_t>(size_t(DW) * DH);
    std::vector<float> distances = std::vector<float>(size_t(DW) * DH);

    ~Frame_Decoder() { tjDestroy(handle); }
    void Decode(const Take_Set& set) {
        tjDecompress2(handle, set.jpeg.data(), (unsigned long)set.jpeg.size(), rgba.data(), CW, 0, CH, TJPF_RGBA,
                      TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE);
        quicklz.Decompress(set.points_block.data(), set.points_block.size(), halves.data(), halves.size() * 2);
        Halves_To_Floats(halves.data(), distances.data(), halves.size());
        benchmark::DoNotOptimize(rgba.data());
        benchmark::DoNotOptimize(distances.data());
    }
};

// The limit: one frame's JPEG and QuickLZ payloads decoded on their own.
void BM_Decode_Limit(benchmark::State& state) {
    Take_Set& set = Set();
    Frame_Decoder decoder;
    const double cpu = Process_Cpu_Ms();
    for (auto _ : state)
        decoder.Decode(set);
    Report_Process_Cpu(state, cpu);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decode_Limit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Anchors of the machine's own scaling for BM_Load_Async: the same decoding (one frame's JPEG
// and QuickLZ payloads) and a plain copy of a buffer larger than the caches, each on 1 and 4
// threads at once with nothing shared but the input. Items per second of 4 threads over 1
// thread is what the machine gives four independent workers under its current load.
void BM_Decode_Threads(benchmark::State& state) {
    const Take_Set& set = Set();
    Frame_Decoder decoder;
    Cores_Meter cores;
    if (state.thread_index() == 0)
        cores.Start();
    for (auto _ : state)
        decoder.Decode(set);
    if (state.thread_index() == 0)
        cores.Report(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decode_Threads)->Threads(1)->Threads(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Copies of 32 MB per item (one thread's share of the memory bandwidth).
void BM_Copy_Threads(benchmark::State& state) {
    const size_t bytes = size_t(32) << 20;
    std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
    Cores_Meter cores;
    if (state.thread_index() == 0)
        cores.Start();
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    if (state.thread_index() == 0)
        cores.Report(state);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_Copy_Threads)->Threads(1)->Threads(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Loads one frame on the caller's thread and hands its slot back.
void Load_Next(TVX_Reader& reader, unsigned& next, int frames) {
    int slot = -1;
    reader.Load_Frame(next, true, slot, false);
    reader.Mark_Frame_Used(slot);
    next = (next + 1) % unsigned(frames);
}

// One reader, loading on the caller's thread, once every frame slot has been filled.
void BM_Load_Sync(benchmark::State& state) {
    Take_Set& set = Set();
    TVX_Reader reader;
    reader.load_options.filters_on = 0;
    int frames = 0;
    reader.Open_File(QString::fromStdString(set.paths[0]), frames, false);
    unsigned next = 0;
    for (int warm = 0; warm < 2 * TVX_Reader::Slot_Count; ++warm) Load_Next(reader, next, frames);
    const long faults = Minor_Faults();
    const double cpu = Process_Cpu_Ms();
    for (auto _ : state) Load_Next(reader, next, frames);
    Report_Process_Cpu(state, cpu);
    Report_Faults(state, faults);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Load_Sync)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The first frame loaded after opening a take; compare with BM_Load_Sync.
void BM_First_Frame(benchmark::State& state) {
    Take_Set& set = Set();
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();  // opening and closing are not part of it
        auto reader = std::make_unique<TVX_Reader>();
        reader->load_options.filters_on = 0;
        int frames = 0;
        reader->Open_File(QString::fromStdString(set.paths[0]), frames, false);
        unsigned next = 0;
        const long before = Minor_Faults();
        state.ResumeTiming();
        Load_Next(*reader, next, frames);
        state.PauseTiming();
        faults += Minor_Faults() - before;
        reader.reset();
        state.ResumeTiming();
    }
    state.counters["page_faults/frame"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_First_Frame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Readers of the take set, each on its loader thread; one iteration is one frame of every take.
struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    int reports = 0;
};
Waiter* active_waiter = nullptr;

void Report(int, int) {
    std::lock_guard<std::mutex> lock(active_waiter->mutex);
    ++active_waiter->reports;
    active_waiter->done.notify_all();
}

// The frame loaded after `frame`: frame 0 is left out when the take starts again.
unsigned Frame_After(unsigned frame, int frames) { return frame + 1 < unsigned(frames) ? frame + 1 : 1; }

// One frame from every reader, each on its loader thread; the slots are handed back.
void Load_Round(std::vector<std::unique_ptr<TVX_Reader>>& readers, Waiter& waiter, unsigned& next, int frames) {
    {
        std::lock_guard<std::mutex> lock(waiter.mutex);
        waiter.reports = 0;
    }
    for (auto& reader : readers) {
        int slot = -1;
        reader->Load_Frame(next, true, slot, false);
    }
    std::unique_lock<std::mutex> lock(waiter.mutex);
    waiter.done.wait(lock, [&] { return waiter.reports == int(readers.size()); });
    lock.unlock();
    for (auto& reader : readers) {
        const TVX_Frame_Data frame = reader->Get_Newest_Frame();
        reader->Mark_Frame_Used(frame.slot_index);
    }
    next = Frame_After(next, frames);
}

// The first `count` takes of the set, each on a reader loading on its own thread and
// reporting to `report`; `frames` is the takes' frame count.
std::vector<std::unique_ptr<TVX_Reader>> Open_Async_Readers(int count, Frame_Loaded_Callback report, int& frames) {
    Take_Set& set = Set();
    std::vector<std::unique_ptr<TVX_Reader>> readers;
    for (int r = 0; r < count; ++r) {
        readers.emplace_back(new TVX_Reader);
        readers.back()->load_options.filters_on = 0;
        readers.back()->Open_File(QString::fromStdString(set.paths[size_t(r)]), frames, true);
        readers.back()->callback = report;
        readers.back()->reader_id = r;
    }
    return readers;
}

// Steady state: every frame slot of every reader has been filled before timing.
void BM_Load_Async(benchmark::State& state) {
    int frames = 0;
    std::vector<std::unique_ptr<TVX_Reader>> readers = Open_Async_Readers(int(state.range(0)), &Report, frames);
    const int count = int(readers.size());
    Waiter waiter;
    active_waiter = &waiter;
    unsigned next = 1;
    for (int warm = 0; warm < 2 * TVX_Reader::Slot_Count; ++warm) Load_Round(readers, waiter, next, frames);
    const double cpu = Process_Cpu_Ms();
    Cores_Meter cores;
    cores.Start();
    for (auto _ : state) Load_Round(readers, waiter, next, frames);
    cores.Report(state);
    Report_Process_Cpu(state, cpu);
    readers.clear();
    active_waiter = nullptr;
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["frames_per_reader/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Load_Async)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Readers loading as the converter's worker drives them: each asks for its next frame (and
// names the one after it, which it reads ahead) as soon as it reports, at most Ahead_Frames
// frames ahead of the iteration; one iteration is one more frame from every reader.
constexpr int Ahead_Frames = 3;

class Ahead_Loads {
public:
    Ahead_Loads(std::vector<std::unique_ptr<TVX_Reader>>& readers, int frames)
        : readers_(readers), frames_(frames), reported_(readers.size(), 0), next_(readers.size(), 1),
          loading_(readers.size(), false) {}

    // Lets every reader load up to `frames` frames in all (and Ahead_Frames more), then
    // waits until each has reported `frames`.
    void Run_To(int frames) {
        std::unique_lock<std::mutex> lock(mutex_);
        allowed_ = frames + Ahead_Frames;
        for (size_t r = 0; r < readers_.size(); ++r)
            Request_If_Allowed(r);
        done_.wait(lock, [&] { return *std::min_element(reported_.begin(), reported_.end()) >= frames; });
    }

    // No more requests; waits for the loads under way.
    void Stop() {
        std::unique_lock<std::mutex> lock(mutex_);
        allowed_ = 0;
        done_.wait(lock, [&] { return std::none_of(loading_.begin(), loading_.end(), [](bool b) { return b; }); });
    }

    // On the reporting reader's thread: its frame is taken, and it goes on.
    void Reported(int id) {
        TVX_Reader& reader = *readers_[size_t(id)];
        const TVX_Frame_Data frame = reader.Get_Newest_Frame();
        reader.Mark_Frame_Used(frame.slot_index);
        std::lock_guard<std::mutex> lock(mutex_);
        ++reported_[size_t(id)];
        loading_[size_t(id)] = false;
        Request_If_Allowed(size_t(id));
        done_.notify_all();
    }

private:
    void Request_If_Allowed(size_t r) {
        if (loading_[r] || reported_[r] >= allowed_)
            return;
        loading_[r] = true;
        const unsigned frame = next_[r];
        next_[r] = Frame_After(frame, frames_);
        readers_[r]->Set_Next_Frame_Hint(int(next_[r]));
        int slot = -1;
        readers_[r]->Load_Frame(frame, true, slot, false);
    }

    std::vector<std::unique_ptr<TVX_Reader>>& readers_;
    const int frames_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<int> reported_;
    std::vector<unsigned> next_;
    std::vector<bool> loading_;
    int allowed_ = 0;
};
Ahead_Loads* active_loads = nullptr;

void Report_Ahead(int reader_id, int) { active_loads->Reported(reader_id); }

void BM_Load_Ahead(benchmark::State& state) {
    int frames = 0;
    std::vector<std::unique_ptr<TVX_Reader>> readers = Open_Async_Readers(int(state.range(0)), &Report_Ahead, frames);
    const int count = int(readers.size());
    Ahead_Loads loads(readers, frames);
    active_loads = &loads;
    int done = 2 * TVX_Reader::Slot_Count;
    loads.Run_To(done);
    const double cpu = Process_Cpu_Ms();
    Cores_Meter cores;
    cores.Start();
    for (auto _ : state) loads.Run_To(++done);
    cores.Report(state);
    Report_Process_Cpu(state, cpu);
    loads.Stop();
    readers.clear();
    active_loads = nullptr;
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Load_Ahead)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Opening a take: an undamaged take against a file of the same size whose header is followed
// by nothing but Frame tags (every one a false frame for the walk that looks for frames).
struct Open_Set {
    std::string undamaged, flood;
    int64_t size = 0;

    explicit Open_Set(int megabytes) {
        constexpr int OW = 640, OH = 360, GW = 160, GH = 144;
        std::vector<uint8_t> rgba(size_t(OW) * OH * 4);
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t((i / 4 % OW) * 255 / OW + (i % 4) * 40);
        const std::vector<uint8_t> jpeg = Jpeg_Of(rgba, OW, OH);
        std::vector<uint16_t> halves(size_t(GW) * GH);
        for (size_t i = 0; i < halves.size(); ++i) halves[i] = tvx_test::Half(1.5f + 0.5f * float(i % GW) / GW);
        const std::vector<uint8_t> block = tvx_test::Compress(halves);

        tvx_test::Take_Header header;
        header.version = 9;
        header.grid_width = GW;
        header.grid_height = GH;
        const size_t target = size_t(megabytes) << 20;
        tvx_test::Take_Builder take(header);
        const size_t header_size = take.w.size();
        for (int f = 0; take.w.size() < target; ++f) Add_Frame(take, f, jpeg, OW, OH, GW, GH, block);
        const std::vector<uint8_t> whole = take.Finish();
        size = int64_t(whole.size());

        tvx_test::Take_Builder tags(header);
        tags.w.bytes.resize(header_size);
        while (tags.w.size() + TVX_Format::Tag_Size <= whole.size()) tags.w.tag(TVX_Format::Tag_Frame);
        tags.w.bytes.resize(whole.size(), 0);

        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tarnel_reader_open_bench";
        std::filesystem::create_directories(folder);
        undamaged = (folder / ("undamaged_" + std::to_string(megabytes) + ".tvx")).string();
        flood = (folder / ("frame_tags_" + std::to_string(megabytes) + ".tvx")).string();
        tvx_test::Write_File(undamaged, whole);
        tvx_test::Write_File(flood, tags.w.bytes);
    }
    ~Open_Set() {
        std::filesystem::remove(undamaged);
        std::filesystem::remove(flood);
    }
};

Open_Set& Open_Files(int megabytes) {
    static std::map<int, std::unique_ptr<Open_Set>> sets;
    auto& set = sets[megabytes];
    if (!set) set.reset(new Open_Set(megabytes));
    return *set;
}

// Argument 0: 0 the undamaged take, 1 the file of Frame tags; argument 1: megabytes. The
// take opens (frame 0 loaded); the file of tags is refused after the walk found no frame.
void BM_Open_Take(benchmark::State& state) {
    const Open_Set& set = Open_Files(int(state.range(1)));
    const QString path = QString::fromStdString(state.range(0) == 0 ? set.undamaged : set.flood);
    TVX_Reader reader;
    reader.load_options.filters_on = 0;
    int expected = -1, frames = 0;
    for (auto _ : state) {
        const int result = reader.Open_File(path, frames, false);
        if (expected < 0) expected = result;
        if (result != expected) state.SkipWithError("the file opened differently");
    }
    state.counters["result"] = expected;
    state.counters["frames"] = frames;
    state.counters["MB"] = double(set.size) / double(1 << 20);
    state.SetBytesProcessed(int64_t(state.iterations()) * set.size);
}
BENCHMARK(BM_Open_Take)
    ->ArgNames({"tags", "MB"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 4})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1);

}  // namespace
