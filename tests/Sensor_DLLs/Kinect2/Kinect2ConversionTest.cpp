// Kinect v2 pixel conversions: tone curve, infrared and depth views, points from camera space,
// UV tables, the colour-pixel lookup and marker placement.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Device_Common.h"
#include "Kinect2_Conversion.h"

namespace {

struct Camera_Point {
    float X, Y, Z;
};
struct Color_Point {
    float X, Y;
};

const kinect2::View_Tint No_Tint;

}  // namespace

TEST(Kinect2Conversion, FastPowApproximatesPowerForPositiveValues) {
    for (float x : {0.01f, 0.1f, 0.5f, 0.9f, 1.0f}) {
        for (float e : {0.5f, 1.0f, 2.0f}) {
            EXPECT_NEAR(kinect2::Fast_Pow(x, e), std::pow(x, e), 0.08f * std::pow(x, e) + 1e-3f) << x << "^" << e;
        }
    }
}

TEST(Kinect2Conversion, BgraBecomesRgb) {
    const uint8_t bgra[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t rgb[6] = {};
    kinect2::Bgra_To_Rgb(bgra, 2, rgb);
    const uint8_t expected[6] = {3, 2, 1, 7, 6, 5};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rgb[i], expected[i]);
}

TEST(Kinect2Conversion, InfraredViewIsLinearForGammaZeroOrOneAndBentOtherwise) {
    const uint16_t source[3] = {0, 16384, 65535};
    struct Case {
        float gamma;
        uint8_t middle;
    };
    // 16384 / 65535 = 0.25: linear 63; gamma 2 gives about sqrt(0.25) = 0.5 -> about 127.
    for (const Case& c : {Case{0.0f, 63}, Case{1.0f, 63}, Case{std::nanf(""), 63}, Case{2.0f, 127}}) {
        uint16_t raw[3];
        uint8_t rgb[9];
        kinect2::Infrared_View(source, 3, c.gamma, No_Tint, raw, rgb);
        EXPECT_EQ(raw[1], 16384);
        EXPECT_EQ(rgb[0], 0);
        EXPECT_NEAR(rgb[3], c.middle, 3) << c.gamma;
        EXPECT_EQ(rgb[3], rgb[5]);
        EXPECT_GE(rgb[6], 240);
    }
}

TEST(Kinect2Conversion, DepthViewIsBrightAtTheNearLimitAndBlackOutsideTheRange) {
    struct Case {
        uint16_t depth;
        uint8_t level;
    };
    const Case cases[] = {{499, 0}, {500, 255}, {8000, 0}, {8001, 0}, {0, 0}, {4250, 127}};
    for (const Case& c : cases) {
        uint16_t out;
        uint8_t rgb[3];
        kinect2::Depth_View(&c.depth, 1, 1.0f, 0.5f, 8.0f, No_Tint, &out, rgb);
        EXPECT_EQ(out, c.depth);
        EXPECT_NEAR(rgb[0], c.level, 1) << c.depth;
    }
}

TEST(Kinect2Conversion, BodyPixelsAreTintedWithTheirBodyColour) {
    float colors[256][3] = {};
    colors[1][0] = 1.0f;  // body 1 red
    colors[255][0] = colors[255][1] = colors[255][2] = 1.0f;
    const uint8_t body_index[2] = {1, 255};
    kinect2::View_Tint tint;
    tint.body_index = body_index;
    tint.colors = colors;
    const uint16_t depth[2] = {500, 500};
    uint16_t out[2];
    uint8_t rgb[6];
    kinect2::Depth_View(depth, 2, 1.0f, 0.5f, 8.0f, tint, out, rgb);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[2], 0);
    EXPECT_EQ(rgb[3], 255);
    EXPECT_EQ(rgb[4], 255);
}

TEST(Kinect2Conversion, PointsNegateXAndZAndHonourTheBodyFilter) {
    const float inf = std::numeric_limits<float>::infinity();
    const Camera_Point camera[3] = {{0.1f, 0.2f, 1.5f}, {0.3f, -0.1f, 2.0f}, {0.0f, 0.0f, -inf}};
    const uint8_t body_index[3] = {0, 255, 255};
    struct Case {
        const uint8_t* index;
        bool mode;
        bool first_kept, second_kept;
    };
    // Filter mode set: body pixels removed; clear: every pixel outside a body removed.
    for (const Case& c : {Case{nullptr, false, true, true}, Case{body_index, true, false, true},
                          Case{body_index, false, true, false}}) {
        float xyz[9];
        kinect2::Points_From_Camera_Space(camera, 3, c.index, c.mode, xyz);
        EXPECT_EQ(xyz[2] == -1.5f, c.first_kept);
        if (c.first_kept) {
            EXPECT_FLOAT_EQ(xyz[0], -0.1f);
            EXPECT_FLOAT_EQ(xyz[1], 0.2f);
        }
        EXPECT_EQ(xyz[5] == -2.0f, c.second_kept);
        EXPECT_EQ(xyz[6], 0.0f);
        EXPECT_EQ(xyz[8], 0.0f);
    }
}

