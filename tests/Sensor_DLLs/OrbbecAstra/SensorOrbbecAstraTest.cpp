// Sensor_OrbbecAstra on simulated devices: discovery, streaming through the frame listener, the SDK
// hold of each sensor, re-initialisation, failures that must stay inside the plug-in, queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "../Room_Geometry.h"
#include "Device_Common.h"
#include "Log_Capture.h"
#include "Plugin_Globals.h"
#include "Sensor_Body_Ops.h"
#include "Sensor_OrbbecAstra.h"
#include "Simulated_Astra.h"
#include "TempDir.h"
#include "simcam/Scene.h"

namespace {

// Runs the owner thread's event loop (the listener's signals arrive queued) until `done` holds;
// false after 20 s.
bool Pump_Until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// What a sensor announces, the way a host sees it; slots go back to their rings at once.
struct Announced {
    explicit Announced(Sensor_Base& sensor) {
        QObject::connect(&sensor, &Sensor_Base::ToGUI_New_Points, &sensor,
                         [this, &sensor](int, int slot, int, double time, float* xyz, float*, BYTE*, int w, int h, int,
                                         int, float) {
                             if (points == 0) first_points.assign(xyz, xyz + size_t(3) * w * h);
                             ++points;
                             rising = rising && time > last_points_time;
                             last_points_time = time;
                             sensor.Return_Buffer(zStream_Points, slot);
                         });
        QObject::connect(&sensor, &Sensor_Base::ToGUI_New_Depth, &sensor,
                         [this, &sensor](int, int slot, double, BYTE*, UINT16*, int, int, float) {
                             ++depth;
                             sensor.Return_Buffer(zStream_Depth, slot);
                         });
        QObject::connect(&sensor, &Sensor_Base::ToGUI_New_Bodies_Raw, &sensor,
                         [this, &sensor](int, int slot, QVector<zBody_raw> list, float) {
                             ++body_frames;
                             last_bodies = list;
                             sensor.Return_Buffer(zStream_Bodies, slot);
                         });
    }
    int points = 0, depth = 0, body_frames = 0;
    bool rising = true;
    double last_points_time = -1e300;
    std::vector<float> first_points;
    QVector<zBody_raw> last_bodies;
};

bool Wait_For_Points(const Announced& seen, int more) {
    const int target = seen.points + more;
    return Pump_Until([&] { return seen.points >= target; });
}

class SensorOrbbecAstra : public ::testing::Test {
protected:
    SensorOrbbecAstra() { Host_App_Type = App_Type_None; }
    ~SensorOrbbecAstra() override { Host_App_Type = App_Type_None; }

    static void Enable(Sensor_Base& sensor, std::initializer_list<int> streams) {
        for (int s : streams) sensor.Set_Stream_Enabled(s, 0, true, true);
    }

    tarnel_test::Log_Capture log;
};

// Discovery list: serials, device indices, kinds; devices without serial or USB information are skipped.
const char* const Discovery_Devices = R"({ "devices": [
  { "family": "astra", "serial": "AS1", "chip_id": 1 },
  { "family": "astra", "serial": "AS2", "chip_id": 2, "usb_product_id": 1291 },
  { "family": "astra", "serial": "" },
  { "family": "astra", "serial": "NOUSB", "usb_vendor_id": 0 },
  { "family": "astra", "serial": "AS5", "chip_id": 0 },
  { "family": "astra", "serial": "AS6", "chip_id": 9 } ] })";

}  // namespace

TEST_F(SensorOrbbecAstra, DiscoveryNamesIndicesAndKinds) {
    astra_test::Simulated_Devices devices(Discovery_Devices);
    const QVector<Sensor_Base*> sensors = Probe_Find_Sensors<Sensor_OrbbecAstra>(2, true);
    const struct {
        const char* name;
        int device_index, kind;
    } expected[] = {{"Orbbec_AS1", 0, 1}, {"Orbbec_AS2", 1, 2}, {"Orbbec_AS5", 4, 0}, {"Orbbec_AS6", 5, 0}};
    ASSERT_EQ(sensors.size(), 4);
    for (int i = 0; i < 4; ++i) {
        auto* sensor = static_cast<Sensor_OrbbecAstra*>(sensors[i]);
        EXPECT_EQ(sensor->Name, expected[i].name);
        EXPECT_EQ(sensor->Device_Index, expected[i].device_index) << expected[i].name;
        EXPECT_EQ(sensor->Device_Kind(), expected[i].kind) << expected[i].name;
        EXPECT_EQ(sensor->Sensor_ID, 2 + i);
        EXPECT_TRUE(sensor->Constructor_Flag);
        EXPECT_EQ(sensor->Type, 3);
    }
    EXPECT_EQ(log.Count(3, "Unknown Orbbec sensor"), 1);
    EXPECT_EQ(astra_stand_in_is_initialized(), 0) << "the probe gave its hold on the SDK back";
    qDeleteAll(sensors);

    Sensor_OrbbecAstra probe(0, 0, QString(), false);
    probe.Backend_Flag_2 = true;  // Orbbec devices left to the OpenNI plug-in
    EXPECT_TRUE(probe.Find_Sensors(0, false).isEmpty());
}

