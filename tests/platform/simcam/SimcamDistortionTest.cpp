// Lenses of the colour camera and of an infrared camera of its own, with Brown-Conrady
// distortion or without: the rendered pictures against OpenCV's own lens model (projectPoints,
// undistortPoints).
#include <algorithm>
#include <cmath>
#include <functional>

#include <gtest/gtest.h>
#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "simcam/Device.h"
#include "simcam/Geometry.h"
#include "simcam/Registry.h"
#include "simcam/Scene.h"

using namespace simcam;

namespace {

// A barrel lens with tangential terms, strong enough to move the image's edges by pixels.
Lens Distorting_Lens()
{
    return Lens{640, 480, 520.0, 522.0, 317.8, 236.5, {{-0.21, 0.09, 0.0041, -0.0055, -0.02}}};
}

// The depth lens the infrared cases pair with an IR lens of their own.
Lens Depth_Lens_640() { return Lens{640, 480, 571.3, 571.3, 320.0, 240.0}; }

// Infrared lenses off the depth lens's centre and focal length: a pinhole, and one with
// strong higher-order radial terms.
Lens Shifted_Ir_Lens() { return Lens{640, 480, 593.6, 594.1, 331.8, 254.3}; }
Lens Distorting_Ir_Lens()
{
    return Lens{640, 480, 593.6, 594.1, 331.8, 254.3, {{-0.131, 0.653, 0.0016, 0.0085, -1.066}}};
}

Lens Pinhole_Of(const Lens& lens)
{
    Lens pinhole = lens;
    pinhole.distortion = {};
    return pinhole;
}

cv::Matx33d Camera_Matrix(const Lens& lens) { return {lens.fx, 0, lens.cx, 0, lens.fy, lens.cy, 0, 0, 1}; }

cv::Mat Coefficients(const Lens& lens) { return cv::Mat(std::vector<double>(lens.distortion.begin(), lens.distortion.end())).t(); }

enum class Camera { Colour, Infrared };

const char* Name_Of(Camera camera) { return camera == Camera::Colour ? "colour" : "infrared"; }

// A device 1.5 m from the wall's dictionary marker, turned so that the marker may be far off the
// image centre, whose colour camera (at the depth camera) or infrared camera has `lens`.
Device_Description Marker_Device(Camera camera, const Lens& lens, double yaw_deg, double pitch_deg)
{
    const Scene_Settings& scene = Shared_Scene().Settings();
    Device_Description d = Default_Device("test", "D1");
    d.depth_modes = {{320, 240, 30}};
    d.depth_lens = Scale_Lens(d.depth_lens, 320, 240);
    d.color_modes = {{1280, 720, 30}};
    d.depth_to_color = Rigid_Transform();
    if (camera == Camera::Colour) {
        d.color_modes = {{lens.width, lens.height, 30}};
        d.color_lens = lens;
    } else {
        d.depth_modes = {{lens.width, lens.height, 30}};
        d.depth_lens = Depth_Lens_640();
        d.ir_lens = lens;
    }
    d.pose.position_mm = {scene.marker_center_mm[0], scene.marker_center_mm[1], scene.wall_distance_mm - 1500.0};
    d.pose.yaw_deg = yaw_deg;
    d.pose.pitch_deg = pitch_deg;
    return d;
}

// Frame `steps` of a device streaming depth with IR, and colour when asked.
Frame_Set Frame_Of(const Device_Description& d, bool colour, int steps = 1)
{
    Device device(d);
    Frame_Set f;
    EXPECT_EQ(device.Open(), Status_OK);
    Stream_Selection s;
    s.depth = d.depth_modes[0];
    if (colour) s.color = d.color_modes[0];
    EXPECT_EQ(device.Start(s), Status_OK);
    for (int k = 0; k < steps; ++k) EXPECT_TRUE(device.Step(f));
    return f;
}

// The camera's picture in 8-bit grey (infrared scaled so that its brightest pixel is 255).
cv::Mat Grey_Picture(const Frame_Set& f, Camera camera)
{
    cv::Mat grey;
    if (camera == Camera::Colour) {
        cv::cvtColor(cv::Mat(f.color_height, f.color_width, CV_8UC4, const_cast<std::uint8_t*>(f.color.data())), grey,
                     cv::COLOR_BGRA2GRAY);
    } else {
        const cv::Mat ir(f.depth_height, f.depth_width, CV_16UC1, const_cast<std::uint16_t*>(f.ir.data()));
        double high = 0.0;
        cv::minMaxLoc(ir, nullptr, &high);
        ir.convertTo(grey, CV_8U, 255.0 / std::max(high, 1.0));
    }
    return grey;
}

// World to camera for a yaw and pitch (camera x right, y down, z forward).
cv::Matx33d World_To_Camera(double yaw_deg, double pitch_deg)
{
    const double yaw = yaw_deg * CV_PI / 180.0, pitch = -pitch_deg * CV_PI / 180.0;
    const cv::Matx33d ry(std::cos(yaw), 0, std::sin(yaw), 0, 1, 0, -std::sin(yaw), 0, std::cos(yaw));
    const cv::Matx33d rx(1, 0, 0, 0, std::cos(pitch), -std::sin(pitch), 0, std::sin(pitch), std::cos(pitch));
    return (ry * rx * cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, 1)).t();
}

