// Sensor_Orbbec's frame-set path on hand-made frame sets: which frame sets the clock, the IR and
// depth conversions, and where colour markers are placed.
#include <cstring>

#include <gtest/gtest.h>

#include "Sensor_Orbbec.h"

namespace {

std::vector<uint8_t> Bytes_Of(const std::vector<uint16_t>& values) {
    std::vector<uint8_t> bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::shared_ptr<ob::IRFrame> IR_Frame(uint64_t time_us, std::vector<uint8_t> grey, uint32_t width) {
    const uint32_t height = static_cast<uint32_t>(grey.size()) / width;
    return std::make_shared<ob::IRFrame>(OB_FRAME_IR, OB_FORMAT_Y8, time_us, width, height, std::move(grey));
}

std::shared_ptr<ob::DepthFrame> Depth_Frame(uint64_t time_us, const std::vector<uint16_t>& mm, uint32_t width) {
    const uint32_t height = static_cast<uint32_t>(mm.size()) / width;
    return std::make_shared<ob::DepthFrame>(OB_FRAME_DEPTH, OB_FORMAT_Y16, time_us, width, height, Bytes_Of(mm));
}

std::shared_ptr<ob::ColorFrame> Color_Frame(uint64_t time_us) {
    return std::make_shared<ob::ColorFrame>(OB_FRAME_COLOR, OB_FORMAT_RGB, time_us, 2, 1,
                                            std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
}

void Place(zAruco_Marker& marker, float x, float y, float z) {
    marker.transform(0, 3) = x;
    marker.transform(1, 3) = y;
    marker.transform(2, 3) = z;
}

class SensorOrbbecFrames : public ::testing::Test {
protected:
    SensorOrbbecFrames() : sensor(0, 0, "Orbbec_test", false) {
        sensor.Active = true;
        for (int s : {zStream_Color, zStream_IR, zStream_Depth}) sensor.Set_Stream_Enabled(s, 0, true, true);
    }
    Sensor_Orbbec sensor;
};

}  // namespace

TEST_F(SensorOrbbecFrames, ClockFollowsDepthElseColourElseIR) {
    const double before = sensor.Timer.Get_Time();
    sensor.On_New_FrameSet(std::make_shared<ob::FrameSet>(0, nullptr, IR_Frame(7000000, {200, 0}, 2), nullptr));
    const double after = sensor.Timer.Get_Time();
    EXPECT_GE(sensor.Clock_Offset(), before - 7.0);
    EXPECT_LE(sensor.Clock_Offset(), after - 7.0);
    EXPECT_NEAR(sensor.IR.Timestamp, 7.0 + sensor.Clock_Offset(), 1e-9);

    // Depth and colour: the depth frame's time is the sample (3 s here against 7 s of IR).
    Sensor_Orbbec fresh(0, 0, "Orbbec_fresh", false);
    const double fresh_before = fresh.Timer.Get_Time();
    fresh.On_New_FrameSet(
        std::make_shared<ob::FrameSet>(0, Color_Frame(9000000), nullptr, Depth_Frame(3000000, {1000, 2000}, 2)));
    const double fresh_after = fresh.Timer.Get_Time();
    EXPECT_GE(fresh.Clock_Offset(), fresh_before - 3.0);
    EXPECT_LE(fresh.Clock_Offset(), fresh_after - 3.0);

    const double offset = sensor.Clock_Offset();
    sensor.On_New_FrameSet(std::make_shared<ob::FrameSet>(0, nullptr, nullptr, nullptr));
    sensor.On_New_FrameSet(nullptr);
    EXPECT_DOUBLE_EQ(sensor.Clock_Offset(), offset) << "a frame set without frames changes no offset";
}

TEST_F(SensorOrbbecFrames, IRAndDepthConversions) {
    sensor.On_New_FrameSet(std::make_shared<ob::FrameSet>(0, Color_Frame(1000), IR_Frame(1000, {200, 7, 0, 255}, 2),
                                                          Depth_Frame(1000, {2500, 0, 6000, 10000}, 2)));
    ASSERT_EQ(sensor.IR.Width, 2);
    ASSERT_EQ(sensor.IR.Height, 2);
    const uint16_t ir[] = {200, 7, 0, 255};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sensor.IR.Raw[i], ir[i]);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(sensor.IR.RGB[3 * i + c], ir[i]);
    }
    // Without the device's range the view spans 0 to 10 m.
    const uint8_t grey[] = {63, 0, 153, 255};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sensor.Depth.Raw[i], (std::vector<uint16_t>{2500, 0, 6000, 10000}[i]));
        EXPECT_EQ(sensor.Depth.RGB[3 * i], grey[i]) << i;
    }
    EXPECT_EQ(sensor.Color.Width, 2);
    EXPECT_EQ(sensor.Color.RGB[5], 6);

    // A frame of the wrong format is skipped; the view keeps the earlier frame.
    auto wrong = std::make_shared<ob::IRFrame>(OB_FRAME_IR, OB_FORMAT_Y16, 2000, 2, 2, std::vector<uint8_t>(8, 9));
    sensor.On_New_FrameSet(std::make_shared<ob::FrameSet>(0, nullptr, wrong, nullptr));
    EXPECT_EQ(sensor.IR.Raw[0], 200);
}