TEST_F(SensorOrbbecAstra, AProbeGoingDoesNotStopAStreamingSensorAndReinitialisedSensorsStreamAgain) {
    astra_test::Simulated_Devices devices(astra_test::Two_Devices());
    QVector<Sensor_Base*> found = Probe_Find_Sensors<Sensor_OrbbecAstra>(0, false);
    ASSERT_EQ(found.size(), 2);
    std::unique_ptr<Sensor_Base> sensor(found[0]);
    delete found[1];
    static_cast<Sensor_OrbbecAstra*>(sensor.get())->Set_Device_Kind(0);  // keeps the small depth mode asked for
    sensor->Requested_Depth = Sensor_Resolution{160, 120, 30};
    Announced seen(*sensor);
    ASSERT_TRUE(static_cast<Sensor_OrbbecAstra*>(sensor.get())
                    ->Initialize(false, false, false, false, true, true, false, false, false));
    Enable(*sensor, {zStream_Depth, zStream_Points});
    ASSERT_TRUE(Wait_For_Points(seen, 3));

    qDeleteAll(Probe_Find_Sensors<Sensor_OrbbecAstra>(0, false));  // a probe and its finds come and go
    EXPECT_EQ(astra_stand_in_is_initialized(), 1);
    EXPECT_TRUE(Wait_For_Points(seen, 3)) << "frames still flow after the probe's end";

    sensor->Uninitialize();
    EXPECT_FALSE(sensor->Initialized);
    EXPECT_TRUE(static_cast<Sensor_OrbbecAstra*>(sensor.get())
                    ->Initialize(false, false, false, false, true, true, false, false, false));
    EXPECT_TRUE(Wait_For_Points(seen, 3)) << "a sensor initialised again streams again";
    EXPECT_TRUE(seen.rising);
    sensor.reset();
    EXPECT_EQ(astra_stand_in_is_initialized(), 0);
}

TEST_F(SensorOrbbecAstra, FirstPointsFrameIsTheMeasuredSceneInThePluginAxes) {
    astra_test::Simulated_Devices devices(astra_test::Two_Devices());
    Sensor_OrbbecAstra sensor(0, 0, "Orbbec_AS1", false);
    sensor.Requested_Depth = Sensor_Resolution{160, 120, 30};  // kind 0 keeps what it is asked for
    Announced seen(sensor);
    ASSERT_TRUE(sensor.Initialize(false, false, false, false, true, true, false, false, false));
    Enable(sensor, {zStream_Points});
    ASSERT_TRUE(Wait_For_Points(seen, 1));
    ASSERT_EQ(seen.first_points.size(), size_t(160) * 120 * 3);
    int person = 0, wall = 0, in_front = 0;
    for (size_t i = 0; i < seen.first_points.size(); i += 3) {
        const float z = seen.first_points[i + 2];
        in_front += z > 0.0f;
        person += z < -2.2f && z > -3.0f;
        wall += z < -3.8f && z > -4.3f;
    }
    EXPECT_EQ(in_front, 0) << "z is negated";
    EXPECT_GT(person, 100) << "the person stands at 2.6 m";
    EXPECT_GT(wall, 100) << "the wall stands at 4 m";
    EXPECT_EQ(sensor.Points.Direction_Vectors.size(), size_t(160) * 120) << "direction vectors ready from the start";
}

// A take rebuilds each point as (-x, y, -z) of its cell's direction times its distance: the rebuilt
// point must run where the live point does, whatever the depth stream's mirroring.
TEST_F(SensorOrbbecAstra, DirectionsRebuildTheLivePointsWhateverTheDepthMirroring) {
    for (const char* mirrored : {"true", "false"}) {
        SCOPED_TRACE(std::string("depth mirrored ") + mirrored);
        const std::string json = std::string(R"({ "devices": [ { "family": "astra", "serial": "D1", "chip_id": 1,)") +
                                 R"( "depth_modes": [[160, 120, 30]], "mirroring": {"depth": )" + mirrored + "} } ] }";
        astra_test::Simulated_Devices devices(json);
        Sensor_OrbbecAstra sensor(0, 0, "Orbbec_D1", false);
        sensor.Requested_Depth = Sensor_Resolution{160, 120, 30};
        Announced seen(sensor);
        ASSERT_TRUE(sensor.Initialize(false, false, false, false, true, true, false, false, false));
        Enable(sensor, {zStream_Points});
        ASSERT_TRUE(Wait_For_Points(seen, 1));
        ASSERT_EQ(sensor.Points.Direction_Vectors.size(), seen.first_points.size() / 3);
        int compared = 0;
        for (size_t k = 0; k < sensor.Points.Direction_Vectors.size(); ++k) {
            const cml::vector3f live(seen.first_points[3 * k], seen.first_points[3 * k + 1], seen.first_points[3 * k + 2]);
            if (live.length() < 0.1f) continue;
            const cml::vector3f& d = sensor.Points.Direction_Vectors[k];
            const cml::vector3f rebuilt(-d[0], d[1], -d[2]);
            ASSERT_GT(cml::dot(rebuilt / rebuilt.length(), live / live.length()), 0.9999f) << "cell " << k;
            ++compared;
        }
        EXPECT_GT(compared, 160 * 120 / 2);
        sensor.Uninitialize();
    }
}

TEST_F(SensorOrbbecAstra, BodiesFloorAndBodyMap) {
    astra_test::Simulated_Devices devices(astra_test::Two_Devices());
    Sensor_OrbbecAstra sensor(0, 0, "Orbbec_AS1", false);
    sensor.Requested_Depth = Sensor_Resolution{160, 120, 30};
    Announced seen(sensor);
    ASSERT_TRUE(sensor.Initialize(false, false, false, false, true, true, false, true, false));
    Enable(sensor, {zStream_Depth, zStream_Bodies});
    ASSERT_TRUE(Pump_Until([&] { return seen.body_frames >= 3 && sensor.Backend_Flag_10; }));
    EXPECT_NEAR(sensor.Floor_Plane()[3], 1000.0f, 1e-3);
    ASSERT_EQ(seen.last_bodies.size(), 1);
    const zBody_raw& body = seen.last_bodies[0];
    EXPECT_TRUE(body.is_tracked);
    EXPECT_EQ(body.sensor_type, 3);
    EXPECT_GT(body.pos[Joint_Head][1], body.pos[Joint_Waist][1]) << "y up";
    EXPECT_NEAR(body.pos[Joint_Waist][2], -2.6f * (1.0f + 0.3f * 0.03f), 0.3f);
    EXPECT_GT(body.conf[Joint_Collar_L], 0.0f);
    sensor.Uninitialize();
    const cv::Mat& map = sensor.Bodies.Image;
    ASSERT_EQ(map.cols, 160);
    EXPECT_GT(cv::countNonZero(map == 0), 100) << "pixels of body 0 carry its index";
}

