// The default sensor with and without a simulated device: availability, identifiers,
// reference counting, producer threads and failure injection.
#include <gtest/gtest.h>

#include "Kinect.h"
#include "Kinect2_Fixture.h"
#include "Kinect2_Frames.h"
#include "Kinect2_Simulation.h"

#include <algorithm>
#include <cstdint>
#include <string>

using namespace kinect2_test;

namespace {

TEST(Kinect2Sensor, WithoutConfigurationTheSensorOpensButNothingStreams) {
    unsetenv("SIMCAM_CONFIG");
    Open_Sensor sensor;
    ASSERT_EQ(sensor.open_result, S_OK);
    BOOLEAN available = 1, open = 0;
    EXPECT_EQ(sensor->get_IsAvailable(&available), S_OK);
    EXPECT_EQ(sensor->get_IsOpen(&open), S_OK);
    EXPECT_FALSE(available);
    EXPECT_TRUE(open);
    WCHAR id[256] = {};
    EXPECT_EQ(sensor->get_UniqueKinectId(256, id), E_FAIL);
    EXPECT_EQ(kinect2::Running_Producer_Count(), 0u);

    Held<IDepthFrameSource> source;
    ASSERT_EQ(sensor->get_DepthFrameSource(&source), S_OK);
    Held<IDepthFrameReader> reader;
    ASSERT_EQ(source->OpenReader(&reader), S_OK);
    WAITABLE_HANDLE handle = 0;
    ASSERT_EQ(reader->SubscribeFrameArrived(&handle), S_OK);
    EXPECT_FALSE(Signalled(handle, 300));
    Held<IDepthFrame> frame;
    EXPECT_EQ(reader->AcquireLatestFrame(&frame), E_PENDING);
    EXPECT_EQ(frame.get(), nullptr);
    EXPECT_EQ(reader->UnsubscribeFrameArrived(handle), S_OK);
}

TEST(Kinect2Sensor, DeviceStreamsDepthAndReportsItsIdentifier) {
    tarnel_test::Simulated_Devices_File devices("kinect2.json", Device_Json());
    Open_Sensor sensor;
    ASSERT_EQ(sensor.open_result, S_OK);
    BOOLEAN available = 0;
    EXPECT_EQ(sensor->get_IsAvailable(&available), S_OK);
    EXPECT_TRUE(available);
    WCHAR id[256] = {};
    ASSERT_EQ(sensor->get_UniqueKinectId(256, id), S_OK);
    EXPECT_EQ(std::wstring(id), L"K2SIM0042");
    EXPECT_EQ(sensor->get_UniqueKinectId(4, id), E_INVALIDARG);

    Held<IDepthFrameSource> source;
    ASSERT_EQ(sensor->get_DepthFrameSource(&source), S_OK);
    Held<IDepthFrameReader> reader;
    ASSERT_EQ(source->OpenReader(&reader), S_OK);
    WAITABLE_HANDLE handle = 0;
    ASSERT_EQ(reader->SubscribeFrameArrived(&handle), S_OK);
    Held<IDepthFrame> frame;
    ASSERT_TRUE(Next_Frame(reader.get(), handle, &frame));
    UINT size = 0;
    UINT16* data = nullptr;
    ASSERT_EQ(frame->AccessUnderlyingBuffer(&size, &data), S_OK);
    EXPECT_EQ(size, 512u * 424u);
    EXPECT_EQ(reader->UnsubscribeFrameArrived(handle), S_OK);
}

}  // namespace

