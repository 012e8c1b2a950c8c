// Simulated devices: deterministic steps, scene content, clocks, failures, real time, markers.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/aruco.hpp>
#include <opencv2/imgproc.hpp>

#include "simcam/Device.h"
#include "simcam/Registry.h"
#include "simcam/Scene.h"

using namespace simcam;

namespace {

// Checks simulated devices against independent calculations: ray casts of the shared scene, clock
// formulas, marker detection and injected failures. Most tests open a device, start a stream
// selection and pull frames one at a time with Step, which advances the scene; one test runs the
// real-time mode with Wait, Poll and a callback instead. The ray-cast tests rebuild the camera
// pose by hand, so they depend on the axis conventions of the device description: world y up,
// camera y down, negative pitch looking down.
Stream_Selection Small_Selection()
{
    Stream_Selection s;
    s.depth = {320, 288, 30};
    s.color = {1280, 720, 30};
    return s;
}

// Body tracking has to be switched on here, as a default device delivers no bodies.
Device_Description Body_Device()
{
    Device_Description d = Default_Device("test", "T1");
    d.body_tracking = true;
    return d;
}

// Looks for markers of the dictionary the scene itself uses. Entry i of corners belongs to entry i
// of the returned ids; pass null when only the ids matter.
std::vector<int> Detect_Markers(const cv::Mat& grey, std::vector<std::vector<cv::Point2f>>* corners = nullptr)
{
    std::vector<int> ids;
    std::vector<std::vector<cv::Point2f>> found;
    cv::aruco::detectMarkers(grey, cv::aruco::getPredefinedDictionary(Shared_Scene().Settings().marker_dictionary),
                             found, ids);
    if (corners) *corners = found;
    return ids;
}

}  // namespace

TEST(SimcamDevice, StepModeIsDeterministicAndTheSceneMoves)
{
    // Both devices get the same description, so any difference between their frames would come
    // from state outside it.
    Device first(Body_Device()), second(Body_Device());
    for (Device* d : {&first, &second}) {
        ASSERT_EQ(d->Open(), Status_OK);
        ASSERT_EQ(d->Start(Small_Selection()), Status_OK);
    }
    Frame_Set a0, a1, b0, b1;
    ASSERT_TRUE(first.Step(a0));
    ASSERT_TRUE(first.Step(a1));
    ASSERT_TRUE(second.Step(b0));
    ASSERT_TRUE(second.Step(b1));
    EXPECT_EQ(a0.index, 0u);
    EXPECT_EQ(a1.index, 1u);
    EXPECT_DOUBLE_EQ(a1.scene_time, 1.0 / 30.0);
    EXPECT_EQ(a1.depth, b1.depth);
    EXPECT_EQ(a1.ir, b1.ir);
    EXPECT_EQ(a1.points, b1.points);
    EXPECT_EQ(a1.color, b1.color);
    EXPECT_EQ(a1.body_index, b1.body_index);
    EXPECT_EQ(a1.device_time, b1.device_time);
    EXPECT_NE(a0.depth, a1.depth);  // holes and the person change from frame to frame

    // A quarter period later the person has swayed.
    Frame_Set later;
    // Frames 0 and 1 are already taken, so 28 more steps end at frame 29, or 29/30 s of scene
    // time.
    for (int k = 0; k < 28; ++k) ASSERT_TRUE(first.Step(later));
    ASSERT_EQ(later.bodies.size(), 1u);
    ASSERT_EQ(a0.bodies.size(), 1u);
    EXPECT_GT(std::fabs(later.bodies[0].joints[2].position_mm[0] - a0.bodies[0].joints[2].position_mm[0]), 50.0f);
}