TEST_F(SensorOrbbecAstra, InitializeFailuresStayInsideThePlugin) {
    const struct {
        const char* fields;
        bool bodies;
        const char* log_text;
    } cases[] = {{"\"failures\": {\"streamset\": true}", false, "ERROR getting Astra StreamSet"},
                 {"\"failures\": {\"reader\": true}", false, "ERROR getting Astra Reader"},
                 {"\"body_tracking\": false", true, "Cannot start a stream that is not available"},
                 // A device that is listed but does not open, or refuses to start: the SDK's status.
                 {"\"failures\": {\"open\": true}", false, "ERROR - Orbbec Astra sensor: Device error"},
                 {"\"failures\": {\"start_error\": 1}", false, "ERROR - Orbbec Astra sensor: Device error"}};
    for (const auto& c : cases) {
        astra_test::Simulated_Devices devices(astra_test::One_Device(c.fields));
        log.Clear();
        Sensor_OrbbecAstra sensor(0, 0, "Orbbec_X", false);
        bool result = true;
        EXPECT_NO_THROW(result = sensor.Initialize(false, false, true, false, true, true, false, c.bodies, false))
            << c.fields;
        EXPECT_FALSE(result) << c.fields;
        EXPECT_FALSE(sensor.Initialized) << c.fields;
        EXPECT_TRUE(log.Contains(3, c.log_text)) << c.fields;
        EXPECT_EQ(sensor.Get_Current_Resolution(4), (Sensor_Resolution{0, 0, 0})) << c.fields;
    }
}

TEST_F(SensorOrbbecAstra, SecondKindUnderHostTypeOneStartsWithInfraredInsteadOfColour) {
    astra_test::Simulated_Devices devices(astra_test::One_Device(
        "\"serial\": \"P1\", \"chip_id\": 2, \"usb_product_id\": 1291, \"body_tracking\": true"));
    Host_App_Type = App_Type_1;
    const QVector<Sensor_Base*> found = Probe_Find_Sensors<Sensor_OrbbecAstra>(0, false);
    ASSERT_EQ(found.size(), 1);
    std::unique_ptr<Sensor_Base> sensor(found[0]);
    ASSERT_TRUE(static_cast<Sensor_OrbbecAstra*>(sensor.get())
                    ->Initialize(true, false, true, false, true, true, false, true, false));
    EXPECT_FALSE(sensor->Has_Color);
    EXPECT_TRUE(sensor->Has_IR);
    EXPECT_EQ(sensor->Get_Current_Resolution(2), (Sensor_Resolution{640, 400, 60}));
    EXPECT_EQ(sensor->Get_Current_Resolution(4), (Sensor_Resolution{640, 400, 60}));
    EXPECT_EQ(sensor->Get_Current_Resolution(1), (Sensor_Resolution{0, 0, 0})) << "colour closed";
}

namespace {

// The last colour or infrared view a sensor announced, with the mirrored flag the sensor held for
// it (read while the frame was handed on).
struct Announced_View {
    cv::Mat rgb;
    bool mirrored = false;
    int count = 0;
};

void Keep_Views(Sensor_Base& sensor, Announced_View& color, Announced_View& ir) {
    const auto keep = [&sensor](Announced_View& view, zStreamType stream, bool mirrored, BYTE* rgb, int w, int h,
                                int slot) {
        view.rgb = cv::Mat(h, w, CV_8UC3, rgb).clone();
        view.mirrored = mirrored;
        ++view.count;
        sensor.Return_Buffer(stream, slot);
    };
    QObject::connect(&sensor, &Sensor_Base::ToGUI_New_Color, &sensor,
                     [&, keep](int, int slot, double, BYTE* rgb, int w, int h, float) {
                         keep(color, zStream_Color, sensor.Color_View_Mirrored, rgb, w, h, slot);
                     });
    QObject::connect(&sensor, &Sensor_Base::ToGUI_New_IR, &sensor,
                     [&, keep](int, int slot, double, BYTE* rgb, int w, int h, float) {
                         keep(ir, zStream_IR, sensor.IR_View_Mirrored, rgb, w, h, slot);
                     });
}

// Whether the wall's dictionary marker reads in a view turned left to right or not.
bool Marker_Reads(const cv::Mat& rgb, bool turned) {
    const simcam::Scene_Settings scene;
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    if (turned) cv::flip(grey, grey, 1);
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(grey, cv::aruco::getPredefinedDictionary(scene.marker_dictionary), corners, ids);
    return std::find(ids.begin(), ids.end(), scene.marker_id) != ids.end();
}

// A view is as its flag says when the marker reads once the view is turned back by the flag, and
// not when it is turned the other way.
void Expect_View_As_Flagged(const Announced_View& view, const char* what) {
    ASSERT_FALSE(view.rgb.empty()) << what;
    EXPECT_TRUE(Marker_Reads(view.rgb, view.mirrored)) << what << " marked mirrored: " << view.mirrored;
    EXPECT_FALSE(Marker_Reads(view.rgb, !view.mirrored)) << what << " marked mirrored: " << view.mirrored;
}

}  // namespace

