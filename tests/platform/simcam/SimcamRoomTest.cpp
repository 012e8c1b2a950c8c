// The prepared room: a pixel said to be covered by one look shows it at every sub-sample, the
// cache hands out one image per view and keeps its budget, and devices reuse what they prepared.
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "../../../platform/simcam/Scene_Room_Tracer.h"
#include "../Room_Geometry.h"
#include "simcam/Device.h"
#include "simcam/Registry.h"
#include "simcam/Scene.h"

using namespace simcam;

namespace {

// Camera to world rotation (row-major) of a pose, from the independent room geometry's directions.
std::array<double, 9> Rotation_Of(const Device_Pose& pose)
{
    std::array<double, 9> r{};
    for (int column = 0; column < 3; ++column) {
        std::array<double, 3> axis{};
        axis[std::size_t(column)] = 1.0;
        const std::array<double, 3> world = room_test::World_Direction(pose, axis);
        for (int row = 0; row < 3; ++row) r[std::size_t(row * 3 + column)] = world[std::size_t(row)];
    }
    return r;
}

bool Same_Look(const Material& a, const Material& b) { return a.bgr == b.bgr && a.ir == b.ir; }

Device_Pose Pose_Of(double x, double y, double z, double yaw, double pitch)
{
    Device_Pose p;
    p.position_mm = {x, y, z};
    p.yaw_deg = yaw;
    p.pitch_deg = pitch;
    return p;
}

Room_Key Key_Of(double x, int width = 64)
{
    Room_Key key;
    key.position = {x, 1000.0, 0.0};
    key.lens = {width, 48, 50.0, 50.0, 31.5, 23.5};
    return key;
}

// A room image of `bytes` bytes.
void Fill(Room_Image& room, std::size_t bytes) { room.color.assign(bytes, 7); }

}  // namespace

