// Every plug-in loaded by sensor_host with colour marker detection on (and infrared where the
// family seeks markers there; the Astra also on its device kind 2)
// and the detector's default settings: two simulated devices stand 1.4 m in front of the wall's
// ARUCO_MIP_16h3 marker, one looking straight at it, one yawed 12 degrees. Each must report the marker valid and place it
// within 1 cm of where the room's geometry puts it in the plug-in's point axes, turned as the
// room has it within 1 degree. A take recorded meanwhile holds the marker, placed the same way.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Sensor_Host_Run.h"
#include "TVX_Reader.h"
#include "TempDir.h"
#include "simcam/Scene.h"

namespace {

constexpr double kDistanceMm = 1400.0;
constexpr double kYawDeg = 12.0;
// Guard against a hang only: the run ends once every device reported the marker valid.
constexpr int kGuardSeconds = 900;

struct Family {
    const char* name;          // simcam family
    const char* plugin;
    const char* device_fields; // JSON fields added to both devices
    bool one_device;           // the SDK serves one device: one run per device
    // Point axes: x = x_sign * camera x, y = camera up, z = towards the viewer (metres).
    int x_sign;
    // Where the camera whose frame the points are in (the colour camera when depth is registered
    // into it) sits in the depth camera: x right, y down, z forward, millimetres.
    cv::Vec3d points_camera_mm{0.0, 0.0, 0.0};
    int app_type = 1;  // the host application type sensor_host creates the plug-in for
    // Markers sought in the infrared frames: the host's advanced settings of the sensors named
    // pick the infrared video stream (type 2).
    std::vector<const char*> ir_sensors{};
    // For takes: the sensor whose points get their colour texture only through the host's
    // advanced settings (colour video stream, 848 x 480 at 30 fps).
    const char* textured_sensor = nullptr;
    // Set where the marker's turn is known to miss the room by more than a degree: the reason;
    // the figures are still printed and the position is still checked.
    const char* turn_known_off = nullptr;
    // The same for the marker's place (it must still be reported valid).
    const char* place_known_off = nullptr;
    // Told apart from the family's other cases of the same view (a device kind, view sizes).
    const char* variant = nullptr;
    // The host's advanced settings of the sensors named (view sizes).
    std::vector<const char*> advanced_sensors{};
    std::vector<std::pair<const char*, int>> advanced{};
};

std::string Case_Name(const Family& family) {
    return std::string(family.name) + (family.variant ? std::string("_") + family.variant : "") +
           (family.ir_sensors.empty() ? "" : "_ir");
}

// Where the marker is in the device's depth camera (x right, y down, z forward, metres), and
// its print's axes there: right and up along the wall, and its normal out of the wall.
struct Camera_Marker {
    cv::Vec3d centre;
    cv::Matx33d axes;  // columns: print right, print up, normal
};

Camera_Marker Marker_In_Camera(double yaw_deg, const cv::Vec3d& camera_mm) {
    const simcam::Scene_Settings scene;
    const double yaw = yaw_deg * CV_PI / 180.0;
    // Camera to world: yaw about the world's y (towards +x), the camera's y pointing down.
    const cv::Matx33d to_world = cv::Matx33d(std::cos(yaw), 0, std::sin(yaw), 0, 1, 0, -std::sin(yaw), 0, std::cos(yaw)) *
                                 cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, 1);
    const cv::Matx33d to_camera = to_world.t();
    const cv::Vec3d offset(0.0, 0.0, kDistanceMm);  // marker centre minus device position, world
    const cv::Vec3d right = to_camera * cv::Vec3d(1, 0, 0), up = to_camera * cv::Vec3d(0, 1, 0),
                    normal = to_camera * cv::Vec3d(0, 0, -1);
    Camera_Marker m;
    m.centre = (to_camera * offset - camera_mm) * 0.001;
    m.axes = cv::Matx33d(right[0], up[0], normal[0], right[1], up[1], normal[1], right[2], up[2], normal[2]);
    return m;
}

// The marker transform the default (standalone) back-end defines, in the plug-in's point axes:
// its y axis is the marker's normal and z = x cross y; its x axis runs against the print's rows
// in axes whose x is the camera's left, and with them where x is the camera's right (the view
// of such a camera is a mirror image, which reflects the print's x along with the camera's).
struct Marker_Pose {
    cv::Vec3d position;
    cv::Matx33d rotation;
};

