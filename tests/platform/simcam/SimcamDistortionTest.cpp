// Colour lenses with Brown-Conrady distortion: the rendered pictures against OpenCV's own lens
// model (projectPoints, undistortPoints).
#include <algorithm>
#include <cmath>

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

cv::Matx33d Camera_Matrix(const Lens& lens) { return {lens.fx, 0, lens.cx, 0, lens.fy, lens.cy, 0, 0, 1}; }

cv::Mat Coefficients(const Lens& lens) { return cv::Mat(std::vector<double>(lens.distortion.begin(), lens.distortion.end())).t(); }

// A device whose colour camera is its depth camera, 1.5 m from the wall's dictionary marker and
// turned so that the marker is far off the image centre.
Device_Description Colour_Device(const Lens& colour, double yaw_deg, double pitch_deg)
{
    const Scene_Settings& scene = Shared_Scene().Settings();
    Device_Description d = Default_Device("test", "D1");
    d.depth_modes = {{320, 240, 30}};
    d.depth_lens = Scale_Lens(d.depth_lens, 320, 240);
    d.color_modes = {{colour.width, colour.height, 30}};
    d.color_lens = colour;
    d.depth_to_color = Rigid_Transform();
    d.pose.position_mm = {scene.marker_center_mm[0], scene.marker_center_mm[1], scene.wall_distance_mm - 1500.0};
    d.pose.yaw_deg = yaw_deg;
    d.pose.pitch_deg = pitch_deg;
    return d;
}

Frame_Set Colour_Frame(const Device_Description& d, int steps = 1)
{
    Device device(d);
    Frame_Set f;
    EXPECT_EQ(device.Open(), Status_OK);
    Stream_Selection s;
    s.depth = d.depth_modes[0];
    s.color = d.color_modes[0];
    EXPECT_EQ(device.Start(s), Status_OK);
    for (int k = 0; k < steps; ++k) EXPECT_TRUE(device.Step(f));
    return f;
}

// World to camera for a yaw and pitch (camera x right, y down, z forward).
cv::Matx33d World_To_Camera(double yaw_deg, double pitch_deg)
{
    const double yaw = yaw_deg * CV_PI / 180.0, pitch = -pitch_deg * CV_PI / 180.0;
    const cv::Matx33d ry(std::cos(yaw), 0, std::sin(yaw), 0, 1, 0, -std::sin(yaw), 0, std::cos(yaw));
    const cv::Matx33d rx(1, 0, 0, 0, std::cos(pitch), -std::sin(pitch), 0, std::sin(pitch), std::cos(pitch));
    return (ry * rx * cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, 1)).t();
}

}  // namespace

TEST(SimcamDistortion, TheWallMarkerIsSeenWhereTheLensModelPutsItsCorners)
{
    const Scene_Settings& scene = Shared_Scene().Settings();
    const Lens lens = Distorting_Lens();
    Lens pinhole = lens;
    pinhole.distortion = {};
    for (const double yaw : {-22.0, 0.0, 19.0}) {
        SCOPED_TRACE("yaw " + std::to_string(yaw));
        const double pitch = yaw == 0.0 ? 0.0 : 14.0;  // the marker towards a corner of the image
        const Frame_Set f = Colour_Frame(Colour_Device(lens, yaw, pitch));
        ASSERT_EQ(f.color_width, lens.width);
        ASSERT_EQ(f.color_height, lens.height);
        cv::Mat grey;
        cv::cvtColor(cv::Mat(f.color_height, f.color_width, CV_8UC4, const_cast<std::uint8_t*>(f.color.data())), grey,
                     cv::COLOR_BGRA2GRAY);
        std::vector<std::vector<cv::Point2f>> corners;
        std::vector<int> ids;
        const cv::Ptr<cv::aruco::DetectorParameters> parameters = cv::aruco::DetectorParameters::create();
        parameters->cornerRefinementMethod = cv::aruco::CORNER_REFINE_SUBPIX;
        cv::aruco::detectMarkers(grey, cv::aruco::getPredefinedDictionary(scene.marker_dictionary), corners, ids,
                                 parameters);
        const auto found = std::find(ids.begin(), ids.end(), scene.marker_id);
        ASSERT_NE(found, ids.end());
        const std::vector<cv::Point2f>& seen = corners[std::size_t(found - ids.begin())];

        // The print's corners (top-left first, clockwise as seen) in the camera.
        const Device_Description d = Colour_Device(lens, yaw, pitch);
        const cv::Matx33d to_camera = World_To_Camera(yaw, pitch);
        const cv::Vec3d centre(scene.marker_center_mm[0], scene.marker_center_mm[1], scene.wall_distance_mm);
        const cv::Vec3d position(d.pose.position_mm[0], d.pose.position_mm[1], d.pose.position_mm[2]);
        const double h = scene.marker_size_mm * 0.5;
        std::vector<cv::Point3d> print;
        for (const cv::Vec2d& c : {cv::Vec2d(-h, h), cv::Vec2d(h, h), cv::Vec2d(h, -h), cv::Vec2d(-h, -h)})
            print.emplace_back(to_camera * (centre + cv::Vec3d(c[0], c[1], 0.0) - position));
        std::vector<cv::Point2d> distorted, straight;
        cv::projectPoints(print, cv::Vec3d(), cv::Vec3d(), Camera_Matrix(lens), Coefficients(lens), distorted);
        cv::projectPoints(print, cv::Vec3d(), cv::Vec3d(), Camera_Matrix(pinhole), cv::noArray(), straight);
        double worst = 0.0, moved = 0.0;
        for (const cv::Point2f& p : seen) {
            double nearest = 1e9;
            std::size_t k = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                const double e = std::hypot(p.x - distorted[i].x, p.y - distorted[i].y);
                if (e < nearest) nearest = e, k = i;
            }
            worst = std::max(worst, nearest);
            moved = std::max(moved, std::hypot(distorted[k].x - straight[k].x, distorted[k].y - straight[k].y));
        }
        EXPECT_LT(worst, 0.3);
        // Off the centre the lens moves the corners by pixels: a pinhole picture would fail above.
        if (yaw != 0.0) {
            EXPECT_GT(moved, 3.0);
        }
    }
}