TEST(SimcamDevice, FramesShowTheRoomAndThePersonConsistently)
{
    Device device(Body_Device());
    ASSERT_EQ(device.Open(), Status_OK);
    ASSERT_EQ(device.Start(Small_Selection()), Status_OK);
    Frame_Set f;
    ASSERT_TRUE(device.Step(f));
    ASSERT_EQ(f.depth_width, 320);
    ASSERT_EQ(f.depth_height, 288);
    ASSERT_EQ(f.depth.size(), 320u * 288u);
    ASSERT_EQ(f.ir.size(), f.depth.size());
    ASSERT_EQ(f.points.size(), f.depth.size() * 3);
    ASSERT_EQ(f.color.size(), 1280u * 720u * 4u);

    const Lens& lens = device.Geometry().Depth_Lens();
    const Device_Description& d = device.Description();
    std::size_t holes = 0, person = 0;
    for (int v = 0; v < f.depth_height; ++v)
        for (int u = 0; u < f.depth_width; ++u) {
            const std::size_t i = std::size_t(v) * f.depth_width + u;
            const std::uint16_t mm = f.depth[i];
            if (mm == 0) {
                ++holes;
                // A hole must be a hole in the point cloud too, with z at 0.
                ASSERT_EQ(f.points[3 * i + 2], 0.0f);
                continue;
            }
            float expected[3];
            Pinhole_Geometry::Deproject(lens, float(u), float(v), mm, expected);
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(f.points[3 * i + k], expected[k], 1e-3f);
            // Index 0 is the first body; pixels without a person carry 255.
            if (f.body_index[i] == 0) ++person;
            // Ray-cast the scene independently for a sample of pixels.
            if (u % 17 == 0 && v % 13 == 0) {
                // The pose counts looking down as negative; flipping the sign makes the angle
                // positive for a downward tilt in the formulas below.
                const double pitch = -d.pose.pitch_deg * 3.14159265358979 / 180.0;
                const double x = (u - lens.cx) / lens.fx, y = (v - lens.cy) / lens.fy;
                // Camera to world for a device with only a pitch: y down becomes -y.
                const std::array<double, 3> dir{x, -(y * std::cos(pitch) + std::sin(pitch)),
                                                -y * std::sin(pitch) + std::cos(pitch)};
                // The direction has a camera z of 1, so the returned t is already the depth in mm
                // and needs no conversion. Time 0 belongs to the first frame after Start. The
                // steps of 17 and 13 sample 19 columns by 23 rows, 437 pixels less the holes.
                const double t = Shared_Scene().Trace(d.pose.position_mm, dir, 0.0);
                ASSERT_NEAR(mm, t, 1.0) << u << "," << v;
            }
        }
    EXPECT_LT(holes, f.depth.size() / 20);
    // Guards against an empty scene passing: over 2 % of the 92160 pixels must show the person.
    EXPECT_GT(person, f.depth.size() / 50);

    // The joints lie inside the person's silhouette and in front of the wall.
    ASSERT_EQ(f.bodies.size(), 1u);
    const Joint& chest = f.bodies[0].joints[2];
    EXPECT_EQ(chest.confidence, 2);
    // The joint's projected position is rounded to the nearest pixel so that the body index and
    // depth can be looked up there.
    const int cu = int(std::lround(chest.depth_pixel[0])), cv_ = int(std::lround(chest.depth_pixel[1]));
    const std::size_t ci = std::size_t(cv_) * f.depth_width + cu;
    EXPECT_EQ(f.body_index[ci], 0);
    EXPECT_NEAR(f.depth[ci], chest.position_mm[2] - 150.0f, 60.0f);  // the torso's front surface
    // Joint pairs keep their bone lengths.
    const auto& j = f.bodies[0].joints;
    // Distance in mm between two joints, taken from their camera-space positions, so it does not
    // depend on where the person stands.
    auto length = [&](int a, int b) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += std::pow(j[a].position_mm[k] - j[b].position_mm[k], 2.0);
        return std::sqrt(s);
    };
    EXPECT_NEAR(length(12, 13), 420.0, 1.0);  // lower leg
    EXPECT_NEAR(length(3, 4), 120.0, 1.0);    // neck to head

    // Without body tracking there are no bodies.
    Device plain(Default_Device("test", "T2"));
    ASSERT_EQ(plain.Open(), Status_OK);
    ASSERT_EQ(plain.Start(Small_Selection()), Status_OK);
    Frame_Set g;
    ASSERT_TRUE(plain.Step(g));
    EXPECT_TRUE(g.bodies.empty());
}

