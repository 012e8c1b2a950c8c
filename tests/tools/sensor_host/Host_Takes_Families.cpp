#include "Host_Takes_Families.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include "Sensor_Host_Run.h"

namespace host_takes {

// Far enough to either side that the person stands well off each device's axis, on its right
// for the first device and on its left for the second.
const Pose Device_Poses[2] = {{{-900.0, 1000.0, 0.0}, 6.0, -8.0}, {{900.0, 1000.0, 0.0}, -10.0, -8.0}};

namespace {

QString Pose_Json(const Pose& pose) {
    return QString(R"({"position_mm": [%1, %2, %3], "yaw_deg": %4, "pitch_deg": %5})")
        .arg(pose.position_mm[0])
        .arg(pose.position_mm[1])
        .arg(pose.position_mm[2])
        .arg(pose.yaw_deg)
        .arg(pose.pitch_deg);
}

const char* const Kinect1_Devices = R"({ "devices": [
  { "family": "kinect1", "name": "Kinect for Windows", "serial": "A0001", "clock": {"offset_s": 40}, "pose": %1 },
  { "family": "kinect1", "name": "Kinect for Windows", "serial": "B0002", "clock": {"offset_s": 90},
    "pose": %2 } ] })";

const char* const Kinect2_Device = R"({ "devices": [
  { "family": "kinect2", "serial": "K2E2E0001", "clock": {"unit": "100ns", "offset_s": 40}, "pose": %1 } ] })";

const char* const K4A_Devices = R"({ "devices": [
  { "family": "k4a", "serial": "A01", "depth_modes": [[320, 288, 30], [640, 576, 30]],
    "color_modes": [[1280, 720, 30]], "seed": 1, "pose": %1 },
  { "family": "k4a", "serial": "B02", "depth_modes": [[320, 288, 30], [640, 576, 30]],
    "color_modes": [[1280, 720, 30]], "seed": 2, "pose": %2 } ] })";

// Depth registered into the colour camera, 32 mm to the right of the depth camera: the points
// are in the colour camera. REFUSED: the views whose mirroring the devices refuse.
#define ORBBEC_DEVICE(IDENTITY, MODES_AND_LENSES, REFUSED, CLOCK_AND_POSE)                                      \
    R"({ "family": "orbbec", )" IDENTITY R"(, )" MODES_AND_LENSES R"(,)"                                          \
    R"( "depth_to_color": {"rotation": [1, 0, 0, 0, 1, 0, 0, 0, 1], "translation_mm": [-32, -2, 4]},)"         \
    R"( "mirror_refused": [)" REFUSED R"(], )" CLOCK_AND_POSE R"( })"
#define ORBBEC_DEVICES(MODES_AND_LENSES, REFUSED)                                                                \
    R"({ "devices": [ )"                                                                                      \
    ORBBEC_DEVICE(R"("name": "Orbbec Femto Bolt", "serial": "B1", "usb": "3.1", "seed": 1)", MODES_AND_LENSES,  \
                  REFUSED, R"("clock": {"unit": "us", "offset_s": 40.0}, "pose": %1)") ", "                   \
    ORBBEC_DEVICE(R"("name": "Orbbec Gemini 2", "serial": "G2", "usb": "3.0", "seed": 2)", MODES_AND_LENSES,    \
                  REFUSED, R"("clock": {"unit": "us", "offset_s": 900.0}, "pose": %2)") " ] }"
#define ORBBEC_EQUAL_VIEWS                                                                                     \
    R"("depth_modes": [[320, 240, 30]], "ir_modes": [[320, 240, 30]], "color_modes": [[320, 240, 30]],)"      \
    R"( "depth_lens": {"width": 320, "height": 240, "fx": 280, "fy": 280, "cx": 159.5, "cy": 119.5},)"        \
    R"( "color_lens": {"width": 320, "height": 240, "fx": 280, "fy": 280, "cx": 159.5, "cy": 119.5})"
// The depth camera at half the colour camera's size: depth aligned to colour is resampled to it.
#define ORBBEC_SMALL_DEPTH_VIEWS                                                                               \
    R"("depth_modes": [[320, 240, 30]], "ir_modes": [[320, 240, 30]], "color_modes": [[640, 480, 30]],)"      \
    R"( "depth_lens": {"width": 320, "height": 240, "fx": 250, "fy": 250, "cx": 159.5, "cy": 119.5},)"        \
    R"( "color_lens": {"width": 640, "height": 480, "fx": 560, "fy": 560, "cx": 319.5, "cy": 239.5})"

