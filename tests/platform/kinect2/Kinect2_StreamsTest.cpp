// Frames of a streaming simulated sensor: pending answers, newest-frame-only acquisition,
// 100 ns relative times at 30 fps, colour in both raw formats, body index and bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "Kinect.h"
#include "../Room_Geometry.h"
#include "Kinect2_Fixture.h"

using namespace kinect2_test;

namespace {

constexpr double Period_Ticks = 1e7 / 30.0;

// A reader of one source with its subscribed handle, for the life of the object.
template <class Source, class Reader>
struct Subscribed : Source_Reader<Source, Reader> {
    WAITABLE_HANDLE handle = 0;
    ~Subscribed() {
        if (this->reader.get() && handle) this->reader->UnsubscribeFrameArrived(handle);
    }
};

template <class Source, class Reader>
void Subscribe(HRESULT (IKinectSensor::*get_source)(Source**), IKinectSensor* sensor, Subscribed<Source, Reader>& s) {
    ASSERT_NO_FATAL_FAILURE(Open_Reader(get_source, sensor, s));
    ASSERT_EQ(s.reader->SubscribeFrameArrived(&s.handle), S_OK);
}

TEST(Kinect2Streams, AcquireAnswersPendingUntilANewerFrameAndSkipsOlderOnes) {
    tarnel_test::Simulated_Devices_File devices("kinect2.json", Device_Json());
    Open_Sensor sensor;
    Subscribed<IDepthFrameSource, IDepthFrameReader> depth;
    Subscribe(&IKinectSensor::get_DepthFrameSource, sensor.get(), depth);

    Held<IDepthFrame> first;
    ASSERT_TRUE(Next_Frame(depth.reader.get(), depth.handle, &first));
    Held<IDepthFrame> again;
    EXPECT_EQ(depth.reader->AcquireLatestFrame(&again), E_PENDING);

    // Three further signals mean at least three newer frames; only the newest is handed out.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Signalled(depth.handle));
    Held<IDepthFrame> newest;
    ASSERT_EQ(depth.reader->AcquireLatestFrame(&newest), S_OK);
    EXPECT_EQ(depth.reader->AcquireLatestFrame(&again), E_PENDING);
    TIMESPAN t0 = 0, t1 = 0;
    ASSERT_EQ(first->get_RelativeTime(&t0), S_OK);
    ASSERT_EQ(newest->get_RelativeTime(&t1), S_OK);
    EXPECT_GE(double(t1 - t0), 3 * Period_Ticks - 10);
}

TEST(Kinect2Streams, HeldFramesKeepTheirBuffersAndReleasedOnesAreBuiltAgain) {
    tarnel_test::Simulated_Devices_File devices("kinect2.json", Device_Json());
    Open_Sensor sensor;
    Subscribed<IDepthFrameSource, IDepthFrameReader> depth;
    Subscribe(&IKinectSensor::get_DepthFrameSource, sensor.get(), depth);

    // Frames held together never share a buffer, and a held one keeps its values.
    Held<IDepthFrame> held[3];
    std::set<UINT16*> buffers;
    std::vector<UINT16> first_values;
    for (Held<IDepthFrame>& frame : held) {
        ASSERT_TRUE(Next_Frame(depth.reader.get(), depth.handle, &frame));
        UINT size = 0;
        UINT16* buffer = nullptr;
        ASSERT_EQ(frame->AccessUnderlyingBuffer(&size, &buffer), S_OK);
        EXPECT_TRUE(buffers.insert(buffer).second) << "a held frame's buffer was handed out again";
        if (first_values.empty()) first_values.assign(buffer, buffer + size);
    }
    UINT size = 0;
    UINT16* buffer = nullptr;
    ASSERT_EQ(held[0]->AccessUnderlyingBuffer(&size, &buffer), S_OK);
    EXPECT_TRUE(std::equal(first_values.begin(), first_values.end(), buffer));

    // Once released, their buffers come back in later frames instead of new ones.
    for (Held<IDepthFrame>& frame : held) frame.Reset();
    bool reused = false;
    for (int i = 0; i < 30 && !reused; ++i) {
        Held<IDepthFrame> next;
        ASSERT_TRUE(Next_Frame(depth.reader.get(), depth.handle, &next));
        ASSERT_EQ(next->AccessUnderlyingBuffer(&size, &buffer), S_OK);
        reused = buffers.count(buffer) != 0;
    }
    EXPECT_TRUE(reused);
}

TEST(Kinect2Streams, RelativeTimesStepByWholeFramePeriodsOf100nsTicks) {
    tarnel_test::Simulated_Devices_File devices("kinect2.json", Device_Json());
    Open_Sensor sensor;
    Subscribed<IDepthFrameSource, IDepthFrameReader> depth;
    Subscribe(&IKinectSensor::get_DepthFrameSource, sensor.get(), depth);
    std::vector<TIMESPAN> times;
    while (times.size() < 8) {
        Held<IDepthFrame> frame;
        ASSERT_TRUE(Next_Frame(depth.reader.get(), depth.handle, &frame));
        TIMESPAN t = 0;
        ASSERT_EQ(frame->get_RelativeTime(&t), S_OK);
        times.push_back(t);
    }
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double periods = double(times[i] - times[i - 1]) / Period_Ticks;
        EXPECT_GE(periods, 0.99) << i;
        EXPECT_NEAR(periods, std::round(periods), 0.01) << i;
    }
}

