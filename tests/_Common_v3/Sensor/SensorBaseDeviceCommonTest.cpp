// The device-class helper: deep detector creation and wiring, marker, board and 2D-body slot
// work, and the uninitialise sequence with the rings it leaves.

#include <gtest/gtest.h>

#include <algorithm>

#include "Device_Common.h"
#include "Frame_Test_Sensor.h"
#include "Log_Capture.h"
#include "zDeep_Detector.h"

namespace {

// A device class whose three result handlers call the helper as every back-end's slots do
// (plain methods here: the tests call them directly).
class Device_Test_Sensor : public frame_test::Frame_Test_Sensor {
public:
    Device_Test_Sensor() {
        Initialized = true;  // results reach a running sensor
        connect(this, &Sensor_Base::ToGUI_New_Markers, this,
                [this](int, QVector<zAruco_Marker> m) { announced_markers.push_back(m.size()); });
        connect(this, &Sensor_Base::ToGUI_New_ArUco_Board, this, [this](int, zArUco_Board) { ++announced_boards; });
        connect(this, &Sensor_Base::ToGUI_New_Bodies_2D, this,
                [this](int, std::vector<zBody_2D> b, float) { announced_2d.push_back(int(b.size())); });
        connect(this, &Sensor_Base::ToGUI_New_Deep_Faces, this,
                [this](int, std::vector<zFace_expressions>) { ++announced_deep_faces; });
    }
    void Create_Deep_Detector() override { Device_Create_Deep_Detector(*this); }

    std::vector<int> announced_markers;
    int announced_boards = 0;
    std::vector<int> announced_2d;
    int announced_deep_faces = 0;

    void On_Markers_Found(QVector<zAruco_Marker> markers, bool isRGB) { Device_On_Markers_Found(*this, markers, isRGB); }
    void On_Board_Found(zArUco_Board board, bool isRGB) { Device_On_Board_Found(*this, board, isRGB); }
    void On_New_Bodies_2D(std::vector<zBody_2D> bodies, float time) { Device_On_New_Bodies_2D(*this, bodies, time); }
};

}  // namespace

TEST(SensorBaseDeviceCommon, DeepDetectorIsCreatedOnceAndOnlyWhenASwitchIsOn) {
    Device_Test_Sensor sensor;
    sensor.Create_Deep_Detector();
    EXPECT_EQ(sensor.Deep_Detector, nullptr);

    sensor.Deep_Third_Engine = 1;
    sensor.Create_Deep_Detector();
    ASSERT_NE(sensor.Deep_Detector, nullptr);
    zDeep_Detector* first = sensor.Deep_Detector;
    sensor.Create_Deep_Detector();
    EXPECT_EQ(sensor.Deep_Detector, first);

    // One set of connections: one result reaches the sensor once.
    emit first->New_Deep_Faces(std::vector<zFace_expressions>(1));
    EXPECT_EQ(sensor.announced_deep_faces, 1);

    sensor.Delete_Deep_Detector();
    EXPECT_EQ(sensor.Deep_Detector, nullptr);
}

TEST(SensorBaseDeviceCommon, MarkerAndBoardResultsAreStoredPerImageAndAnnounced) {
    Device_Test_Sensor sensor;
    sensor.On_Markers_Found(QVector<zAruco_Marker>(2), false);
    EXPECT_EQ(sensor.IR_Markers.size(), 2);
    EXPECT_TRUE(sensor.Color_Markers.isEmpty());
    sensor.On_Markers_Found(QVector<zAruco_Marker>(3), true);
    EXPECT_EQ(sensor.Color_Markers.size(), 3);
    EXPECT_EQ(sensor.IR_Markers.size(), 2);
    EXPECT_EQ(sensor.announced_markers, (std::vector<int>{2, 3}));

    zArUco_Board board;
    board.valid = true;
    sensor.On_Board_Found(board, false);
    EXPECT_TRUE(sensor.IR_Board.valid);
    EXPECT_FALSE(sensor.Color_Board.valid);
    EXPECT_EQ(sensor.announced_boards, 1);
}