// Colour at 15 fps: the SDK cannot align depth to it, so the points are the depth camera's.
#define ORBBEC_UNALIGNED_VIEWS                                                                                 \
    R"("depth_modes": [[320, 240, 30]], "ir_modes": [[320, 240, 30]], "color_modes": [[320, 240, 15]],)"      \
    R"( "depth_lens": {"width": 320, "height": 240, "fx": 250, "fy": 250, "cx": 159.5, "cy": 119.5},)"        \
    R"( "color_lens": {"width": 320, "height": 240, "fx": 280, "fy": 280, "cx": 159.5, "cy": 119.5})"

const char* const Orbbec_Devices = ORBBEC_DEVICES(ORBBEC_EQUAL_VIEWS, "");
// Devices that refuse to mirror a view (its mirror property cannot be written).
const char* const Orbbec_Color_Unmirrored = ORBBEC_DEVICES(ORBBEC_EQUAL_VIEWS, R"("color")");
const char* const Orbbec_Depth_Unmirrored = ORBBEC_DEVICES(ORBBEC_EQUAL_VIEWS, R"("depth")");
const char* const Orbbec_Unmirrored = ORBBEC_DEVICES(ORBBEC_EQUAL_VIEWS, R"("color", "depth", "ir")");
const char* const Orbbec_Small_Depth = ORBBEC_DEVICES(ORBBEC_SMALL_DEPTH_VIEWS, "");
const char* const Orbbec_Small_Depth_Depth_Unmirrored = ORBBEC_DEVICES(ORBBEC_SMALL_DEPTH_VIEWS, R"("depth")");
const char* const Orbbec_Unaligned_Depth_Unmirrored = ORBBEC_DEVICES(ORBBEC_UNALIGNED_VIEWS, R"("depth")");

// Colour on: depth registered into the colour camera, 25 mm to the right of the depth camera.
const char* const Astra_Devices = R"({ "devices": [
  { "family": "astra", "name": "Astra", "serial": "AS1", "chip_id": 1, "usb_product_id": 1281, "seed": 1,
    "body_tracking": true,
    "depth_modes": [[640, 480, 30]], "ir_modes": [[640, 480, 30]], "color_modes": [[640, 480, 30]], "pose": %1 },
  { "family": "astra", "name": "Astra", "serial": "AS2", "chip_id": 1, "usb_product_id": 1281, "seed": 2,
    "body_tracking": true,
    "depth_modes": [[640, 480, 30]], "ir_modes": [[640, 480, 30]], "color_modes": [[640, 480, 30]], "pose": %2 } ] })";

#define REALSENSE_DEVICE_LENSES                                                                             \
    R"("depth_modes": [[424, 240, 30]], "ir_modes": [[424, 240, 30]], "color_modes": [[424, 240, 30]],)"   \
    R"( "depth_lens": {"width": 424, "height": 240, "fx": 213, "fy": 213, "cx": 211.5, "cy": 119.5},)"     \
    R"( "color_lens": {"width": 424, "height": 240, "fx": 308, "fy": 308, "cx": 211.5, "cy": 119.5})"

#define REALSENSE_LARGER_COLOR                                                                              \
    R"("depth_modes": [[424, 240, 30]], "ir_modes": [[424, 240, 30]], "color_modes": [[848, 480, 30]],)"   \
    R"( "depth_lens": {"width": 424, "height": 240, "fx": 213, "fy": 213, "cx": 211.5, "cy": 119.5},)"     \
    R"( "color_lens": {"width": 848, "height": 480, "fx": 616, "fy": 616, "cx": 423.5, "cy": 239.5})"

const char* const RealSense_Devices =
    R"({ "devices": [ { "family": "realsense", "name": "Intel RealSense D435", "serial": "111", "usb": "3.2", )"
    REALSENSE_DEVICE_LENSES R"(, "seed": 1, "pose": %1 },)"
    R"( { "family": "realsense", "name": "Intel RealSense D415", "serial": "222", "usb": "3.2", )"
    REALSENSE_DEVICE_LENSES R"(, "seed": 2, "pose": %2 } ] })";