// Each colour and infrared view is marked mirrored as it is: the SDK mirrors both streams, except
// colour on device kind 2, where the plug-in switches it off; the copy's own mirroring (setting
// kind 6) turns the colour view once more, also when it changes while the sensor streams.
TEST_F(SensorOrbbecAstra, EachViewIsMarkedMirroredAsItIsDelivered) {
    const simcam::Scene_Settings scene;
    const QString pose = QString(R"("pose": {"position_mm": [%1, %2, %3], "pitch_deg": 0})")
                             .arg(scene.marker_center_mm[0])
                             .arg(scene.marker_center_mm[1])
                             .arg(scene.wall_distance_mm - 1500.0);
    const struct {
        const char* fields;
        int kind;
    } cases[] = {{R"("chip_id": 1, "usb_product_id": 1281, "depth_modes": [[640, 480, 30]], "ir_modes": [[640, 480, 30]])", 1},
                 {R"("chip_id": 2, "usb_product_id": 1291, "depth_modes": [[640, 400, 60]], "ir_modes": [[640, 400, 60]])", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        const QString json = QString(R"({ "devices": [ { "family": "astra", "serial": "M1", "color_modes": [[640, 480, 30]], %1, %2 } ] })")
                                 .arg(c.fields, pose);
        astra_test::Simulated_Devices devices(json.toStdString());
        Sensor_OrbbecAstra sensor(0, 0, "Orbbec_M1", false);
        sensor.Set_Device_Kind(c.kind);
        Announced_View color, ir;
        Keep_Views(sensor, color, ir);
        ASSERT_TRUE(sensor.Initialize(false, false, true, true, false, false, false, false, false));
        ASSERT_EQ(sensor.Device_Kind(), c.kind);
        Enable(sensor, {zStream_Color, zStream_IR});
        for (int copy_mirrored : {0, 1, 0}) {
            SCOPED_TRACE(copy_mirrored ? "copy mirrored" : "copy as the SDK gives it");
            sensor.Apply_Setting(Sensor_Setting{6, copy_mirrored, 0, 1, 0, false, false});
            // Frames converted before the change are marked as they were; wait for later ones.
            const int colour_seen = color.count, ir_seen = ir.count;
            ASSERT_TRUE(Pump_Until([&] { return color.count >= colour_seen + 3 && ir.count >= ir_seen + 1; }));
            EXPECT_EQ(color.mirrored, (c.kind != 2) != (copy_mirrored != 0));
            Expect_View_As_Flagged(color, "colour");
            EXPECT_TRUE(ir.mirrored);
            Expect_View_As_Flagged(ir, "infrared");
        }
        sensor.Uninitialize();
    }
}

TEST_F(SensorOrbbecAstra, QueriesResolutionsAndSettings) {
    astra_test::Simulated_Devices devices(astra_test::Two_Devices());
    Sensor_OrbbecAstra sensor(0, 0, "Orbbec_AS1", false);
    EXPECT_TRUE(sensor.Get_Supported_Resolutions(4).isEmpty()) << "nothing before Initialize";
    EXPECT_EQ(sensor.Get_FoV_Horizontal(1), 0.0f);
    sensor.Requested_Color = Sensor_Resolution{320, 240, 30};
    sensor.Requested_Depth = Sensor_Resolution{160, 120, 30};
    ASSERT_TRUE(sensor.Initialize(false, false, true, false, true, true, false, false, false));
    EXPECT_EQ(sensor.Device_Kind(), 1) << "from the colour stream's USB product id";

    const Sensor_Resolution vga{640, 480, 30}, qvga{320, 240, 30}, depth{160, 120, 30}, none{0, 0, 0};
    const struct {
        int stream;
        Sensor_Resolution current;
        QVector<Sensor_Resolution> supported;
        double hfov, vfov;
    } cases[] = {{1, qvga, {vga}, 2 * std::atan(160.0 / 280.0), 2 * std::atan(120.0 / 280.0)},
                 {2, none, {vga}, 2 * std::atan(80.0 / 130.0), 2 * std::atan(60.0 / 130.0)},
                 {4, depth, {vga}, 2 * std::atan(80.0 / 130.0), 2 * std::atan(60.0 / 130.0)},
                 {7, depth, {vga}, 2 * std::atan(80.0 / 130.0), 2 * std::atan(60.0 / 130.0)},
                 {5, none, {}, 0.0, 0.0}};
    for (const auto& c : cases) {
        EXPECT_EQ(sensor.Get_Current_Resolution(c.stream), c.current) << c.stream;
        EXPECT_EQ(sensor.Get_Supported_Resolutions(c.stream), c.supported) << c.stream;
        EXPECT_NEAR(sensor.Get_FoV_Horizontal(c.stream), c.hfov * 57.29578, 0.01) << c.stream;
        EXPECT_NEAR(sensor.Get_FoV_Vertical(c.stream), c.vfov * 57.29578, 0.01) << c.stream;
    }
    EXPECT_FLOAT_EQ(sensor.Get_Min_Depth(), 0.4f);
    EXPECT_FLOAT_EQ(sensor.Get_Max_Depth(), 8.0f);

    for (const cml::vector2f pixel : {cml::vector2f(160.0f, 10.0f), cml::vector2f(-1.0f, 0.0f),
                                      cml::vector2f(0.0f, 120.0f)}) {
        EXPECT_EQ(sensor.Color_Pixel_To_3D(pixel), cml::vector3f(0.0f, 0.0f, 0.0f)) << pixel[0] << "," << pixel[1];
    }

    sensor.Apply_Setting(Sensor_Setting{5, 7, -99, 99, 0, false, false});
    sensor.Apply_Setting(Sensor_Setting{6, 1, 0, 1, 0, false, false});
    EXPECT_EQ(sensor.Color.Reserved, 7) << "colour pixel shift";
    EXPECT_TRUE(sensor.Frame_Listener()->Color_Mirroring_On());

    sensor.FromListener_On_FloorPlane(cml::vector4f(0.0f, 1.0f, 0.0f, 1000.0f));
    EXPECT_TRUE(sensor.Backend_Flag_10);
    sensor.FromListener_On_FloorPlane(cml::vector4f(0.0f, 1.0f, 0.0f, 0.0f));
    EXPECT_FALSE(sensor.Backend_Flag_10) << "a plane with d = 0 is no floor";

    sensor.Set_Resolution(4, depth);
    EXPECT_EQ(sensor.Points.Direction_Vectors.size(), size_t(160) * 120) << "the same resolution changes nothing";
    sensor.Set_Resolution(4, Sensor_Resolution{320, 240, 30});
    EXPECT_EQ(sensor.Get_Current_Resolution(4), (Sensor_Resolution{320, 240, 30}));
    EXPECT_EQ(sensor.Points.Direction_Vectors.size(), size_t(320) * 240) << "rebuilt for the new depth grid";
    EXPECT_TRUE(sensor.Points.Flag_D);
    const cml::vector3f centre = sensor.Points.Direction_Vectors[size_t(120) * 320 + 160];
    EXPECT_NEAR(centre.length(), 1.0f, 1e-5);
    EXPECT_GT(centre[2], 0.99f) << "the centre ray looks straight ahead (SDK axes)";
}

TEST_F(SensorOrbbecAstra, ColourResolutionChangeOnADeviceWithoutInfraredKeepsColour) {
    astra_test::Simulated_Devices devices(R"({ "devices": [ { "family": "astra", "serial": "C1",
        "depth_modes": [[160, 120, 30]], "ir_modes": [], "color_modes": [[320, 240, 30], [640, 480, 30]] } ] })");
    Sensor_OrbbecAstra sensor(0, 0, "Orbbec_C1", false);
    sensor.Requested_Color = Sensor_Resolution{320, 240, 30};
    ASSERT_TRUE(sensor.Initialize(false, false, true, false, false, false, false, false, false));
    int colour_frames = 0;
    QObject::connect(&sensor, &Sensor_Base::ToGUI_New_Color, &sensor,
                     [&](int, int slot, double, BYTE*, int width, int, float) {
                         colour_frames += width == 640;
                         sensor.Return_Buffer(zStream_Color, slot);
                     });
    Enable(sensor, {zStream_Color});
    sensor.Set_Resolution(1, Sensor_Resolution{640, 480, 30});
    EXPECT_EQ(sensor.Get_Current_Resolution(1), (Sensor_Resolution{640, 480, 30}));
    EXPECT_FALSE(log.Contains(3, "Cannot stop"));
    EXPECT_TRUE(Pump_Until([&] { return colour_frames >= 2; })) << "colour streams at the new size";
}