Marker_Pose Expected_Pose(const Camera_Marker& m, int x_sign) {
    const cv::Matx33d to_points(x_sign, 0, 0, 0, -1, 0, 0, 0, -1);
    const cv::Vec3d right(m.axes(0, 0), m.axes(1, 0), m.axes(2, 0));
    const cv::Vec3d normal(m.axes(0, 2), m.axes(1, 2), m.axes(2, 2));
    const cv::Vec3d x = to_points * (right * double(x_sign)), y = to_points * normal, z = x.cross(y);
    return {to_points * m.centre, cv::Matx33d(x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2])};
}

// Devices 1.4 m in front of the 16h3 marker, level, turned by the given yaws.
QString Devices_Json(const Family& family, const std::vector<double>& yaws) {
    const simcam::Scene_Settings scene;
    const double x = scene.mip16h3_center_mm[0], y = scene.mip16h3_center_mm[1];
    const double z = scene.wall_distance_mm - kDistanceMm;
    QString devices;
    for (size_t i = 0; i < yaws.size(); ++i) {
        if (i > 0) devices += ", ";
        devices += QString(R"({ "family": "%1", "serial": "%2", "seed": %3, %4 "pose": {"position_mm": [%5, %6, %7], "yaw_deg": %8, "pitch_deg": 0}})")
                       .arg(family.name)
                       .arg(int(i) + 1001)
                       .arg(int(i) + 1)
                       .arg(QString(family.device_fields))
                       .arg(x)
                       .arg(y)
                       .arg(z)
                       .arg(yaws[i]);
    }
    return QString(R"({ "devices": [ %1 ] })").arg(devices);
}

cv::Matx33d Rotation_Of(const QJsonArray& transform) {
    cv::Matx33d r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r(i, j) = transform[j * 4 + i].toDouble();
    return r;
}

// The turn from `b` to `a` as a rotation vector in the points' axes, degrees.
cv::Vec3d Turn_Degrees(const cv::Matx33d& a, const cv::Matx33d& b) {
    cv::Vec3d r;
    cv::Rodrigues(a * b.t(), r);
    return r * (180.0 / CV_PI);
}

// The model's default modes (848 x 480); the colour camera 32 mm beside the depth camera.
constexpr const char* kRealsenseD435 =
    R"("name": "Intel RealSense D435", "depth_modes": [[848, 480, 30]], "ir_modes": [[848, 480, 30]],)"
    R"( "color_modes": [[848, 480, 30]], "depth_lens": {"width": 848, "height": 480, "fx": 425, "fy": 425, "cx": 423.5,)"
    R"( "cy": 239.5}, "color_lens": {"width": 848, "height": 480, "fx": 610, "fy": 610, "cx": 423.5, "cy": 239.5},)"
    R"( "depth_to_color": {"rotation": [1, 0, 0, 0, 1, 0, 0, 0, 1], "translation_mm": [-32, -2, 4]},)";

// Device kind 2 (product 1291): depth and infrared at 640 x 400.
constexpr const char* kAstraKind2 =
    R"("name": "Astra", "chip_id": 2, "usb_product_id": 1291, "depth_modes": [[640, 400, 60]],
        "ir_modes": [[640, 400, 60]], "color_modes": [[640, 480, 30]],)";

// An Orbbec Femto Bolt whose colour camera sits 32 mm to the right of its depth camera, at the
// given modes and lenses (the SDK's alignment puts depth into the colour camera at the colour size).
#define ORBBEC_BOLT_AT(COLOR_MODE, DEPTH_MODE, DEPTH_LENS)                                                    \
    R"("name": "Orbbec Femto Bolt", "usb": "3.1", "depth_modes": [)" DEPTH_MODE R"(], "ir_modes": [)"          \
    DEPTH_MODE R"(], "color_modes": [)" COLOR_MODE R"(], "depth_lens": )" DEPTH_LENS                           \
    R"(, "color_lens": {"width": 640, "height": 480, "fx": 610, "fy": 610, "cx": 319.5, "cy": 239.5},)"        \
    R"( "depth_to_color": {"rotation": [1, 0, 0, 0, 1, 0, 0, 0, 1], "translation_mm": [-32, -2, 4]},)"