// The modes the plug-in picks without advanced settings.
const char* const RealSense_Default_Modes = R"({ "devices": [
  { "family": "realsense", "name": "Intel RealSense D435", "serial": "111", "usb": "3.2", "seed": 1,
    "depth_modes": [[848, 480, 30]], "ir_modes": [[848, 480, 30]], "color_modes": [[848, 480, 30]], "pose": %1 },
  { "family": "realsense", "name": "Intel RealSense D415", "serial": "222", "usb": "3.2", "seed": 2,
    "depth_modes": [[848, 480, 30]], "ir_modes": [[848, 480, 30]], "color_modes": [[848, 480, 30]], "pose": %2 } ] })";

const char* const RealSense_Larger_Color_Devices =
    R"({ "devices": [ { "family": "realsense", "name": "Intel RealSense D435", "serial": "111", "usb": "3.2", )"
    REALSENSE_LARGER_COLOR R"(, "seed": 1, "pose": %1 },)"
    R"( { "family": "realsense", "name": "Intel RealSense D415", "serial": "222", "usb": "3.2", )"
    REALSENSE_LARGER_COLOR R"(, "seed": 2, "pose": %2 } ] })";

const char* const ZED_Devices = R"({ "devices": [
  { "family": "zed", "name": "ZED 2", "serial": "1001", "clock": {"unit": "ns", "offset_s": 30}, "pose": %1 },
  { "family": "zed", "name": "ZED 2i", "serial": "1002", "clock": {"unit": "ns", "offset_s": 70},
    "pose": %2 } ] })";

const char* const OpenNI2_Devices = R"({ "devices": [
  { "family": "openni2", "vendor": "SimVendor", "name": "Sim A", "uri": "sim://a", "serial": "A",
    "depth_modes": [[160, 120, 30]], "ir_modes": [[160, 120, 30]], "color_modes": [[320, 240, 30]], "pose": %1 },
  { "family": "openni2", "vendor": "SimVendor", "name": "Sim B", "uri": "sim://b", "serial": "B",
    "depth_modes": [[160, 120, 30]], "ir_modes": [[160, 120, 30]], "color_modes": [[320, 240, 30]],
    "seed": 2, "pose": %2 } ] })";

void Prepare_Kinect1(const QString& home, QProcessEnvironment& environment) {
    environment.remove("KINECTSDK10_DIR");
    environment.insert("PROGRAMFILES", home);  // no SDK folder under it
}

void Prepare_Kinect2(const QString& home, QProcessEnvironment& environment) {
    environment.insert("KINECTSDK20_DIR", "/opt/kinect-sdk");
    tarnel_test::Write_Host_Settings(home, {"Kinect_v2_K2E2E0001"}, {{"Video Stream Type", 3}});
}

void Prepare_Orbbec(const QString& home, QProcessEnvironment& environment) {
    QDir().mkpath(home + "/programs/Orbbec");
    environment.insert("PROGRAMFILES", home + "/programs");
    environment.remove("ORBBEC_REGISTRY_FILE");
}

void Prepare_Astra(const QString& home, QProcessEnvironment& environment) {
    QDir().mkpath(home + "/programs/Orbbec/ASTRA");
    environment.insert("PROGRAMFILES", home + "/programs");
    environment.remove("ORBBEC_REGISTRY_FILE");
}

void Prepare_RealSense(const QString& home, QProcessEnvironment&) {
    tarnel_test::Write_Host_Settings(home, {"RealSense_ D435_111", "RealSense_ D415_222"},
                   {{"Video Stream Type", 1}, {"Video Width", 424}, {"Video Height", 240}, {"Video FPS", 30},
                    {"Depth Width", 424}, {"Depth Height", 240}, {"Depth FPS", 30}});
}

// Colour at 848 x 480 beside depth at 424 x 240.
void Prepare_RealSense_Larger_Color(const QString& home, QProcessEnvironment&) {
    tarnel_test::Write_Host_Settings(home, {"RealSense_ D435_111", "RealSense_ D415_222"},
                   {{"Video Stream Type", 1}, {"Video Width", 848}, {"Video Height", 480}, {"Video FPS", 30},
                    {"Depth Width", 424}, {"Depth Height", 240}, {"Depth FPS", 30}});
}

// Binned narrow depth (320 x 288).
void Prepare_K4A_Binned(const QString& home, QProcessEnvironment&) {
    tarnel_test::Write_Host_Settings(home, {"Azure_Kinect_A01", "Azure_Kinect_B02"},
                                     {{"Depth Width", 320}, {"Depth Height", 288}, {"Depth FPS", 30}});
}

