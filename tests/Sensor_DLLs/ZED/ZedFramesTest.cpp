// Grab results to mirrored sensor frames and SDK bodies to 31-joint records.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Joint_Type.h"
#include "Zed_Frames.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A 3 x 2 cloud: x = column, y = row, z = -(1 + column) metres; colour bytes (10c, 20r, 7).
std::vector<float> Cloud() {
    std::vector<float> cloud;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
            cloud.push_back(static_cast<float>(c));
            cloud.push_back(static_cast<float>(r));
            cloud.push_back(-1.0f - c);
            cloud.push_back(sl::Pack_Color(static_cast<std::uint8_t>(10 * c), static_cast<std::uint8_t>(20 * r), 7, 255));
        }
    }
    return cloud;
}

sl::BodyData Body(std::size_t key_points, float confidence) {
    sl::BodyData body;
    body.id = 12;
    body.tracking_state = sl::OBJECT_TRACKING_STATE::OK;
    body.confidence = confidence;
    for (std::size_t k = 0; k < key_points; ++k) {
        body.keypoint.push_back(sl::float3{0.01f * k, 1.0f, -2.0f});
        body.keypoint_2d.push_back(sl::float2{static_cast<float>(k), 100.0f + k});
    }
    return body;
}

}  // namespace

TEST(ZedFrames, CloudColumnZeroLandsInTheLastColumnOfColourAndPoints) {
    std::vector<float> cloud = Cloud();
    cloud[4 * 4 + 2] = kNaN;  // row 1, column 1: no measure
    std::vector<std::uint8_t> rgb(3 * 6, 99);
    std::vector<float> xyz(3 * 6, -5.0f);
    Zed_Cloud_To_Frames(cloud.data(), 3, 2, 0.1f, rgb.data(), xyz.data());
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int d = r * 3 + (2 - c);
            if (r == 1 && c == 1) {
                EXPECT_EQ(0, rgb[3 * d] + rgb[3 * d + 1] + rgb[3 * d + 2]);
                EXPECT_TRUE(std::isnan(xyz[3 * d + 2]));
                continue;
            }
            EXPECT_EQ(10 * c, rgb[3 * d]) << r << "," << c;
            EXPECT_EQ(20 * r, rgb[3 * d + 1]);
            EXPECT_EQ(7, rgb[3 * d + 2]);
            EXPECT_FLOAT_EQ(static_cast<float>(c), xyz[3 * d]);
            EXPECT_FLOAT_EQ(static_cast<float>(r), xyz[3 * d + 1]);
            EXPECT_FLOAT_EQ(-1.0f - c, xyz[3 * d + 2]);
        }
    }
    // Points behind the nearest measured depth (z not below it) stay black; colour alone.
    Zed_Cloud_To_Frames(cloud.data(), 3, 2, -2.5f, rgb.data(), nullptr);
    EXPECT_EQ(0, rgb[3 * 2]);        // column 0: z -1
    EXPECT_EQ(20, rgb[3 * 0]);       // column 2: z -3
    // Points alone.
    std::vector<float> only(3 * 6, -5.0f);
    Zed_Cloud_To_Frames(cloud.data(), 3, 2, 0.1f, nullptr, only.data());
    EXPECT_FLOAT_EQ(2.0f, only[0]);
    EXPECT_FLOAT_EQ(-1.0f, only[3 * 2 + 2]);
}

TEST(ZedFrames, DepthMillimetresGreyAndHoles) {
    struct Case {
        float metres;
        std::uint16_t mm;
        int grey;
    };
    // Range 0.5 .. 5.6 m: one grey step is 0.02 m. Millimetres and greys keep the low bits of
    // the truncated value; beyond the int range it saturates.
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {0.0f, 0, 0}, {-0.0f, 0, 0}, {kNaN, 0, 0}, {inf, 0, 0}, {-inf, 0, 0},
        {0.5f, 500, 255}, {5.6f, 5600, 0}, {1.5f, 1500, 205}, {5.62f, 5620, 255},  // one step past: wraps
        {-1.0f, 64536, 74},   // -1000 mm; grey 330
        {1e30f, 65535, 0},    // int maximum; grey below the int minimum
        {-1e30f, 0, 255},     // int minimum; grey above the int maximum
    };
    const int kinds = static_cast<int>(sizeof cases / sizeof cases[0]);
    // Each case three times over a row long enough for every way through it.
    const int n = 3 * kinds;
    std::vector<float> depth;
    for (int i = 0; i < n; ++i) depth.push_back(cases[i % kinds].metres);
    std::vector<std::uint16_t> raw(n, 77);
    std::vector<std::uint8_t> rgb(3 * n, 77);
    Zed_Depth_View view;
    view.gamma = 0.0f;
    view.min_depth = 0.5f;
    view.max_depth = 5.6f;
    Zed_Depth_To_Frame(depth.data(), n, 1, view, raw.data(), rgb.data());
    for (int i = 0; i < n; ++i) {
        const int d = n - 1 - i;
        const Case& c = cases[i % kinds];
        EXPECT_EQ(c.mm, raw[d]) << i;
        EXPECT_NEAR(c.grey, rgb[3 * d], 1) << i;
        EXPECT_EQ(rgb[3 * d], rgb[3 * d + 1]);
        EXPECT_EQ(rgb[3 * d], rgb[3 * d + 2]);
        EXPECT_EQ(rgb[3 * (n - 1 - i % kinds)], rgb[3 * d]) << i;  // the same grey wherever it stands
    }
    // Another gamma brightens mid greys through the power approximation.
    view.gamma = 2.0f;
    Zed_Depth_To_Frame(depth.data(), kinds, 1, view, raw.data(), rgb.data());
    EXPECT_NEAR(255.0 * std::sqrt(205.0 / 255.0), rgb[3 * (kinds - 1 - 7)], 4);
    EXPECT_EQ(0, rgb[3 * (kinds - 1 - 0)]);
}

