// Synthetic point grids of a room seen by a depth camera: a floor some distance below the
// camera and a back wall, in sensor space (camera coordinates negated: y up).
#pragma once

#include <cml/cml.h>

#include <vector>

namespace marker_test {

struct Floor_Scene {
    int width = 0, height = 0;
    std::vector<float> grid;          // 3 floats per cell
    std::vector<bool> on_floor;       // cells whose point lies on the floor
};

// Camera `height_m` above the floor, pitched down by pitch_deg and rolled by roll_deg; a wall
// 4 m ahead. Cells of the right-hand part (columns from step_column) see a platform
// `step_m` higher when step_m is not 0.
Floor_Scene Make_Floor_Scene(int width, int height, float height_m, float pitch_deg, float roll_deg,
                             int step_column = -1, float step_m = 0.0f);

// A scene with only the wall.
Floor_Scene Make_Wall_Scene(int width, int height);

}  // namespace marker_test