void Prepare_ZED(const QString& home, QProcessEnvironment&) {
    tarnel_test::Write_Host_Settings(home, {"ZED2_1001", "ZED2i_1002"}, {{"Depth Width", 672}, {"Depth Height", 376}, {"Depth FPS", 15}});
}

void Prepare_Nothing(const QString&, QProcessEnvironment&) {}

// Take axes (the system's: x right, y up, z towards the viewer) to camera axes.
constexpr std::array<float, 3> Y_Up_Z_Back{1.0f, -1.0f, -1.0f};

struct Run_Result {
    bool finished = false;
    int initialized = 0;
    QStringList takes;
    QStringList refused;
};

Run_Result Run(const Family& family, const QString& devices, const QString& home, const QString& prefix,
               int keep_points, int seconds) {
    const QString config = home + "/" + QFileInfo(prefix).fileName() + "_devices.json";
    Run_Result result;
    if (!tarnel_test::Write_Text_File(config, devices.toUtf8().constData())) return result;
    QProcessEnvironment environment = tarnel_test::Host_Environment(config);
    environment.insert("XDG_CONFIG_HOME", home);
    family.prepare(home, environment);
    QStringList arguments{"--seconds", QString::number(seconds), "--until-frames", "10", "--streams", family.streams,
                          "--record", prefix};
    if (keep_points > 0) arguments << "--keep-points" << QString::number(keep_points);
    const QJsonObject summary = tarnel_test::Run_Sensor_Host(SENSOR_HOST_PATH, family.plugin, arguments, environment);
    result.finished = !summary.isEmpty();
    result.initialized = summary["initialized"].toInt();
    for (const QJsonValue& take : summary["takes"].toArray()) result.takes.append(take.toString());
    for (const QJsonValue& line : summary["takes_refused"].toArray()) result.refused.append(line.toString());
    return result;
}

}  // namespace

