// Two simulated D435 streaming colour (1280 x 720), depth and points (848 x 480) at 30 fps
// through the RealSense device class for a few seconds: frame sets per second of each device
// and process CPU time per second of wall time.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "Sensor_RealSense2.h"

namespace {

std::string D435(const char* serial) {
    return std::string("{ \"family\": \"realsense\", \"name\": \"Intel RealSense D435\", \"serial\": \"") + serial +
           "\", \"usb\": \"3.2\", \"depth_modes\": [[848, 480, 30]], \"ir_modes\": [[848, 480, 30]], "
           "\"color_modes\": [[1280, 720, 30]] }";
}

void BM_TwoD435Sustained(benchmark::State& state) {
    int argc = 1;
    char name[] = "realsense_sustained_rate_bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string config = dir.filePath("realsense.json").toStdString();
    std::ofstream(config) << "{ \"devices\": [" << D435("701") << ", " << D435("702") << "] }";
    setenv("SIMCAM_CONFIG", config.c_str(), 1);

    std::vector<std::unique_ptr<Sensor_Base>> owned;
    for (Sensor_Base* s : Sensor_RealSense2(0, 0, QString(), false).Find_Sensors(0, false)) owned.emplace_back(s);
    if (owned.size() != 2) {
        state.SkipWithError("two simulated devices expected");
        return;
    }
    const double seconds = 4.0;
    for (auto _ : state) {
        std::vector<Sensor_RealSense2*> sensors;
        for (auto& s : owned) {
            auto* sensor = static_cast<Sensor_RealSense2*>(s.get());
            sensor->Requested_Depth = Sensor_Resolution{848, 480, 30};
            sensor->Requested_Color = Sensor_Resolution{1280, 720, 30};
            sensor->Set_Stream_Enabled(zStream_Points, 0, true, false);
            sensor->Set_Stream_Enabled(zStream_Color, 0, true, false);
            sensor->Set_Stream_Enabled(zStream_Depth, 0, true, false);
            if (!sensor->Initialize(false, false, true, false, true, true, false)) {
                state.SkipWithError("initialisation failed");
                return;
            }
            sensors.push_back(sensor);
        }
        std::vector<int> first;
        for (auto* sensor : sensors) first.push_back(sensor->Frame_Sets_Handled());
        const std::clock_t cpu_start = std::clock();
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        for (size_t i = 0; i < sensors.size(); ++i)
            state.counters["fps_device" + std::to_string(i)] = (sensors[i]->Frame_Sets_Handled() - first[i]) / wall;
        state.counters["cpu_s_per_s"] = cpu / wall;
        for (auto* sensor : sensors) sensor->Uninitialize();
    }
    unsetenv("SIMCAM_CONFIG");
}

}  // namespace

BENCHMARK(BM_TwoD435Sustained)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
