// Coordinate mapper against the shared pinhole geometry, and the depth intrinsics that read
// 0 for the first frames after Open.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Kinect.h"
#include "Kinect2_Device_Setup.h"
#include "Kinect2_Fixture.h"
#include "simcam/Geometry.h"

using namespace kinect2_test;

namespace {

// Depth image size; the pixel in column u and row v is at index v * W + u.
constexpr int W = 512, H = 424;

// A wall at 2500 mm with a box at 1200 mm in front of its centre, and one hole.
std::vector<UINT16> Wall_With_Box() {
    std::vector<UINT16> depth(W * H, 2500);
    // Rows 170 to 249 and columns 220 to 299, which contain the image centre (256, 212).
    for (int r = 170; r < 250; ++r)
        for (int c = 220; c < 300; ++c) depth[std::size_t(r) * W + c] = 1200;
    depth[std::size_t(10) * W + 10] = 0;
    return depth;
}

// The member order matters. Members are built from the top down, so the device configuration is in
// place before the sensor is opened, and destroyed in reverse, so the mapper is released before
// the sensor closes and the configuration goes last.
struct Mapper_Fixture {
    tarnel_test::Simulated_Devices_File devices{"kinect2.json", Device_Json()};
    Open_Sensor sensor;
    Held<ICoordinateMapper> mapper;
    simcam::Pinhole_Geometry geometry;
    Mapper_Fixture() {
        EXPECT_EQ(sensor->get_CoordinateMapper(&mapper), S_OK);
        // The expected values use the lenses and the depth-to-colour transform of the device found
        // here, so the tests need no calibration numbers of their own. A device must be found, as
        // the result is dereferenced unchecked.
        const kinect2::Device_Setup setup = *kinect2::Find_Default_Device();
        const simcam::Device_Description& d = setup.description;
        geometry = simcam::Pinhole_Geometry(d.depth_lens, d.color_lens, d.depth_to_color);
    }
};

TEST(Kinect2Mapper, DepthFrameMapsToCameraSpaceAndColourAsTheSharedGeometryDoes) {
    Mapper_Fixture f;
    const std::vector<UINT16> depth = Wall_With_Box();
    std::vector<CameraSpacePoint> camera(W * H);
    std::vector<ColorSpacePoint> color(W * H);
    ASSERT_EQ(f.mapper->MapDepthFrameToCameraSpace(W * H, depth.data(), W * H, camera.data()), S_OK);
    ASSERT_EQ(f.mapper->MapDepthFrameToColorSpace(W * H, depth.data(), W * H, color.data()), S_OK);
    // The depth count must be exactly 512 * 424 = 217088; one less is refused.
    EXPECT_EQ(f.mapper->MapDepthFrameToCameraSpace(W * H - 1, depth.data(), W * H, camera.data()), E_INVALIDARG);

    // Without a depth there is no point, so the result is minus infinity instead of a zero that
    // could pass for a real position.
    EXPECT_TRUE(std::isinf(camera[10 * W + 10].Z) && camera[10 * W + 10].Z < 0);  // the hole
    EXPECT_TRUE(std::isinf(color[10 * W + 10].X));
    // A step of 97 samples 2239 pixels. It shares no factor with the width of 512, so the sampled
    // columns shift from row to row.
    for (int p = 0; p < W * H; p += 97) {
        if (depth[std::size_t(p)] == 0) continue;
        const float u = float(p % W), v = float(p / W);
        float mm[3], pixel[2];
        simcam::Pinhole_Geometry::Deproject(f.geometry.Depth_Lens(), u, v, depth[std::size_t(p)], mm);
        const CameraSpacePoint& c = camera[std::size_t(p)];
        // Metres, x to the sensor's left, y up, z along the view.
        ASSERT_NEAR(c.X, -mm[0] * 0.001f, 1e-3f) << p;
        ASSERT_NEAR(c.Y, -mm[1] * 0.001f, 1e-3f) << p;
        ASSERT_NEAR(c.Z, mm[2] * 0.001f, 1e-3f) << p;
        ASSERT_TRUE(f.geometry.Depth_To_Color(u, v, depth[std::size_t(p)], pixel));
        ASSERT_NEAR(color[std::size_t(p)].X, pixel[0], 0.01f) << p;
        ASSERT_NEAR(color[std::size_t(p)].Y, pixel[1], 0.01f) << p;

        // Round trips through the point mappings.
        DepthSpacePoint back{};
        ColorSpacePoint to_color{};
        // These start from the mapper's own camera point, so the point mappings must undo the
        // frame mapping and return to the depth pixel it came from.
        ASSERT_EQ(f.mapper->MapCameraPointToDepthSpace(c, &back), S_OK);
        ASSERT_EQ(f.mapper->MapCameraPointToColorSpace(c, &to_color), S_OK);
        ASSERT_NEAR(back.X, u, 0.01f) << p;
        ASSERT_NEAR(back.Y, v, 0.01f) << p;
        ASSERT_NEAR(to_color.X, pixel[0], 0.01f) << p;
        ASSERT_NEAR(to_color.Y, pixel[1], 0.01f) << p;
    }
}

TEST(Kinect2Mapper, ColourPixelsMapToTheNearestSurfaceBehindThem) {
    Mapper_Fixture f;
    const std::vector<UINT16> depth = Wall_With_Box();
    std::vector<CameraSpacePoint> camera(1920 * 1080);
    std::vector<DepthSpacePoint> in_depth(1920 * 1080);
    ASSERT_EQ(f.mapper->MapColorFrameToCameraSpace(W * H, depth.data(), UINT(camera.size()), camera.data()), S_OK);
    ASSERT_EQ(f.mapper->MapColorFrameToDepthSpace(W * H, depth.data(), UINT(in_depth.size()), in_depth.data()), S_OK);
    // The output needs one point for each of the 1920 * 1080 colour pixels, so a depth-sized
    // output is refused.
    EXPECT_EQ(f.mapper->MapColorFrameToCameraSpace(W * H, depth.data(), W * H, camera.data()), E_INVALIDARG);

    struct Probe {
        const char* what;
        float u, v;
        float z_m;
    };
    // Colour pixels of the wall and of the box, found by mapping depth pixels to colour.
    std::vector<Probe> probes;
    // The first two depth pixels, (40, 40) and (452, 274), lie on the wall, the last two on the
    // box. All are at least 10 pixels from the box's edges, so the rounding below cannot move a
    // probe onto the other surface.
    for (const auto& d : {std::pair<int, int>{40, 40}, {W - 60, H - 150}, {260, 210}, {230, 180}}) {
        float pixel[2];
        const UINT16 z = depth[std::size_t(d.second) * W + d.first];
        ASSERT_TRUE(f.geometry.Depth_To_Color(float(d.first), float(d.second), z, pixel));
        // Rounded because the colour frame mappings give results for whole pixels only. The
        // expected depth still holds after rounding, since the wall and the box each have one
        // constant depth.
        probes.push_back({z == 1200 ? "box" : "wall", std::round(pixel[0]), std::round(pixel[1]), z * 0.001f});
    }
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.what);
        const std::size_t i = std::size_t(p.v) * 1920 + std::size_t(p.u);
        const CameraSpacePoint& c = camera[i];
        EXPECT_NEAR(c.Z, p.z_m, 1e-3f);
        ColorSpacePoint back{};
        // The point must project back onto the very pixel it was looked up for. A point copied
        // from the nearest depth pixel would have the right Z but miss this by more than 0.01
        // pixel.
        ASSERT_EQ(f.mapper->MapCameraPointToColorSpace(c, &back), S_OK);
        EXPECT_NEAR(back.X, p.u, 0.01f);
        EXPECT_NEAR(back.Y, p.v, 0.01f);
        // The two colour frame mappings must agree: projecting the camera point into the depth
        // image gives the position that the depth mapping reported.
        DepthSpacePoint via_camera{};
        f.mapper->MapCameraPointToDepthSpace(c, &via_camera);
        EXPECT_NEAR(in_depth[i].X, via_camera.X, 0.01f);
        EXPECT_NEAR(in_depth[i].Y, via_camera.Y, 0.01f);
    }
    // The colour camera sees wider than the depth camera: its side columns have no depth.
    const CameraSpacePoint& side = camera[std::size_t(540) * 1920];
    EXPECT_TRUE(std::isinf(side.X) && std::isinf(side.Y) && std::isinf(side.Z));
    EXPECT_TRUE(std::isinf(in_depth[std::size_t(540) * 1920].X));
}

