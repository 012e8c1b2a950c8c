#pragma once

#include <cstddef>

// Removes points at the border of valid regions of an organised point grid, one row
// per call, so that callers can run it as the body of a parallel loop over rows.
//
// Grid: width x height points, row-major, 3 floats (x, y, z) each. A point is valid
// when |z| is above the threshold and invalid when |z| is below it.
struct Edge_Filter_Context
{
    int width = 0;
    const float *input = nullptr;  // the grid that is tested
    float threshold = 0.0f;
    const int *neighbours = nullptr;  // offsets in floats: 3 x (dy x width + dx)
    int neighbour_count = 0;
    int minimum_count = 0;    // invalid neighbours that erase a point
    float *output = nullptr;  // receives only zeros; may be the input grid
};

// Tests columns 1 to width - 2 of row `row`: a valid point with at least the minimum
// count of invalid neighbours is set to (0, 0, 0) in the output, together with every
// neighbour of the list. The caller keeps `row` within 1 to height - 2 so that every
// offset stays inside the grid. With a separate output grid, rows are independent.
void Edge_Filter_Row(const Edge_Filter_Context &context, int row);

// The same filter with the four direct neighbours (left, right, above, below), tested on
// depth rows: z_above, z_row and z_below hold the z of rows row - 1, row and row + 1 as
// they were before the pass (width values each). Clears, in the grid, each valid cell of
// columns 1 to width - 2 of the row that has at least minimum_count invalid neighbours,
// together with those four neighbours. row_cells: the row's first cell in the grid, whose
// rows above and below must exist.
struct Edge_Depth_Rows
{
    const float *z_above = nullptr;
    const float *z_row = nullptr;
    const float *z_below = nullptr;
    int width = 0;
    float threshold = 0.0f;
    int minimum_count = 0;
};
void Edge_Filter_Depth_Row(const Edge_Depth_Rows &rows, float *row_cells);

// The z of `cells` consecutive grid cells.
void Copy_Depths(const float *cells_xyz, size_t cells, float *z);