// Largest distance from each corner to the nearest of `expected`.
double Worst_Corner_Error(const std::vector<cv::Point2f>& seen, const std::vector<cv::Point2d>& expected)
{
    double worst = 0.0;
    for (const cv::Point2f& p : seen) {
        double nearest = 1e9;
        for (const cv::Point2d& e : expected) nearest = std::min(nearest, std::hypot(p.x - e.x, p.y - e.y));
        worst = std::max(worst, nearest);
    }
    return worst;
}

}  // namespace

// The dictionary marker's corners are found where OpenCV's model of the camera's lens puts them,
// and not where the lens a faulty picture would come through (`wrong`) does.
TEST(SimcamDistortion, TheWallMarkerIsSeenWhereTheLensModelPutsItsCorners)
{
    const Scene_Settings& scene = Shared_Scene().Settings();
    const struct {
        Camera camera;
        Lens lens;
        double yaw, pitch;  // the marker towards a corner of the image when turned
        Lens wrong;         // the lens without its distortion, or the depth lens
    } cases[] = {
        {Camera::Colour, Distorting_Lens(), -22.0, 14.0, Pinhole_Of(Distorting_Lens())},
        {Camera::Colour, Distorting_Lens(), 0.0, 0.0, Depth_Lens_640()},
        {Camera::Colour, Distorting_Lens(), 19.0, 14.0, Pinhole_Of(Distorting_Lens())},
        {Camera::Infrared, Shifted_Ir_Lens(), 0.0, 0.0, Depth_Lens_640()},
        {Camera::Infrared, Shifted_Ir_Lens(), 12.0, 0.0, Depth_Lens_640()},
        {Camera::Infrared, Distorting_Ir_Lens(), 0.0, 0.0, Depth_Lens_640()},
        {Camera::Infrared, Distorting_Ir_Lens(), 20.0, 12.0, Pinhole_Of(Distorting_Ir_Lens())},
        {Camera::Infrared, Distorting_Ir_Lens(), -20.0, 14.0, Depth_Lens_640()},
        {Camera::Infrared, Distorting_Ir_Lens(), 19.0, -14.0, Pinhole_Of(Distorting_Ir_Lens())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(Name_Of(c.camera)) + " yaw " + std::to_string(c.yaw) + " pitch " +
                     std::to_string(c.pitch));
        const Device_Description d = Marker_Device(c.camera, c.lens, c.yaw, c.pitch);
        const Frame_Set f = Frame_Of(d, c.camera == Camera::Colour);
        const cv::Mat grey = Grey_Picture(f, c.camera);
        ASSERT_EQ(grey.cols, c.lens.width);
        ASSERT_EQ(grey.rows, c.lens.height);
        std::vector<std::vector<cv::Point2f>> corners;
        std::vector<int> ids;
        const cv::Ptr<cv::aruco::DetectorParameters> parameters = cv::aruco::DetectorParameters::create();
        parameters->cornerRefinementMethod = cv::aruco::CORNER_REFINE_SUBPIX;
        cv::aruco::detectMarkers(grey, cv::aruco::getPredefinedDictionary(scene.marker_dictionary), corners, ids,
                                 parameters);
        const auto found = std::find(ids.begin(), ids.end(), scene.marker_id);
        ASSERT_NE(found, ids.end());
        const std::vector<cv::Point2f>& seen = corners[std::size_t(found - ids.begin())];

        // The print's corners in the camera.
        const cv::Matx33d to_camera = World_To_Camera(c.yaw, c.pitch);
        const cv::Vec3d centre(scene.marker_center_mm[0], scene.marker_center_mm[1], scene.wall_distance_mm);
        const cv::Vec3d position(d.pose.position_mm[0], d.pose.position_mm[1], d.pose.position_mm[2]);
        const double h = scene.marker_size_mm * 0.5;
        std::vector<cv::Point3d> print;
        for (const cv::Vec2d& p : {cv::Vec2d(-h, h), cv::Vec2d(h, h), cv::Vec2d(h, -h), cv::Vec2d(-h, -h)})
            print.emplace_back(to_camera * (centre + cv::Vec3d(p[0], p[1], 0.0) - position));
        std::vector<cv::Point2d> expected, faulty;
        cv::projectPoints(print, cv::Vec3d(), cv::Vec3d(), Camera_Matrix(c.lens), Coefficients(c.lens), expected);
        cv::projectPoints(print, cv::Vec3d(), cv::Vec3d(), Camera_Matrix(c.wrong), Coefficients(c.wrong), faulty);
        EXPECT_LT(Worst_Corner_Error(seen, expected), 0.3);
        // The cases are chosen so that the faulty picture would fail above by pixels.
        EXPECT_GT(Worst_Corner_Error(seen, faulty), 3.0);
    }
}

