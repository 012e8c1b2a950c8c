#include <k4a/k4a.h>

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
std::string Raw_Calibration()
{
    return tarnel_test::ReadFile(tarnel_test::SourcePath("tests/data/k4a/raw_calibration.json"));
}

k4a_calibration_t Calibration(k4a_depth_mode_t depth, k4a_color_resolution_t color)
{
    const std::string raw = Raw_Calibration();
    k4a_calibration_t c;
    EXPECT_EQ(K4A_RESULT_SUCCEEDED, k4a_calibration_get_from_raw(raw.c_str(), raw.size() + 1, depth, color, &c));
    return c;
}

// Owns an image for the length of a test.
struct Image
{
    k4a_image_t handle = nullptr;
    Image(k4a_image_format_t format, int w, int h, int stride = 0)
    {
        EXPECT_EQ(K4A_RESULT_SUCCEEDED, k4a_image_create(format, w, h, stride, &handle));
    }
    ~Image() { k4a_image_release(handle); }
    uint16_t *depth() const { return reinterpret_cast<uint16_t *>(k4a_image_get_buffer(handle)); }
    int16_t *xyz() const { return reinterpret_cast<int16_t *>(k4a_image_get_buffer(handle)); }
    uint8_t *bytes() const { return k4a_image_get_buffer(handle); }
};

void Fill_Depth(const Image &image, int w, int h, uint16_t value)
{
    for (int i = 0; i < w * h; ++i)
        image.depth()[i] = value;
}
}  // namespace

TEST(K4ACalibration, ModeIntrinsicsFollowTheReadOutWindow)
{
    struct Case
    {
        k4a_depth_mode_t mode;
        int w, h;
        float cx, cy, fx;
    } cases[] = {
        {K4A_DEPTH_MODE_NFOV_UNBINNED, 640, 576, 319.5f, 331.5f, 512.0f},
        {K4A_DEPTH_MODE_NFOV_2X2BINNED, 320, 288, 159.5f, 165.5f, 256.0f},
        {K4A_DEPTH_MODE_WFOV_UNBINNED, 1024, 1024, 511.5f, 511.5f, 512.0f},
        {K4A_DEPTH_MODE_WFOV_2X2BINNED, 512, 512, 255.5f, 255.5f, 256.0f},
    };
    for (const Case &c : cases)
    {
        const k4a_calibration_t cal = Calibration(c.mode, K4A_COLOR_RESOLUTION_720P);
        const k4a_calibration_camera_t &d = cal.depth_camera_calibration;
        EXPECT_EQ(c.w, d.resolution_width);
        EXPECT_EQ(c.h, d.resolution_height);
        EXPECT_FLOAT_EQ(c.cx, d.intrinsics.cx);
        EXPECT_FLOAT_EQ(c.cy, d.intrinsics.cy);
        EXPECT_FLOAT_EQ(c.fx, d.intrinsics.fx);
    }
    // 16:9 colour is a centred band of the 4:3 sensor
    const k4a_calibration_t cal = Calibration(K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_720P);
    const k4a_calibration_camera_t &c = cal.color_camera_calibration;
    EXPECT_EQ(1280, c.resolution_width);
    EXPECT_EQ(720, c.resolution_height);
    EXPECT_FLOAT_EQ(639.5f, c.intrinsics.cx);
    EXPECT_FLOAT_EQ(359.5f, c.intrinsics.cy);
    EXPECT_FLOAT_EQ(576.0f, c.intrinsics.fx);
    EXPECT_FLOAT_EQ(576.0f, c.intrinsics.fy);
    // translation in millimetres, colour-to-depth the inverse of depth-to-colour
    EXPECT_FLOAT_EQ(-32.0f, cal.extrinsics[0][1].translation[0]);
    EXPECT_FLOAT_EQ(32.0f, cal.extrinsics[1][0].translation[0]);
    EXPECT_FLOAT_EQ(-4.0f, cal.extrinsics[1][0].translation[2]);
}