TEST(Kinect2Mapper, DepthIntrinsicsReadZeroUntilTheFirstFramesAfterEachOpen) {
    tarnel_test::Simulated_Devices_File devices("kinect2.json", Device_Json(", \"intrinsics_after_frames\": 6"));
    Open_Sensor sensor;
    Held<ICoordinateMapper> mapper;
    ASSERT_EQ(sensor->get_CoordinateMapper(&mapper), S_OK);
    Held<IDepthFrameSource> source;
    Held<IDepthFrameReader> reader;
    ASSERT_EQ(sensor->get_DepthFrameSource(&source), S_OK);
    ASSERT_EQ(source->OpenReader(&reader), S_OK);
    WAITABLE_HANDLE handle = 0;
    ASSERT_EQ(reader->SubscribeFrameArrived(&handle), S_OK);

    // The second pass closes and reopens the sensor while keeping the same mapper, reader and
    // handle, so it shows that the intrinsics go back to zero and that the subscription still
    // delivers.
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        if (open == 1) {
            ASSERT_EQ(sensor->Close(), S_OK);
            ASSERT_EQ(sensor->Open(), S_OK);
        }
        CameraIntrinsics intrinsics{};
        ASSERT_EQ(mapper->GetDepthCameraIntrinsics(&intrinsics), S_OK);
        EXPECT_EQ(intrinsics.FocalLengthX, 0.0f);
        float focal = 0.0f;
        // Ends at the first non-zero focal length. After 200 signals without one it gives up, and
        // the exact checks below then fail against zero.
        for (int signals = 0; signals < 200 && focal <= 0.0f; ++signals) {
            ASSERT_TRUE(Signalled(handle));
            Held<IDepthFrame> frame;
            // The result is not needed: a signal without a new frame just costs one round. The
            // frame is released at the end of each round.
            reader->AcquireLatestFrame(&frame);
            mapper->GetDepthCameraIntrinsics(&intrinsics);
            focal = intrinsics.FocalLengthX;
            // Zero is accepted for signals 0 to 5, matching the 6 configured frames; from signal 6
            // on the focal length must be set.
            EXPECT_TRUE(focal > 0.0f || signals < 6) << signals;
        }
        // A Kinect v2's own depth lens.
        EXPECT_FLOAT_EQ(intrinsics.FocalLengthX, 391.775336f);
        EXPECT_FLOAT_EQ(intrinsics.FocalLengthY, 399.397186f);
        EXPECT_FLOAT_EQ(intrinsics.PrincipalPointX, 238.11022f);
        EXPECT_FLOAT_EQ(intrinsics.PrincipalPointY, 167.157844f);
    }
    reader->UnsubscribeFrameArrived(handle);
}

