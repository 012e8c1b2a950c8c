// The whole batch run on a sample timeline (four 640 x 576 sensors with JPEG colour, binary
// PLY points with colours): frames per second and cores used, frame after frame beside
// overlapped frames, the same takes over a third of their frames (what a run costs beside
// what its frames cost), and the time of each stage of a frame on its own (loading the four
// takes one after the other, fusion, writing) for their shares. BATCH_BENCH_FRAMES sets the
// frames per take and of the timeline (100 by default; takes are made once per run). Every
// benchmark times warm work: one untimed call first (a fresh fuser's first frame costs ten
// times a later one), and the stages run for at least Stage_Min_Time whatever the command
// line's minimum time, which the whole runs keep.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <memory>
#include <string>
#include <vector>

#include "Batch_Sample.h"
#include "Bench_Process.h"
#include "DataFuser.h"
#include "Export_Manager.h"
#include "Export_Outputs.h"
#include "Exporter_PLY.h"
#include "Take_Converter_Startup.h"
#include "Take_Converter_Worker.h"

namespace {

// The batch program runs with the passive OpenMP wait policy; so does its bench.
__attribute__((constructor(101))) void Passive_Omp_Wait_Before_Start(int, char** argv) {
    Restart_With_Passive_Omp_Wait(argv);
}

using namespace batch_sample;

const int Frames = Frame_Count();
constexpr double Stage_Min_Time = 0.3;

// Runs `timeline` (`frames` frames) through one worker over and over, the way the program runs
// it, after one untimed run (readers, fuser and exporters past their first frames). cores: CPU
// time of the whole process over the wall time; cpu_ms_per_frame: that CPU time per frame.
void Time_Batch_Runs(benchmark::State& state, const Timeline_Settings& timeline, int frames, bool overlapped) {
    Bench_App("batch_bench");
    Take_Converter_Worker worker;
    worker.Set_Overlapped_Frames(overlapped);
    QEventLoop loop;
    QObject::connect(&worker, &Take_Converter_Worker::On_Export_Done, &loop, [&](int id, double) {
        if (id == -1)
            loop.quit();
    });
    QObject::connect(&worker, &Take_Converter_Worker::On_Error, &loop, [&](int, QString message) {
        state.SkipWithError(message.toUtf8().constData());
        loop.quit();
    });
    worker.Start({timeline}, frames, false);
    loop.exec();
    worker.Get_Export_Manager()->Wait_For_Exporters(60000);
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double cpu_start = Process_Cpu_Seconds();
        worker.Start({timeline}, frames, false);
        loop.exec();
        worker.Get_Export_Manager()->Wait_For_Exporters(60000);  // the last frame's files
        cpu += Process_Cpu_Seconds() - cpu_start;
        wall += double(timer.nsecsElapsed()) * 1e-9;
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(double(frames) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cores"] = wall > 0.0 ? cpu / wall : 0.0;
    state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / (double(frames) * double(state.iterations()));
}

// The whole batch with loader threads, frame after frame (overlap 0, the way every frame
// went before) and overlapped (overlap 1: frames loaded ahead, each reader at its own pace,
// and the next frame fused while the current one is written).
void BM_Batch_Run(benchmark::State& state) {
    Time_Batch_Runs(state, The_Sample().timeline, Frames, state.range(0) != 0);
}
BENCHMARK(BM_Batch_Run)->ArgName("overlap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The overlapped batch on the same takes over all their frames and over the first third of
// them: what a run costs whatever its length (opening the takes, the readers' first fills of
// their slots, closing) and what each further frame adds follow from the two.
void BM_Batch_Length(benchmark::State& state) {
    const Sample& sample = The_Sample();
    const bool all = state.range(0) == Frames;
    Time_Batch_Runs(state, all ? sample.timeline : sample.third_timeline, all ? Frames : Third_Of_Frames(), true);
}
BENCHMARK(BM_Batch_Length)
    ->ArgName("frames")
    ->Arg(Third_Of_Frames())
    ->Arg(Frames)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// CPU time of the whole process per iteration since `start` (a stage runs on the benchmark
// thread and, where it has them, its OpenMP threads).
void Report_Stage_Cpu(benchmark::State& state, double start) {
    state.counters["cpu_ms_per_frame"] = (Process_Cpu_Seconds() - start) * 1000.0 / double(state.iterations());
}

void BM_Stage_Load(benchmark::State& state) {
    auto readers = Open_Readers(The_Sample());
    // Untimed: a load into each of the readers' slots, so that every timed load refills a
    // slot, as all but a run's first frames do.
    for (int k = 0; k < TVX_Reader::Slot_Count; ++k)
        benchmark::DoNotOptimize(Load_Frame(readers, k % Frames));
    int frame = 0;
    const double cpu = Process_Cpu_Seconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Load_Frame(readers, frame));
        frame = (frame + 1) % Frames;
    }
    Report_Stage_Cpu(state, cpu);
    state.counters["sensors"] = double(readers.size());
}
BENCHMARK(BM_Stage_Load)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(Stage_Min_Time);

void BM_Stage_Fuse(benchmark::State& state) {
    const Sample& sample = The_Sample();
    auto readers = Open_Readers(sample);
    const std::vector<TVX_Frame_Data> records = Load_Frame(readers, Frames / 2);
    DataFuser fuser;
    Set_Up_Fuser(fuser, records);
    const Fusion_Requests requests = Fusion_Requests_Of(sample.timeline.Output);
    fuser.Fuse_Frame(0, records, 1.0f, requests.points, requests.mesh, requests.texture, requests.colors);  // untimed
    const double cpu = Process_Cpu_Seconds();
    for (auto _ : state)
        fuser.Fuse_Frame(0, records, 1.0f, requests.points, requests.mesh, requests.texture, requests.colors);
    Report_Stage_Cpu(state, cpu);
    state.counters["points"] = double(fuser.Get_Fused_Data().Points.size());
}
BENCHMARK(BM_Stage_Fuse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(Stage_Min_Time);

void BM_Stage_Write(benchmark::State& state) {
    const Sample& sample = The_Sample();
    auto readers = Open_Readers(sample);
    const std::vector<TVX_Frame_Data> records = Load_Frame(readers, Frames / 2);
    DataFuser fuser;
    Set_Up_Fuser(fuser, records);
    const Fusion_Requests requests = Fusion_Requests_Of(sample.timeline.Output);
    fuser.Fuse_Frame(0, records, 1.0f, requests.points, requests.mesh, requests.texture, requests.colors);
    const Fused_Data fused = fuser.Get_Fused_Data();

    const QString out = QString::fromStdString(sample.folder) + "/stage_out/";
    QDir().mkpath(out + "ply");
    Exporter_PLY ply;
    ply.Set_Settings(out + "ply/", sample.timeline.Output, false);
    benchmark::DoNotOptimize(ply.Export_Frame(fused));  // untimed: the file's first write
    const double cpu = Process_Cpu_Seconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ply.Export_Frame(fused));
    }
    Report_Stage_Cpu(state, cpu);
    state.counters["points"] = double(fused.Points.size());
}
BENCHMARK(BM_Stage_Write)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(Stage_Min_Time);

}  // namespace
