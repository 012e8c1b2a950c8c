// The default sensor with and without a simulated device: availability, identifiers,
// reference counting, producer threads and failure injection.
#include <gtest/gtest.h>

#include "Kinect.h"
#include "Kinect2_Fixture.h"
#include "Kinect2_Simulation.h"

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