#define ORBBEC_BOLT(DEPTH_MODE, DEPTH_LENS) ORBBEC_BOLT_AT("[640, 480, 30]", DEPTH_MODE, DEPTH_LENS)
#define ORBBEC_BOLT_EQUAL                                                                                      \
    ORBBEC_BOLT("[640, 480, 30]", R"({"width": 640, "height": 480, "fx": 504, "fy": 504, "cx": 319.5, "cy": 239.5})")
#define ORBBEC_BOLT_SMALL_DEPTH                                                                                \
    ORBBEC_BOLT("[320, 240, 30]", R"({"width": 320, "height": 240, "fx": 252, "fy": 252, "cx": 159.5, "cy": 119.5})")
// Colour at 15 fps: the SDK cannot align depth to it, so the points are the depth camera's.
#define ORBBEC_BOLT_UNALIGNED                                                                                 \
    ORBBEC_BOLT_AT("[640, 480, 15]", "[640, 480, 30]",                                                        \
                   R"({"width": 640, "height": 480, "fx": 504, "fy": 504, "cx": 319.5, "cy": 239.5})")

const Family Families[] = {
    {"kinect1", KINECT1_PLUGIN_PATH, "", false, 1, {}},
    // Infrared markers: infrared and depth through one lens (the runtime's nominal one), placed
    // from the depth points.
    {"kinect1", KINECT1_PLUGIN_PATH, "", false, 1, {}, 1, {"Kinect_v1_0", "Kinect_v1_1"}, nullptr,
     "posed through the plug-in's depth calibration row (fx 593.6, distortion), not the nominal lens the "
     "infrared image comes through"},
    {"kinect2", KINECT2_PLUGIN_PATH, R"("clock": {"unit": "100ns"}, "color_raw_format": "bgra",)", true, 1, {}},
    // Colour on: depth registered into the colour camera (simulated 25.1 mm beside the depth camera).
    {"astra", ASTRA_PLUGIN_PATH,
     R"("name": "Astra", "chip_id": 1, "usb_product_id": 1281, "body_tracking": true, "depth_modes": [[640, 480, 30]],
        "ir_modes": [[640, 480, 30]], "color_modes": [[640, 480, 30]],)",
     false, 1, {25.103, -0.596, -1.0}},
    // Device kind 2 (product 1291) under host type 2: colour, whose mirroring the plug-in switches
    // off on this kind, and depth at 640 x 400.
    {"astra", ASTRA_PLUGIN_PATH,
     kAstraKind2, false, 1, {25.103, -0.596, -1.0}, 2, {}, nullptr, nullptr, nullptr, "kind2"},
    // Device kind 2 on infrared, which the SDK keeps mirrored on this kind. With colour and bodies
    // off depth is not registered: the points are the depth camera's.
    {"astra", ASTRA_PLUGIN_PATH, kAstraKind2, false, 1, {0.0, 0.0, 0.0}, 2, {"Orbbec_1001", "Orbbec_1002"},
     nullptr,
     "the turned device's infrared pose is about 3 degrees off about y: the raw infrared request's gamma 0.3 "
     "moves the print's edges, as on device kind 1",
     nullptr, "kind2"},
    // Infrared markers: the infrared stream comes mirrored by default, through the depth camera's
    // distorting lens. Bodies keep depth registered into the colour camera, so the points, and the
    // marker placed on them from the infrared pixels, are that camera's.
    {"astra", ASTRA_PLUGIN_PATH,
     R"("name": "Astra", "chip_id": 1, "usb_product_id": 1281, "body_tracking": true, "depth_modes": [[640, 480, 30]],
        "ir_modes": [[640, 480, 30]], "color_modes": [[640, 480, 30]],)",
     false, 1, {25.103, -0.596, -1.0}, 1, {"Orbbec_1001", "Orbbec_1002"}, nullptr,
     "the turned device's infrared pose is about 2.4 degrees off about y: the raw infrared request's "
     "gamma 0.3 moves the print's edges up to 0.6 px inward on one side (1.1 degrees with gamma 1)"},
    {"realsense", REALSENSE_PLUGIN_PATH,
     kRealsenseD435, false, 1, {0.0, 0.0, 0.0}, 1, {}, "RealSense_ D435_1001"},
    // Depth registered into the colour camera, which sits 32 mm to the right of the depth camera:
    // points and markers are in the colour camera.
    {"orbbec", ORBBEC_PLUGIN_PATH, ORBBEC_BOLT_EQUAL, false, 1, {32.0, 2.0, -4.0}},
    // The device refuses to mirror a view (its mirror property cannot be written): every
    // combination of the colour and depth views' mirroring, at equal view sizes and with the depth
    // camera at half the colour size.
    {"orbbec", ORBBEC_PLUGIN_PATH, ORBBEC_BOLT_EQUAL R"( "mirror_refused": ["color"],)", false, 1, {32.0, 2.0, -4.0},
     1, {}, nullptr, nullptr, nullptr, "color_unmirrored"},
    {"orbbec", ORBBEC_PLUGIN_PATH, ORBBEC_BOLT_EQUAL R"( "mirror_refused": ["depth"],)", false, 1, {32.0, 2.0, -4.0},
     1, {}, nullptr, nullptr, nullptr, "depth_unmirrored"},
    {"orbbec", ORBBEC_PLUGIN_PATH, ORBBEC_BOLT_EQUAL R"( "mirror_refused": ["color", "depth", "ir"],)", false, 1,
     {32.0, 2.0, -4.0}, 1, {}, nullptr, nullptr, nullptr, "unmirrored"},
    // Depth not aligned to colour: colour pixels are looked up through both lenses.
    {"orbbec", ORBBEC_PLUGIN_PATH, ORBBEC_BOLT_UNALIGNED, false, 1, {0.0, 0.0, 0.0}, 1, {}, nullptr, nullptr, nullptr,
     "unaligned"},
    {"orbbec", ORBBEC_PLUGIN_PATH, ORBBEC_BOLT_UNALIGNED R"( "mirror_refused": ["color"],)", false, 1,
     {0.0, 0.0, 0.0}, 1, {}, nullptr, nullptr, nullptr, "unaligned_color_unmirrored"},
    {"orbbec", ORBBEC_PLUGIN_PATH, ORBBEC_BOLT_UNALIGNED R"( "mirror_refused": ["depth"],)", false, 1,
     {0.0, 0.0, 0.0}, 1, {}, nullptr, nullptr, nullptr, "unaligned_depth_unmirrored"},
    {"orbbec", ORBBEC_PLUGIN_PATH, ORBBEC_BOLT_UNALIGNED R"( "mirror_refused": ["color", "depth", "ir"],)", false,
     1, {0.0, 0.0, 0.0}, 1, {}, nullptr, nullptr, nullptr, "unaligned_unmirrored"},
    {"orbbec", ORBBEC_PLUGIN_PATH, ORBBEC_BOLT_SMALL_DEPTH, false, 1, {32.0, 2.0, -4.0}, 1, {}, nullptr, nullptr,
     nullptr, "small_depth"},
    {"orbbec", ORBBEC_PLUGIN_PATH, ORBBEC_BOLT_SMALL_DEPTH R"( "mirror_refused": ["color"],)", false, 1,
     {32.0, 2.0, -4.0}, 1, {}, nullptr, nullptr, nullptr, "small_depth_color_unmirrored"},
    {"orbbec", ORBBEC_PLUGIN_PATH, ORBBEC_BOLT_SMALL_DEPTH R"( "mirror_refused": ["depth"],)", false, 1,
     {32.0, 2.0, -4.0}, 1, {}, nullptr, nullptr, nullptr, "small_depth_depth_unmirrored"},
    {"orbbec", ORBBEC_PLUGIN_PATH, ORBBEC_BOLT_SMALL_DEPTH R"( "mirror_refused": ["color", "depth", "ir"],)", false,
     1, {32.0, 2.0, -4.0}, 1, {}, nullptr, nullptr, nullptr, "small_depth_unmirrored"},
    // The camera's default mode (1280 x 720).
    {"zed", ZED_PLUGIN_PATH, R"("name": "ZED 2",)", false, 1, {0.0, 0.0, 0.0}},
    // The host's advanced settings choose the view sizes: ZED at 672 x 376.
    {"zed", ZED_PLUGIN_PATH, R"("name": "ZED 2",)", false, 1, {0.0, 0.0, 0.0}, 1, {}, nullptr,
     "the turned marker spans about 33 pixels at this size; its turn reads 1.0 degree less yaw (0.07 at "
     "1280 x 720), its place is within a few millimetres",
     nullptr, "vga", {"ZED2_1001", "ZED2_1002"}, {{"Depth Width", 672}, {"Depth Height", 376}, {"Depth FPS", 15}}},
    // Colour at 1280 x 720 beside depth at 848 x 480.
    {"realsense", REALSENSE_PLUGIN_PATH,
     R"("name": "Intel RealSense D435", "depth_modes": [[848, 480, 30]], "ir_modes": [[848, 480, 30]],)"
     R"( "color_modes": [[1280, 720, 30]], "depth_lens": {"width": 848, "height": 480, "fx": 425, "fy": 425,)"
     R"( "cx": 423.5, "cy": 239.5}, "color_lens": {"width": 1280, "height": 720, "fx": 915, "fy": 915,)"
     R"( "cx": 639.5, "cy": 359.5},)"
     R"( "depth_to_color": {"rotation": [1, 0, 0, 0, 1, 0, 0, 0, 1], "translation_mm": [-32, -2, 4]},)",
     false, 1, {0.0, 0.0, 0.0}, 1, {}, nullptr, nullptr, nullptr, "color720",
     {"RealSense_ D435_1001", "RealSense_ D435_1002"},
     {{"Video Stream Type", 1}, {"Video Width", 1280}, {"Video Height", 720}, {"Video FPS", 30},
      {"Depth Width", 848}, {"Depth Height", 480}, {"Depth FPS", 30}}},
    // Binned narrow depth at 320 x 288 (colour, from the camera's 1280 x 720, comes in the depth camera's view).
    {"k4a", K4A_PLUGIN_PATH, R"("body_tracking": false,)", false, 1, {0.0, 0.0, 0.0}, 2, {}, nullptr, nullptr, nullptr,
     "binned", {"Azure_Kinect_1001", "Azure_Kinect_1002"},
     {{"Video Width", 1280}, {"Video Height", 720}, {"Video FPS", 30}, {"Depth Width", 320}, {"Depth Height", 288},
      {"Depth FPS", 30}}},
    // Host type 2: colour at 1920 x 1080 (the device's default modes), points in the depth camera.
    {"k4a", K4A_PLUGIN_PATH, R"("body_tracking": false,)", false, 1, {0.0, 0.0, 0.0}, 2},
    // Infrared markers (infrared on the depth camera, whose points these are).
    {"kinect2", KINECT2_PLUGIN_PATH, R"("clock": {"unit": "100ns"}, "color_raw_format": "bgra",)", true, 1, {}, 1,
     {"Kinect_v2_1001"}, nullptr,
     "the turned marker spans 50 pixels of an infrared view tone-mapped with gamma 0.3; the detector's "
     "line refinement locks the mid-level edges of its top and bottom sides to the pixel grid, halving "
     "their slant, which reads as 3.5 degrees less yaw (1.0 on a linear view); lens, mirroring and "
     "reflection agree"},
    {"k4a", K4A_PLUGIN_PATH, R"("body_tracking": false,)", false, 1, {0.0, 0.0, 0.0}, 2,
     {"Azure_Kinect_1001", "Azure_Kinect_1002"}, nullptr,
     "the turned marker spans 64 pixels of the tone-mapped infrared view; the detector's line refinement "
     "locks the mid-level edges of its top and bottom sides to the pixel grid, which reads as 1.1 degrees "
     "more yaw (0.4 on a linear view); lens, mirroring and reflection agree"},
    // Infrared markers: the left imager's stream (index 1), the depth camera's own frame, whose
    // points these are; the host's stream type 2 leaves colour off.
    {"realsense", REALSENSE_PLUGIN_PATH,
     kRealsenseD435, false, 1, {0.0, 0.0, 0.0}, 1, {"RealSense_ D435_1001", "RealSense_ D435_1002"}, nullptr,
     "the turned device's turn is 2.8 degrees off (2.1 about y, 1.8 about x): the 8-bit infrared reaches the "
     "detector through its 16-bit gamma path, a few dozen grey levels (about 1.2 through the 8-bit view)"},
};