// Wherever the tracer says one look covers a pixel, a dense grid of rays through the pixel (and
// the renderer's 4 x 4 and 2 x 2 sub-samples) all see that look; most of the room is covered so.
TEST(SimcamRoom, APixelCoveredByOneLookShowsItEverywhere)
{
    struct Case {
        const char* name;
        Device_Pose pose;
        Lens lens;
        double least_uniform_share;
    };
    const Case cases[] = {
        {"default view", Pose_Of(0, 1000, 0, 0, -8), {320, 288, 252.5, 252.5, 159.5, 143.5}, 0.8},
        {"turned view", Pose_Of(400, 1000, 0, -10, -8), {640, 360, 307.2, 307.2, 319.5, 179.5}, 0.8},
        {"close to the prints", Pose_Of(-700, 1600, 2600, 12, 0), {480, 270, 500.0, 500.0, 239.5, 134.5}, 0.5},
        {"steep over the tiles", Pose_Of(300, 2500, 500, 30, -60), {320, 240, 200.0, 200.0, 159.5, 119.5}, 0.8},
    };
    const Scene& scene = Shared_Scene();
    const double wall = scene.Settings().wall_distance_mm;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Room_Tracer tracer(scene.Internals(), wall, Rotation_Of(c.pose), c.pose.position_mm, c.lens);
        std::vector<Room_Tracer::Corner> upper, lower;
        long uniform = 0, room = 0, wrong = 0;
        for (int v = 0; v < c.lens.height; ++v) {
            tracer.Corner_Row(v, upper);
            tracer.Corner_Row(v + 1, lower);
            for (int u = 0; u < c.lens.width; ++u) {
                const std::array<double, 3> ray = room_test::World_Direction(
                    c.pose, {(u - c.lens.cx) / c.lens.fx, (v - c.lens.cy) / c.lens.fy, 1.0});
                int which = -1;
                if (Intersect_Room(c.pose.position_mm, ray, wall, &which) <= 0.0) continue;
                ++room;
                Material look;
                if (!tracer.Uniform(upper, lower, u, which, look)) continue;
                ++uniform;
                std::vector<double> offsets;
                for (int k = 0; k < 9; ++k) offsets.push_back(-0.45 + 0.1125 * k);
                for (double o : {-0.375, -0.125, 0.125, 0.375, -0.25, 0.25}) offsets.push_back(o);
                bool same = true;
                for (double du : offsets)
                    for (double dv : offsets) same = same && Same_Look(tracer.Sample(u + du, v + dv, which), look);
                if (!same) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
        ASSERT_GT(room, 0);
        EXPECT_GE(double(uniform) / double(room), c.least_uniform_share);
    }
}

TEST(SimcamRoom, TheCacheHandsOutOneImagePerViewAndKeepsItsBudget)
{
    Room_Cache cache(3000);
    int prepared = 0;
    const auto prepare = [&](std::size_t bytes) {
        return [&prepared, bytes](Room_Image& room) {
            ++prepared;
            Fill(room, bytes);
        };
    };
    // Views that differ in any part of the key get images of their own.
    const auto first = cache.Get(Key_Of(0.0), prepare(1000));
    EXPECT_EQ(cache.Get(Key_Of(0.0), prepare(1000)), first);
    Room_Key turned = Key_Of(0.0), colour = Key_Of(0.0), ranged = Key_Of(0.0), centred = Key_Of(0.0);
    turned.rotation[1] = 1e-9;
    colour.depth = false;
    ranged.max_mm = 3000.0;
    centred.lens.cx = 31.0;
    for (const Room_Key& other : {Key_Of(0.001), Key_Of(0.0, 65), turned, colour, ranged, centred}) {
        Room_Cache separate(1 << 20);
        separate.Get(Key_Of(0.0), prepare(10));
        EXPECT_NE(separate.Get(other, prepare(10)), nullptr);
        EXPECT_EQ(separate.Kept(), 2u);
    }
    prepared = 0;

    // Three images of 1000 bytes fit; a fourth pushes out the least recently used one.
    const auto second = cache.Get(Key_Of(2.0), prepare(1000));
    const auto third = cache.Get(Key_Of(3.0), prepare(1000));
    EXPECT_EQ(cache.Get(Key_Of(0.0), prepare(1000)), first);  // used again: now the newest
    const auto fourth = cache.Get(Key_Of(4.0), prepare(1000));
    EXPECT_EQ(prepared, 3);
    EXPECT_EQ(cache.Kept(), 3u);
    EXPECT_EQ(cache.Kept_Bytes(), 3000u);
    EXPECT_EQ(cache.Get(Key_Of(0.0), prepare(1000)), first);
    EXPECT_EQ(cache.Get(Key_Of(3.0), prepare(1000)), third);
    EXPECT_EQ(prepared, 3);
    // The pushed-out image lives on with its user and is prepared anew when asked for.
    ASSERT_EQ(second->color.size(), 1000u);
    EXPECT_EQ(second->color[999], 7);
    EXPECT_NE(cache.Get(Key_Of(2.0), prepare(1000)), second);
    EXPECT_EQ(prepared, 4);
    EXPECT_EQ(cache.Prepared(), 5u);  // the first one and four since

    // An image above the budget is still kept, alone, until the next one.
    const auto big = cache.Get(Key_Of(5.0), prepare(5000));
    EXPECT_EQ(cache.Kept(), 1u);
    EXPECT_EQ(cache.Get(Key_Of(5.0), prepare(5000)), big);
    cache.Get(Key_Of(6.0), prepare(100));
    EXPECT_EQ(cache.Kept(), 1u);
    EXPECT_EQ(cache.Kept_Bytes(), 100u);
}

// A stream restarted, or a device re-opened, with the same view prepares nothing; another colour
// mode prepares only its colour view. Every device's depth shows its own view of the room.
TEST(SimcamRoom, DevicesReusePreparedViewsAndNeverAnotherOne)
{
    const Room_Cache& rooms = Shared_Scene().Internals().rooms;
    Stream_Selection small;
    small.depth = {320, 288, 30};
    small.color = {1280, 720, 30};
    Stream_Selection wide = small;
    wide.color = {1920, 1080, 30};

    Device_Description d = Default_Device("room", "R1");
    d.pose = Pose_Of(-123.25, 1111.0, 17.0, 4.0, -9.0);  // a view no other test uses
    Device_Description moved = d, turned = d, ranged = d;
    moved.pose.position_mm[0] += 300.0;
    turned.pose.yaw_deg += 10.0;
    ranged.max_depth_mm = 3000.0;

    const auto check_depth = [](Device& device, const Device_Description& description) {
        Frame_Set f;
        ASSERT_TRUE(device.Step(f));
        const Lens& lens = device.Geometry().Depth_Lens();
        int seen = 0;
        const double agreement = room_test::Room_Agreement(
            description.pose, lens, {0.0, 0.0, 0.0},
            [&](int u, int v) { return double(f.depth[std::size_t(v) * f.depth_width + u]); }, 3, &seen);
        EXPECT_GT(seen, 1000);
        EXPECT_GT(agreement, 0.99);
        for (std::uint16_t mm : f.depth) ASSERT_LE(mm, description.max_depth_mm);
    };

    const std::size_t before = rooms.Prepared();
    {
        Device device(d);
        ASSERT_EQ(device.Open(), Status_OK);
        ASSERT_EQ(device.Start(small), Status_OK);
        EXPECT_EQ(rooms.Prepared(), before + 2);
        check_depth(device, d);
        device.Stop();
        ASSERT_EQ(device.Start(small), Status_OK);
        EXPECT_EQ(rooms.Prepared(), before + 2);
        ASSERT_EQ(device.Start(wide), Status_OK);
        EXPECT_EQ(rooms.Prepared(), before + 3);
    }
    Device again(d);
    ASSERT_EQ(again.Open(), Status_OK);
    ASSERT_EQ(again.Start(small), Status_OK);
    EXPECT_EQ(rooms.Prepared(), before + 3);
    check_depth(again, d);

    for (const Device_Description& other : {moved, turned, ranged}) {
        Device device(other);
        ASSERT_EQ(device.Open(), Status_OK);
        Stream_Selection depth_only = small;
        depth_only.color = {};
        ASSERT_EQ(device.Start(depth_only), Status_OK);
        check_depth(device, other);
    }
    EXPECT_EQ(rooms.Prepared(), before + 6);
}
