// The frame listener on its own: accepted pixel formats per kind, device-clock frame time,
// buffer sizing, gamma replacement and one signal per converted frame.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Perf_Timer.h"
#include "Sensor_OpenNI2_FrameListener.h"

namespace {

struct Listener_Fixture : ::testing::Test {
    QRecursiveMutex lock;
    Color_Buffer color;
    IR_Buffer ir;
    Depth_Buffer depth;
    Sensor_OpenNI2_FrameListener color_listener{0, Sensor_OpenNI2_FrameListener::Kind_Color, &color, nullptr, nullptr,
                                                &lock};
    Sensor_OpenNI2_FrameListener ir_listener{0, Sensor_OpenNI2_FrameListener::Kind_IR, nullptr, &ir, nullptr, &lock};
    Sensor_OpenNI2_FrameListener depth_listener{0, Sensor_OpenNI2_FrameListener::Kind_Depth, nullptr, nullptr, &depth,
                                                &lock};
};

}  // namespace

TEST_F(Listener_Fixture, OnlyTheKindsOwnFormatIsConvertedAndSignalled) {
    int signals_seen = 0, colour_signals = 0;
    for (auto* listener : {&color_listener, &ir_listener, &depth_listener}) {
        QObject::connect(listener, &Sensor_OpenNI2_FrameListener::New_Color, [&] { ++signals_seen, ++colour_signals; });
        QObject::connect(listener, &Sensor_OpenNI2_FrameListener::New_IR, [&] { ++signals_seen; });
        QObject::connect(listener, &Sensor_OpenNI2_FrameListener::New_Depth, [&] { ++signals_seen; });
        QObject::connect(listener, &Sensor_OpenNI2_FrameListener::New_Points, [&] { ++signals_seen; });
    }
    std::vector<uint8_t> data(4 * 2 * 3, 7);
    for (int format : {201, 203, 100}) color_listener.Take_Frame(format, 4, 2, data.data(), 1);
    for (int format : {200, 100}) ir_listener.Take_Frame(format, 4, 2, data.data(), 1);
    for (int format : {200, 203}) depth_listener.Take_Frame(format, 4, 2, data.data(), 1);
    color_listener.Take_Frame(200, 4, 2, nullptr, 1);  // no data
    EXPECT_EQ(signals_seen, 0);
    EXPECT_EQ(color.Width, 0);
    EXPECT_EQ(ir.Width, 0);
    EXPECT_EQ(depth.Width, 0);

    color_listener.Take_Frame(200, 4, 2, data.data(), 1);
    EXPECT_EQ(signals_seen, 1);
    EXPECT_EQ(colour_signals, 1);
    EXPECT_EQ(color.RGB[0], 7);
}

TEST_F(Listener_Fixture, ColourAndInfraredFramesLeaveOneTraceCharacterOnStandardOutput) {
    std::vector<uint8_t> data(4 * 2 * 3, 7);
    struct Case {
        Sensor_OpenNI2_FrameListener* listener;
        int format;
        const void* pixels;
        const char* output;
    };
    const Case cases[] = {
        {&color_listener, 200, data.data(), "c"}, {&color_listener, 201, data.data(), ""},
        {&color_listener, 200, nullptr, ""},      {&ir_listener, 203, data.data(), "i"},
        {&ir_listener, 200, data.data(), ""},     {&depth_listener, 100, data.data(), ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        c.listener->Take_Frame(c.format, 4, 2, c.pixels, 1);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.format;
    }
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) color_listener.Take_Frame(200, 4, 2, data.data(), 1);
    ir_listener.Take_Frame(203, 4, 2, data.data(), 1);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ccci");
}

TEST_F(Listener_Fixture, FrameTimeIsTheDeviceClockInSecondsWhateverTheTimeOffset) {
    const std::vector<uint16_t> samples(6, 1000);
    Global_Time_Offset = 123.0;
    depth_listener.Take_Frame(100, 3, 2, samples.data(), 1500000);
    Global_Time_Offset = 0.0;
    EXPECT_DOUBLE_EQ(depth_listener.Frame_Time(), 1.5);
    EXPECT_DOUBLE_EQ(depth.Timestamp, 1.5);
}

TEST_F(Listener_Fixture, DepthIsCopiedAndDrawnOverTheStreamRange) {
    depth_listener.Set_Depth_Range(0.0f, 10000.0f);
    depth.Gamma = 1.0f;
    const std::vector<uint16_t> samples = {0, 39, 10000, 5000};
    depth_listener.Take_Frame(100, 2, 2, samples.data(), 0);
    ASSERT_EQ(depth.Width, 2);
    EXPECT_EQ(std::vector<uint16_t>(depth.Raw, depth.Raw + 4), samples);
    EXPECT_EQ(depth.RGB[0], 0);
    EXPECT_EQ(depth.RGB[3], 254);
    EXPECT_EQ(depth.RGB[6], 255);
    EXPECT_EQ(depth.RGB[9], 127);
}

TEST_F(Listener_Fixture, InfraredGammaZeroBecomesLinear) {
    ir.Gamma = 0.0f;
    const std::vector<uint16_t> samples = {65535, 0};
    ir_listener.Take_Frame(203, 2, 1, samples.data(), 0);
    EXPECT_EQ(ir.Gamma, 1.0f);
    EXPECT_EQ(ir.RGB[0], 255);
    EXPECT_EQ(ir.RGB[3], 0);
}

TEST_F(Listener_Fixture, NewSizeReallocatesZeroedBuffersSameSizeReusesThem) {
    std::vector<uint8_t> big(8 * 4 * 3, 9);
    color_listener.Take_Frame(200, 8, 4, big.data(), 0);
    const uint8_t* first = color.RGB;
    color_listener.Take_Frame(200, 8, 4, big.data(), 0);
    EXPECT_EQ(color.RGB, first);
    std::vector<uint8_t> small(2 * 2 * 3, 5);
    color_listener.Take_Frame(200, 2, 2, small.data(), 0);
    EXPECT_EQ(color.Width, 2);
    EXPECT_EQ(color.Height, 2);
    EXPECT_EQ(color.RGB[11], 5);
}