struct Color_Case {
    const char* format_json;
    ColorImageFormat raw;
    UINT raw_bytes;
};

// The colour of the top rows (the room's back wall, which does not move), averaged per channel.
std::vector<double> Wall_Means(const std::vector<BYTE>& bgra) {
    std::vector<double> sums(3, 0.0);
    const int rows = 200;
    for (int p = 0; p < 1920 * rows; ++p)
        for (int k = 0; k < 3; ++k) sums[std::size_t(k)] += bgra[std::size_t(p) * 4 + std::size_t(k)];
    for (double& s : sums) s /= 1920.0 * rows;
    return sums;
}

TEST(Kinect2Streams, ColourInBgraAndInYuy2ConvertsToTheSameImage) {
    const Color_Case cases[] = {{"bgra", ColorImageFormat_Bgra, 1920u * 1080u * 4u},
                                {"yuy2", ColorImageFormat_Yuy2, 1920u * 1080u * 2u}};
    std::vector<std::vector<double>> means;
    for (const Color_Case& c : cases) {
        SCOPED_TRACE(c.format_json);
        tarnel_test::Simulated_Devices_File devices(
            "kinect2.json", Device_Json(std::string(", \"color_raw_format\": \"") + c.format_json + "\""));
        Open_Sensor sensor;
        Subscribed<IColorFrameSource, IColorFrameReader> color;
        Subscribe(&IKinectSensor::get_ColorFrameSource, sensor.get(), color);
        Held<IColorFrame> frame;
        ASSERT_TRUE(Next_Frame(color.reader.get(), color.handle, &frame, 120000));
        ColorImageFormat raw = ColorImageFormat_None;
        ASSERT_EQ(frame->get_RawColorImageFormat(&raw), S_OK);
        EXPECT_EQ(raw, c.raw);
        UINT raw_size = 0;
        BYTE* raw_data = nullptr;
        ASSERT_EQ(frame->AccessRawUnderlyingBuffer(&raw_size, &raw_data), S_OK);
        EXPECT_EQ(raw_size, c.raw_bytes);
        Held<IFrameDescription> description;
        ASSERT_EQ(frame->get_FrameDescription(&description), S_OK);
        unsigned bpp = 0;
        int width = 0, height = 0;
        description->get_BytesPerPixel(&bpp);
        description->get_Width(&width);
        description->get_Height(&height);
        EXPECT_EQ(UINT(width * height) * bpp, c.raw_bytes);

        std::vector<BYTE> bgra(1920u * 1080u * 4u), rgba(bgra.size());
        EXPECT_EQ(frame->CopyConvertedFrameDataToArray(UINT(bgra.size() - 1), bgra.data(), ColorImageFormat_Bgra),
                  E_INVALIDARG);
        ASSERT_EQ(frame->CopyConvertedFrameDataToArray(UINT(bgra.size()), bgra.data(), ColorImageFormat_Bgra), S_OK);
        ASSERT_EQ(frame->CopyConvertedFrameDataToArray(UINT(rgba.size()), rgba.data(), ColorImageFormat_Rgba), S_OK);
        if (raw == ColorImageFormat_Bgra) {
            EXPECT_TRUE(std::equal(bgra.begin(), bgra.end(), raw_data));
        }
        for (std::size_t p = 0; p < bgra.size(); p += 4 * 997) {
            ASSERT_EQ(bgra[p], rgba[p + 2]);
            ASSERT_EQ(bgra[p + 2], rgba[p]);
            ASSERT_EQ(bgra[p + 3], 255);
        }
        means.push_back(Wall_Means(bgra));
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(means[0][std::size_t(k)], means[1][std::size_t(k)], 1.5) << k;
}

TEST(Kinect2Streams, BodyIndexMarksThePersonsSlotOnABackgroundOf255) {
    tarnel_test::Simulated_Devices_File devices("kinect2.json", Device_Json(", \"body_slot\": 3"));
    Open_Sensor sensor;
    Subscribed<IBodyIndexFrameSource, IBodyIndexFrameReader> index;
    Subscribe(&IKinectSensor::get_BodyIndexFrameSource, sensor.get(), index);
    Held<IBodyIndexFrame> frame;
    ASSERT_TRUE(Next_Frame(index.reader.get(), index.handle, &frame));
    std::vector<BYTE> data(512 * 424);
    ASSERT_EQ(frame->CopyFrameDataToArray(UINT(data.size()), data.data()), S_OK);
    std::set<int> values(data.begin(), data.end());
    EXPECT_EQ(values, (std::set<int>{3, 255}));
    const auto person = std::count(data.begin(), data.end(), BYTE(3));
    EXPECT_GT(person, 1000);
    EXPECT_LT(person, long(data.size()) / 2);
}

}  // namespace

