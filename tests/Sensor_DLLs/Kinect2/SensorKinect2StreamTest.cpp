// The Kinect v2 device class on the simulated sensor: per-stream start-up with depth on the
// device clock, the synchronized start-up, and shut-down by Uninitialize, by a second
// Initialize and by destruction, each leaving no stream thread or handle behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Kinect2_Simulation.h"
#include "Log_Capture.h"
#include "Sensor_Kinect2.h"
#include "Simulated_Devices_File.h"
#include "simcam/Device.h"
#include "simcam/Registry.h"
#include "zBody_HumanPose_Nvidia.h"
#include "zDeep_Detector.h"

namespace {

const char* const One_Device = R"({"devices": [{"family": "kinect2", "serial": "K2STREAM01",
  "clock": {"unit": "100ns", "offset_s": 40}, "color_raw_format": "bgra",
  "pose": {"position_mm": [0, 1000, 0], "pitch_deg": -8}}]})";

// A depth frame as announced: its time, the device time it was taken at (the clock's sample of
// that frame), whether it was stamped from the device clock, and the test's own reading after it.
struct Depth_Frame {
    double time = 0.0;
    uint64_t device_ticks = 0;
    bool mapped = false;
    double seen = 0.0;
};

// Frames a sensor announces: every depth frame, colour count.
// Declared before the sensor it listens to, so that it outlives the sensor's device threads.
class Frame_Log {
public:
    void Listen(Sensor_Kinect2& sensor) {
        QObject::connect(
            &sensor, &Sensor_Base::ToGUI_New_Depth, &sensor,
            [this, &sensor](int, int buffer, double timestamp, BYTE*, UINT16*, int, int, float) {
                sensor.Return_Buffer(zStream_Depth, buffer);
                // On the depth thread, right after the frame's sample and stamp.
                const Depth_Frame frame{timestamp, sensor.Clock.Last_Device_Ticks(), sensor.Clock.Mapped(),
                                        sensor.Timer.Get_Time()};
                std::lock_guard<std::mutex> guard(lock);
                depth.push_back(frame);
                changed.notify_all();
            },
            Qt::DirectConnection);
        QObject::connect(
            &sensor, &Sensor_Base::ToGUI_New_Color, &sensor,
            [this, &sensor](int, int buffer, double, BYTE*, int, int, float) {
                sensor.Return_Buffer(zStream_Color, buffer);
                std::lock_guard<std::mutex> guard(lock);
                ++colour_frames;
                changed.notify_all();
            },
            Qt::DirectConnection);
    }
    // Waits for the frames; the time limit only guards against a hang.
    bool Wait_For(size_t depth_frames, int colour, int timeout_s = 120) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(timeout_s),
                                [&] { return depth.size() >= depth_frames && colour_frames >= colour; });
    }
    std::vector<Depth_Frame> Depth() {
        std::lock_guard<std::mutex> guard(lock);
        return depth;
    }
    size_t Depth_Count() {
        std::lock_guard<std::mutex> guard(lock);
        return depth.size();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Depth_Frame> depth;
    int colour_frames = 0;
};

// When a frame stamped `device_ticks` was taken, on the host time base: from the simulated
// device's own clock (offset, drift and jitter as configured) and its power-up on the steady clock.
double Taken_At(const simcam::Device& device, uint64_t device_ticks) {
    return device.Power_Up_Host_Seconds() + device.Clock().True_Seconds(static_cast<std::int64_t>(device_ticks)) -
           Global_Time_Offset;
}

// Repeats `check` until it answers true, for at most 30 s.
bool Eventually(const std::function<bool()>& check) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void Enable(Sensor_Kinect2& sensor, std::initializer_list<int> streams) {
    for (int stream : streams) sensor.Set_Stream_Enabled(stream, 0, true, false);
}

class SensorKinect2Stream : public ::testing::Test {
protected:
    void SetUp() override {
        handles_before = k2win::Open_Handle_Count();
        objects_before = kinect2::Live_Object_Count();
    }
    void Expect_Nothing_Left() {
        EXPECT_EQ(kinect2::Running_Producer_Count(), 0u);
        EXPECT_EQ(k2win::Open_Handle_Count(), handles_before);
        EXPECT_EQ(kinect2::Live_Object_Count(), objects_before);
    }
    tarnel_test::Simulated_Devices_File devices{"kinect2.json", One_Device};
    size_t handles_before = 0;
    size_t objects_before = 0;
};

}  // namespace