// Every pixel of a distorted frame shows what the same camera without distortion shows at the
// pixel's undistorted position, the person included (she sways through the frames).
TEST(SimcamDistortion, EveryPixelIsThePinholeViewAtItsUndistortedPosition)
{
    // Per camera: a pixel's values, and how far two values may differ while counting as one.
    struct Picture {
        Camera camera;
        Lens lens;
        int channels;
        std::function<double(const Frame_Set&, int, int, int)> value;  // frame, u, v, channel
        std::function<double(double)> tolerance;                         // of a value
    };
    const Picture pictures[] = {
        {Camera::Colour, Distorting_Lens(), 3,
         [](const Frame_Set& f, int u, int v, int k) {
             return double(f.color[(std::size_t(v) * f.color_width + u) * 4 + k]);
         },
         [](double) { return 3.0; }},
        // Infrared falls off with distance: values within 2 % are alike.
        {Camera::Infrared, Distorting_Ir_Lens(), 1,
         [](const Frame_Set& f, int u, int v, int) { return double(f.ir[std::size_t(v) * f.depth_width + u]); },
         [](double x) { return 2.0 + 0.02 * x; }},
    };
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(Name_Of(picture.camera));
        const Lens& lens = picture.lens;
        Lens pinhole = Pinhole_Of(lens);
        // Wider than the distorted view, so that every undistorted position lands inside it.
        pinhole.width += 200;
        pinhole.height += 160;
        pinhole.cx += 100;
        pinhole.cy += 80;
        // The person (x = 0, z = 2600) in view, 2 m in front of her.
        Device_Description d = Marker_Device(picture.camera, lens, 0.0, -5.0);
        d.pose.position_mm = {-300.0, 1100.0, 600.0};
        Device_Description p = d;
        if (picture.camera == Camera::Colour) {
            p.color_lens = pinhole;
            p.color_modes = {{pinhole.width, pinhole.height, 30}};
        } else {
            p.ir_lens.reset();
            p.depth_lens = pinhole;
            p.depth_modes = {{pinhole.width, pinhole.height, 30}};
        }
        const int width = pinhole.width;

        // Undistorted positions of the distorted pixels, by OpenCV.
        std::vector<cv::Point2f> pixels, undistorted;
        for (int v = 0; v < lens.height; ++v)
            for (int u = 0; u < lens.width; ++u) pixels.emplace_back(float(u), float(v));
        cv::undistortPoints(pixels, undistorted, Camera_Matrix(lens), Coefficients(lens), cv::noArray(),
                            Camera_Matrix(pinhole),
                            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-9));
        const bool colour = picture.camera == Camera::Colour;
        const Frame_Set a[2] = {Frame_Of(d, colour, 1), Frame_Of(d, colour, 31)};
        const Frame_Set b[2] = {Frame_Of(p, colour, 1), Frame_Of(p, colour, 31)};
        for (int frame = 0; frame < 2; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            const Frame_Set &seen = a[frame], &wide = b[frame], &other = b[1 - frame];
            // Flat is stricter than alike: two thirds of the tolerance.
            const auto alike = [&](const Frame_Set& f, int u, int v, const Frame_Set& g, int x, int y,
                                   double share = 1.0) {
                for (int k = 0; k < picture.channels; ++k) {
                    const double e = picture.value(g, x, y, k);
                    if (std::fabs(picture.value(f, u, v, k) - e) > share * picture.tolerance(e)) return false;
                }
                return true;
            };
            std::size_t compared = 0, moving = 0, wrong = 0;
            for (int v = 0; v < lens.height; ++v)
                for (int u = 0; u < lens.width; ++u) {
                    const cv::Point2f q = undistorted[std::size_t(v) * lens.width + u];
                    const int x = int(std::lround(q.x)), y = int(std::lround(q.y));
                    ASSERT_TRUE(x >= 2 && y >= 2 && x + 2 < width && y + 2 < pinhole.height) << u << "," << v;
                    // Only where the pinhole view is flat around the position: the value is then certain.
                    bool flat = true;
                    for (int j = -2; j <= 2 && flat; ++j)
                        for (int i = -2; i <= 2 && flat; ++i) flat = alike(wide, x + i, y + j, wide, x, y, 2.0 / 3.0);
                    if (!flat) continue;
                    ++compared;
                    if (!alike(seen, u, v, wide, x, y)) ++wrong;
                    // Pixels the person covers in one of the two frames only.
                    if (!alike(other, x, y, wide, x, y)) ++moving;
                }
            EXPECT_GT(compared, std::size_t(lens.width * lens.height / 2));
            EXPECT_EQ(wrong, 0u);
            EXPECT_GT(moving, std::size_t(1000));
        }
    }
}