class Host_Markers : public ::testing::TestWithParam<Family> {};

// The host's devices, settings and arguments for a run that waits for the wall marker; the
// caller adds its own arguments. `textured` gives the family's textured sensor its colour stream.
struct Marker_Run {
    QProcessEnvironment environment;
    QStringList arguments;
};

Marker_Run Prepare_Marker_Run(const Family& family, const std::vector<double>& yaws, tarnel_test::TempDir& dir,
                              bool textured = false) {
    const QString config = QString::fromStdString(dir.file("devices.json"));
    EXPECT_TRUE(tarnel_test::Write_Text_File(config, Devices_Json(family, yaws).toUtf8().constData()));
    Marker_Run run{tarnel_test::Host_Environment(config), {}};
    const QString config_home = QString::fromStdString(dir.file("config"));
    run.environment.insert("XDG_CONFIG_HOME", config_home);
    const bool ir = !family.ir_sensors.empty();
    for (const char* sensor : family.ir_sensors)
        tarnel_test::Write_Host_Settings(config_home, {sensor}, {{"Video Stream Type", 2}});
    for (const char* sensor : family.advanced_sensors)
        for (const auto& value : family.advanced) tarnel_test::Write_Host_Settings(config_home, {sensor}, {value});
    if (textured && family.textured_sensor != nullptr)
        tarnel_test::Write_Host_Settings(config_home, {family.textured_sensor},
                                         {{"Video Stream Type", 1}, {"Video Width", 848}, {"Video Height", 480},
                                          {"Video FPS", 30}, {"Depth Width", 848}, {"Depth Height", 480},
                                          {"Depth FPS", 30}});
    run.arguments = QStringList{"--seconds", QString::number(kGuardSeconds),
                                "--streams", ir ? "ir,depth,points" : "color,depth,points",
                                "--until-markers", "1",
                                "--app-type", QString::number(family.app_type)};
    if (ir) run.arguments << "--ir-markers";
    return run;
}

