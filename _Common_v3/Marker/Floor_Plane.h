// Floor search in an organised point grid and the sensor pose that puts the floor at y = 0.
#pragma once

#include <cml/cml.h>

#include <vector>

struct Floor_Plane {
    float Extent = 1.0f;                       // largest distance of a floor point from Centre
    cml::vector3f Centre{0.0f, 0.0f, 0.0f};
    cml::vector3f Normal{0.0f, 1.0f, 0.0f};
};

// Unit normals of the grid (smoothed copy, 10 passes) for rows first_row to end_row - 1 from
// each cell's left and upper neighbours, negated when flip; every other cell is zero.
void Compute_Floor_Normals(const float* grid, float* normals, int width, int height, int first_row, int end_row,
                           bool flip);

// Finds the largest region of upward-facing cells (normal . up >= 0.6, up = the transform's
// second row) in the lowest 65 % of the rows and fits a plane to its points, transformed by
// `transform`. The grid is not changed. False when there is no such region or its points give
// no plane (none, or all on a line); plane and floor_points hold what was found so far.
bool Find_Floor_Plane(const float* grid, int width, int height, const cml::matrix44f_c& transform, bool flip_normals,
                      Floor_Plane& plane, std::vector<cml::vector3f>& floor_points);

// The sensor pose that makes the floor plane the y = 0 plane with y along its normal, the
// origin at the floor centre and the sensor (now at sensor_position) on the positive z side.
// False when the sensor lies on the floor normal through the centre (no horizontal direction)
// or the result is not finite; pose is then left unchanged.
bool Floor_Alignment_Transform(const Floor_Plane& plane, const cml::vector3f& sensor_position,
                               cml::matrix44f_c& pose);
