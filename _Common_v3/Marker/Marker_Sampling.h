// Where a sensor samples its depth inside a detected marker, and how the samples are cleaned.
#pragma once

#include <cml/cml.h>

#include <vector>

// Mean of the corners.
cml::vector2f Marker_Centre(const std::vector<cml::vector2f>& corners);

// Rays from the centre to the four corners and the four edge midpoints (corner order, then
// midpoints of c0c1, c1c2, c2c3, c3c0), nine samples along each: for j = 1..9 the point j/9 of
// the way, all eight rays per j. 72 positions; empty for fewer than four corners.
std::vector<cml::vector2f> Marker_Ray_Samples(const std::vector<cml::vector2f>& corners);

// Bilinear position (u, v in [0, 1]) inside the quadrilateral c0 c1 c2 c3 (boundary order).
cml::vector2f Marker_Area_Sample(const std::vector<cml::vector2f>& corners, float u, float v);

// Removes, keeping order, every point whose squared distance from `centre` exceeds three times
// the median squared distance.
void Remove_Far_Samples(std::vector<cml::vector3f>& points, const cml::vector3f& centre);

// How far (metres) the measured surface lies beyond the marker's pose along the viewing
// direction: |measured z| - |pose z|, for either sign convention of the sensor's z axis.
float Depth_Beyond_Pose(float pose_z, float measured_z);
