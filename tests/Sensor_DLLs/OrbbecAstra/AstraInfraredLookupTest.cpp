// Infrared pixels of an Astra whose depth is registered into the colour camera: each pixel must
// reach the point of the surface the infrared camera sees there, not the grid cell of the same
// index (which the colour camera sees 25 mm aside). The truth is the depth camera's ray through
// the pixel (OpenCV's undistortion) met with the plane, independent of the lookup's own stepping.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "Astra_Infrared_Lookup.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
const cv::Vec3d kColorInDepthMm(25.103, -0.596, -1.0);  // the colour camera in the depth camera

// The Astra's depth row (the infrared camera's lens).
Sensor_Calibration_Data Depth_Lens() {
    Sensor_Calibration_Data c;
    c.depth_valid = true;
    c.depth_width = kWidth;
    c.depth_height = kHeight;
    c.depth_fx = 566.597841;
    c.depth_fy = 567.726465;
    c.depth_cx = 321.273421;
    c.depth_cy = 244.424176;
    c.depth_k1 = -0.081401;
    c.depth_k2 = 0.171532;
    c.depth_p1 = 0.001384;
    c.depth_p2 = 0.002846;
    c.depth_k3 = -0.103583;
    return c;
}

cml::matrix44f_c Color_To_Depth() {
    cml::matrix44f_c m;
    m.identity();
    for (int i = 0; i < 3; ++i) m(i, 3) = float(kColorInDepthMm[i] * 0.001);
    return m;
}

// A wall 1.4 m ahead of the colour camera, turned `yaw_deg` about the cameras' vertical axis:
// n . p = d in the colour camera (x right, y down, z forward, metres).
struct Wall {
    cv::Vec3d normal;
    double d;
};

Wall Wall_Turned(double yaw_deg) {
    const double yaw = yaw_deg * CV_PI / 180.0;
    return {cv::Vec3d(std::sin(yaw), 0.0, std::cos(yaw)), 1.4};
}

cv::Vec3d Hit(const Wall& wall, const cv::Vec3d& origin, const cv::Vec3d& ray) {
    return origin + ray * ((wall.d - wall.normal.dot(origin)) / wall.normal.dot(ray));
}

// The plug-in's point axes: x the camera's right (whatever the grid's mirroring), y up, z towards
// the viewer.
cml::vector3f To_Points_Axes(const cv::Vec3d& camera) {
    return cml::vector3f(float(camera[0]), float(-camera[1]), float(-camera[2]));
}

// The registered grid: the colour camera's pinhole view of the wall at the depth grid's size.
std::vector<float> Registered_Grid(const Wall& wall, bool mirrored) {
    const double fx = 589.167614, fy = 589.986752, cx = 324.17594, cy = 243.781416;
    std::vector<float> xyz(size_t(kWidth) * kHeight * 3, 0.0f);
    for (int row = 0; row < kHeight; ++row)
        for (int column = 0; column < kWidth; ++column) {
            const cv::Vec3d p = Hit(wall, cv::Vec3d(0, 0, 0), cv::Vec3d((column - cx) / fx, (row - cy) / fy, 1.0));
            const cml::vector3f stored = To_Points_Axes(p);
            const int cell = row * kWidth + (mirrored ? kWidth - 1 - column : column);
            for (int k = 0; k < 3; ++k) xyz[size_t(cell) * 3 + size_t(k)] = stored[k];
        }
    return xyz;
}

// Where the infrared camera's pixel (its own orientation) meets the wall, in the colour camera.
cv::Vec3d Seen_By_Infrared(const Wall& wall, const Sensor_Calibration_Data& c, double u, double v) {
    const cv::Matx33d k(c.depth_fx, 0, c.depth_cx, 0, c.depth_fy, c.depth_cy, 0, 0, 1);
    const cv::Matx<double, 1, 5> distortion(c.depth_k1, c.depth_k2, c.depth_p1, c.depth_p2, c.depth_k3);
    std::vector<cv::Point2d> pixel{{u, v}}, ray;
    cv::undistortPoints(pixel, ray, k, distortion);
    const cv::Vec3d depth_origin_in_color = -kColorInDepthMm * 0.001;
    return Hit(wall, depth_origin_in_color, cv::Vec3d(ray[0].x, ray[0].y, 1.0));
}

std::string Text(const cml::vector3f& p) {
    return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ")";
}

double Distance_Mm(const cml::vector3f& a, const cml::vector3f& b) { return (a - b).length() * 1000.0; }

}  // namespace