TEST_F(SensorKinect2Stream, DepthFramesMoveOntoTheDeviceClockAndUninitializeStopsEverything) {
    tarnel_test::Log_Capture log;
    {
        Frame_Log frames;
        Sensor_Kinect2 sensor(0, "Kinect_v2_K2STREAM01", false);
        frames.Listen(sensor);
        ASSERT_TRUE(sensor.Initialize(false, false, false, false, true, false, false, false, false));
        EXPECT_TRUE(sensor.Has_Depth);
        EXPECT_FALSE(sensor.Has_Color);
        EXPECT_TRUE(sensor.Body_IDs_Running);  // started whatever the body_ids argument says
        EXPECT_GT(sensor.Get_FoV_Horizontal(4), 0.0f);
        EXPECT_EQ(sensor.Get_Current_Resolution(4), (Sensor_Resolution{512, 424, 30}));
        Enable(sensor, {zStream_Depth});
        ASSERT_TRUE(frames.Wait_For(64, 0)) << frames.Depth_Count() << " depth frames";
        EXPECT_TRUE(sensor.Clock.Mapped());
        sensor.Uninitialize();

        const std::vector<Depth_Frame> depth = frames.Depth();
        ASSERT_GE(depth.size(), 64u);
        // Arrival times until the sample that completes the estimate, device-clock times from it on;
        // rising throughout, also where one hands over to the other.
        const size_t mapped = Kinect2_Clock::Sample_Count - 1;
        for (size_t i = 0; i < depth.size(); ++i) EXPECT_EQ(depth[i].mapped, i >= mapped) << i;
        for (size_t i = 1; i < depth.size(); ++i) EXPECT_GT(depth[i].time, depth[i - 1].time) << i;
        // The simulated device ticks 100 ns at 30 frames a second without drift or jitter: mapped
        // stamps are apart by whole frame periods, which host arrival times never are.
        for (size_t i = mapped + 1; i < depth.size(); ++i) {
            const double periods = (depth[i].time - depth[i - 1].time) * 30.0;
            EXPECT_GE(periods, 0.999) << i;
            EXPECT_NEAR(periods, std::round(periods), 1e-4) << i;
        }
        // Against the device's own clock (40 s ahead of the host): an arrival time lies after its
        // frame was taken; the estimate averages the sampled arrival delays, so a mapped stamp lies
        // no earlier than its frame was taken and no later than the longest sampled delay (that of
        // the last sample bounded by the test's reading after it). Tolerance: tick rounding.
        const simcam::Device device(simcam::Devices_Of_Family("kinect2").at(0));
        double longest_delay = depth[mapped].seen - Taken_At(device, depth[mapped].device_ticks);
        for (size_t i = 0; i < mapped; ++i) {
            const double delay = depth[i].time - Taken_At(device, depth[i].device_ticks);
            EXPECT_GE(delay, 0.0) << i;
            longest_delay = std::max(longest_delay, delay);
        }
        constexpr double Rounding_S = 1e-5;
        for (size_t i = mapped; i < depth.size(); ++i) {
            const double lead = depth[i].time - Taken_At(device, depth[i].device_ticks);
            EXPECT_GE(lead, -Rounding_S) << i;
            EXPECT_LE(lead, longest_delay + Rounding_S) << i;
        }
        EXPECT_TRUE(log.Contains(1, "K2_DEPTH_INTRINSICS  512x424"));
        EXPECT_TRUE(sensor.SDK_Intrinsics_Adopted);
        EXPECT_EQ(sensor.Calibration.Data.calibration_source, "SDK");
    }
    Expect_Nothing_Left();
}

TEST_F(SensorKinect2Stream, SynchronizedStartUpDeliversColourAndDepthFromOneThread) {
    Frame_Log frames;
    Sensor_Kinect2 sensor(0, "Kinect_v2_K2STREAM01", false);
    frames.Listen(sensor);
    ASSERT_TRUE(sensor.Initialize(false, false, true, false, true, true, false, false, true));
    EXPECT_TRUE(sensor.Registration_Request);
    EXPECT_NE(sensor.Multi_Reader, nullptr);
    EXPECT_EQ(sensor.Depth_Reader, nullptr);
    EXPECT_GT(sensor.Get_FoV_Horizontal(1), sensor.Get_FoV_Horizontal(4) * 0.5f);
    Enable(sensor, {zStream_Color, zStream_Depth, zStream_Points});
    ASSERT_TRUE(frames.Wait_For(2, 2));
    sensor.Uninitialize();
    EXPECT_EQ(sensor.Multi_Reader, nullptr);
    Expect_Nothing_Left();
}

