// Frame rings and handlers: slots, drops, oversize frames, rates and the nearest-timestamp search.

#include <gtest/gtest.h>

#include "Frame_Test_Sensor.h"
#include "Log_Capture.h"
#include "TVX_Writer.h"
#include "recorder_TVX.h"

using frame_test::Frame_Test_Sensor;

TEST(SensorBaseRings, ThirtyOneColourFramesWithoutReturnedSlotsGiveThirtyAnnouncements) {
    tarnel_test::Log_Capture log;
    Frame_Test_Sensor sensor;
    sensor.Drop_Warnings = true;
    sensor.Set_Stream_Enabled(zStream_Color, Destination_Network, true, false);

    sensor.Send_Colour_Frames(30);
    sensor.Request_Color = true;
    sensor.Send_Colour_Frames(1, 5.0);

    ASSERT_EQ(sensor.color_signals.size(), 30u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(sensor.color_signals[i].slot, i);
    EXPECT_EQ(log.Count(2, "Dropped color frame, no free internal buffer available"), 1);
    // The dropped frame was still fanned out to its packet.
    EXPECT_TRUE(sensor.Ready_Color);
    EXPECT_FALSE(sensor.Request_Color);
    EXPECT_DOUBLE_EQ(sensor.Color.Previous_Timestamp, 5.0);
}

TEST(SensorBaseRings, DropsAreSilentUnlessTheHostAsksForWarnings) {
    tarnel_test::Log_Capture log;
    Frame_Test_Sensor sensor;
    sensor.Send_Colour_Frames(32);
    EXPECT_EQ(sensor.color_signals.size(), 30u);
    EXPECT_EQ(log.Count("Dropped"), 0);
}

TEST(SensorBaseRings, AReturnedSlotIsReusedWithItsBuffer) {
    Frame_Test_Sensor sensor;
    sensor.Send_Colour_Frames(30);
    BYTE* slot_5_image = sensor.color_signals[5].image;
    sensor.Return_Buffer(zStream_Color, 5);
    sensor.Return_Buffer(zStream_Color, 5);  // a second hand-back of the same slot is ignored
    EXPECT_EQ(sensor.Free_Color.size(), 1);
    sensor.Set_Color_Frame(8, 4, 9.0, 42);
    sensor.Internal_On_Color();
    ASSERT_EQ(sensor.color_signals.size(), 31u);
    EXPECT_EQ(sensor.color_signals.back().slot, 5);
    EXPECT_EQ(sensor.color_signals.back().image, slot_5_image);
    EXPECT_EQ(sensor.color_signals.back().image[0], 42);
    EXPECT_DOUBLE_EQ(sensor.color_signals.back().timestamp, 9.0);
}

TEST(SensorBaseRings, OversizeAndEmptyFramesAreDroppedNotAnnouncedWithOldContents) {
    tarnel_test::Log_Capture log;
    Frame_Test_Sensor sensor;
    sensor.Drop_Warnings = true;
    sensor.Send_Colour_Frames(1);
    sensor.Return_Buffer(zStream_Color, 0);

    const struct {
        int width, height;
    } cases[] = {{Max_Frame_Side + 1, 4}, {4, Max_Frame_Side + 1}, {0, 4}};
    for (const auto& c : cases) {
        sensor.Set_Color_Frame(c.width, c.height, 3.0);
        sensor.Internal_On_Color();
    }
    EXPECT_EQ(sensor.color_signals.size(), 1u);
    EXPECT_EQ(sensor.Free_Color.size(), Sensor_Ring_Size);
    EXPECT_EQ(log.Count("Dropped color frame"), 3);
}

TEST(SensorBaseRings, FullPointsRingReachesNothingAndKeepsThePreviousTimestamp) {
    Frame_Test_Sensor sensor;
    sensor.Max_FPS_Depth = 30;
    sensor.Points.Texture_Stream = 0;
    for (int i = 0; i < 30; ++i) {
        sensor.Set_Points_Frame(4, 2, 1.0 + i * 0.05);
        sensor.Internal_On_Points();
    }
    ASSERT_EQ(sensor.points_signals.size(), 30u);
    const double previous = sensor.Points.Previous_Timestamp;

    sensor.Set_Stream_Enabled(zStream_Points, Destination_Network, true, false);
    sensor.Points_As_zRGBD = false;
    sensor.Request_Points = true;
    sensor.Set_Points_Frame(4, 2, 10.0);
    sensor.Internal_On_Points();
    EXPECT_EQ(sensor.points_signals.size(), 30u);
    EXPECT_DOUBLE_EQ(sensor.Points.Previous_Timestamp, previous);
    EXPECT_TRUE(sensor.Request_Points);  // the packet was not built
    EXPECT_FALSE(sensor.Ready_Points);
}

TEST(SensorBaseRings, PointFramesCarryTheNearestInUseTextureSlot) {
    Frame_Test_Sensor sensor;
    sensor.Points.Texture_Stream = zStream_Color;
    sensor.Send_Colour_Frames(3, 1.0, 1.0);  // slots 0, 1, 2 at 1, 2, 3 s
    sensor.Set_Points_Frame(4, 2, 2.2);
    sensor.Internal_On_Points();
    ASSERT_EQ(sensor.points_texture_slots.size(), 1u);
    EXPECT_EQ(sensor.points_texture_slots[0], 1);

    sensor.Return_Buffer(zStream_Color, 0);
    sensor.Return_Buffer(zStream_Color, 1);
    sensor.Return_Buffer(zStream_Color, 2);
    sensor.Set_Points_Frame(4, 2, 2.3);
    sensor.Internal_On_Points();
    // No colour slot in use: the current colour image with -1.
    EXPECT_EQ(sensor.points_texture_slots[1], -1);
    EXPECT_EQ(sensor.points_signals[1].image, sensor.Color.RGB);
}

TEST(SensorBaseRings, NearestTimestampSearch) {
    Frame_Test_Sensor sensor;
    EXPECT_EQ(sensor.Internal_Find_Buffer_With_Closest_Timestamp(zStream_Color, 1.0, zBuffer_In_Use), -1);

    sensor.Send_Colour_Frames(4, 1.0, 1.0);  // slots 0..3 at 1, 2, 3, 4 s
    sensor.Return_Buffer(zStream_Color, 2);  // slot 2 free again (still stamped 3 s)
    const struct {
        int stream;
        double time;
        int type;
        int expected;
    } cases[] = {
        {zStream_Color, 2.9, zBuffer_In_Use, 1},  // 3 s is free; 2 s (0.9 away) beats 4 s (1.1 away)
        {zStream_Color, 2.9, zBuffer_Free, 2},
        {zStream_Color, 2.9, zBuffer_All, 2},
        {zStream_Color, 2.5, zBuffer_In_Use, 1},
        {zStream_Color, 3.0, zBuffer_In_Use, 1},  // 2 s and 4 s equally near: lowest index
        {zStream_Color, 100.0, zBuffer_In_Use, 3},
        {zStream_Three, 1.0, zBuffer_All, -1},
        {zStream_Six, 1.0, zBuffer_All, -1},
        {zStream_Depth, 1.0, zBuffer_In_Use, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sensor.Internal_Find_Buffer_With_Closest_Timestamp(zStreamType(c.stream), c.time,
                                                                     zBuffer_type(c.type)),
                  c.expected)
            << "stream " << c.stream << " time " << c.time << " type " << c.type;
    }
}

TEST(SensorBaseRings, FrameRateIsMeasuredAndCapped) {
    Frame_Test_Sensor sensor;
    const struct {
        int cap;
        double previous, time;
        float before, expected;
    } cases[] = {
        {30, 1.0, 1.05, 0.0f, 20.0f},   // 1 / 0.05
        {30, 1.0, 1.01, 0.0f, 30.0f},   // 100 capped at 30
        {0, 1.0, 1.05, 0.0f, 0.0f},     // no cap set: always 0
        {30, 1.0, 1.0, 12.0f, 12.0f},   // same timestamp keeps the previous rate
        {30, 1.0, 0.9, 12.0f, 0.0f},    // a negative rate becomes 0
    };
    for (const auto& c : cases) {
        sensor.Max_FPS_Color = c.cap;
        sensor.Color.FPS = c.before;
        sensor.Set_Color_Frame(8, 4, c.time);
        sensor.Color.Previous_Timestamp = c.previous;
        sensor.Internal_On_Color();
        EXPECT_FLOAT_EQ(sensor.Color.FPS, c.expected) << "cap " << c.cap << " dt " << c.time - c.previous;
        EXPECT_FLOAT_EQ(sensor.Color_Fps_History.back(), c.expected);
    }
    sensor.Send_Colour_Frames(40);
    EXPECT_EQ(sensor.Color_Fps_History.size(), 30u);
}

TEST(SensorBaseRings, InactiveSensorIgnoresFrames) {
    Frame_Test_Sensor sensor;
    sensor.Active = false;
    sensor.Send_Colour_Frames(3);
    sensor.Set_Points_Frame(4, 2, 1.0);
    sensor.Internal_On_Points();
    EXPECT_TRUE(sensor.color_signals.empty());
    EXPECT_TRUE(sensor.points_signals.empty());
    EXPECT_EQ(sensor.Free_Color.size(), Sensor_Ring_Size);
}

TEST(SensorBaseRings, CropZeroesPointsOutsideTheBoxAndNotANumber) {
    Points_Buffer points;
    points.Resize(4, 1);
    const float values[12] = {0, 0, 1, 20, 0, 1, 0, 0, -1, NAN, 0, 1};
    std::copy(values, values + 12, points.XYZ);
    points.Crop_On = true;
    points.Apply_Crop();
    const float expected[12] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(points.XYZ[i], expected[i]) << i;
}

TEST(SensorBaseRings, DirectionVectorsAndTheUVTableReachTheCodecAndTheTakeWriter) {
    Frame_Test_Sensor sensor;
    sensor.Points.Resize(4, 2);
    for (int i = 0; i < 8; ++i) sensor.Points.Direction_Vectors.push_back(cml::vector3f(0.0f, 0.1f * i, 1.0f));
    sensor.Points.UV_Table = new float[16];
    for (int i = 0; i < 16; ++i) sensor.Points.UV_Table[i] = 0.05f * i;
    sensor.Points.UV_Flag_U = true;

    sensor.Internal_On_New_DirVecs();
    EXPECT_EQ(sensor.zRGBD_Coder.Direction_Width, 4);
    EXPECT_EQ(sensor.zRGBD_Coder.Direction_Height, 2);
    ASSERT_NE(sensor.zRGBD_Coder.Direction_Table(), nullptr);
    EXPECT_FLOAT_EQ(sensor.zRGBD_Coder.Direction_Table()[3 * 7 + 1], 0.7f);
    TVX_Writer& writer = *sensor.TVX_Recorder->writer;
    EXPECT_EQ(writer.initial_uvs_width, 4);
    EXPECT_EQ(writer.initial_uvs_height, 2);
    EXPECT_EQ(writer.u_left_out, 1);
    EXPECT_EQ(writer.v_left_out, 0);
    EXPECT_FLOAT_EQ(writer.initial_uvs[15], 0.75f);

    delete[] sensor.Points.UV_Table;
    sensor.Points.UV_Table = nullptr;
    sensor.Internal_On_New_DirVecs();
    EXPECT_EQ(writer.initial_uvs_width, 0);
    EXPECT_EQ(writer.u_left_out, 0);
}
