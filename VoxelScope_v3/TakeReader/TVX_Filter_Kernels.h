#pragma once
// Per-cell and per-row work of the point filters, shared by the whole-grid functions
// (TVX_Frame_Filters.h) and the row pipeline of the clip filters (TVX_Row_Pipeline.h).

#include "Edge_Filter_Row.h"
#include "TVX_Frame_Filters.h"
#include "Valid_Point.h"

#include <cmath>
#include <memory>
#include <vector>

namespace TVX_Kernels
{
constexpr float Edge_Threshold = 0.001f;
constexpr int Edge_Minimum_Neighbours = 2;
constexpr float Smooth_Depth_Range = 0.04f;
constexpr int Hole_Minimum_Neighbours = 3;

// Is_Valid_Point_3D on a raw cell: not all zero, finite, squared length at least 3e-6.
inline bool Valid_Point(const float *p)
{
    return Is_Valid_Point_3D(p);
}

inline void Clear_Cell(float *p)
{
    p[0] = p[1] = p[2] = 0.0f;
}

// m: column-major 4x4.
inline void Transform_Cell(float *p, const float *m)
{
    if (!Valid_Point(p))
        return;
    const float x = p[0], y = p[1], z = p[2];
    p[0] = m[0] * x + m[4] * y + m[8] * z + m[12];
    p[1] = m[1] * x + m[5] * y + m[9] * z + m[13];
    p[2] = m[2] * x + m[6] * y + m[10] * z + m[14];
}

// Transform_Cell over consecutive cells.
void Transform_Cells(float *p, size_t cells, const float *m);

inline void Crop_Box_Cell(float *p, const float *minimum, const float *maximum)
{
    bool inside = true;
    for (int axis = 0; axis < 3; ++axis)
        inside = inside && p[axis] >= minimum[axis] && p[axis] <= maximum[axis];  // NaN fails both
    if (!inside)
        Clear_Cell(p);
}

inline void Crop_Cylinder_Cell(float *p, const float *a, const float *b, float radius_squared)
{
    const float distance = TVX_Filters::Distance_To_Segment(p, a, b);
    if (!(distance >= 0.0f && distance <= radius_squared))  // NaN included
        Clear_Cell(p);
}

inline void Jitter_Cell(float *p, const float *amplitude)
{
    if (p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f)
        return;
    for (int axis = 0; axis < 3; ++axis)
        p[axis] += TVX_Filters::Random_In_Range(-amplitude[axis], amplitude[axis]);
}

// The edge filter's depth rows (rows row - 1, row and row + 1 before the pass) with its
// threshold and minimum count.
Edge_Depth_Rows Edge_Rows(const float *z_above, const float *z_row, const float *z_below, int width);

// Fills the empty cells of the middle row of a three-row window (rows of width cells;
// uvs: 2 floats per cell, may be null) into out_points / out_uvs (one row).
void Fill_Hole_Row(const float *window_points, const float *window_uvs, int width, float *out_points, float *out_uvs);

// Copies of consecutive grid rows, for passes that must test rows as they were before
// the pass while they already change the grid. Holds rows first .. first + count - 1.
class Row_Window
{
public:
    void Reset(int width, int floats_per_cell, int capacity_rows = 32);
    // Appends the next row (row first + count); drops rows older than the last keep.
    void Append(const float *row, int keep);
    // Appends the next row for the caller to fill in (row_floats values).
    float *Append_Slot(int keep);
    // The copy of grid row `row` (must be held).
    const float *Row(int row) const;
    int First() const { return first_; }
    int Count() const { return count_; }

private:
    std::vector<float> storage_;
    size_t row_floats_ = 0;
    int capacity_ = 0;
    int first_ = 0;
    int count_ = 0;
};

// Smoothing passes driven row by row: Process(row) for every row from 0 to height - 1 in
// order, with rows up to row + 1 final from whatever ran before. Each pass runs one row
// behind the one before and hands its finished rows on without writing them to the grid;
// the last pass writes them. Rows up to row - passes + 1 are final once Process(row)
// returns, and all rows once Process(height - 1) has returned.
class Smooth_Passes
{
public:
    Smooth_Passes();
    ~Smooth_Passes();
    Smooth_Passes(const Smooth_Passes &) = delete;
    Smooth_Passes &operator=(const Smooth_Passes &) = delete;

    void Begin(float *points, int width, int height, int passes);
    void Process(int row);

    struct Scratch;

private:
    void Run_Pass(int pass, int row);

    std::vector<std::unique_ptr<Scratch>> scratch_;
    float *points_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int passes_ = 0;
};
}  // namespace TVX_Kernels