TEST(SimcamDistortion, ConfiguredDistortionIsReadAndScalesWithTheLens)
{
    std::vector<Device_Description> devices;
    ASSERT_TRUE(Parse_Config(R"({ "devices": [
      { "family": "kinect1", "color_modes": [[640, 480, 30]],
        "color_lens": {"width": 640, "height": 480, "fx": 520, "cx": 319.5, "cy": 239.5,
                       "distortion": [0.03, -0.16, -0.004, 0.0055, 0.15]} },
      { "family": "kinect1", "color_modes": [[640, 480, 30]],
        "color_lens": {"width": 640, "height": 480, "fx": 520, "cx": 319.5, "cy": 239.5} } ] })",
                             devices));
    ASSERT_EQ(devices.size(), 2u);
    const std::array<double, 5> expected{{0.03, -0.16, -0.004, 0.0055, 0.15}};
    EXPECT_EQ(devices[0].color_lens.distortion, expected);
    EXPECT_EQ(Scale_Lens(devices[0].color_lens, 1280, 960).distortion, expected);
    EXPECT_EQ(devices[1].color_lens.distortion, (std::array<double, 5>{}));  // a configured lens is a pinhole
}

// An infrared lens in the configuration: read like the depth lens, whose values it takes where it
// names none, and scaled with the depth mode; without one the IR lens is the depth lens.
TEST(SimcamDistortion, AnInfraredLensIsReadAndOtherwiseIsTheDepthLens)
{
    std::vector<Device_Description> devices;
    ASSERT_TRUE(Parse_Config(R"({ "devices": [
      { "family": "kinect1", "depth_modes": [[640, 480, 30], [320, 240, 30]],
        "depth_lens": {"width": 640, "height": 480, "fx": 571.3, "cx": 320, "cy": 240},
        "ir_lens": {"fx": 593.6, "cx": 331.8, "distortion": [-0.131, 0.653, 0.0016, 0.0085, -1.066]} },
      { "family": "kinect1", "depth_modes": [[640, 480, 30], [320, 240, 30]],
        "depth_lens": {"width": 640, "height": 480, "fx": 571.3, "cx": 320, "cy": 240} } ] })",
                             devices));
    ASSERT_EQ(devices.size(), 2u);
    ASSERT_TRUE(devices[0].ir_lens.has_value());
    const Lens& ir = *devices[0].ir_lens;
    const Lens expected{640, 480, 593.6, 593.6, 331.8, 240.0, {{-0.131, 0.653, 0.0016, 0.0085, -1.066}}};
    EXPECT_TRUE(Same_Lens(ir, expected));
    EXPECT_TRUE(Same_Lens(Ir_Lens_For(devices[0], {320, 240, 30}), Scale_Lens(expected, 320, 240)));
    EXPECT_FALSE(devices[1].ir_lens.has_value());
    EXPECT_TRUE(Same_Lens(Ir_Lens_For(devices[1], {320, 240, 30}), Scale_Lens(devices[1].depth_lens, 320, 240)));
}

