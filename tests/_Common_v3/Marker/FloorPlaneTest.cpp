// Floor search and the pose that puts the floor at y = 0.
#include <gtest/gtest.h>

#include "Floor_Plane.h"
#include "Floor_Scene.h"

#include <cmath>

using namespace marker_test;

namespace {

cml::matrix44f_c Identity() {
    cml::matrix44f_c m;
    m.identity();
    return m;
}

// Largest |y| of the scene's floor points after the pose, every 7th floor cell.
float Worst_Floor_Height(const Floor_Scene& scene, const cml::matrix44f_c& pose) {
    float worst = 0.0f;
    for (size_t i = 0; i < scene.on_floor.size(); i += 7) {
        if (!scene.on_floor[i]) continue;
        const cml::vector3f p(scene.grid[3 * i], scene.grid[3 * i + 1], scene.grid[3 * i + 2]);
        worst = std::max(worst, std::fabs(cml::transform_point(pose, p)[1]));
    }
    return worst;
}

}  // namespace

TEST(FloorAlignment, FloorBelowATiltedCameraEndsAtYZero) {
    const struct {
        float pitch, roll;
    } cases[] = {{25.0f, 0.0f}, {35.0f, 8.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pitch);
        const Floor_Scene scene = Make_Floor_Scene(320, 288, 1.2f, c.pitch, c.roll);
        const std::vector<float> before = scene.grid;
        Floor_Plane plane;
        std::vector<cml::vector3f> floor_points;
        ASSERT_TRUE(Find_Floor_Plane(scene.grid.data(), scene.width, scene.height, Identity(), false, plane,
                                     floor_points));
        EXPECT_EQ(scene.grid, before);   // the grid itself is not changed
        EXPECT_GT(floor_points.size(), 1000u);
        EXPECT_NEAR(plane.Normal[1], std::cos(c.pitch * 0.0174533f) * std::cos(c.roll * 0.0174533f), 0.01f);
        EXPECT_GT(plane.Extent, 0.5f);

        cml::matrix44f_c pose = Identity();
        ASSERT_TRUE(Floor_Alignment_Transform(plane, cml::vector3f(0, 0, 0), pose));
        EXPECT_LT(Worst_Floor_Height(scene, pose), 0.01f);
        const cml::vector3f sensor = cml::matrix_get_translation(pose);
        EXPECT_NEAR(sensor[0], 0.0f, 1e-4f);
        EXPECT_NEAR(sensor[1], 1.2f, 0.01f);
        EXPECT_GT(sensor[2], 0.0f);
    }
}

TEST(FloorAlignment, NoFloorNoResult) {
    Floor_Plane plane;
    std::vector<cml::vector3f> points;
    const Floor_Scene wall = Make_Wall_Scene(160, 144);
    EXPECT_FALSE(Find_Floor_Plane(wall.grid.data(), wall.width, wall.height, Identity(), false, plane, points));
    EXPECT_FALSE(Find_Floor_Plane(nullptr, 10, 10, Identity(), false, plane, points));
    EXPECT_FALSE(Find_Floor_Plane(wall.grid.data(), 0, 0, Identity(), false, plane, points));
    const std::vector<float> nothing(160 * 144 * 3, 0.0f);
    EXPECT_FALSE(Find_Floor_Plane(nothing.data(), 160, 144, Identity(), false, plane, points));

    // Negated normals (the Azure Kinect's frame) do not find this frame's floor.
    const Floor_Scene floor = Make_Floor_Scene(160, 144, 1.2f, 30.0f, 0.0f);
    EXPECT_TRUE(Find_Floor_Plane(floor.grid.data(), 160, 144, Identity(), false, plane, points));
    EXPECT_FALSE(Find_Floor_Plane(floor.grid.data(), 160, 144, Identity(), true, plane, points));
}

TEST(FloorAlignment, TheLargerOfTwoFloorRegionsIsUsed) {
    const Floor_Scene scene = Make_Floor_Scene(320, 288, 1.2f, 30.0f, 0.0f, 230, 0.4f);
    Floor_Plane plane;
    std::vector<cml::vector3f> points;
    ASSERT_TRUE(Find_Floor_Plane(scene.grid.data(), 320, 288, Identity(), false, plane, points));
    // The lower, larger floor (1.2 m below the camera), not the platform 0.8 m below it.
    const float distance_below = -cml::dot(plane.Centre, plane.Normal);
    EXPECT_NEAR(distance_below, 1.2f, 0.03f);
}

TEST(FloorAlignment, SensorOnTheFloorNormalHasNoPose) {
    Floor_Plane plane;
    plane.Centre.set(0, -1.5f, 0);
    cml::matrix44f_c pose = Identity();
    pose(0, 3) = 42.0f;
    EXPECT_FALSE(Floor_Alignment_Transform(plane, cml::vector3f(0, 0, 0), pose));
    EXPECT_FALSE(Floor_Alignment_Transform(plane, plane.Centre, pose));
    EXPECT_EQ(pose(0, 3), 42.0f);
}