TEST_F(SensorOrbbecFrames, ColourMarkersMoveToTheirPointIRMarkersStay) {
    sensor.Marker_Length_Mode = 0;
    sensor.Color.Resize(4, 2);
    sensor.Points.Resize(4, 2);
    for (int i = 0; i < 8; ++i) {
        sensor.Points.XYZ[3 * i] = 0.1f * i;
        sensor.Points.XYZ[3 * i + 1] = 0.2f;
        sensor.Points.XYZ[3 * i + 2] = i == 5 ? 0.0f : -1.5f;
    }
    sensor.Points.XYZ[3 * 5] = 0.0f;
    sensor.Points.XYZ[3 * 5 + 1] = 0.0f;

    zAruco_Marker on_point;
    on_point.corners = {cml::vector2f(3.6f, 0.0f)};  // last column of the first row: point 3
    Place(on_point, 9.0f, 9.0f, 9.0f);
    on_point.transform(0, 0) = 0.0f;  // a rotation entry that must survive
    zAruco_Marker on_hole;
    on_hole.corners = {cml::vector2f(1.0f, 1.0f)};  // point 5 has no depth
    Place(on_hole, 1.0f, 2.0f, 3.0f);
    zAruco_Marker no_corners;
    Place(no_corners, 4.0f, 4.0f, 4.0f);

    sensor.On_Markers_Found({on_point, on_hole, no_corners}, true);
    ASSERT_EQ(sensor.Color_Markers.size(), 3);
    const cml::matrix44f_c& moved = sensor.Color_Markers[0].transform;
    EXPECT_FLOAT_EQ(moved(0, 3), 0.3f);
    EXPECT_FLOAT_EQ(moved(1, 3), 0.2f);
    EXPECT_FLOAT_EQ(moved(2, 3), -1.5f);
    EXPECT_FLOAT_EQ(moved(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(sensor.Color_Markers[1].transform(0, 3), 0.0f);
    EXPECT_FLOAT_EQ(sensor.Color_Markers[1].transform(2, 3), 0.0f);
    EXPECT_FLOAT_EQ(sensor.Color_Markers[2].transform(0, 3), 4.0f);

    sensor.On_Markers_Found({on_hole}, false);
    ASSERT_EQ(sensor.IR_Markers.size(), 1);
    EXPECT_FLOAT_EQ(sensor.IR_Markers[0].transform(2, 3), 3.0f);
}

// The detector poses a colour marker in the view's axes. The points' x is the camera's right, as
// a mirrored view's is: a marker of an unmirrored view is reflected through x, and its pixel
// looked up in the turned-over column of the (mirrored) points grid.
TEST_F(SensorOrbbecFrames, ColourMarkersOfAnUnmirroredViewAreReflectedAndLookedUpTurnedOver) {
    sensor.Marker_Length_Mode = 0;
    sensor.Color.Resize(4, 2);
    sensor.Points.Resize(4, 2);
    for (int i = 0; i < 8; ++i) {
        sensor.Points.XYZ[3 * i] = 0.1f * i;
        sensor.Points.XYZ[3 * i + 1] = 0.2f;
        sensor.Points.XYZ[3 * i + 2] = -1.5f;
    }
    zAruco_Marker marker;
    marker.corners = {cml::vector2f(1.0f, 1.0f)};
    marker.transform(0, 1) = 0.5f;
    marker.transform(1, 0) = 0.25f;
    marker.transform(1, 2) = 0.75f;
    marker.sample_points_3D = {cml::vector3f(0.3f, 0.1f, -1.0f)};
    for (bool mirrored : {true, false}) {
        SCOPED_TRACE(mirrored);
        sensor.Color_View_Mirrored = mirrored;
        sensor.On_Markers_Found({marker}, true);
        ASSERT_EQ(sensor.Color_Markers.size(), 1);
        const zAruco_Marker& found = sensor.Color_Markers[0];
        const float sign = mirrored ? 1.0f : -1.0f;
        EXPECT_FLOAT_EQ(found.transform(0, 1), 0.5f * sign);
        EXPECT_FLOAT_EQ(found.transform(1, 0), 0.25f * sign);
        EXPECT_FLOAT_EQ(found.transform(1, 2), 0.75f);
        EXPECT_FLOAT_EQ(found.sample_points_3D[0][0], 0.3f * sign);
        // Pixel (1, 1): point 5 of the grid, or point 6 (column 3 - 1 = 2) turned over.
        EXPECT_FLOAT_EQ(found.transform(0, 3), mirrored ? 0.5f : 0.6f);
        EXPECT_FLOAT_EQ(sensor.Color_Pixel_To_3D(cml::vector2f(1.0f, 1.0f))[0], mirrored ? 0.5f : 0.6f);
    }
}
