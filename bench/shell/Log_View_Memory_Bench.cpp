// Long-run memory check of the main window's log view (not a speed test): after a warm-up
// of 60,000 lines (the view's tail filled and the allocator settled), 100,000 more lines must leave the resident memory within a few
// MB. The same lines through an unbounded view with undo (the view's earlier set-up) beside it.
#include <QApplication>
#include <QPlainTextEdit>
#include <benchmark/benchmark.h>
#include <string>

#include "Bench_Process.h"
#include "Take_Converter.h"

namespace {

constexpr int kWarm_Up_Lines = 6 * Take_Converter::Log_View_Lines;
constexpr int kMeasured_Lines = 100000;
constexpr double kAllowed_Growth_MB = 4.0;

// Lines as an export run logs them, several per frame, the view painted as it goes.
void Log_Lines(Take_Converter& window, int first, int count) {
    for (int i = first; i < first + count; ++i) {
        window.On_Log_To_Widget(i % 7 == 0 ? 2 : 1,
                                QString("Saving PLY:                  /data/out/take_0001/take%1.ply").arg(i, 5, 10, QChar('0')));
        if (i % 100 == 0)
            QApplication::processEvents();
    }
    QApplication::processEvents();
}

void Run(benchmark::State& state, bool bounded) {
    Bench_App("log_view_memory_bench");
    for (auto _ : state) {
        Take_Converter window;
        if (!bounded) {
            window.Form()->plainTextEdit_log->setMaximumBlockCount(0);
            window.Form()->plainTextEdit_log->setUndoRedoEnabled(true);
        }
        window.show();
        Log_Lines(window, 0, kWarm_Up_Lines);
        const double before = Bench_Resident_MB();
        Log_Lines(window, kWarm_Up_Lines, kMeasured_Lines / 2);
        const double half_way = Bench_Resident_MB();
        Log_Lines(window, kWarm_Up_Lines + kMeasured_Lines / 2, kMeasured_Lines / 2);
        const double growth = Bench_Resident_MB() - before;
        state.counters["rss_growth_second_half_MB"] = growth - (half_way - before);
        state.counters["rss_after_warm_up_MB"] = before;
        state.counters["rss_growth_MB"] = growth;
        state.counters["bytes_per_line"] = growth * 1024.0 * 1024.0 / kMeasured_Lines;
        state.counters["view_lines"] = window.Form()->plainTextEdit_log->document()->blockCount();
        if (bounded && growth > kAllowed_Growth_MB) {
            static std::string error;
            error = "resident memory grew by " + std::to_string(growth) + " MB, more than 4 MB, from " +
                    std::to_string(before) + " MB";
            state.SkipWithError(error.c_str());
        }
    }
}

void BM_Log_View_Bounded(benchmark::State& state) { Run(state, true); }
void BM_Log_View_Unbounded_With_Undo(benchmark::State& state) { Run(state, false); }

}  // namespace

BENCHMARK(BM_Log_View_Bounded)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Log_View_Unbounded_With_Undo)->Iterations(1)->Unit(benchmark::kSecond);
