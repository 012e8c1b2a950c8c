// Long-run memory check of the batch (not a speed test): timelines of small takes (four
// 128 x 96 sensors, binary PLY points with colours, the takes' last frames held) run one
// after another through one worker, overlapped as the program runs them; each timeline's
// files are removed before the next. After a warm-up the resident memory may grow only a
// few MB over the measured frames; the growth per frame is reported.
// BATCH_MEMORY_FRAMES sets the measured frames (20,000 by default; 100,000 for the full
// check, about five times as long).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "Batch_Sample_Timeline.h"
#include "Bench_Process.h"
#include "Export_Manager.h"
#include "Sample_Take.h"
#include "Take_Converter_Startup.h"
#include "Take_Converter_Worker.h"
#include "Timeline_File_Reader.h"

namespace {

__attribute__((constructor(101))) void Passive_Omp_Wait_Before_Start(int, char** argv) {
    Restart_With_Passive_Omp_Wait(argv);
}

constexpr int Timeline_Frames = 1000;
constexpr int Warm_Up_Timelines = 3;
constexpr double Allowed_Growth_MB = 4.0;

int Measured_Frames() {
    const char* text = std::getenv("BATCH_MEMORY_FRAMES");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 20000;
}

struct Sample {
    std::string folder;
    Timeline_Settings timeline;

    Sample() {
        folder = (std::filesystem::temp_directory_path() / ("batch_memory_" + std::to_string(::getpid()))).string();
        Sample_Take_Options options;
        options.folder = folder + "/takes";
        options.frames = 5;
        options.width = 128;
        options.height = 96;
        options.sensors = 4;
        std::vector<std::string> takes;
        std::string error;
        if (!Record_Sample_Takes(options, takes, error)) {
            std::fprintf(stderr, "batch_memory_bench: %s\n", error.c_str());
            std::exit(1);
        }
        Write_Sample_Timeline(folder + "/memory.zSettings", takes, Timeline_Frames, Output_Folder(), "memory",
                              timeline);
    }
    ~Sample() { std::filesystem::remove_all(folder); }
    std::string Output_Folder() const { return folder + "/out"; }
};

// One timeline through the worker, its files removed afterwards.
bool Run_Timeline(Take_Converter_Worker& worker, const Sample& sample) {
    QEventLoop loop;
    bool failed = false;
    QObject::connect(&worker, &Take_Converter_Worker::On_Export_Done, &loop, [&](int id, double) {
        if (id == -1)
            loop.quit();
    });
    QObject::connect(&worker, &Take_Converter_Worker::On_Error, &loop, [&](int, QString) {
        failed = true;
        loop.quit();
    });
    worker.Start({sample.timeline}, Timeline_Frames, false);
    loop.exec();
    worker.Get_Export_Manager()->Wait_For_Exporters(60000);
    std::filesystem::remove_all(sample.Output_Folder());
    return !failed;
}

void BM_Batch_Memory(benchmark::State& state) {
    Bench_App("batch_memory_bench");
    const Sample sample;
    const int timelines = (Measured_Frames() + Timeline_Frames - 1) / Timeline_Frames;
    for (auto _ : state) {
        Take_Converter_Worker worker;
        for (int i = 0; i < Warm_Up_Timelines; ++i)
            if (!Run_Timeline(worker, sample)) {
                state.SkipWithError("a timeline failed");
                return;
            }
        const double before = Bench_Resident_MB();
        for (int i = 0; i < timelines; ++i)
            if (!Run_Timeline(worker, sample)) {
                state.SkipWithError("a timeline failed");
                return;
            }
        const double growth = Bench_Resident_MB() - before;
        const double frames = double(timelines) * Timeline_Frames;
        state.counters["resident_MB"] = before + growth;
        state.counters["growth_MB"] = growth;
        state.counters["frames"] = frames;
        state.counters["bytes_per_frame"] = growth * 1024.0 * 1024.0 / frames;
        if (growth > Allowed_Growth_MB) {
            // Counters are not shown for a failed run: the message carries the figures.
            static std::string message;
            message = "resident memory grew by " + std::to_string(growth) + " MB over " + std::to_string(frames) +
                      " frames, more than the allowed few MB";
            state.SkipWithError(message.c_str());
        }
    }
}
BENCHMARK(BM_Batch_Memory)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