TEST_F(SensorOrbbecAstra, FrameUVsNeverReadATableOfAnotherGrid) {
    astra_test::Simulated_Devices devices(astra_test::Two_Devices());
    Sensor_OrbbecAstra sensor(0, 0, "Orbbec_AS1", false);
    Announced seen(sensor);
    sensor.Requested_Depth = Sensor_Resolution{160, 120, 30};
    sensor.Requested_Color = Sensor_Resolution{320, 240, 30};
    ASSERT_TRUE(sensor.Initialize(false, false, true, false, true, true, false, false, false));
    Enable(sensor, {zStream_Points});
    ASSERT_TRUE(Wait_For_Points(seen, 1));
    ASSERT_NE(sensor.Points.UV_Table, nullptr) << "a 160 x 120 table";
    sensor.Uninitialize();
    // Without colour no new table is made; the old, smaller one must not be copied over the new grid.
    sensor.Set_Device_Kind(0);  // the colour stream made it kind 1, which would ask for 640 x 480
    sensor.Requested_Depth = Sensor_Resolution{320, 240, 30};
    ASSERT_TRUE(sensor.Initialize(false, false, false, false, true, true, false, false, false));
    EXPECT_TRUE(Wait_For_Points(seen, 2));
    EXPECT_EQ(sensor.Points.Width, 320);
}

TEST_F(SensorOrbbecAstra, CalibrationTakesTheStreamedSizes) {
    astra_test::Simulated_Devices devices(astra_test::Two_Devices());
    Sensor_OrbbecAstra sensor(0, 0, "Orbbec_AS1", false);
    sensor.Requested_Color = Sensor_Resolution{640, 480, 30};
    ASSERT_TRUE(sensor.Initialize(false, false, true, false, false, false, false, false, false));
    EXPECT_EQ(sensor.Calibration.Data.sensor_type, 3);
    EXPECT_EQ(sensor.Calibration.Data.color_width, 640);
    EXPECT_TRUE(sensor.Calibration.Data.color_valid);
}

TEST_F(SensorOrbbecAstra, DriverProbe) {
    tarnel_test::TempDir dir;
    const QString root = QString::fromStdString(dir.path());
    const QString registry = root + "/registry.ini";
    {
        QSettings settings(registry, QSettings::IniFormat);
        settings.setValue("HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services/obdrv4/Enum/Count", 1);
    }
    const struct {
        const char* registry;
        const char* folder;
        bool installed;
    } cases[] = {{"registry.ini", "", true}, {"", "Orbbec/ASTRA", true}, {"", "Orbbec", true}, {"", "Other", false},
                 {"missing.ini", "", false}};
    for (const auto& c : cases) {
        const QString programs = root + "/programs_" + c.folder + c.registry;
        if (*c.folder != '\0') {
            ASSERT_TRUE(QDir().mkpath(programs + "/" + c.folder));
        }
        setenv("PROGRAMFILES", programs.toUtf8().constData(), 1);
        setenv("ORBBEC_REGISTRY_FILE", (root + "/" + c.registry).toUtf8().constData(), 1);
        float version = -1.0f;
        log.Clear();
        EXPECT_EQ(Probe_Driver_Installed<Sensor_OrbbecAstra>(version), c.installed) << c.registry << c.folder;
        EXPECT_EQ(version, 0.0f);
        EXPECT_EQ(log.Contains(1, "Orbbec drivers found"), *c.registry == 'r') << c.registry << c.folder;
    }
    unsetenv("PROGRAMFILES");
    unsetenv("ORBBEC_REGISTRY_FILE");
}

