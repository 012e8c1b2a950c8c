// Floor alignment of a sensor: the pose it takes from its newest point frame.
#include <gtest/gtest.h>

#include "Floor_Scene.h"
#include "Marker_Test_Sensor.h"

#include <algorithm>
#include <cmath>

using namespace marker_test;

namespace {

void Put_Grid(Points_Buffer& points, const Floor_Scene& scene, double timestamp) {
    points.Resize(scene.width, scene.height);
    std::copy(scene.grid.begin(), scene.grid.end(), points.XYZ);
    points.Timestamp = timestamp;
}

float Worst_Floor_Height(const Floor_Scene& scene, const cml::matrix44f_c& pose) {
    float worst = 0.0f;
    for (size_t i = 0; i < scene.on_floor.size(); i += 5) {
        if (!scene.on_floor[i]) continue;
        const cml::vector3f p(scene.grid[3 * i], scene.grid[3 * i + 1], scene.grid[3 * i + 2]);
        worst = std::max(worst, std::fabs(cml::transform_point(pose, p)[1]));
    }
    return worst;
}

}  // namespace

TEST(SensorFloorAlignment, FloorBelowATiltedSensorBecomesYZero) {
    Marker_Test_Sensor sensor;
    const Floor_Scene scene = Make_Floor_Scene(256, 230, 1.2f, 30.0f, 4.0f);
    Put_Grid(sensor.Points, scene, 1.0);
    sensor.Align_To_Floor();
    ASSERT_EQ(sensor.positions.size(), 1u);
    const cml::matrix44f_c pose = sensor.Get_Transform();
    EXPECT_LT(Worst_Floor_Height(scene, pose), 0.01f);
    EXPECT_NEAR(sensor.positions[0][0], 0.0f, 1e-3f);
    EXPECT_NEAR(sensor.positions[0][1], 1.2f, 0.01f);
    EXPECT_GT(sensor.positions[0][2], 0.0f);
    // Radians: the pitch of 30 degrees shows in the angles.
    float largest = 0.0f;
    for (int i = 0; i < 3; ++i) largest = std::max(largest, std::fabs(sensor.rotations[0][i]));
    EXPECT_GT(largest, 0.4f);
    EXPECT_LT(largest, 3.2f);
}

TEST(SensorFloorAlignment, UsesTheAnnouncedFrameNotTheOneBeingWritten) {
    Marker_Test_Sensor sensor;
    const Floor_Scene floor = Make_Floor_Scene(200, 180, 1.5f, 35.0f, 0.0f);
    Put_Grid(sensor.Points, floor, 1.0);
    sensor.Internal_On_Points();   // the host now holds this frame's slot
    // The device thread has started on the next frame: nothing measured yet.
    std::fill(sensor.Points.XYZ, sensor.Points.XYZ + floor.grid.size(), 0.0f);
    sensor.Points.Timestamp = 1.1;
    sensor.Align_To_Floor();
    ASSERT_EQ(sensor.positions.size(), 1u);
    EXPECT_NEAR(sensor.positions[0][1], 1.5f, 0.01f);
    EXPECT_EQ(std::count(sensor.Points.XYZ, sensor.Points.XYZ + floor.grid.size(), 0.0f),
              static_cast<long>(floor.grid.size()));
}

TEST(SensorFloorAlignment, NothingChangesWithoutAFloor) {
    const Floor_Scene wall = Make_Wall_Scene(160, 144);
    const Floor_Scene floor = Make_Floor_Scene(160, 144, 1.2f, 30.0f, 0.0f);
    const struct {
        const char* what;
        const Floor_Scene* scene;
        int type;
    } cases[] = {
        {"no point frame", nullptr, 9}, {"wall only", &wall, 9}, {"negated normals (Azure Kinect)", &floor, 12}};
    for (const auto& c : cases) {
        Marker_Test_Sensor sensor;
        sensor.Type = c.type;
        cml::matrix44f_c before;
        before.identity();
        before(0, 3) = 0.5f;
        sensor.Set_Transform(before);
        sensor.positions.clear();
        if (c.scene) Put_Grid(sensor.Points, *c.scene, 1.0);
        sensor.Align_To_Floor();
        EXPECT_TRUE(sensor.positions.empty()) << c.what;
        EXPECT_EQ(sensor.Get_Transform()(0, 3), 0.5f) << c.what;
    }
}