// A report still queued when the sensor stopped: its depth is gone, and it is neither stored
// nor announced; a report the running sensor could not measure keeps the detector's pose.
TEST(SensorBaseDeviceCommon, AMarkerReportArrivingAfterTheSensorStoppedIsDropped) {
    zAruco_Marker marker;
    marker.valid = true;
    marker.corners = {cml::vector2f(4, 10), cml::vector2f(14, 10), cml::vector2f(14, 20), cml::vector2f(4, 20)};
    marker.transform.identity();
    cml::matrix_set_translation(marker.transform, 0.1f, 0.0f, -1.0f);
    Device_Test_Sensor sensor;
    sensor.Set_Points_Frame(64, 48, 1.0);  // no depth anywhere
    sensor.On_Markers_Found({marker}, true);
    ASSERT_EQ(sensor.announced_markers, std::vector<int>{1});
    EXPECT_TRUE(sensor.Color_Markers[0].valid);
    EXPECT_EQ(cml::matrix_get_translation(sensor.Color_Markers[0].transform), cml::vector3f(0.1f, 0.0f, -1.0f));

    sensor.Initialized = false;  // stopped
    sensor.On_Markers_Found({marker, marker}, true);
    sensor.On_Markers_Found({marker}, false);
    EXPECT_EQ(sensor.announced_markers, std::vector<int>{1});
    EXPECT_EQ(sensor.Color_Markers.size(), 1);
    EXPECT_TRUE(sensor.IR_Markers.isEmpty());
}

// An infrared image not pixel-aligned with the points: markers are measured in the points under
// their corners mapped into the points grid, and kept with their own corners.
TEST(SensorBaseDeviceCommon, EmptyTwoDimensionalBodiesClearTheListsSilently) {
    Device_Test_Sensor sensor;
    sensor.Bodies.Bodies_From_2D.resize(2);
    sensor.Bodies.Deep_Bodies_3D.resize(1);
    sensor.Deep_Bodies.resize(1);
    sensor.On_New_Bodies_2D({}, 3.0f);
    EXPECT_TRUE(sensor.Bodies.Bodies_From_2D.isEmpty());
    EXPECT_TRUE(sensor.Bodies.Deep_Bodies_3D.isEmpty());
    EXPECT_TRUE(sensor.Deep_Bodies.empty());
    EXPECT_TRUE(sensor.announced_2d.empty());
}

TEST(SensorBaseDeviceCommon, TwoDimensionalBodiesAreAnnouncedAndLiftedOnlyWhenSwitchedOn) {
    for (bool lifting : {false, true}) {
        Device_Test_Sensor sensor;
        sensor.Use_Bodies_From_2D = lifting;
        sensor.Bodies.Bodies_From_2D.resize(1);  // last frame's content
        std::vector<zBody_2D> bodies(2);
        sensor.On_New_Bodies_2D(bodies, 3.0f);
        EXPECT_EQ(sensor.announced_2d, (std::vector<int>{2}));
        EXPECT_EQ(sensor.Bodies.Bodies_From_2D.size(), lifting ? 2 : 1) << "lifting " << lifting;
        EXPECT_EQ(sensor.Previous_Bodies_From_2D.size(), sensor.Bodies.Bodies_From_2D.size());
    }
}

TEST(SensorBaseDeviceCommon, UninitializeStopsTheThreadClosesTheDeviceAndDeletesTheDetector) {
    tarnel_test::Log_Capture log(tarnel_test::Log_Options().No_Timestamps());
    Device_Test_Sensor sensor;
    sensor.Initialized = true;
    sensor.Has_Color = sensor.Has_IR = sensor.Has_Depth = true;
    sensor.Deep_Third_Engine = 1;
    sensor.Create_Deep_Detector();
    sensor.Stop_Requested = false;
    sensor.start();
    bool closed = false;
    Device_Uninitialize(sensor, "Uninitializing test sensor    ", [&] {
        EXPECT_FALSE(sensor.isRunning());  // the device loop has ended before the device closes
        closed = true;
    });
    EXPECT_TRUE(closed);
    EXPECT_FALSE(sensor.Initialized || sensor.Has_Color || sensor.Has_IR || sensor.Has_Depth);
    EXPECT_EQ(sensor.Deep_Detector, nullptr);
    EXPECT_TRUE(log.Contains("Uninitializing test sensor    Ok"));
}