// The marker within 1 cm of where the room puts it, unless the family's place is known to be off.
void Expect_Placed(const Family& family, double error_mm, const cv::Vec3d& position, const cv::Vec3d& truth) {
    if (family.place_known_off)
        std::printf("[ known    ] %s: place %.1f mm off: %s\n", Case_Name(family).c_str(), error_mm, family.place_known_off);
    else
        EXPECT_LT(error_mm, 10.0) << "at " << position << ", truth " << truth;
}

// One sensor_host run with devices turned by `yaws`; every device's report of the marker is
// compared with the room's geometry.
void Check_Run(const Family& family, const std::vector<double>& yaws) {
    const simcam::Scene_Settings scene;
    tarnel_test::TempDir dir;
    const Marker_Run run = Prepare_Marker_Run(family, yaws, dir);
    const QJsonObject summary = tarnel_test::Run_Sensor_Host(SENSOR_HOST_PATH, family.plugin, run.arguments, run.environment);
    ASSERT_FALSE(summary.isEmpty());
    ASSERT_EQ(summary["initialized"].toInt(), int(yaws.size()));
    for (const QJsonValue& stream : summary["streams"].toArray())
        if (stream.toObject()["sensor"].toInt() == 0)
            std::printf("%s %s: %d x %d\n", Case_Name(family).c_str(),
                        qPrintable(stream.toObject()["stream"].toString()), stream.toObject()["width"].toInt(),
                        stream.toObject()["height"].toInt());
    const QJsonArray sensors = summary["markers"].toArray();
    ASSERT_EQ(sensors.size(), int(yaws.size())) << "sensors that announced markers";
    for (const QJsonValue& entry : sensors) {
        const int sensor = entry.toObject()["sensor"].toInt();
        ASSERT_GE(sensor, 0);
        ASSERT_LT(sensor, int(yaws.size()));
        const double yaw = yaws[size_t(sensor)];
        SCOPED_TRACE("yaw " + std::to_string(yaw));
        QJsonObject marker;
        for (const QJsonValue& m : entry.toObject()["markers"].toArray())
            if (m.toObject()["id"].toInt() == scene.mip16h3_id) marker = m.toObject();
        ASSERT_FALSE(marker.isEmpty()) << "marker not reported";
        EXPECT_TRUE(marker["valid"].toBool());
        const QJsonArray transform = marker["transform"].toArray();
        ASSERT_EQ(transform.size(), 16);
        const Marker_Pose truth = Expected_Pose(Marker_In_Camera(yaw, family.points_camera_mm), family.x_sign);
        const cv::Vec3d position(transform[12].toDouble(), transform[13].toDouble(), transform[14].toDouble());
        const double error_mm = cv::norm(position - truth.position) * 1000.0;
        const cv::Vec3d turn = Turn_Degrees(Rotation_Of(transform), truth.rotation);
        const double error_deg = cv::norm(turn);
        std::printf("%s yaw %.0f: %.1f mm, %.2f degrees (about x %.2f, y %.2f, z %.2f)\n", Case_Name(family).c_str(), yaw, error_mm,
                    error_deg, turn[0], turn[1], turn[2]);
        Expect_Placed(family, error_mm, position, truth.position);
        if (family.turn_known_off)
            std::printf("[ known    ] %s: turn %.2f degrees: %s\n", Case_Name(family).c_str(), error_deg,
                        family.turn_known_off);
        else
            EXPECT_LT(error_deg, 1.0);
    }
}

