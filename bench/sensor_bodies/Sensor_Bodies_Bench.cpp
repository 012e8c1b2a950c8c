// Lens conversion per call and the sensor's body frame per frame.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "Body_Test_Bodies.h"
#include "Body_Test_Sensor.h"
#include "Sensor_Calibration.h"

namespace {

using namespace body_test;

// The sensor's threads and settings want an application object.
void Ensure_Application() {
    static int argc = 1;
    static char name[] = "sensor_bodies_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)application;
}

// Azure Kinect colour lens at 1280 x 720 (eight tilted views) and depth lens at 640 x 576
// (five frontal views), both rational.
void BM_Lens_Conversion(benchmark::State& state) {
    const int lens = int(state.range(0));
    Sensor_Calibration calibration;
    calibration.No_Conversion = true;
    calibration.Set_Defaults(Sensor_Type_Azure_Kinect, 0.0f, 1280, 720, 640, 576);
    for (auto _ : state) {
        Sensor_Calibration_Data record = calibration.Data;
        calibration.Convert_Intrinsics(record, lens);
        benchmark::DoNotOptimize(record.color_fx);
    }
}
BENCHMARK(BM_Lens_Conversion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One body frame: `bodies` device bodies and as many lifted bodies, all switches at their
// defaults with leg synthesis and a deep engine on; the host hands the slot back at once.
void BM_Body_Frame(benchmark::State& state) {
    const int count = int(state.range(0));
    Ensure_Application();
    Body_Test_Sensor sensor;
    sensor.Deep_Body_Engine = 1;
    sensor.Leg_Synthesis_Mode = 1;
    sensor.Has_IR = true;
    QVector<zBody_raw> bodies;
    std::vector<zDeepBody_Data> deep;
    for (int i = 0; i < count; ++i) {
        bodies.append(Standing_Body(0.8f * float(i)));
        deep.push_back(Deep_Body_Of(Standing_Body(0.8f * float(i))));
    }
    sensor.Deep_Bodies = deep;
    sensor.Bodies.Bodies_From_2D = bodies;
    sensor.disconnect();  // no recording of the signals
    double time = 0.0;
    for (auto _ : state) {
        time += 1.0 / 30.0;
        QVector<zBody_raw> frame = bodies;
        for (zBody_raw& b : frame) b.timestamp = time;
        sensor.Bodies.Timestamp = time;
        sensor.Internal_On_Bodies(frame);
        const int slot = sensor.Internal_Find_Buffer_With_Closest_Timestamp(zStream_Bodies, time, zBuffer_In_Use);
        sensor.Return_Buffer(zStream_Bodies, slot);
    }
}
BENCHMARK(BM_Body_Frame)->Arg(1)->Arg(6)->Unit(benchmark::kMicrosecond);

}  // namespace