namespace {

// A lens row of the built-in table (pixels; distortion k1, k2, p1, p2, k3).
struct Lens_Row {
    int width, height;
    double fx, fy, cx, cy;
    std::array<double, 5> distortion;
};

constexpr Lens_Row kAstraColor{640, 480, 589.167614, 589.986752, 324.17594, 243.781416,
                               {0.025876, 0.385324, 0.002963, 0.005092, -1.093165}};
constexpr Lens_Row kAstraColor720{1280, 720, 987.142831, 987.606953, 630.741173, 360.819953,
                                  {0.115453, -0.182982, 0.003587, -0.001488, -0.147273}};
constexpr Lens_Row kAstraDepth{640, 480, 566.597841, 567.726465, 321.273421, 244.424176,
                               {-0.081401, 0.171532, 0.001384, 0.002846, -0.103583}};
constexpr Lens_Row kEmbeddedSColor{640, 480, 449.867411, 451.811911, 319.235465, 249.038291,
                                   {0.103406, -0.382188, 0.002624, -0.006001, 0.455273}};
constexpr Lens_Row kEmbeddedSDepth{640, 400, 478.58846, 480.075275, 305.667763, 207.663385,
                                   {0.071032, -0.505395, 0.000966, -0.004026, 0.660408}};
// Where the stand-in puts the colour camera in the depth camera (x right, y down, z forward, mm).
constexpr std::array<double, 3> kColorCameraMm{25.103, -0.596, -1.0};

// A device 1.5 m from the wall, below its 16h3 marker, turned 15 degrees: the wall fills the view
// and its depth changes along the image's rows, so a point read from the wrong column or row is off.
simcam::Device_Pose Wall_Pose() {
    const simcam::Scene_Settings scene;
    simcam::Device_Pose pose;
    pose.position_mm = {scene.mip16h3_center_mm[0], 1600.0, scene.wall_distance_mm - 1500.0};
    pose.yaw_deg = 15.0;
    pose.pitch_deg = 0.0;
    return pose;
}

// One simulated Astra ("K1") with the given device fields at the wall pose, as the probe finds it
// (no sensor when it finds another count), with the points and views it announces kept.
struct Wall_Astra {
    explicit Wall_Astra(const std::string& fields) : devices(Devices_Json(fields)) {
        const QVector<Sensor_Base*> found = Probe_Find_Sensors<Sensor_OrbbecAstra>(0, false);
        if (found.size() != 1) {
            qDeleteAll(found);
            return;
        }
        sensor.reset(static_cast<Sensor_OrbbecAstra*>(found[0]));
        seen = std::make_unique<Announced>(*sensor);
        Keep_Views(*sensor, color, ir);
    }
    static std::string Devices_Json(const std::string& fields) {
        const simcam::Device_Pose pose = Wall_Pose();
        return QString(R"({ "devices": [ { "family": "astra", "name": "Astra", "serial": "K1", %1, )"
                       R"("pose": {"position_mm": [%2, %3, %4], "yaw_deg": %5, "pitch_deg": 0} } ] })")
            .arg(QString::fromStdString(fields))
            .arg(pose.position_mm[0])
            .arg(pose.position_mm[1])
            .arg(pose.position_mm[2])
            .arg(pose.yaw_deg)
            .toStdString();
    }

    astra_test::Simulated_Devices devices;
    std::unique_ptr<Sensor_OrbbecAstra> sensor;
    std::unique_ptr<Announced> seen;
    Announced_View color, ir;
};

// Where the room puts what a view's pixel shows, in the plug-in's point axes (metres, x right, y up,
// z towards the viewer) of the camera at `points_camera_mm`: the ray of the pixel (turned back when
// the view is mirrored, undistorted through the lens row) from the camera at `camera_mm`, met with the
// wall or floor. False where the ray meets neither.
bool Room_Point(const Lens_Row& lens, bool view_mirrored, const std::array<double, 3>& camera_mm,
                const std::array<double, 3>& points_camera_mm, cml::vector2f pixel, cml::vector3f& out) {
    const double u = view_mirrored ? lens.width - 1 - pixel[0] : pixel[0];
    const cv::Matx33d k(lens.fx, 0, lens.cx, 0, lens.fy, lens.cy, 0, 0, 1);
    std::vector<cv::Point2d> in{{u, double(pixel[1])}}, ray;
    cv::undistortPoints(in, ray, k, cv::Mat(lens.distortion));
    simcam::Lens unit;
    unit.width = lens.width;
    unit.height = lens.height;
    unit.fx = unit.fy = 1.0;
    unit.cx = unit.cy = 0.0;
    const double depth = room_test::Room_Depth(Wall_Pose(), unit, camera_mm, ray[0].x, ray[0].y);
    if (depth <= 0.0) return false;
    const double x = ray[0].x * depth + camera_mm[0] - points_camera_mm[0];
    const double y = ray[0].y * depth + camera_mm[1] - points_camera_mm[1];
    const double z = depth + camera_mm[2] - points_camera_mm[2];
    out = cml::vector3f(float(x * 0.001), float(-y * 0.001), float(-z * 0.001));
    return true;
}

// 31 key points in the middle of a view, a few dozen pixels apart.
zBody_2D Key_Points_Around(int width, int height) {
    zBody_2D body;
    body.timestamp = 1.0;
    for (int j = 0; j < zBody_Joint_Count; ++j) {
        body.conf[j] = 1.0f;
        body.points[j] = cml::vector2f(float(width / 2 + (j % 7 - 3) * 35), float(height / 2 + (j / 7 - 2) * 30));
    }
    return body;
}

}  // namespace