namespace {

// One image ring as the host sees it: a frame of 8 x 4 whose every value is `value` goes in
// through the stream's handler; the first value of a slot's image comes back (-1 for none).
struct Ring_Case {
    const char* name;
    zStreamType stream;
    void (*store)(Device_Test_Sensor& sensor, double timestamp, uint8_t value);
    int (*first_value)(const Device_Test_Sensor& sensor, int slot);
    QList<int> Device_Test_Sensor::*free_list;
};

template <typename Record>
void Fill_Raw_And_View(Record& record, double timestamp, uint8_t value) {
    record.Resize(8, 4);
    std::fill(record.Raw, record.Raw + 8 * 4, uint16_t(value));
    std::fill(record.RGB, record.RGB + 8 * 4 * 3, value);
    record.Timestamp = timestamp;
}

template <typename Record>
int First_Raw_Value(const Record& slot) {
    return (slot.Raw != nullptr && slot.RGB != nullptr && slot.Width > 0) ? int(slot.Raw[0]) : -1;
}

const Ring_Case Ring_Cases[] = {
    {"colour", zStream_Color,
     [](Device_Test_Sensor& s, double t, uint8_t v) {
         s.Set_Color_Frame(8, 4, t, v);
         s.Internal_On_Color();
     },
     [](const Device_Test_Sensor& s, int i) {
         const Color_Buffer& slot = s.Color_Ring[i];
         return (slot.RGB != nullptr && slot.Width > 0) ? int(slot.RGB[0]) : -1;
     },
     &Device_Test_Sensor::Free_Color},
    {"infrared", zStream_IR,
     [](Device_Test_Sensor& s, double t, uint8_t v) {
         Fill_Raw_And_View(s.IR, t, v);
         s.Internal_On_IR();
     },
     [](const Device_Test_Sensor& s, int i) { return First_Raw_Value(s.IR_Ring[i]); }, &Device_Test_Sensor::Free_IR},
    {"depth", zStream_Depth,
     [](Device_Test_Sensor& s, double t, uint8_t v) {
         Fill_Raw_And_View(s.Depth, t, v);
         s.Internal_On_Depth();
     },
     [](const Device_Test_Sensor& s, int i) { return First_Raw_Value(s.Depth_Ring[i]); },
     &Device_Test_Sensor::Free_Depth},
    {"points", zStream_Points,
     [](Device_Test_Sensor& s, double t, uint8_t v) {
         s.Set_Points_Frame(8, 4, t);
         std::fill(s.Points.XYZ, s.Points.XYZ + 8 * 4 * 3, float(v));
         s.Internal_On_Points();
     },
     [](const Device_Test_Sensor& s, int i) {
         const Points_Buffer& slot = s.Points_Ring[i];
         return (slot.XYZ != nullptr && slot.Width > 0) ? int(slot.XYZ[0]) : -1;
     },
     &Device_Test_Sensor::Free_Points},
};

}  // namespace

// A stopped sensor keeps its rings until it is destroyed: after the stop every lookup, over free
// slots, slots the host holds or all of them, finds the slot that holds the frame stored at that
// time, never a slot without an image.
TEST(SensorBaseDeviceCommon, LookupsAfterUninitializeFindTheKeptFrames) {
    constexpr int Frames = Sensor_Ring_Size;
    const auto time_of = [](int frame) { return 1.0 + 0.1 * frame; };
    const auto value_of = [](int frame) { return 10 + frame; };
    for (const Ring_Case& c : Ring_Cases) {
        SCOPED_TRACE(c.name);
        Device_Test_Sensor sensor;
        for (int k = 0; k < Frames; ++k) c.store(sensor, time_of(k), uint8_t(value_of(k)));
        ASSERT_TRUE((sensor.*c.free_list).isEmpty());
        // The host hands back every slot but the newest frame's.
        const int held = sensor.Internal_Find_Buffer_With_Closest_Timestamp(c.stream, time_of(Frames - 1),
                                                                            zBuffer_In_Use);
        ASSERT_EQ(c.first_value(sensor, held), value_of(Frames - 1));
        for (int i = 0; i < Sensor_Ring_Size; ++i)
            if (i != held) sensor.Return_Buffer(c.stream, i);

        Device_Uninitialize(sensor, "Uninitializing test sensor    ", {});

        for (int k = 0; k < Frames; ++k) {
            SCOPED_TRACE(k);
            const int any = sensor.Internal_Find_Buffer_With_Closest_Timestamp(c.stream, time_of(k), zBuffer_All);
            EXPECT_EQ(c.first_value(sensor, any), value_of(k));
            const int in_use =
                sensor.Internal_Find_Buffer_With_Closest_Timestamp(c.stream, time_of(k), zBuffer_In_Use);
            EXPECT_EQ(in_use, held);
            const int free = sensor.Internal_Find_Buffer_With_Closest_Timestamp(c.stream, time_of(k), zBuffer_Free);
            EXPECT_EQ(c.first_value(sensor, free), value_of(std::min(k, Frames - 2)));
        }
        // Far from every frame, before and after: still slots with their images.
        for (double t : {0.0, 1.0e6})
            for (zBuffer_type type : {zBuffer_Free, zBuffer_In_Use, zBuffer_All})
                EXPECT_GE(c.first_value(sensor, sensor.Internal_Find_Buffer_With_Closest_Timestamp(c.stream, t, type)),
                          10);
    }
}