TEST_F(SensorKinect2Stream, SynchronizedStartUpWithoutColourFallsBackToOneStreamAtATime) {
    tarnel_test::Log_Capture log(tarnel_test::Log_Options().No_Timestamps().No_Level_Prefixes());
    {
        Frame_Log frames;
        Sensor_Kinect2 sensor(0, "Kinect_v2_K2STREAM01", false);
        frames.Listen(sensor);
        // Multi-source frames without colour never end the synchronized wait.
        ASSERT_TRUE(sensor.Initialize(false, false, false, false, true, false, false, false, true));
        // The error ends the line the start-up's head began.
        const QStringList lines = log.Lines();
        const int error = lines.indexOf("    Initializing Streams:          ERROR accessing sensor");
        const int warning = lines.indexOf(
            "Couldn't initialize Kinect v2 sensor with synchronized streams, trying non-synchronized now");
        ASSERT_GE(error, 0) << lines.join("\n").toStdString();
        EXPECT_GT(warning, error);
        EXPECT_TRUE(log.Contains(Log_Level(3), "ERROR accessing sensor"));
        EXPECT_TRUE(log.Contains(Log_Level(2), "trying non-synchronized now"));
        EXPECT_NE(sensor.Depth_Reader, nullptr);
        EXPECT_TRUE(sensor.Has_Depth);
        EXPECT_TRUE(sensor.Body_IDs_Running);  // the per-stream start-up ran
        Enable(sensor, {zStream_Depth});
        ASSERT_TRUE(frames.Wait_For(2, 0));
        sensor.Uninitialize();
        EXPECT_EQ(sensor.Multi_Reader, nullptr);
    }
    Expect_Nothing_Left();
}

TEST_F(SensorKinect2Stream, SecondInitializeAndDestructionStopTheRunningStreams) {
    tarnel_test::Log_Capture log(tarnel_test::Log_Options().No_Timestamps().No_Level_Prefixes());
    {
        Frame_Log frames;
        Sensor_Kinect2 sensor(0, "Kinect_v2_K2STREAM01", false);
        frames.Listen(sensor);
        ASSERT_TRUE(sensor.Initialize(false, false, false, true, true, false, false, false, false));
        ASSERT_TRUE(sensor.Initialize(false, false, false, false, true, false, false, false, false));
        EXPECT_EQ(log.Count("Uninitializing Kinect v2 sensor"), 1);
        EXPECT_FALSE(sensor.Has_IR);
        Enable(sensor, {zStream_Depth});
        ASSERT_TRUE(frames.Wait_For(2, 0));
        // Destroyed while streaming.
    }
    EXPECT_EQ(log.Count("Uninitializing Kinect v2 sensor"), 2);
    Expect_Nothing_Left();
}

TEST_F(SensorKinect2Stream, AdoptingTheSdkIntrinsicsMakesTheDeepDetectorRedoItsFocalSetUp) {
    Frame_Log frames;
    Sensor_Kinect2 sensor(0, "Kinect_v2_K2STREAM01", false);
    frames.Listen(sensor);
    // A detector whose body engine was set up for this sensor's depth images (focal key 0).
    auto* detector = new zDeep_Detector(QString(), QString("RTX"));
    detector->Nvidia_Engine.reset(new zBody_HumanPose_Nvidia(nullptr, 1, 1, 1, 0));
    Deep_Detector_Job job;
    job.sensor_id = 0;
    job.width = 512;
    job.height = 424;
    job.infrared = true;
    job.focal_length = 365.0f;
    detector->Setup_Body_Focal(job);
    ASSERT_EQ(detector->Focal_Setup_Key(), 0);
    sensor.Deep_Detector = detector;  // the sensor owns it from here
    ASSERT_TRUE(sensor.Initialize(false, false, false, false, true, false, false, false, false));
    Enable(sensor, {zStream_Depth});
    ASSERT_TRUE(frames.Wait_For(2, 0));
    EXPECT_TRUE(Eventually([detector] { return detector->Focal_Setup_Key() == -1; }))
        << "the next job sets the engine up again";
    sensor.Uninitialize();
    EXPECT_TRUE(sensor.SDK_Intrinsics_Adopted);
    Expect_Nothing_Left();
}

TEST_F(SensorKinect2Stream, TheFrameworksRefreshRequestResetsTheCalibrationDefaultsAtEveryDepthFrame) {
    Frame_Log frames;
    Sensor_Kinect2 sensor(0, "Kinect_v2_K2STREAM01", false);
    frames.Listen(sensor);
    ASSERT_TRUE(sensor.Initialize(false, false, false, false, true, false, false, false, false));
    Enable(sensor, {zStream_Depth});
    ASSERT_TRUE(frames.Wait_For(2, 0));
    Sensor_Base& host_view = sensor;
    host_view.Calibration_Refresh = true;
    const size_t seen = frames.Depth_Count();
    ASSERT_TRUE(frames.Wait_For(seen + 3, 0));
    sensor.Uninitialize();
    // The defaults replace the SDK's adopted depth lens, which is not adopted again.
    EXPECT_TRUE(sensor.SDK_Intrinsics_Adopted);
    EXPECT_NE(sensor.Calibration.Data.calibration_source, "SDK");
    EXPECT_TRUE(sensor.Calibration.Data.depth_valid);
    EXPECT_TRUE(host_view.Calibration_Refresh) << "the host clears its request";
    Expect_Nothing_Left();
}