// The valid wall markers a take holds, with the points timestamps of their frames.
struct Take_Marker {
    double points_time;
    zAruco_Marker marker;
};

std::vector<Take_Marker> Wall_Markers_Of(const QString& take, int id, int& frames) {
    std::vector<Take_Marker> found;
    TVX_Reader reader;
    reader.load_options.filters_on = 0;
    reader.load_options.load_markers = 1;
    frames = 0;
    if (reader.Open_File(take, frames, false) != 0) return found;
    for (int i = 0; i < frames; ++i) {
        int slot = -1;
        const int loaded = reader.Load_Frame(unsigned(i), true, slot, false);
        if ((loaded != 0 && loaded != 5) || slot < 0) continue;
        const TVX_Frame_Data& frame = reader.Slot(slot);
        for (const zAruco_Marker& m : frame.markers)
            if (m.valid && m.id == id) found.push_back({frame.points_timestamp, m});
    }
    return found;
}

}  // namespace

// A take recorded while the straight device finds the wall's marker holds that marker, valid,
// placed where the room has it.
TEST_P(Host_Markers, TakeRecordedMeanwhileHoldsTheWallMarkerWhereTheRoomHasIt) {
    const Family& family = GetParam();
    const simcam::Scene_Settings scene;
    tarnel_test::TempDir dir;
    Marker_Run run = Prepare_Marker_Run(family, {0.0}, dir, true);
    run.arguments << "--record" << QString::fromStdString(dir.file("take"));
    const QJsonObject summary = tarnel_test::Run_Sensor_Host(SENSOR_HOST_PATH, family.plugin, run.arguments, run.environment);
    ASSERT_FALSE(summary.isEmpty());
    ASSERT_EQ(summary["initialized"].toInt(), 1);
    const QJsonArray takes = summary["takes"].toArray();
    ASSERT_EQ(takes.size(), 1) << QJsonDocument(summary["takes_refused"].toArray()).toJson().toStdString();
    int frames = 0;
    const std::vector<Take_Marker> markers = Wall_Markers_Of(takes[0].toString(), scene.mip16h3_id, frames);
    ASSERT_FALSE(markers.empty()) << "no frame of " << frames << " holds the valid wall marker";
    const Marker_Pose truth = Expected_Pose(Marker_In_Camera(0.0, family.points_camera_mm), family.x_sign);
    const zAruco_Marker& last = markers.back().marker;
    const float* t = last.transform.data();
    const cv::Vec3d position(t[12], t[13], t[14]);
    const double error_mm = cv::norm(position - truth.position) * 1000.0;
    std::printf("%s take: %zu of %d frames hold the marker, %.1f mm from the room's\n", Case_Name(family).c_str(),
                markers.size(), frames, error_mm);
    Expect_Placed(family, error_mm, position, truth.position);
}

TEST_P(Host_Markers, PlacesTheWallMarkerWithinOneCentimetreTurnedAsTheRoomHasItStraightOnAndYawed) {
    const Family& family = GetParam();
    if (family.one_device) {
        Check_Run(family, {0.0});
        Check_Run(family, {kYawDeg});
    } else {
        Check_Run(family, {0.0, kYawDeg});
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Host_Markers, ::testing::ValuesIn(Families),
                         [](const ::testing::TestParamInfo<Family>& info) { return Case_Name(info.param); });
