#pragma once
// Shared by the Kinect v1 device class tests: the simulated sensors (device 0 with bodies and a
// device clock 40 s ahead, an Xbox model without near mode, and three failing ones), a fixture
// holding them with a log capture, a bounded wait and a sensor whose pumps the test drives.

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <QSettings>

#include "Log_Capture.h"
#include "Plugin_Globals.h"
#include "Sensor_Kinect1.h"
#include "Simulated_Devices_File.h"

namespace kinect1_test {

// Settings file of this test binary: the binaries run side by side and each clears its own.
inline QString Settings_App() { return QString("kinect1_tests_") + program_invocation_short_name; }

inline const char* const Devices = R"({ "devices": [
  { "family": "kinect1", "name": "Kinect for Windows", "serial": "12&34AB", "body_tracking": true,
    "clock": {"offset_s": 40} },
  { "family": "kinect1", "name": "Kinect for Xbox 360", "serial": "XB0X" },
  { "family": "kinect1", "name": "Kinect for Windows", "serial": "OFF", "failures": {"status": "0x8301027F"} },
  { "family": "kinect1", "name": "Kinect for Windows", "serial": "GONE", "failures": {"open": true} },
  { "family": "kinect1", "name": "Kinect for Windows", "serial": "BUSY", "failures": {"start_error": -2097086455} } ] })";

class Sensor_Kinect1_Test : public ::testing::Test {
protected:
    void SetUp() override {
        Host_App_Type = App_Type_1;
        Settings_App_Name = Settings_App();
    }
    void TearDown() override {
        Host_App_Type = App_Type_None;
        QSettings("Tarnel", Settings_App()).clear();
    }

    tarnel_test::Simulated_Devices_File devices{"devices.json", Devices};
    tarnel_test::Log_Capture log;
};

// Repeats `step` until it answers true; `seconds` only guards against a hang.
inline bool Eventually(const std::function<bool()>& step, int seconds = 120) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (step()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// An initialised sensor (device 0 unless told) whose device thread is stopped, so the test
// drives the pumps.
inline std::unique_ptr<Sensor_Kinect1> Driven(bool color, bool infrared, bool depth, bool points, bool bodies,
                                              bool extended = true, bool advanced = false, int device = 0) {
    auto sensor = std::make_unique<Sensor_Kinect1>(0, device, QString("Kinect_v1_%1").arg(device), false);
    sensor->Extended_Depth = extended;
    if (!sensor->Initialize(false, advanced, color, infrared, depth, points, false, bodies, false)) return nullptr;
    sensor->Join_Sensor_Thread();
    for (int stream : {zStream_Color, zStream_IR, zStream_Depth, zStream_Points, zStream_Bodies}) {
        sensor->Set_Stream_Enabled(stream, 0, true, false);
    }
    return sensor;
}

}  // namespace kinect1_test