TEST(K4ACalibration, RefusesWhatItCannotUse)
{
    const std::string good = Raw_Calibration();
    std::string no_color = good;
    no_color.replace(no_color.find("CALIBRATION_CameraPurposePhotoVideo"), 10, "XXXXXXXXXX");
    no_color.replace(no_color.find("CALIBRATION_CameraLocationPV0"), 10, "XXXXXXXXXX");
    std::string short_params = good;
    short_params.replace(short_params.find("[0.5,0.5,0.5,0.5,"), 18, "[0.5,0.5,0.5,0.5]}");
    const struct
    {
        std::string text;
        k4a_depth_mode_t mode;
        k4a_color_resolution_t color;
    } cases[] = {
        {"", K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_720P},
        {"{not json", K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_720P},
        {"[1,2,3]", K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_720P},
        {no_color, K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_720P},
        {short_params, K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_720P},
        {good, K4A_DEPTH_MODE_OFF, K4A_COLOR_RESOLUTION_720P},
        {good, k4a_depth_mode_t(17), K4A_COLOR_RESOLUTION_720P},
        {good, K4A_DEPTH_MODE_NFOV_UNBINNED, k4a_color_resolution_t(9)},
    };
    for (const auto &c : cases)
    {
        k4a_calibration_t cal;
        EXPECT_EQ(K4A_RESULT_FAILED,
                  k4a_calibration_get_from_raw(c.text.data(), c.text.size(), c.mode, c.color, &cal))
            << c.text.substr(0, 40);
    }
    EXPECT_EQ(nullptr, k4a_transformation_create(nullptr));
}

TEST(K4ACalibration, ProjectionRoundTripsThroughTheLensModel)
{
    std::string raw = Raw_Calibration();
    // add radial and tangential distortion to the depth lens
    raw.replace(raw.find("[0.5,0.5,0.5,0.5,0.0,0.0"), 24, "[0.5,0.5,0.5,0.5,0.2,0.05");
    k4a_calibration_t cal;
    ASSERT_EQ(K4A_RESULT_SUCCEEDED, k4a_calibration_get_from_raw(raw.data(), raw.size(), K4A_DEPTH_MODE_NFOV_UNBINNED,
                                                                 K4A_COLOR_RESOLUTION_1080P, &cal));
    for (float px : {10.0f, 320.0f, 600.0f})
    {
        const float pixel[2] = {px, 100.0f};
        float point[3], back[2];
        int valid = 0;
        ASSERT_EQ(K4A_RESULT_SUCCEEDED, k4a_calibration_2d_to_3d(&cal, pixel, 1500.0f, K4A_CALIBRATION_TYPE_DEPTH,
                                                                 K4A_CALIBRATION_TYPE_DEPTH, point, &valid));
        ASSERT_TRUE(valid);
        EXPECT_FLOAT_EQ(1500.0f, point[2]);
        ASSERT_EQ(K4A_RESULT_SUCCEEDED, k4a_calibration_3d_to_2d(&cal, point, K4A_CALIBRATION_TYPE_DEPTH,
                                                                 K4A_CALIBRATION_TYPE_DEPTH, back, &valid));
        ASSERT_TRUE(valid);
        EXPECT_NEAR(pixel[0], back[0], 1e-3);
        EXPECT_NEAR(pixel[1], back[1], 1e-3);
    }
}