// Rows wider than any block the conversions work in, odd widths, holes spread over the row:
// every pixel lands mirrored in its own row with its own values.
TEST(ZedFrames, WideRowsAreMirroredPixelByPixel) {
    for (const int width : {1, 255, 256, 257, 601}) {
        const int height = 3;
        const int n = width * height;
        std::vector<float> depth(n), cloud(4 * static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const bool hole = i % 7 == 3;
            depth[i] = hole ? kNaN : 0.5f + 0.004f * static_cast<float>(i % 1000);  // 0.5 .. 4.5 m
            cloud[4 * i] = static_cast<float>(i);
            cloud[4 * i + 1] = -static_cast<float>(i);
            cloud[4 * i + 2] = hole ? kNaN : -depth[i];
            cloud[4 * i + 3] = sl::Pack_Color(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 9, 255);
        }
        std::vector<std::uint16_t> raw(n, 7);
        std::vector<std::uint8_t> grey(3 * n, 7), rgb(3 * n, 7);
        std::vector<float> xyz(3 * n, 7.0f);
        Zed_Depth_View view;
        view.min_depth = 0.5f;
        view.max_depth = 5.6f;  // one grey step is 0.02 m
        Zed_Depth_To_Frame(depth.data(), width, height, view, raw.data(), grey.data());
        Zed_Cloud_To_Frames(cloud.data(), width, height, 0.0f, rgb.data(), xyz.data());
        for (int i = 0; i < n; ++i) {
            const int r = i / width;
            const int d = r * width + (width - 1 - i % width);
            const bool hole = i % 7 == 3;
            const double metres = 0.5 + 0.004 * (i % 1000);
            ASSERT_NEAR(hole ? 0.0 : 1000.0 * metres, raw[d], 1.0) << width << ":" << i;
            ASSERT_NEAR(hole ? 0.0 : 255.0 - (metres - 0.5) / 0.02, grey[3 * d], 1.5) << width << ":" << i;
            ASSERT_EQ(grey[3 * d], grey[3 * d + 1]);
            ASSERT_EQ(grey[3 * d], grey[3 * d + 2]);
            ASSERT_EQ(hole ? 0 : i & 0xFF, rgb[3 * d]) << width << ":" << i;
            ASSERT_EQ(hole ? 0 : (i >> 8) & 0xFF, rgb[3 * d + 1]);
            ASSERT_EQ(hole ? 0 : 9, rgb[3 * d + 2]);
            ASSERT_EQ(static_cast<float>(i), xyz[3 * d]);
            ASSERT_EQ(-static_cast<float>(i), xyz[3 * d + 1]);
            if (hole) {
                ASSERT_TRUE(std::isnan(xyz[3 * d + 2]));
            } else {
                ASSERT_EQ(-depth[i], xyz[3 * d + 2]);
            }
        }
        // Nearest depth 2 m: points nearer than that (z above -2) stay black; colour alone, then
        // points alone, give what the joint pass gave.
        std::vector<std::uint8_t> near_black(3 * n, 7);
        std::vector<float> points_only(3 * n, 7.0f);
        Zed_Cloud_To_Frames(cloud.data(), width, height, -2.0f, near_black.data(), nullptr);
        Zed_Cloud_To_Frames(cloud.data(), width, height, 0.0f, nullptr, points_only.data());
        for (int i = 0; i < n; ++i) {
            const int d = i / width * width + (width - 1 - i % width);
            const bool kept = i % 7 != 3 && depth[i] > 2.0f;
            ASSERT_EQ(kept ? rgb[3 * d] : 0, near_black[3 * d]) << width << ":" << i;
            ASSERT_EQ(kept ? rgb[3 * d + 1] : 0, near_black[3 * d + 1]);
            ASSERT_EQ(kept ? rgb[3 * d + 2] : 0, near_black[3 * d + 2]);
        }
        ASSERT_EQ(0, std::memcmp(xyz.data(), points_only.data(), xyz.size() * sizeof(float))) << width;
    }
}