// Every colour pixel of a distorted frame shows what the same camera without distortion shows
// at the pixel's undistorted position, the person included (she sways through the frames).
TEST(SimcamDistortion, EveryColourPixelIsThePinholeViewAtItsUndistortedPosition)
{
    const Lens lens = Distorting_Lens();
    Lens pinhole = lens;
    pinhole.distortion = {};
    // Wider than the distorted view, so that every undistorted position lands inside it.
    pinhole.width += 200;
    pinhole.height += 160;
    pinhole.cx += 100;
    pinhole.cy += 80;
    // The person (x = 0, z = 2600) in view, 2 m in front of her.
    Device_Description d = Colour_Device(lens, 0.0, -5.0);
    d.pose.position_mm = {-300.0, 1100.0, 600.0};
    Device_Description p = d;
    p.color_lens = pinhole;
    p.color_modes = {{pinhole.width, pinhole.height, 30}};

    // Undistorted positions of the distorted pixels, by OpenCV.
    std::vector<cv::Point2f> pixels, undistorted;
    for (int v = 0; v < lens.height; ++v)
        for (int u = 0; u < lens.width; ++u) pixels.emplace_back(float(u), float(v));
    cv::undistortPoints(pixels, undistorted, Camera_Matrix(lens), Coefficients(lens), cv::noArray(),
                        Camera_Matrix(pinhole),
                        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-9));
    const Frame_Set a[2] = {Colour_Frame(d, 1), Colour_Frame(d, 31)};
    const Frame_Set b[2] = {Colour_Frame(p, 1), Colour_Frame(p, 31)};
    const auto image = [](const Frame_Set& f) {
        return cv::Mat(f.color_height, f.color_width, CV_8UC4, const_cast<std::uint8_t*>(f.color.data()));
    };
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const cv::Mat seen = image(a[frame]), wide = image(b[frame]), other = image(b[1 - frame]);
        std::size_t compared = 0, moving = 0, wrong = 0;
        for (int v = 0; v < lens.height; ++v)
            for (int u = 0; u < lens.width; ++u) {
                const cv::Point2f q = undistorted[std::size_t(v) * lens.width + u];
                const int x = int(std::lround(q.x)), y = int(std::lround(q.y));
                ASSERT_TRUE(x >= 2 && y >= 2 && x + 2 < wide.cols && y + 2 < wide.rows) << u << "," << v;
                // Only where the pinhole view is flat around the position: the value is then certain.
                bool flat = true;
                const cv::Vec4b e = wide.at<cv::Vec4b>(y, x);
                for (int j = -2; j <= 2 && flat; ++j)
                    for (int i = -2; i <= 2 && flat; ++i) {
                        const cv::Vec4b c = wide.at<cv::Vec4b>(y + j, x + i);
                        for (int k = 0; k < 3; ++k) flat = flat && std::abs(c[k] - e[k]) <= 2;
                    }
                if (!flat) continue;
                ++compared;
                const cv::Vec4b c = seen.at<cv::Vec4b>(v, u);
                if (std::abs(c[0] - e[0]) > 3 || std::abs(c[1] - e[1]) > 3 || std::abs(c[2] - e[2]) > 3) ++wrong;
                // Pixels the person covers in one of the two frames only.
                if (other.at<cv::Vec4b>(y, x) != e) ++moving;
            }
        EXPECT_GT(compared, std::size_t(lens.width * lens.height / 2));
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(moving, std::size_t(1000));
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
