#pragma once

#include <cml/cml.h>

namespace TVX_Filters
{

// Point functions of the clip filters. Grids are row-major, 3 floats (x, y, z) per cell,
// metres; (0, 0, 0) is an empty cell. An absent buffer, a negative count or a grid
// without cells makes a function do nothing. Counts are cells, not floats.

// Every point that passes Is_Valid_Point_3D becomes matrix x (x, y, z, 1); nothing
// when the matrix is an identity transform (Is_Identity_Transform).
void Transform_Points(float *points, int count, const cml::matrix44f_c &matrix);

// Clears every point outside minimum <= p <= maximum on any axis, and points with NaNs.
void Crop_Points_Box(float *points, int count, const float minimum[3], const float maximum[3]);

// Squared distance of p from the axis of the segment a-b, or -1 when p lies beyond
// either end plane. A tiny negative value from rounding is returned as 0; a degenerate
// segment gives NaN.
float Distance_To_Segment(const float p[3], const float a[3], const float b[3]);

// Keeps the points within `radius` of the segment a-b and between its end planes.
void Crop_Points_Cylinder(float *points, int count, const float a[3], const float b[3], float radius);

// rand() scaled into [a, b].
float Random_In_Range(float a, float b);

// Moves every non-empty point by a random offset in [-amplitude, amplitude] per axis
// (x, y, z in that order, one rand() call each).
void Jitter_Points(float *points, int count, const float amplitude[3]);

// Multiplies every value by scale; nothing for 1.0 or NaN.
void Scale_Points(float *points, int count, float scale);

// Edge filter: `passes` times, every point with |z| above 0.001 that has at least 2
// of its four direct neighbours with |z| below 0.001 is cleared together with those four
// neighbours. Each pass tests the depths as they were before it. Grids with fewer than
// 3 rows stay.
void Edge_Filter(float *points, int width, int height, int passes);

// In place, rows 1 to height - 2 and columns 1 to width - 2 in row-major order: every
// point with z != 0 becomes the mean of itself and those of its eight neighbours with
// z != 0 and |z_n - z| < 0.04. Points smoothed earlier in the pass feed later ones.
void Smooth_Points(float *points, int width, int height, int passes);

// Fills empty interior cells from their eight neighbours: a cell with z == 0 becomes the
// mean of its non-empty neighbours when at least 3 exist and their depths lie within
// 0.04 m of each other (no bridging across depth edges). Texture coordinates (2 floats
// per cell, may be null) of a filled cell become the mean of the same neighbours'. Each
// pass reads a copy of the grid.
void Fill_Holes(float *points, float *uvs, int width, int height, int passes);
}  // namespace TVX_Filters