namespace {

TEST(Kinect2Sensor, ObjectsLiveWhileReferencedAndTheLastReleaseJoinsTheProducers) {
    tarnel_test::Simulated_Devices_File devices("kinect2.json", Device_Json());
    const std::size_t objects_before = kinect2::Live_Object_Count();
    const std::size_t handles_before = k2win::Open_Handle_Count();

    IKinectSensor* sensor = nullptr;
    IKinectSensor* same = nullptr;
    ASSERT_EQ(GetDefaultKinectSensor(&sensor), S_OK);
    ASSERT_EQ(GetDefaultKinectSensor(&same), S_OK);
    EXPECT_EQ(sensor, same);
    EXPECT_EQ(same->Release(), 1u);
    EXPECT_EQ(sensor->AddRef(), 2u);
    EXPECT_EQ(sensor->Release(), 1u);
    ASSERT_EQ(sensor->Open(), S_OK);
    EXPECT_GT(kinect2::Running_Producer_Count(), 0u);

    IDepthFrameSource* source = nullptr;
    IDepthFrameReader* reader = nullptr;
    ASSERT_EQ(sensor->get_DepthFrameSource(&source), S_OK);
    ASSERT_EQ(source->OpenReader(&reader), S_OK);
    EXPECT_EQ(source->Release(), 0u);  // the reader keeps the sensor, not the source
    WAITABLE_HANDLE handle = 0;
    ASSERT_EQ(reader->SubscribeFrameArrived(&handle), S_OK);
    IDepthFrame* frame = nullptr;
    ASSERT_TRUE(Next_Frame(reader, handle, &frame));
    EXPECT_EQ(frame->AddRef(), 2u);
    EXPECT_EQ(frame->Release(), 1u);

    // The sensor's own reference goes; the reader still holds it, and frames keep coming.
    EXPECT_EQ(sensor->Release(), 1u);
    EXPECT_GT(kinect2::Running_Producer_Count(), 0u);
    ASSERT_TRUE(Signalled(handle));
    EXPECT_EQ(reader->UnsubscribeFrameArrived(handle + 4), E_INVALIDARG);
    EXPECT_EQ(reader->UnsubscribeFrameArrived(handle), S_OK);
    EXPECT_EQ(reader->UnsubscribeFrameArrived(handle), E_INVALIDARG);

    // A frame outlives its reader and sensor; its data stays readable.
    EXPECT_EQ(reader->Release(), 0u);
    EXPECT_EQ(kinect2::Running_Producer_Count(), 0u);
    UINT size = 0;
    UINT16* data = nullptr;
    ASSERT_EQ(frame->AccessUnderlyingBuffer(&size, &data), S_OK);
    EXPECT_EQ(size, 512u * 424u);
    EXPECT_EQ(frame->Release(), 0u);
    EXPECT_EQ(kinect2::Live_Object_Count(), objects_before);
    EXPECT_EQ(k2win::Open_Handle_Count(), handles_before);

    // A new default sensor is a new, closed one.
    ASSERT_EQ(GetDefaultKinectSensor(&sensor), S_OK);
    BOOLEAN open = 1;
    sensor->get_IsOpen(&open);
    EXPECT_FALSE(open);
    EXPECT_EQ(sensor->Release(), 0u);
}

TEST(Kinect2Sensor, CloseStopsTheProducersAndReopenResumesTheSameReaders) {
    tarnel_test::Simulated_Devices_File devices("kinect2.json", Device_Json());
    Open_Sensor sensor;
    Held<IInfraredFrameSource> source;
    Held<IInfraredFrameReader> reader;
    ASSERT_EQ(sensor->get_InfraredFrameSource(&source), S_OK);
    ASSERT_EQ(source->OpenReader(&reader), S_OK);
    WAITABLE_HANDLE handle = 0;
    ASSERT_EQ(reader->SubscribeFrameArrived(&handle), S_OK);
    ASSERT_TRUE(Signalled(handle));

    ASSERT_EQ(sensor->Close(), S_OK);
    EXPECT_EQ(kinect2::Running_Producer_Count(), 0u);
    BOOLEAN available = 1;
    sensor->get_IsAvailable(&available);
    EXPECT_FALSE(available);
    Held<IInfraredFrame> stale;
    reader->AcquireLatestFrame(&stale);  // whatever came before Close
    Signalled(handle, 0);
    EXPECT_FALSE(Signalled(handle, 300));
    Held<IInfraredFrame> none;
    EXPECT_EQ(reader->AcquireLatestFrame(&none), E_PENDING);

    ASSERT_EQ(sensor->Open(), S_OK);
    Held<IInfraredFrame> frame;
    EXPECT_TRUE(Next_Frame(reader.get(), handle, &frame));
    reader->UnsubscribeFrameArrived(handle);
}

TEST(Kinect2Sensor, PausedReaderGetsNoFramesAndEventDataNeedsItsOwnHandle) {
    tarnel_test::Simulated_Devices_File devices("kinect2.json", Device_Json());
    Open_Sensor sensor;
    Held<IDepthFrameSource> source;
    Held<IDepthFrameReader> reader;
    ASSERT_EQ(sensor->get_DepthFrameSource(&source), S_OK);
    ASSERT_EQ(source->OpenReader(&reader), S_OK);
    WAITABLE_HANDLE handle = 0;
    ASSERT_EQ(reader->SubscribeFrameArrived(&handle), S_OK);
    ASSERT_TRUE(Signalled(handle));

    Held<IDepthFrameArrivedEventArgs> args;
    EXPECT_EQ(reader->GetFrameArrivedEventData(0, &args), E_INVALIDARG);
    ASSERT_EQ(reader->GetFrameArrivedEventData(handle, &args), S_OK);
    Held<IDepthFrameReference> reference;
    ASSERT_EQ(args->get_FrameReference(&reference), S_OK);
    Held<IDepthFrame> from_reference;
    ASSERT_EQ(reference->AcquireFrame(&from_reference), S_OK);
    TIMESPAN reference_time = 0, frame_time = 1;
    reference->get_RelativeTime(&reference_time);
    from_reference->get_RelativeTime(&frame_time);
    EXPECT_EQ(reference_time, frame_time);

    ASSERT_EQ(reader->put_IsPaused(TRUE), S_OK);
    Held<IDepthFrame> drained;
    reader->AcquireLatestFrame(&drained);
    Signalled(handle, 0);  // a signal from before the pause
    EXPECT_FALSE(Signalled(handle, 300));
    ASSERT_EQ(reader->put_IsPaused(FALSE), S_OK);
    EXPECT_TRUE(Signalled(handle));
    reader->UnsubscribeFrameArrived(handle);
}

// A new reader's first frame comes within a frame period on the sensor, so a first acquire
// waits for it however slowly it is rendered (colour restarts the device); a device in a gap
// without frames answers pending at once.
TEST(Kinect2Sensor, FirstAcquireOfANewReaderWaitsOnlyForADeliveringDevice) {
    {
        tarnel_test::Simulated_Devices_File devices("kinect2.json", Device_Json());
        Open_Sensor sensor;
        Source_Reader<IColorFrameSource, IColorFrameReader> color;
        ASSERT_NO_FATAL_FAILURE(Open_Reader(&IKinectSensor::get_ColorFrameSource, sensor.get(), color));
        Held<IColorFrame> color_frame;
        EXPECT_EQ(color.reader->AcquireLatestFrame(&color_frame), S_OK);
        EXPECT_NE(color_frame.get(), nullptr);
        Source_Reader<IDepthFrameSource, IDepthFrameReader> depth;
        ASSERT_NO_FATAL_FAILURE(Open_Reader(&IKinectSensor::get_DepthFrameSource, sensor.get(), depth));
        Held<IDepthFrame> depth_frame;
        EXPECT_EQ(depth.reader->AcquireLatestFrame(&depth_frame), S_OK);
    }
    {
        tarnel_test::Simulated_Devices_File devices("kinect2.json", Device_Json(", \"failures\": {\"no_frames_ms\": 600000}"));
        Open_Sensor sensor;
        Source_Reader<IDepthFrameSource, IDepthFrameReader> depth;
        ASSERT_NO_FATAL_FAILURE(Open_Reader(&IKinectSensor::get_DepthFrameSource, sensor.get(), depth));
        Held<IDepthFrame> frame;
        EXPECT_EQ(depth.reader->AcquireLatestFrame(&frame), E_PENDING);
        EXPECT_EQ(frame.get(), nullptr);
    }
}

TEST(Kinect2Sensor, InjectedFailures) {
    {
        SCOPED_TRACE("open fails");
        tarnel_test::Simulated_Devices_File devices("kinect2.json", Device_Json(", \"failures\": {\"open\": true}"));
        Open_Sensor sensor;
        EXPECT_EQ(sensor.open_result, E_FAIL);
        BOOLEAN available = 1;
        sensor->get_IsAvailable(&available);
        EXPECT_FALSE(available);
        EXPECT_EQ(kinect2::Running_Producer_Count(), 0u);
    }
    {
        SCOPED_TRACE("no frames for 700 ms");
        tarnel_test::Simulated_Devices_File devices(
            "kinect2.json", Device_Json(", \"failures\": {\"no_frames_after_ms\": 150, \"no_frames_ms\": 700}"));
        Open_Sensor sensor;
        Held<IDepthFrameSource> source;
        Held<IDepthFrameReader> reader;
        ASSERT_EQ(sensor->get_DepthFrameSource(&source), S_OK);
        ASSERT_EQ(source->OpenReader(&reader), S_OK);
        WAITABLE_HANDLE handle = 0;
        ASSERT_EQ(reader->SubscribeFrameArrived(&handle), S_OK);
        // Frame k falls due k periods after the stream's start; the frames due from 0.15 s to 0.85 s
        // are not produced. Checked on the frames' numbers, so that frames the reader missed on a
        // busy machine do not count as part of the gap.
        constexpr double Period_S = 1.0 / 30.0;
        TIMESPAN previous = -1, longest = 0;
        std::uint64_t previous_index = 0, before_gap = 0, after_gap = 0;
        for (int i = 0; i < 40 && longest < 6000000; ++i) {
            Held<IDepthFrame> frame;
            ASSERT_TRUE(Next_Frame(reader.get(), handle, &frame));
            TIMESPAN t = 0;
            frame->get_RelativeTime(&t);
            const std::uint64_t index = dynamic_cast<kinect2::Depth_Frame&>(*frame.get()).Index();
            const double due = double(index) * Period_S;
            EXPECT_TRUE(due < 0.15 || due >= 0.85) << "frame " << index << " inside the gap";
            if (previous >= 0) {
                // The device clock runs on through the gap: times follow the frame numbers.
                EXPECT_NEAR(double(t - previous) * 1e-7, double(index - previous_index) * Period_S, 1e-4) << index;
                if (t - previous > longest) {
                    longest = t - previous;
                    before_gap = previous_index;
                    after_gap = index;
                }
            }
            previous = t;
            previous_index = index;
        }
        EXPECT_GE(longest, 6000000);  // 100 ns ticks
        EXPECT_LT(double(before_gap) * Period_S, 0.15);
        EXPECT_GE(double(after_gap) * Period_S, 0.85);
        reader->UnsubscribeFrameArrived(handle);
    }
}

}  // namespace
