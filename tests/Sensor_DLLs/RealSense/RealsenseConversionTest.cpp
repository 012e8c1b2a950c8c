// Pixel conversions and the device-clock mapping of the RealSense frame loop.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "Realsense_Clock.h"
#include "Realsense_Conversion.h"

TEST(RealsenseClock, PollTimeUntilTheSixtiethSampleThenDeviceTimePlusTheHalvingAverage) {
    Realsense_Clock clock;
    const double host_minus_device = 1000.0;
    for (int frame = 1; frame <= 60; ++frame) {
        const double device = frame / 30.0;
        // Alternating jitter of the host side keeps the halving average apart from the mean.
        const double poll = device + host_minus_device + (frame % 2 == 0 ? 0.004 : -0.002);
        clock.Add_Sample(poll, device, 0.0);
        const double stamp = clock.Stamp(1, poll, device, -1.0);
        if (frame < 60) {
            EXPECT_EQ(stamp, poll) << frame;
        } else {
            EXPECT_NE(stamp, poll);
            EXPECT_NEAR(stamp, device + host_minus_device, 0.005);
        }
    }
    // Running halving over the samples, not their mean: the last samples weigh most.
    EXPECT_NEAR(clock.Offset(), host_minus_device + 0.002, 0.0015);
    // The limit is reached: no more samples, the offset stays.
    const double offset = clock.Offset();
    clock.Add_Sample(5000.0, 1.0, 0.0);
    EXPECT_EQ(clock.Offset(), offset);
    EXPECT_EQ(clock.Stamp(0, 7.0, 1.0, -1.0), 7.0);
    EXPECT_EQ(clock.Stamp(2, 7.0, 1.0, -1.0), -1.0);
}

TEST(RealsenseClock, AJumpOfTheTimeOffsetRestartsTheCollection) {
    Realsense_Clock clock;
    for (int frame = 0; frame < 60; ++frame) clock.Add_Sample(100.0 + frame, frame, 0.0);
    ASSERT_TRUE(clock.Ready());
    clock.Add_Sample(200.0, 1.0, 0.5);  // within a second: kept (and no more samples taken)
    EXPECT_TRUE(clock.Ready());
    clock.Add_Sample(200.0, 1.0, 2.0);
    EXPECT_FALSE(clock.Ready());
    EXPECT_EQ(clock.Sample_Count(), 1);
    EXPECT_EQ(clock.Stamp(1, 42.0, 1.0, 0.0), 42.0);
}

TEST(RealsenseConversion, ColourIsMirroredAndOptionallySwapped) {
    const std::vector<uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8, 9,  // row 0: three pixels
                                         10, 11, 12, 13, 14, 15, 16, 17, 18};
    std::vector<uint8_t> out(18);
    Mirror_Color(source.data(), 3, 2, false, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3, 16, 17, 18, 13, 14, 15, 10, 11, 12}));
    Mirror_Color(source.data(), 3, 2, true, out.data());
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[2], 7);
}

TEST(RealsenseConversion, InfraredBytesAndTripletsFillTheSixteenBitBufferAndTheView) {
    struct Case {
        int bits;
        std::vector<uint8_t> source;  // two pixels
        std::vector<uint16_t> raw;    // mirrored
        std::vector<uint8_t> view;
        bool written;
    };
    const Case cases[] = {
        {8, {10, 20}, {20, 10}, {20, 20, 20, 10, 10, 10}, true},
        {24, {1, 2, 3, 4, 5, 6}, {4, 1}, {4, 5, 6, 1, 2, 3}, true},
        {16, {0, 0, 0, 0}, {99, 99}, {7, 7, 7, 7, 7, 7}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        std::vector<uint16_t> raw = {99, 99};
        std::vector<uint8_t> view(6, 7);
        EXPECT_EQ(Mirror_IR(c.source.data(), c.bits, 2, 1, raw.data(), view.data()), c.written);
        EXPECT_EQ(raw, c.raw);
        EXPECT_EQ(view, c.view);
    }
}

TEST(RealsenseConversion, DepthBecomesMillimetresWhateverTheDeviceUnits) {
    struct Case {
        float units;
        std::vector<uint16_t> device;  // 1234 mm, a hole, 5000 mm
    };
    const Case cases[] = {{0.001f, {1234, 0, 5000}}, {0.000125f, {9872, 0, 40000}}, {0.0001f, {12340, 0, 50000}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        std::vector<uint16_t> mirrored(3), plain(3);
        Depth_To_Millimetres(c.device.data(), 3, 1, c.units, mirrored.data(), plain.data());
        EXPECT_EQ(plain, (std::vector<uint16_t>{1234, 0, 5000}));
        EXPECT_EQ(mirrored, (std::vector<uint16_t>{5000, 0, 1234}));
    }
}

TEST(RealsenseConversion, DepthViewIsWhiteAtTheNearEndAndBlackTwoHundredFiftyFiveStepsOn) {
    const float min_depth = 0.11f, max_depth = 10.0f;
    const float step = (max_depth - min_depth) * 1000.0f / 255.0f;
    const std::vector<uint16_t> depth = {110, static_cast<uint16_t>(110 + 255 * step + 0.5f), 0,
                                         static_cast<uint16_t>(110 + 100 * step + 0.5f)};
    std::vector<uint8_t> view(12, 77);
    Render_Depth_View(depth.data(), 4, min_depth, max_depth, 1.0f, view.data());
    EXPECT_EQ(view[0], 255);
    EXPECT_EQ(view[3], 0);
    EXPECT_EQ(view[6], 0);
    EXPECT_NEAR(view[9], 155, 1);
    // Another gamma bends the middle and keeps the ends.
    Render_Depth_View(depth.data(), 4, min_depth, max_depth, 0.3f, view.data());
    EXPECT_EQ(view[0], 255);
    EXPECT_EQ(view[6], 0);
    EXPECT_LT(view[9], 155);
}