TEST(Kinect2Conversion, ColorPixelLookupTakesTheFirstPixelAndRefusesOutsideAndInvalidPoints) {
    const int width = 4, height = 2;
    std::vector<Camera_Point> table(width * height, Camera_Point{0.5f, 0.25f, 2.0f});
    table[3] = Camera_Point{0.0f, 0.0f, 0.0f};
    table[5] = Camera_Point{0.001f, 0.0f, 0.0f};  // too close to the origin
    table[6] = Camera_Point{std::nanf(""), 0.0f, 1.0f};
    struct Case {
        float x, y;
        bool found;
    };
    const Case cases[] = {{0, 0, true},   {1, 0, true},    {3.9f, 1, true},  {3, 0, false}, {1, 1, false},
                          {2, 1, false},   {4, 1, false},   {0, 2, false},    {-1, 0, false},
                          {std::nanf(""), 1, false}};
    for (const Case& c : cases) {
        const cml::vector3f p = kinect2::Color_Pixel_Point(table.data(), width, height, c.x, c.y);
        if (c.found) {
            EXPECT_FLOAT_EQ(p[0], -0.5f) << c.x << "," << c.y;
            EXPECT_FLOAT_EQ(p[1], 0.25f);
            EXPECT_FLOAT_EQ(p[2], -2.0f);
        } else {
            EXPECT_EQ(p, cml::vector3f(0, 0, 0)) << c.x << "," << c.y;
        }
    }
    EXPECT_EQ(kinect2::Color_Pixel_Point<Camera_Point>(nullptr, width, height, 1, 1), cml::vector3f(0, 0, 0));
}

TEST(Kinect2Conversion, UvTablesFromColourPositionsAndTheInfraredGrid) {
    const Color_Point plane[4] = {{0.0f, 540.0f}, {960.0f, 540.0f}, {1920.0f, 10.0f}, {100.0f, 1079.5f}};
    float uvs[8] = {};
    kinect2::Color_UVs_From_Plane(plane, 4, uvs);
    EXPECT_EQ(uvs[0], 0.0f);
    EXPECT_NEAR(uvs[2], 0.5f, 1e-6f);
    EXPECT_NEAR(uvs[3], 0.5f, 1e-6f);
    EXPECT_EQ(uvs[4], 0.0f);
    EXPECT_NEAR(uvs[7], 1079.5f / 1080.0f, 1e-6f);

    // Per frame only U is renewed (V fixed); positions rounding outside the image keep theirs.
    const Color_Point frame[4] = {{480.0f, 100.0f}, {-0.6f, 5.0f}, {1919.4f, 5.0f}, {10.0f, 1079.6f}};
    kinect2::Renew_Color_UVs(frame, 4, 1920, 1080, true, false, uvs);
    EXPECT_NEAR(uvs[0], 0.25f, 1e-6f);
    EXPECT_EQ(uvs[1], 0.0f);
    EXPECT_NEAR(uvs[2], 0.5f, 1e-6f);
    EXPECT_NEAR(uvs[4], 1919.4f / 1920.0f, 1e-6f);
    EXPECT_NEAR(uvs[6], 100.0f / 1920.0f, 1e-6f);

    std::vector<float> grid(512 * 424 * 2);
    kinect2::Fill_Infrared_UVs(grid.data(), 512, 424);
    const size_t last = 512 * 424 - 1;
    EXPECT_FLOAT_EQ(grid[2 * last], 511.0f / 512.0f);
    EXPECT_FLOAT_EQ(grid[2 * last + 1], 423.0f * 0.0023584906f);
}

TEST(Kinect2Conversion, MarkerMovesOntoTheMeasuredPointKeepingItsRotationAndToTheOriginWithoutDepth) {
    zAruco_Marker marker;
    marker.transform.identity();
    marker.transform(0, 0) = 0.0f;
    marker.transform(0, 1) = -1.0f;
    marker.transform(1, 0) = 1.0f;
    marker.transform(1, 1) = 0.0f;
    marker.transform(0, 3) = 0.3f;
    marker.transform(1, 3) = 0.1f;
    marker.transform(2, 3) = -1.9f;
    const cml::matrix44f_c before = marker.transform;
    const cml::vector3f measured(0.31f, 0.12f, -2.0f);
    // The second point has no depth: the marker goes to (0, 0, 0), the sign of an unplaced one.
    for (const cml::vector3f& p : {measured, cml::vector3f(0, 0, 0)}) {
        kinect2::Place_Marker_At(marker, p);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(marker.transform(r, c), before(r, c));
            EXPECT_NEAR(marker.transform(r, 3), p[r], 1e-6f);
        }
    }
}

// A marker 0.3 m to the camera's left, turned 30 degrees about y, in axes with x to the left;
// reflected, it lies 0.3 m to the right, turned -30 degrees, and is still a rotation.
TEST(Kinect2Conversion, MarkerReflectedThroughXLiesMirroredAndStaysARotation) {
    const float a = 30.0f * 3.14159265f / 180.0f;
    zAruco_Marker marker;
    marker.transform.identity();
    marker.transform(0, 0) = std::cos(a);
    marker.transform(0, 2) = std::sin(a);
    marker.transform(2, 0) = -std::sin(a);
    marker.transform(2, 2) = std::cos(a);
    marker.transform(0, 3) = 0.3f;
    marker.transform(2, 3) = -1.5f;
    marker.sample_points_3D = {cml::vector3f(0.25f, 0.1f, -1.5f)};
    Device_Reflect_Marker_X(marker);
    const float expected[3][4] = {{std::cos(a), 0, -std::sin(a), -0.3f}, {0, 1, 0, 0}, {std::sin(a), 0, std::cos(a), -1.5f}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(marker.transform(r, c), expected[r][c], 1e-6f) << r << ", " << c;
    EXPECT_FLOAT_EQ(marker.sample_points_3D[0][0], -0.25f);
    EXPECT_FLOAT_EQ(marker.sample_points_3D[0][2], -1.5f);
}