// Depth frames show the room through a Kinect v2's own depth lens (checked against the floor and
// wall worked out from the lens figures), and a sensor closed and opened again keeps its clock.
TEST(Kinect2Streams, DepthComesThroughTheDevicesOwnLensAndReopeningKeepsTheClock) {
    tarnel_test::Simulated_Devices_File devices(
        "kinect2.json", R"({"devices": [{"family": "kinect2", "serial": "K2L", "pose": {"yaw_deg": 20}}]})");
    const simcam::Lens own{512, 424, 391.775336, 399.397186, 238.11022, 167.157844};
    const simcam::Lens generic{512, 424, 366.0, 366.0, 255.5, 211.5};
    simcam::Device_Pose pose;
    pose.yaw_deg = 20.0;
    Open_Sensor sensor;
    ASSERT_EQ(sensor.open_result, S_OK);
    Subscribed<IDepthFrameSource, IDepthFrameReader> depth;
    Subscribe(&IKinectSensor::get_DepthFrameSource, sensor.get(), depth);
    TIMESPAN last = 0;
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        if (open == 1) {
            ASSERT_EQ(sensor->Close(), S_OK);
            ASSERT_EQ(sensor->Open(), S_OK);
        }
        for (int k = 0; k < 3; ++k) {
            Held<IDepthFrame> frame;
            ASSERT_TRUE(Next_Frame(depth.reader.get(), depth.handle, &frame));
            TIMESPAN t = 0;
            ASSERT_EQ(frame->get_RelativeTime(&t), S_OK);
            EXPECT_GT(t, last);
            last = t;
            std::vector<UINT16> mm(512 * 424);
            ASSERT_EQ(frame->CopyFrameDataToArray(UINT(mm.size()), mm.data()), S_OK);
            const auto at = [&](int u, int v) { return double(mm[std::size_t(v) * 512 + u]); };
            int seen = 0;
            EXPECT_GT(room_test::Room_Agreement(pose, own, {{0.0, 0.0, 0.0}}, at, 2, &seen), 0.95);
            EXPECT_GT(seen, 512 * 424 / 4 / 2);
            EXPECT_LT(room_test::Room_Agreement(pose, generic, {{0.0, 0.0, 0.0}}, at, 2), 0.7);
        }
    }
}