TEST(AstraInfraredLookup, InfraredPixelsReachTheirOwnSurfaceOnAGridRegisteredIntoTheColourCamera) {
    const struct {
        double yaw_deg;
        bool grid_mirrored, view_mirrored;
    } cases[] = {{0.0, true, true}, {12.0, true, true}, {-20.0, true, true}, {12.0, false, false}, {12.0, true, false}};
    const Sensor_Calibration_Data lens = Depth_Lens();
    const cml::matrix44f_c baseline = Color_To_Depth();
    const double pixels[][2] = {{320, 240}, {200, 150}, {470, 300}, {100, 400}, {560, 60}};
    for (const auto& c : cases) {
        const Wall wall = Wall_Turned(c.yaw_deg);
        const std::vector<float> xyz = Registered_Grid(wall, c.grid_mirrored);
        const Astra_Registered_Grid grid{xyz.data(), kWidth, kHeight, c.grid_mirrored};
        const Astra_Infrared_View view{kWidth, c.view_mirrored};
        for (const auto& p : pixels) {
            SCOPED_TRACE(testing::Message() << "yaw " << c.yaw_deg << ", grid mirrored " << c.grid_mirrored
                                            << ", view mirrored " << c.view_mirrored << ", pixel " << p[0] << ", "
                                            << p[1]);
            const cml::vector3f truth = To_Points_Axes(Seen_By_Infrared(wall, lens, p[0], p[1]));
            const cml::vector2f in_view(float(c.view_mirrored ? kWidth - 1 - p[0] : p[0]), float(p[1]));
            const cml::vector3f found = Astra_Registered_Point_Of_Infrared_Pixel(grid, view, lens, baseline, in_view);
            // One cell of the grid is about 2.5 mm on the wall.
            EXPECT_LT(Distance_Mm(found, truth), 3.0) << "found " << Text(found) << ", truth " << Text(truth);
            // Near the middle, the cell of the same index lies in the colour camera's view a
            // baseline aside (farther out, the two lenses' scales make up part of it).
            if (&p != &pixels[0]) continue;
            const int column = int(std::lround(c.grid_mirrored ? kWidth - 1 - p[0] : p[0]));
            const float* same_index = &xyz[(size_t(p[1]) * kWidth + size_t(column)) * 3];
            EXPECT_GT(Distance_Mm(cml::vector3f(same_index[0], same_index[1], same_index[2]), truth), 15.0);
        }
    }
}

TEST(AstraInfraredLookup, NoPointWhereTheGridHasNone) {
    const Sensor_Calibration_Data lens = Depth_Lens();
    const Wall wall = Wall_Turned(0.0);
    std::vector<float> xyz = Registered_Grid(wall, true);
    const Astra_Registered_Grid grid{xyz.data(), kWidth, kHeight, true};
    const Astra_Infrared_View view{kWidth, true};
    const cml::vector2f centre(320.0f, 240.0f);
    ASSERT_GT(Astra_Registered_Point_Of_Infrared_Pixel(grid, view, lens, Color_To_Depth(), centre).length(), 1.0f);

    // A hole around the pixel's surface (no depth there).
    for (int row = 200; row < 280; ++row)
        for (int column = 260; column < 380; ++column)
            for (int k = 0; k < 3; ++k) xyz[(size_t(row) * kWidth + size_t(column)) * 3 + size_t(k)] = 0.0f;
    EXPECT_EQ(Astra_Registered_Point_Of_Infrared_Pixel(grid, view, lens, Color_To_Depth(), centre).length(), 0.0f);

    // A pixel whose surface the colour camera does not see (beyond the grid's edge), an invalid
    // depth lens, a pixel that is not a number.
    const std::vector<float> full = Registered_Grid(wall, true);
    const Astra_Registered_Grid whole{full.data(), kWidth, kHeight, true};
    EXPECT_EQ(Astra_Registered_Point_Of_Infrared_Pixel(whole, view, lens, Color_To_Depth(), {639.0f, 240.0f}).length(),
              0.0f);
    Sensor_Calibration_Data invalid = lens;
    invalid.depth_valid = false;
    EXPECT_EQ(Astra_Registered_Point_Of_Infrared_Pixel(whole, view, invalid, Color_To_Depth(), centre).length(), 0.0f);
    EXPECT_EQ(
        Astra_Registered_Point_Of_Infrared_Pixel(whole, view, lens, Color_To_Depth(), {std::nanf(""), 240.0f}).length(),
        0.0f);
}