// Key points a body detector found on a view, handed to the 2D-body slot, lifted to where the room
// has what the view shows there: colour pixels scaled and turned into the points grid whatever the
// sizes and mirroring, infrared pixels through the infrared camera when depth is registered into the
// colour camera. The truth is each pixel's ray met with the room's wall; the points' right-handed
// axes show in x growing towards the camera's right.
TEST_F(SensorOrbbecAstra, KeyPointsOfEveryViewLandWhereTheRoomHasThem) {
    const char* kind1 = R"("chip_id": 1, "usb_product_id": 1281, "depth_modes": [[640, 480, 30]], "ir_modes": [[640, 480, 30]])";
    const std::array<double, 3> origin{0.0, 0.0, 0.0};
    const struct {
        const char* name;
        std::string fields;
        bool infrared, registered;
        Lens_Row lens;
        bool view_mirrored;
        std::array<double, 3> points_camera_mm;
    } cases[] = {
        {"kind 1, both mirrored", std::string(kind1) + R"(, "color_modes": [[640, 480, 30]])", false, true, kAstraColor,
         true, kColorCameraMm},
        {"kind 1, colour only mirrored", std::string(kind1) + R"(, "color_modes": [[640, 480, 30]], "mirroring": {"depth": false})",
         false, true, kAstraColor, true, kColorCameraMm},
        {"kind 1, depth only mirrored", std::string(kind1) + R"(, "color_modes": [[640, 480, 30]], "mirroring": {"color": false})",
         false, true, kAstraColor, false, kColorCameraMm},
        {"kind 1, neither mirrored",
         std::string(kind1) + R"(, "color_modes": [[640, 480, 30]], "mirroring": {"color": false, "depth": false})", false,
         true, kAstraColor, false, kColorCameraMm},
        {"kind 1, colour 1280 x 720 over 640 x 480", std::string(kind1) + R"(, "color_modes": [[1280, 720, 30]])", false,
         true, kAstraColor720, true, kColorCameraMm},
        {"kind 2, colour 640 x 480 over 640 x 400", R"("usb_product_id": 1291)", false, true, kEmbeddedSColor, false,
         kColorCameraMm},
        {"kind 2, neither mirrored", R"("usb_product_id": 1291, "mirroring": {"depth": false})", false, true,
         kEmbeddedSColor, false, kColorCameraMm},
        {"kind 2, registered infrared", R"("usb_product_id": 1291)", true, true, kEmbeddedSDepth, true, kColorCameraMm},
        {"kind 2, infrared on its own grid", R"("usb_product_id": 1291)", true, false, kEmbeddedSDepth, true, origin},
        {"kind 1, registered infrared, infrared and depth unmirrored",
         std::string(kind1) + R"(, "color_modes": [[640, 480, 30]], "mirroring": {"infrared": false, "depth": false})", true,
         true, kAstraDepth, false, kColorCameraMm},
        {"kind 1, registered infrared, infrared only unmirrored",
         std::string(kind1) + R"(, "color_modes": [[640, 480, 30]], "mirroring": {"infrared": false})", true, true,
         kAstraDepth, false, kColorCameraMm},
        {"kind 1, registered infrared, depth only unmirrored",
         std::string(kind1) + R"(, "color_modes": [[640, 480, 30]], "mirroring": {"depth": false})", true, true,
         kAstraDepth, true, kColorCameraMm},
        {"kind 1, infrared on its own grid, infrared only unmirrored",
         std::string(kind1) + R"(, "color_modes": [[640, 480, 30]], "mirroring": {"infrared": false})", true, false,
         kAstraDepth, false, origin},
        {"kind 1, infrared on its own grid, depth only unmirrored",
         std::string(kind1) + R"(, "color_modes": [[640, 480, 30]], "mirroring": {"depth": false})", true, false,
         kAstraDepth, true, origin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wall_Astra astra(c.fields);
        ASSERT_TRUE(astra.sensor) << "one sensor found";
        const std::unique_ptr<Sensor_OrbbecAstra>& sensor = astra.sensor;
        const Announced& seen = *astra.seen;
        const Announced_View &color = astra.color, &ir = astra.ir;
        ASSERT_TRUE(sensor->Initialize(false, false, !c.infrared, c.infrared, true, true, false, false, c.registered));
        Enable(*sensor, {c.infrared ? zStream_IR : zStream_Color, zStream_Points});
        ASSERT_TRUE(Pump_Until([&] { return seen.points >= 2 && (c.infrared ? ir.count : color.count) >= 2; }));

        const zBody_2D body = Key_Points_Around(c.lens.width, c.lens.height);
        sensor->On_New_Bodies_2D({body}, 1.0f);
        ASSERT_EQ(sensor->Bodies.Bodies_From_2D.size(), 1);
        const zBody_raw& lifted = sensor->Bodies.Bodies_From_2D[0];
        const std::array<double, 3>& camera = c.infrared ? origin : kColorCameraMm;
        int checked = 0;
        for (int j = 0; j < zBody_Joint_Count; ++j) {
            if (lifted.conf[j] <= 0.0f) continue;  // dropped by the depth check against its parent
            // Without colour no lift replaces the tips the conversion extrapolates beyond their bones.
            if (c.infrared && (j == Joint_Head_Tip || j == Joint_FingerTips_L || j == Joint_FingerTips_R)) continue;
            cml::vector3f truth;
            ASSERT_TRUE(Room_Point(c.lens, c.view_mirrored, camera, c.points_camera_mm, body.points[j], truth));
            truth[2] -= Joint_Depth_Offset(j);
            const float error_mm = (lifted.pos[j] - truth).length() * 1000.0f;
            EXPECT_LT(error_mm, 10.0f) << "joint " << j << " at " << body.points[j][0] << ", " << body.points[j][1]
                                       << ": " << lifted.pos[j][0] << ", " << lifted.pos[j][1] << ", " << lifted.pos[j][2]
                                       << ", truth " << truth[0] << ", " << truth[1] << ", " << truth[2];
            ++checked;
        }
        // A joint near its depth limit against its parent is kept or dropped by the frame's depth
        // noise: most are checked.
        EXPECT_GE(checked, 18);
        sensor->Uninitialize();
    }
}

// An Embedded S (USB product 1291) streams infrared and depth at a size its lens table has: at the
// rate asked for where the device lists it, else at that size's nearest listed rate; a device
// without that size is named once as unable to pose infrared markers.
TEST_F(SensorOrbbecAstra, EmbeddedSStreamsAModeItsLensTableHas) {
    const struct {
        const char* modes;
        Sensor_Resolution streamed;
        bool lens, rate_changed;
    } cases[] = {{"", {640, 400, 60}, true, false},
                 {R"(, "depth_modes": [[640, 480, 30], [640, 400, 30]], "ir_modes": [[640, 480, 30], [640, 400, 30]])",
                  {640, 400, 30}, true, true},
                 {R"(, "depth_modes": [[640, 480, 30]], "ir_modes": [[640, 480, 30]])", {640, 480, 30}, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modes);
        const std::string json =
            std::string(R"({ "devices": [ { "family": "astra", "serial": "E1", "usb_product_id": 1291)") + c.modes + " } ] }";
        astra_test::Simulated_Devices devices(json);
        const QVector<Sensor_Base*> found = Probe_Find_Sensors<Sensor_OrbbecAstra>(0, false);
        ASSERT_EQ(found.size(), 1);
        std::unique_ptr<Sensor_OrbbecAstra> sensor(static_cast<Sensor_OrbbecAstra*>(found[0]));
        EXPECT_EQ(sensor->Device_Kind(), 2) << "the Embedded S's depth chip";
        log.Clear();
        ASSERT_TRUE(sensor->Initialize(false, false, false, true, true, true, false, false, false));
        EXPECT_EQ(sensor->Get_Current_Resolution(4), c.streamed);
        EXPECT_EQ(sensor->Get_Current_Resolution(2), c.streamed);
        EXPECT_EQ(sensor->Calibration.Data.depth_valid, c.lens);
        EXPECT_EQ(log.Count(2, "not offered, using 30 fps"), c.rate_changed ? 2 : 0) << "infrared and depth";
        EXPECT_EQ(log.Count(2, "infrared markers cannot be posed"), c.lens ? 0 : 1);
        sensor->Uninitialize();
    }
}

// The texture coordinate of every points cell (what the deep-body path and the points' texture
// read) is where the colour view shows that point: the cell's point projected through the colour
// lens, turned back where the view is mirrored. The registered grid is pinhole while the colour
// image carries its lens's distortion: cells of the middle only, within 1 % of the view's width (a
// view turned over or rows left unscaled are tens of pixels off there).
TEST_F(SensorOrbbecAstra, PointTextureCoordinatesAreWhereTheColourViewShowsThePoint) {
    const std::string kind1 = R"("chip_id": 1, "usb_product_id": 1281, "depth_modes": [[640, 480, 30]])";
    const struct {
        const char* name;
        std::string fields;
        Lens_Row lens;
        bool view_mirrored;
    } cases[] = {
        {"kind 1, both mirrored", kind1 + R"(, "color_modes": [[640, 480, 30]])", kAstraColor, true},
        {"kind 1, colour only mirrored", kind1 + R"(, "color_modes": [[640, 480, 30]], "mirroring": {"depth": false})",
         kAstraColor, true},
        {"kind 1, depth only mirrored", kind1 + R"(, "color_modes": [[640, 480, 30]], "mirroring": {"color": false})",
         kAstraColor, false},
        {"kind 1, colour 1280 x 720 over 640 x 480", kind1 + R"(, "color_modes": [[1280, 720, 30]])", kAstraColor720, true},
        {"kind 2, colour 640 x 480 over 640 x 400", R"("usb_product_id": 1291)", kEmbeddedSColor, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wall_Astra astra(c.fields);
        ASSERT_TRUE(astra.sensor) << "one sensor found";
        const std::unique_ptr<Sensor_OrbbecAstra>& sensor = astra.sensor;
        const Announced& seen = *astra.seen;
        const Announced_View& color = astra.color;
        ASSERT_TRUE(sensor->Initialize(false, false, true, false, true, true, false, false, true));
        Enable(*sensor, {zStream_Color, zStream_Points});
        ASSERT_TRUE(Pump_Until([&] { return color.count >= 2 && seen.points >= 3; }));
        const int seen_points = seen.points;
        ASSERT_TRUE(Pump_Until([&] { return seen.points > seen_points; })) << "a points frame after the colour view's";

        QMutexLocker guard(&sensor->Lock);
        const Points_Buffer& points = sensor->Points;
        ASSERT_NE(points.UVs, nullptr);
        ASSERT_EQ(sensor->Color.Width, c.lens.width);
        const cv::Matx33d k(c.lens.fx, 0, c.lens.cx, 0, c.lens.fy, c.lens.cy, 0, 0, 1);
        int checked = 0;
        for (int row = points.Height * 3 / 10; row < points.Height * 7 / 10; row += 8)
            for (int column = points.Width * 3 / 10; column < points.Width * 7 / 10; column += 8) {
                const size_t cell = size_t(row) * size_t(points.Width) + size_t(column);
                const float* p = points.XYZ + 3 * cell;
                if (p[2] == 0.0f) continue;
                // The plug-in's point axes (x right, y up, z towards the viewer) into the camera's.
                const std::vector<cv::Point3d> camera{{p[0], -p[1], -p[2]}};
                std::vector<cv::Point2d> image;
                cv::projectPoints(camera, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), k, cv::Mat(c.lens.distortion), image);
                const double u = c.view_mirrored ? c.lens.width - 1 - image[0].x : image[0].x;
                const double du = points.UVs[2 * cell] * c.lens.width - u;
                const double dv = points.UVs[2 * cell + 1] * c.lens.height - image[0].y;
                EXPECT_LT(std::hypot(du, dv), 0.01 * c.lens.width) << "cell " << column << ", " << row << ": " << du << ", " << dv;
                ++checked;
            }
        EXPECT_GT(checked, 300);
        guard.unlock();
        sensor->Uninitialize();
    }
}