TEST(K4ACalibration, PixelToPixelBetweenCamerasGoesThroughThePointAtThatDepth)
{
    const k4a_calibration_t cal = Calibration(K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_1080P);
    const struct
    {
        float x, y, depth;
        bool valid;
    } cases[] = {{320.0f, 288.0f, 1500.0f, true}, {40.0f, 500.0f, 800.0f, true}, {320.0f, 288.0f, 0.0f, false}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.x);
        const float pixel[2] = {c.x, c.y};
        float color[2] = {-1.0f, -1.0f}, point[3], back[2];
        int valid = -1;
        ASSERT_EQ(K4A_RESULT_SUCCEEDED, k4a_calibration_2d_to_2d(&cal, pixel, c.depth, K4A_CALIBRATION_TYPE_DEPTH,
                                                                 K4A_CALIBRATION_TYPE_COLOR, color, &valid));
        ASSERT_EQ(c.valid, valid != 0);
        if (!c.valid)
            continue;
        // The same pixel through the 3D point in the colour camera.
        ASSERT_EQ(K4A_RESULT_SUCCEEDED, k4a_calibration_2d_to_3d(&cal, pixel, c.depth, K4A_CALIBRATION_TYPE_DEPTH,
                                                                 K4A_CALIBRATION_TYPE_COLOR, point, &valid));
        float expected[2];
        ASSERT_EQ(K4A_RESULT_SUCCEEDED, k4a_calibration_3d_to_2d(&cal, point, K4A_CALIBRATION_TYPE_COLOR,
                                                                 K4A_CALIBRATION_TYPE_COLOR, expected, &valid));
        EXPECT_NEAR(expected[0], color[0], 1e-3);
        EXPECT_NEAR(expected[1], color[1], 1e-3);
        // Back at the point's depth along the colour axis: the depth pixel again.
        ASSERT_EQ(K4A_RESULT_SUCCEEDED, k4a_calibration_2d_to_2d(&cal, color, point[2], K4A_CALIBRATION_TYPE_COLOR,
                                                                 K4A_CALIBRATION_TYPE_DEPTH, back, &valid));
        ASSERT_TRUE(valid);
        EXPECT_NEAR(c.x, back[0], 0.05);
        EXPECT_NEAR(c.y, back[1], 0.05);
    }
    float out[2];
    int valid = 0;
    const float pixel[2] = {1.0f, 1.0f};
    EXPECT_EQ(K4A_RESULT_FAILED, k4a_calibration_2d_to_2d(nullptr, pixel, 1000.0f, K4A_CALIBRATION_TYPE_DEPTH,
                                                          K4A_CALIBRATION_TYPE_COLOR, out, &valid));
}

TEST(K4ATransformation, PointCloudOfAWall)
{
    const k4a_calibration_t cal = Calibration(K4A_DEPTH_MODE_NFOV_2X2BINNED, K4A_COLOR_RESOLUTION_720P);
    k4a_transformation_t t = k4a_transformation_create(&cal);
    ASSERT_NE(nullptr, t);
    const int w = 320, h = 288;
    Image depth(K4A_IMAGE_FORMAT_DEPTH16, w, h);
    Fill_Depth(depth, w, h, 1000);
    depth.depth()[5] = 0;
    Image xyz(K4A_IMAGE_FORMAT_CUSTOM, w, h, w * 6);
    ASSERT_EQ(K4A_RESULT_SUCCEEDED,
              k4a_transformation_depth_image_to_point_cloud(t, depth.handle, K4A_CALIBRATION_TYPE_DEPTH, xyz.handle));
    // pixel (c, r) sits at ((c - cx) / fx, (r - cy) / fy) x depth
    const int c = 300, r = 20;
    const int16_t *p = xyz.xyz() + (r * w + c) * 3;
    EXPECT_EQ(std::lround((c - 159.5f) / 256.0f * 1000.0f), p[0]);
    EXPECT_EQ(std::lround((r - 165.5f) / 256.0f * 1000.0f), p[1]);
    EXPECT_EQ(1000, p[2]);
    const int16_t *empty = xyz.xyz() + 5 * 3;
    EXPECT_EQ(0, empty[0] | empty[1] | empty[2]);

    // wrong sizes or formats are refused
    Image small(K4A_IMAGE_FORMAT_CUSTOM, w, h - 1, w * 6);
    EXPECT_EQ(K4A_RESULT_FAILED,
              k4a_transformation_depth_image_to_point_cloud(t, depth.handle, K4A_CALIBRATION_TYPE_DEPTH, small.handle));
    EXPECT_EQ(K4A_RESULT_FAILED,
              k4a_transformation_depth_image_to_point_cloud(t, xyz.handle, K4A_CALIBRATION_TYPE_DEPTH, xyz.handle));
    EXPECT_EQ(K4A_RESULT_FAILED, k4a_transformation_depth_image_to_point_cloud(nullptr, depth.handle,
                                                                               K4A_CALIBRATION_TYPE_DEPTH, xyz.handle));
    k4a_transformation_destroy(t);
}