TEST(ZedFrames, BodyKeyPointsMapOntoJoints) {
    int used = 0;
    for (int k = 0; k < 34; ++k) {
        if (Zed_Joint_Of_Key_Point(k) >= 0) ++used;
    }
    EXPECT_EQ(30, used);
    const int unused[] = {8, 15, 32, 33, -1, 34};
    for (int k : unused) EXPECT_EQ(-1, Zed_Joint_Of_Key_Point(k)) << k;
    const int pairs[][2] = {{0, Joint_Waist},   {2, Joint_Chest},     {4, Joint_Collar_L}, {9, Joint_FingerTips_L},
                            {16, Joint_FingerTips_R}, {18, Joint_UpperLeg_L}, {25, Joint_Toes_R}, {26, Joint_Head},
                            {27, Joint_Nose},   {29, Joint_Ear_L},    {30, Joint_Eye_R},   {31, Joint_Ear_R}};
    for (const auto& p : pairs) EXPECT_EQ(p[1], Zed_Joint_Of_Key_Point(p[0])) << p[0];
}

TEST(ZedFrames, BodyConversionConfidenceAndUnusableKeyPoints) {
    sl::BodyData body = Body(34, 50.0f);
    body.keypoint[3] = sl::float3{0.0f, 0.0f, 0.0f};       // Neck: origin
    body.keypoint[5] = sl::float3{kNaN, 1.0f, 1.0f};        // UpperArm_L: NaN
    body.keypoint[6] = sl::float3{0.0009f, 0.0009f, 0.0009f};  // ForeArm_L: squared length below 3e-6
    body.keypoint[27] = sl::float3{std::numeric_limits<float>::infinity(), 0.0f, 1.0f};  // Nose
    zBody_raw out;
    const zBody_raw fresh;
    ASSERT_TRUE(Zed_Convert_Body(body, 12.5, out));
    EXPECT_TRUE(out.is_tracked);
    EXPECT_EQ(13, out.sensor_type);
    EXPECT_EQ(1, out.skeleton_source);
    EXPECT_EQ(12, out.trackingID);
    EXPECT_DOUBLE_EQ(12.5, out.timestamp);
    EXPECT_TRUE(out.LeftRight_known);
    EXPECT_TRUE(out.LeftRight_known_from_SDK);
    EXPECT_FLOAT_EQ(0.55f, out.conf[Joint_Chest]);
    EXPECT_FLOAT_EQ(0.02f, out.pos[Joint_Chest][0]);
    EXPECT_FLOAT_EQ(-2.0f, out.pos[Joint_Chest][2]);
    EXPECT_FLOAT_EQ(2.0f, out.pos_color_2D[Joint_Chest][0]);
    EXPECT_FLOAT_EQ(102.0f, out.pos_color_2D[Joint_Chest][1]);
    for (int j : {Joint_Neck, Joint_UpperArm_L, Joint_ForeArm_L, Joint_Nose}) {
        EXPECT_FLOAT_EQ(0.0f, out.conf[j]) << j;
        EXPECT_FLOAT_EQ(0.0f, out.pos[j].length()) << j;
        EXPECT_FLOAT_EQ(0.0f, out.pos_color_2D[j][0]) << j;
    }
    EXPECT_TRUE(out.face_is_seen);  // the eyes and ears remain
    for (int j = 0; j < zBody_Joint_Count; ++j) EXPECT_EQ(fresh.pos_depth_2D[j], out.pos_depth_2D[j]) << j;
    EXPECT_EQ(fresh.conf[Joint_Head_Tip], out.conf[Joint_Head_Tip]);

    // Confidence 30 gives 0.33 per joint: no face.
    zBody_raw dim;
    ASSERT_TRUE(Zed_Convert_Body(Body(34, 30.0f), 1.0, dim));
    EXPECT_FALSE(dim.face_is_seen);
}

TEST(ZedFrames, BodiesOfAnotherFormatOrStateAreInvalid) {
    sl::BodyData searching = Body(34, 90.0f);
    searching.tracking_state = sl::OBJECT_TRACKING_STATE::SEARCHING;
    const sl::BodyData bodies[] = {Body(18, 90.0f), Body(0, 90.0f), searching};
    for (const sl::BodyData& body : bodies) {
        zBody_raw out;
        out.is_tracked = true;
        EXPECT_FALSE(Zed_Convert_Body(body, 1.0, out));
        EXPECT_FALSE(out.is_tracked);
        EXPECT_NE(13, out.sensor_type);
    }
}