// An infrared lens of its own changes the infrared image only: depth, points and the body mask
// stay as the depth lens renders them, and the IR image is what a device with that lens as its
// depth lens sees, the swaying person included. An IR lens equal to the depth lens changes nothing.
TEST(SimcamDistortion, AnInfraredLensOfItsOwnChangesOnlyTheInfraredImage)
{
    Device_Description plain = Marker_Device(Camera::Infrared, Shifted_Ir_Lens(), 0.0, -5.0);
    plain.pose.position_mm = {-300.0, 1100.0, 600.0};  // the person 2 m ahead
    plain.ir_lens.reset();
    plain.depth_modes = {{640, 480, 30}, {320, 240, 30}};
    Device_Description own = plain, same = plain, seen_as_depth = plain;
    own.ir_lens = Shifted_Ir_Lens();
    same.ir_lens = plain.depth_lens;
    seen_as_depth.depth_lens = Shifted_Ir_Lens();
    const auto frame = [](const Device_Description& d, const Stream_Mode& mode, int steps) {
        Device device(d);
        Frame_Set f;
        EXPECT_EQ(device.Open(), Status_OK);
        Stream_Selection s;
        s.depth = mode;
        EXPECT_EQ(device.Start(s), Status_OK);
        for (int k = 0; k < steps; ++k) EXPECT_TRUE(device.Step(f));
        return f;
    };
    for (const Stream_Mode& mode : plain.depth_modes) {
        SCOPED_TRACE("depth " + std::to_string(mode.width) + " x " + std::to_string(mode.height));
        std::vector<std::uint16_t> own_ir[2];
        for (int k = 0; k < 2; ++k) {
            const int steps = k == 0 ? 1 : 31;
            const Frame_Set p = frame(plain, mode, steps), o = frame(own, mode, steps), s = frame(same, mode, steps),
                            a = frame(seen_as_depth, mode, steps);
            ASSERT_EQ(o.ir.size(), o.depth.size());
            EXPECT_EQ(o.depth, p.depth);
            EXPECT_EQ(o.points, p.points);
            EXPECT_EQ(o.body_index, p.body_index);
            EXPECT_EQ(o.ir, a.ir);
            EXPECT_NE(o.ir, p.ir);
            EXPECT_EQ(s.depth, p.depth);
            EXPECT_EQ(s.ir, p.ir);
            own_ir[k] = o.ir;
        }
        // The person moved between the two frames: her pixels came through the IR lens's own hits.
        std::size_t moved = 0;
        for (std::size_t i = 0; i < own_ir[0].size(); ++i) moved += own_ir[0][i] != own_ir[1][i];
        EXPECT_GT(moved, own_ir[0].size() / 200);
    }
}