// Every depth pixel, silhouettes included, against a ray cast of the whole scene from a turned
// device placed close to the person, at poses where the arms swing.
TEST(SimcamDevice, EveryDepthPixelMatchesARayCastOfTheScene)
{
    Device_Description d = Default_Device("test", "T3");
    d.pose.position_mm = {400.0, 1300.0, 900.0};
    d.pose.yaw_deg = -12.0;
    d.pose.pitch_deg = -15.0;
    Device device(d);
    ASSERT_EQ(device.Open(), Status_OK);
    ASSERT_EQ(device.Start(Small_Selection()), Status_OK);
    const Lens& lens = device.Geometry().Depth_Lens();
    // Camera axes in the world: yaw turns the view towards +x, a negative pitch looks down.
    const double yaw = d.pose.yaw_deg * 3.14159265358979 / 180.0, pitch = d.pose.pitch_deg * 3.14159265358979 / 180.0;
    const std::array<double, 3> forward{std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
    const std::array<double, 3> right{std::cos(yaw), 0.0, -std::sin(yaw)};
    // The cross product of right and forward. Without any turn these are (1,0,0) and (0,0,1),
    // which gives (0,-1,0): image rows grow towards the floor.
    const std::array<double, 3> down{right[1] * forward[2] - right[2] * forward[1],
                                     right[2] * forward[0] - right[0] * forward[2],
                                     right[0] * forward[1] - right[1] * forward[0]};
    Frame_Set f;
    for (int frame = 0; frame < 40; ++frame) {
        ASSERT_TRUE(device.Step(f));
        // Every frame is stepped so that the scene moves on, but only frames 0, 13, 26 and 39 are
        // ray-cast.
        if (frame % 13 != 0) continue;
        std::size_t person = 0, mismatches = 0;
        for (int v = 0; v < f.depth_height; ++v)
            for (int u = 0; u < f.depth_width; ++u) {
                const std::size_t i = std::size_t(v) * f.depth_width + u;
                if (f.depth[i] == 0) continue;
                // Pixel centres at whole pixel coordinates; the ray's camera z grows by 1 per unit t.
                const double x = float((u - lens.cx) / lens.fx), y = float((v - lens.cy) / lens.fy);
                std::array<double, 3> dir{};
                for (int k = 0; k < 3; ++k) dir[k] = right[k] * x + down[k] * y + forward[k];
                // Traced at the frame's own scene time, since the person moves between frames and
                // a fixed time would miss at the silhouettes.
                const double t = Shared_Scene().Trace(d.pose.position_mm, dir, f.scene_time);
                if (std::fabs(f.depth[i] - t) > 1.0) ++mismatches;
                if (f.body_index[i] == 0) ++person;
            }
        EXPECT_EQ(mismatches, 0u) << "frame " << frame;
        // Standing close, the person must fill over a tenth of the image, so that the match is not
        // earned by walls and floor alone.
        EXPECT_GT(person, f.depth.size() / 10) << "frame " << frame;
    }
}

// Whether a colour pixel is a person's material (B, G, R) scaled by a shade in [0.25, 1]; the
// room's greys and floor tiles are not.
bool Shaded_Person_Colour(const std::uint8_t* px)
{
    const double materials[3][3] = {{170, 90, 40}, {60, 50, 45}, {140, 170, 215}};
    for (const auto& m : materials) {
        // The least-squares scale that brings the material closest to the pixel. For (85, 45, 20)
        // and the first material it is 0.5 with nothing left over. A grey of 100 gets 0.78 there,
        // which would need a blue of 132, so it does not fit.
        const double shade = (px[0] * m[0] + px[1] * m[1] + px[2] * m[2]) / (m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        // The limits sit 0.01 outside the real range because 8-bit colours are rounded.
        if (shade < 0.24 || shade > 1.01) continue;
        bool fits = true;
        for (int c = 0; c < 3; ++c) fits = fits && std::fabs(px[c] - m[c] * shade) <= 1.0;
        if (fits) return true;
    }
    return false;
}

// The person's pixels in colour against a ray cast of the scene from the colour camera, whose
// pose comes from the device pose and the depth-to-colour transform.
TEST(SimcamDevice, ColourShowsThePersonWhereARayCastFromTheColourCameraMeetsThem)
{
    Device device(Default_Device("test", "C1"));
    ASSERT_EQ(device.Open(), Status_OK);
    ASSERT_EQ(device.Start(Small_Selection()), Status_OK);
    const Device_Description& d = device.Description();
    // The conversion to world below handles pitch only, so a default pose with yaw or roll must
    // stop the test here.
    ASSERT_EQ(d.pose.yaw_deg, 0.0);
    ASSERT_EQ(d.pose.roll_deg, 0.0);
    const Lens& lens = device.Geometry().Color_Lens();
    const double pitch = -d.pose.pitch_deg * 3.14159265358979 / 180.0;
    // Depth camera to world for a pitch-only pose (camera y down, world y up).
    const auto to_world = [&](const std::array<double, 3>& p) {
        return std::array<double, 3>{p[0], -(p[1] * std::cos(pitch) + p[2] * std::sin(pitch)),
                                     -p[1] * std::sin(pitch) + p[2] * std::cos(pitch)};
    };
    // Colour camera to depth camera: p_depth = R^T (p_colour - t).
    const auto& r = d.depth_to_color.rotation;
    const auto& t = d.depth_to_color.translation;
    const auto to_depth = [&](const std::array<double, 3>& p) {
        std::array<double, 3> q{};
        // Reading the row-major matrix by columns applies its transpose, which is the inverse of a
        // rotation.
        for (int k = 0; k < 3; ++k) q[k] = r[k] * p[0] + r[3 + k] * p[1] + r[6 + k] * p[2];
        return q;
    };
    // The colour camera's centre is the zero point of its own space, so the inverse transform
    // reduces to the rotated negative translation.
    const std::array<double, 3> centre_in_depth = to_depth({-t[0], -t[1], -t[2]});
    const std::array<double, 3> centre_offset = to_world(centre_in_depth);
    std::array<double, 3> origin{};
    for (int k = 0; k < 3; ++k) origin[k] = d.pose.position_mm[k] + centre_offset[k];
    const double wall = Shared_Scene().Settings().wall_distance_mm;
    Frame_Set f;
    for (int frame = 0; frame < 21; ++frame) {
        ASSERT_TRUE(device.Step(f));
        if (frame % 20 != 0) continue;
        std::size_t person = 0, mismatches = 0;
        for (int v = 1; v < f.color_height; v += 4)
            for (int u = 1; u < f.color_width; u += 4) {
                const double x = float((u - lens.cx) / lens.fx), y = float((v - lens.cy) / lens.fy);
                const std::array<double, 3> dir = to_world(to_depth({x, y, 1.0}));
                // Distance along the ray to the floor at y = 0 or to the wall, whichever comes
                // first; -1 while neither is met. From a height of 1000 mm a ray with dir y of
                // -0.5 meets the floor at 2000.
                double room = -1.0;
                if (dir[1] < 0.0) room = -origin[1] / dir[1];
                if (dir[2] > 0.0 && (room < 0.0 || (wall - origin[2]) / dir[2] < room)) room = (wall - origin[2]) / dir[2];
                const double nearest = Shared_Scene().Trace(origin, dir, f.scene_time);
                // Anything hit before floor and wall can only be the person, so no body index is
                // needed.
                const bool sees_person = nearest > 0.0 && nearest < room;
                const bool drawn = Shaded_Person_Colour(&f.color[(std::size_t(v) * f.color_width + u) * 4]);
                person += sees_person;
                mismatches += sees_person != drawn;
            }
        // Where a foot meets the floor the two surfaces lie at the same depth along a ray: a
        // rounding may show either there.
        EXPECT_LE(mismatches, 3u) << "frame " << frame;
        // Sampling every fourth pixel gives 320 by 180 points; more than 1440 of them, one in
        // forty, must show the person.
        EXPECT_GT(person, std::size_t(f.color_width / 4) * (f.color_height / 4) / 40) << "frame " << frame;
    }
}

// Isolated dropouts: at their rate over the room, spread over the whole image, new every frame.
TEST(SimcamDevice, DropoutsComeAtTheirRateAllOverTheImageAndMoveEveryFrame)
{
    Device device(Default_Device("test", "D1"));
    ASSERT_EQ(device.Open(), Status_OK);
    Stream_Selection s;
    s.depth = {320, 288, 30};
    ASSERT_EQ(device.Start(s), Status_OK);
    // Columns the person never reaches: every pixel there sees the room within the depth range.
    const auto room_column = [](int u) { return u < 100 || u >= 220; };
    std::size_t pixels = 0, holes = 0, upper_half = 0, repeated = 0;
    std::vector<bool> last;
    Frame_Set f;
    for (int frame = 0; frame < 30; ++frame) {
        ASSERT_TRUE(device.Step(f));
        std::vector<bool> hole(f.depth.size(), false);
        for (int v = 0; v < f.depth_height; ++v)
            for (int u = 0; u < f.depth_width; ++u) {
                if (!room_column(u)) continue;
                const std::size_t i = std::size_t(v) * f.depth_width + u;
                // The 200 columns counted give 57600 pixels a frame and 1728000 over 30 frames. At
                // 0.2 % that is about 3456 holes, and the tolerance below accepts roughly 2765 to
                // 4147.
                ++pixels;
                if (f.depth[i] != 0) continue;
                hole[i] = true;
                ++holes;
                upper_half += v < f.depth_height / 2;
                // Counts holes that were also holes one frame earlier; the first frame has no
                // predecessor. Independent frames would repeat about 7 of 3456, while the limit of
                // one in fifty allows 69, so a fixed pattern fails clearly.
                repeated += !last.empty() && last[i];
                EXPECT_EQ(f.body_index[i], 255);
            }
        last = hole;
    }
    // 0.2 % of the pixels; independent frames share a hole at 0.2 % of them.
    ASSERT_GT(holes, 0u);
    EXPECT_NEAR(double(holes) / double(pixels), 0.002, 0.0004);
    EXPECT_NEAR(double(upper_half) / double(holes), 0.5, 0.1);
    EXPECT_LT(repeated, holes / 50);
}

TEST(SimcamDevice, ClocksKeepOffsetDriftAndJitterInEveryUnit)
{
    struct Case {
        Clock_Unit unit;
        std::int64_t ticks;
        // Offset and jitter are in seconds, drift in millionths of the scene time.
        double offset, drift_ppm, jitter;
    };
    const Case cases[] = {{Clock_Unit::Millisecond, 1000, 5.0, 0.0, 0.0},
                          {Clock_Unit::Microsecond, 1000000, 1234.5, 100.0, 0.0005},
                          {Clock_Unit::Hundred_Nanosecond, 10000000, -3.25, -50.0, 0.002},
                          {Clock_Unit::Nanosecond, 1000000000, 86400.0, 20.0, 0.0001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Clock_Unit_Name(c.unit));
        EXPECT_EQ(Ticks_Per_Second(c.unit), c.ticks);
        Device_Description d = Default_Device("clock", "C");
        d.clock = {c.unit, c.offset, c.drift_ppm, c.jitter};
        Device device(d);
        ASSERT_EQ(device.Open(), Status_OK);
        Stream_Selection s;
        s.depth = {320, 288, 30};
        ASSERT_EQ(device.Start(s), Status_OK);
        std::int64_t previous = 0;
        bool jittered = false;
        for (int k = 0; k < 6; ++k) {
            Frame_Set f;
            ASSERT_TRUE(device.Step(f));
            EXPECT_EQ(f.clock_unit, c.unit);
            // Drift stretches scene time, then the offset is added: in the microsecond case 0.1 s
            // of scene time should read 1234.60001 s.
            const double expected = f.scene_time * (1.0 + c.drift_ppm * 1e-6) + c.offset;
            const double got = double(f.device_time) / double(c.ticks);
            // The reading may stray by the jitter amplitude plus one tick for rounding to whole
            // ticks.
            EXPECT_NEAR(got, expected, c.jitter * (1.0 + 1e-4) + 1.0 / c.ticks);
            // Rounding to a tick cannot cause an error above 1.5 ticks, so a larger one proves
            // that jitter was applied. Over the six frames it must appear exactly in the cases
            // that ask for it.
            jittered = jittered || std::fabs(got - expected) > 1.5 / c.ticks;
            // The first frame has nothing to compare with, and a negative offset makes early times
            // negative, so a comparison with the initial 0 would fail.
            if (k > 0) {
                EXPECT_GT(f.device_time, previous);
            }
            previous = f.device_time;
            // Converting scene time to ticks and back must return it within two ticks, with drift
            // and offset undone.
            EXPECT_NEAR(device.Clock().True_Seconds(device.Clock().Ticks_Exact(f.scene_time)), f.scene_time,
                        2.0 / c.ticks);
        }
        EXPECT_EQ(jittered, c.jitter > 0.0);
    }
}

TEST(SimcamDevice, InjectedFailures)
{
    Device_Description d = Default_Device("fail", "F");
    Frame_Set f;
    Calibration calibration;
    {
        // Start on a device that was never opened reports its own status, and Step delivers
        // nothing.
        Device closed(d);
        EXPECT_EQ(closed.Start(Small_Selection()), Status_Not_Open);
        EXPECT_FALSE(closed.Step(f));
    }
    {
        Device_Description bad = d;
        bad.failures.open_fails = true;
        Device device(bad);
        EXPECT_EQ(device.Open(), Status_Failed);
        EXPECT_FALSE(device.Is_Open());
    }
    {
        Device_Description bad = d;
        bad.failures.start_error = 42;
        Device device(bad);
        ASSERT_EQ(device.Open(), Status_OK);
        // The configured code must come back unchanged from both ways of starting, and the device
        // must not count as started afterwards.
        EXPECT_EQ(device.Start(Small_Selection()), 42);
        EXPECT_EQ(device.Start_Realtime(Small_Selection()), 42);
        EXPECT_FALSE(device.Step(f));
    }
    {
        Device device(d);
        ASSERT_EQ(device.Open(), Status_OK);
        Stream_Selection odd = Small_Selection();
        // A size missing from the device's modes is refused, yet the device stays open:
        // calibration can still be read and a valid start succeeds.
        odd.depth = {333, 222, 30};
        EXPECT_EQ(device.Start(odd), Status_Bad_Mode);
        EXPECT_TRUE(device.Get_Calibration(calibration));
        ASSERT_EQ(device.Start(Small_Selection()), Status_OK);
        ASSERT_TRUE(device.Get_Calibration(calibration));
        EXPECT_EQ(calibration.depth_lens.width, 320);
        // The calibration follows the selected mode: the depth lens is scaled to 320 columns,
        // which halves its focal length.
        EXPECT_NEAR(calibration.depth_lens.fx, d.depth_lens.fx / 2, 1e-9);
        EXPECT_EQ(calibration.color_lens.width, 1280);
    }
    {
        Device_Description bad = d;
        bad.failures.calibration_missing = true;
        Device device(bad);
        ASSERT_EQ(device.Open(), Status_OK);
        EXPECT_FALSE(device.Get_Calibration(calibration));
    }
    {
        // No frames from 100 ms to 300 ms: frames 3 to 8 at 30 fps are missing.
        Device_Description bad = d;
        bad.failures.no_frames_after_ms = 100;
        bad.failures.no_frames_ms = 200;
        bad.failures.throw_at_frame = 10;
        Device device(bad);
        ASSERT_EQ(device.Open(), Status_OK);
        Stream_Selection s;
        s.depth = {320, 288, 30};
        ASSERT_EQ(device.Start(s), Status_OK);
        std::vector<int> delivered;
        // Ten steps use up indices 0 to 9 even though six deliver nothing. Frame 3 falls at 100 ms
        // and is the first one dropped; frame 9 falls at 300 ms and is delivered again.
        for (int k = 0; k < 10; ++k)
            if (device.Step(f)) delivered.push_back(int(f.index));
        EXPECT_EQ(delivered, (std::vector<int>{0, 1, 2, 9}));
        // The throwing step consumes index 10, so the device carries on with 11 instead of
        // throwing again.
        EXPECT_THROW(device.Step(f), std::runtime_error);
        EXPECT_TRUE(device.Step(f));
        EXPECT_EQ(f.index, 11u);
    }
}

TEST(SimcamDevice, RealTimeModeDeliversFramesAtTheRateAndStopsCleanly)
{
    Device_Description d = Default_Device("rt", "R");
    // A tiny image keeps the cost per frame low at 60 fps; the lens is scaled to match it.
    d.depth_modes = {{64, 48, 60}};
    d.depth_lens = Scale_Lens(d.depth_lens, 64, 48);
    d.failures.throw_at_frame = 4;
    Device device(d);
    ASSERT_EQ(device.Open(), Status_OK);
    // Atomic because the callback may run on a thread other than the one reading the count.
    std::atomic<int> callbacks{0};
    device.Set_Callback([&](std::shared_ptr<const Frame_Set> f) {
        if (f && f->depth_width == 64) ++callbacks;
    });
    Stream_Selection s;
    s.depth = {64, 48, 60};
    ASSERT_EQ(device.Start_Realtime(s), Status_OK);
    // Poll never waits: it hands over a frame only when one was produced already.
    if (const auto early = device.Poll()) {
        EXPECT_EQ(early->depth_width, 64);
    }
    std::vector<std::uint64_t> indices;
    std::vector<double> host_times;
    bool threw = false;
    // Ends the loop on a stalled device; a normal run leaves it as soon as six frames are in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (indices.size() < 6 && std::chrono::steady_clock::now() < deadline) {
        try {
            // A timeout yields null and the loop tries again. The injected exception surfaces from
            // this call too, and waiting must keep working after it.
            auto f = device.Wait(5000);
            if (!f) continue;
            indices.push_back(f->index);
            host_times.push_back(f->host_time);
        } catch (const std::runtime_error&) {
            threw = true;
        }
    }
    ASSERT_EQ(indices.size(), 6u);
    // Only four frames come before index 4, so collecting six means having passed the failing one.
    EXPECT_TRUE(threw);
    for (std::size_t k = 1; k < indices.size(); ++k) {
        EXPECT_GT(indices[k], indices[k - 1]);
        EXPECT_GT(host_times[k], host_times[k - 1]);
        // Frames may be skipped when the test is slow, so the spacing is checked against the index
        // gap: from 3 to 5 it must be 2/60 s.
        EXPECT_NEAR(host_times[k] - host_times[k - 1], (indices[k] - indices[k - 1]) / 60.0, 1e-6);
    }
    EXPECT_EQ(std::find(indices.begin(), indices.end(), 4u), indices.end());
    device.Stop();
    // Each collected frame must have reached the callback as well; it may have seen more.
    EXPECT_GE(callbacks.load(), 6);
    // Once stopped, both Wait and Poll return null, and the callback count must stand still.
    EXPECT_EQ(device.Wait(10), nullptr);
    const int after_stop = callbacks.load();
    EXPECT_EQ(device.Poll(), nullptr);
    EXPECT_EQ(callbacks.load(), after_stop);
}

TEST(SimcamDevice, TheWallMarkerIsDetectableInColourAndInfrared)
{
    Device device(Default_Device("marker", "M"));
    ASSERT_EQ(device.Open(), Status_OK);
    Stream_Selection s;
    s.depth = {640, 576, 30};
    s.color = {1280, 720, 30};
    // Only the colour and infrared images are examined, so the point cloud is left out.
    s.points = false;
    ASSERT_EQ(device.Start(s), Status_OK);
    Frame_Set f;
    ASSERT_TRUE(device.Step(f));
    const int id = Shared_Scene().Settings().marker_id;

    // The matrix wraps the frame's buffer without copying, so f must outlive it and must not be
    // stepped again meanwhile.
    cv::Mat bgra(f.color_height, f.color_width, CV_8UC4, f.color.data()), grey;
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    std::vector<std::vector<cv::Point2f>> corners;
    const auto ids = Detect_Markers(grey, &corners);
    const auto found = std::find(ids.begin(), ids.end(), id);
    ASSERT_NE(found, ids.end());
    // Its centre is where the geometry puts the printed marker's centre.
    const auto& c = corners[std::size_t(found - ids.begin())];
    // The mean of the four detected corners stands for the marker's centre.
    const cv::Point2f centre = (c[0] + c[1] + c[2] + c[3]) * 0.25f;
    const auto& settings = Shared_Scene().Settings();
    const auto& pose = device.Description().pose;
    const double pitch = -pose.pitch_deg * 3.14159265358979 / 180.0;
    // World to depth camera for a pitch-only pose, then to the colour camera.
    const double wx = settings.marker_center_mm[0] - pose.position_mm[0];
    const double wy = settings.marker_center_mm[1] - pose.position_mm[1];
    const double wz = settings.wall_distance_mm - pose.position_mm[2];
    const float in_depth[3] = {float(wx), float(-(wy * std::cos(pitch) + wz * std::sin(pitch))),
                               float(-wy * std::sin(pitch) + wz * std::cos(pitch))};
    float in_colour[3], pixel[2];
    device.Geometry().Depth_Point_To_Color_Point(in_depth, in_colour);
    ASSERT_TRUE(Pinhole_Geometry::Project(device.Geometry().Color_Lens(), in_colour, pixel));
    EXPECT_NEAR(centre.x, pixel[0], 2.0);
    EXPECT_NEAR(centre.y, pixel[1], 2.0);
    // Most markers of the ChArUco board are found too, each once.
    const int board_markers = settings.board_squares_x * settings.board_squares_y / 2;
    std::vector<int> board_ids;
    for (int found_id : ids)
        if (found_id < board_markers) board_ids.push_back(found_id);
    std::sort(board_ids.begin(), board_ids.end());
    // Sorting puts equal ids side by side, so one pass over neighbours finds any marker reported
    // twice.
    EXPECT_EQ(std::adjacent_find(board_ids.begin(), board_ids.end()), board_ids.end());
    EXPECT_GE(board_ids.size(), std::size_t(board_markers * 3 / 4));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1);

    cv::Mat ir16(f.depth_height, f.depth_width, CV_16UC1, f.ir.data()), ir8;
    double lo = 0, hi = 0;
    cv::minMaxLoc(ir16, &lo, &hi);
    // Detection needs 8-bit input, so the brightest infrared value is mapped to 255. The lower
    // bound of 1 avoids dividing by zero on a black image.
    ir16.convertTo(ir8, CV_8U, 255.0 / std::max(1.0, hi));
    const auto ir_ids = Detect_Markers(ir8);
    EXPECT_NE(std::find(ir_ids.begin(), ir_ids.end(), id), ir_ids.end());
}