TEST(Kinect2Mapper, MissingCalibrationKeepsTheDepthIntrinsicsAtZero) {
    tarnel_test::Simulated_Devices_File devices("kinect2.json",
                                                Device_Json(", \"failures\": {\"calibration_missing\": true}"));
    Open_Sensor sensor;
    Held<ICoordinateMapper> mapper;
    ASSERT_EQ(sensor->get_CoordinateMapper(&mapper), S_OK);
    Held<IDepthFrameSource> source;
    Held<IDepthFrameReader> reader;
    ASSERT_EQ(sensor->get_DepthFrameSource(&source), S_OK);
    ASSERT_EQ(source->OpenReader(&reader), S_OK);
    WAITABLE_HANDLE handle = 0;
    ASSERT_EQ(reader->SubscribeFrameArrived(&handle), S_OK);
    // The wait is what gives the test its meaning, because a device with calibration also reads
    // zero at first.
    for (int signals = 0; signals < 10; ++signals) ASSERT_TRUE(Signalled(handle));  // 10 frames and more
    CameraIntrinsics intrinsics{};
    ASSERT_EQ(mapper->GetDepthCameraIntrinsics(&intrinsics), S_OK);
    EXPECT_EQ(intrinsics.FocalLengthX, 0.0f);
    EXPECT_EQ(intrinsics.PrincipalPointY, 0.0f);
    reader->UnsubscribeFrameArrived(handle);
}

}  // namespace