TEST(K4ATransformation, DepthIntoTheColourCameraCoversTheWall)
{
    const k4a_calibration_t cal = Calibration(K4A_DEPTH_MODE_NFOV_2X2BINNED, K4A_COLOR_RESOLUTION_720P);
    k4a_transformation_t t = k4a_transformation_create(&cal);
    ASSERT_NE(nullptr, t);
    const int w = 320, h = 288, cw = 1280, ch = 720;
    Image depth(K4A_IMAGE_FORMAT_DEPTH16, w, h);
    Fill_Depth(depth, w, h, 1000);
    Image out(K4A_IMAGE_FORMAT_DEPTH16, cw, ch);
    ASSERT_EQ(K4A_RESULT_SUCCEEDED, k4a_transformation_depth_image_to_color_camera(t, depth.handle, out.handle));
    // the colour camera sits 4 mm behind the depth camera along its axis
    int filled = 0;
    for (int r = 200; r < 520; ++r)
        for (int c = 400; c < 880; ++c)
            if (out.depth()[r * cw + c] == 1004)
                ++filled;
    EXPECT_EQ(320 * 480, filled);

    // colour back into the depth camera: the centre depth pixel sees the colour centre
    Image color(K4A_IMAGE_FORMAT_COLOR_BGRA32, cw, ch);
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c)
        {
            uint8_t *px = color.bytes() + (r * cw + c) * 4;
            px[0] = uint8_t(c < cw / 2 ? 200 : 10);
            px[1] = uint8_t(r < ch / 2 ? 100 : 50);
            px[2] = 7;
            px[3] = 255;
        }
    Image in_depth(K4A_IMAGE_FORMAT_COLOR_BGRA32, w, h);
    ASSERT_EQ(K4A_RESULT_SUCCEEDED,
              k4a_transformation_color_image_to_depth_camera(t, depth.handle, color.handle, in_depth.handle));
    const uint8_t *left_top = in_depth.bytes() + (100 * w + 100) * 4;
    const uint8_t *right_bottom = in_depth.bytes() + (200 * w + 250) * 4;
    EXPECT_EQ(200, left_top[0]);
    EXPECT_EQ(100, left_top[1]);
    EXPECT_EQ(10, right_bottom[0]);
    EXPECT_EQ(50, right_bottom[1]);
    EXPECT_EQ(7, right_bottom[2]);
    k4a_transformation_destroy(t);
}

TEST(K4AImage, CreationChecksItsArguments)
{
    k4a_image_t image = reinterpret_cast<k4a_image_t>(1);
    EXPECT_EQ(K4A_RESULT_FAILED, k4a_image_create(K4A_IMAGE_FORMAT_DEPTH16, 0, 10, 0, &image));
    EXPECT_EQ(nullptr, image);
    EXPECT_EQ(K4A_RESULT_FAILED, k4a_image_create(K4A_IMAGE_FORMAT_DEPTH16, 10, 10, 5, &image));
    EXPECT_EQ(K4A_RESULT_FAILED, k4a_image_create(K4A_IMAGE_FORMAT_CUSTOM, 10, 10, 0, &image));
    EXPECT_EQ(K4A_RESULT_FAILED, k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, 100000, 100000, 0, &image));
    ASSERT_EQ(K4A_RESULT_SUCCEEDED, k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, 3, 2, 0, &image));
    EXPECT_EQ(12, k4a_image_get_stride_bytes(image));
    EXPECT_EQ(24u, k4a_image_get_size(image));
    k4a_image_release(image);
}