std::vector<Family> Families() {
    return {
        {"Kinect1", KINECT1_PLUGIN_PATH, Kinect1_Devices, "color,depth,points", 640, 480, 10,
         {1, 593.566, 594.112, 331.818, 254.263}, Y_Up_Z_Back, false, Prepare_Kinect1},
        {"Kinect2", KINECT2_PLUGIN_PATH, Kinect2_Device, "color,ir,depth,points", 512, 424, 20,
         {1, 391.7753, 399.3972, 238.1102, 167.1578}, Y_Up_Z_Back, true, Prepare_Kinect2},
        {"AzureKinect", K4A_PLUGIN_PATH, K4A_Devices, "ir,depth,points", 640, 576, 30, {1, 505.6, 505.6, 319.5, 287.5},
         Y_Up_Z_Back, false, Prepare_Nothing},
        {"Orbbec", ORBBEC_PLUGIN_PATH, Orbbec_Devices, "color,depth,points", 320, 240, 40,
         {1, 280.0, 280.0, 159.5, 119.5}, Y_Up_Z_Back, false, Prepare_Orbbec, nullptr, {{32.0, 2.0, -4.0}}},
        {"OrbbecColorUnmirrored", ORBBEC_PLUGIN_PATH, Orbbec_Color_Unmirrored, "color,depth,points", 320, 240, 40,
         {1, 280.0, 280.0, 159.5, 119.5}, Y_Up_Z_Back, false, Prepare_Orbbec, nullptr, {{32.0, 2.0, -4.0}}},
        {"OrbbecDepthUnmirrored", ORBBEC_PLUGIN_PATH, Orbbec_Depth_Unmirrored, "color,depth,points", 320, 240, 40,
         {1, 280.0, 280.0, 159.5, 119.5}, Y_Up_Z_Back, false, Prepare_Orbbec, nullptr, {{32.0, 2.0, -4.0}}},
        {"OrbbecUnmirrored", ORBBEC_PLUGIN_PATH, Orbbec_Unmirrored, "color,depth,points", 320, 240, 40,
         {1, 280.0, 280.0, 159.5, 119.5}, Y_Up_Z_Back, false, Prepare_Orbbec, nullptr, {{32.0, 2.0, -4.0}}},
        // Points at the colour size, in the colour lens.
        {"OrbbecSmallDepth", ORBBEC_PLUGIN_PATH, Orbbec_Small_Depth, "color,depth,points", 640, 480, 40,
         {1, 560.0, 560.0, 319.5, 239.5}, Y_Up_Z_Back, false, Prepare_Orbbec, nullptr, {{32.0, 2.0, -4.0}}},
        {"OrbbecSmallDepthDepthUnmirrored", ORBBEC_PLUGIN_PATH, Orbbec_Small_Depth_Depth_Unmirrored,
         "color,depth,points", 640, 480, 40, {1, 560.0, 560.0, 319.5, 239.5}, Y_Up_Z_Back, false, Prepare_Orbbec,
         nullptr, {{32.0, 2.0, -4.0}}},
        // Points in the depth camera, its lens.
        {"OrbbecUnalignedDepthUnmirrored", ORBBEC_PLUGIN_PATH, Orbbec_Unaligned_Depth_Unmirrored, "color,depth,points",
         320, 240, 40, {1, 250.0, 250.0, 159.5, 119.5}, Y_Up_Z_Back, false, Prepare_Orbbec},
        {"Astra", ASTRA_PLUGIN_PATH, Astra_Devices, "color,depth,points", 640, 480, 40,
         {1, 566.598, 567.726, 321.273, 244.424}, Y_Up_Z_Back, false, Prepare_Astra, nullptr, {{25.103, -0.596, -1.0}}},
        {"RealSense", REALSENSE_PLUGIN_PATH, RealSense_Devices, "color,depth,points", 424, 240, 60,
         {1, 213.0, 213.0, 211.5, 119.5}, Y_Up_Z_Back, false, Prepare_RealSense},
        {"ZED", ZED_PLUGIN_PATH, ZED_Devices, "color,depth,points", 672, 376, 70, {0, 530.88, 528.071, 335.5, 187.5},
         Y_Up_Z_Back, false, Prepare_ZED},
        // Other view sizes: colour larger than depth, binned depth, the ZED's default 1280 x 720.
        {"RealSenseLargerColor", REALSENSE_PLUGIN_PATH, RealSense_Larger_Color_Devices, "color,depth,points", 424, 240,
         60, {1, 213.0, 213.0, 211.5, 119.5}, Y_Up_Z_Back, false, Prepare_RealSense_Larger_Color},
        {"AzureKinectBinned", K4A_PLUGIN_PATH, K4A_Devices, "ir,depth,points", 320, 288, 30,
         {1, 252.8, 252.8, 159.5, 143.5}, Y_Up_Z_Back, false, Prepare_K4A_Binned},
        {"ZED720", ZED_PLUGIN_PATH, ZED_Devices, "color,depth,points", 1280, 720, 70,
         {0, 1011.2, 1011.2, 639.5, 359.5}, Y_Up_Z_Back, false, Prepare_Nothing},
    };
}

std::vector<Family> Families_Without_Points() {
    return {
        // OpenNI2 devices deliver colour, infrared and depth only.
        {"OpenNI2", OPENNI2_PLUGIN_PATH, OpenNI2_Devices, "color,depth,points", 160, 120, 0, {1, 0, 0, 0, 0},
         Y_Up_Z_Back, false, Prepare_Nothing},
        // Without advanced settings the host's type-1 streams leave the points without their texture.
        {"RealSenseWithoutSettings", REALSENSE_PLUGIN_PATH, RealSense_Default_Modes, "color,depth,points", 848, 480, 60,
         {1, 0, 0, 0, 0}, Y_Up_Z_Back, false, Prepare_Nothing},
    };
}

Recording Record(const Family& family, const tarnel_test::TempDir& dir, int keep_points, int seconds) {
    const QString home = QString::fromStdString(dir.path());
    const QString first = Pose_Json(Device_Poses[0]), second = Pose_Json(Device_Poses[1]);
    std::vector<std::pair<QString, QString>> runs;  // devices, take prefix
    if (family.one_device_per_run) {
        runs = {{QString(family.devices_json).arg(first), home + "/first"},
                {QString(family.devices_json).arg(second), home + "/second"}};
    } else {
        runs = {{QString(family.devices_json).arg(first, second), home + "/take"}};
    }
    Recording recording;
    recording.finished = true;
    for (const auto& run : runs) {
        const Run_Result result = Run(family, run.first, home, run.second, keep_points, seconds);
        recording.finished = recording.finished && result.finished;
        recording.initialized += result.initialized;
        recording.takes += result.takes;
        recording.refused += result.refused;
    }
    recording.takes.sort();  // "<prefix>_<sensor id>": sensor ids follow the devices' order
    return recording;
}

}  // namespace host_takes
