// Point functions of the clip filters over whole grids.
#include "TVX_Frame_Filters.h"

#include "TVX_Filter_Kernels.h"
#include "zGeometry.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace TVX_Kernels;

namespace TVX_Filters
{

namespace
{
bool Has_Points(const float *points, int count)
{
    return points && count > 0;
}

bool Has_Grid(const float *points, int width, int height)
{
    return points && width > 0 && height > 0;
}
}  // namespace

void Transform_Points(float *points, int count, const cml::matrix44f_c &matrix)
{
    if (!Has_Points(points, count) || Is_Identity_Transform(matrix))
        return;
    const float *m = matrix.data();
    const ptrdiff_t chunk = 4096;
#pragma omp parallel for schedule(static)
    for (ptrdiff_t first = 0; first < ptrdiff_t(count); first += chunk)
        Transform_Cells(points + first * 3, size_t(std::min<ptrdiff_t>(chunk, count - first)), m);
}

void Crop_Points_Box(float *points, int count, const float minimum[3], const float maximum[3])
{
    if (!Has_Points(points, count))
        return;
#pragma omp parallel for schedule(static)
    for (ptrdiff_t i = 0; i < ptrdiff_t(count); ++i)
        Crop_Box_Cell(points + i * 3, minimum, maximum);
}

float Distance_To_Segment(const float p[3], const float a[3], const float b[3])
{
    const float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float w[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const float t = d[0] * w[0] + d[1] * w[1] + d[2] * w[2];
    const float length_squared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (t < 0.0f || t > length_squared)
        return -1.0f;
    const float distance = (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) - t * t / length_squared;
    // A point on the axis may come out a hair below zero; it is on the axis, not outside.
    return distance < 0.0f ? 0.0f : distance;
}

void Crop_Points_Cylinder(float *points, int count, const float a[3], const float b[3], float radius)
{
    if (!Has_Points(points, count))
        return;
    const float radius_squared = radius * radius;
#pragma omp parallel for schedule(static)
    for (ptrdiff_t i = 0; i < ptrdiff_t(count); ++i)
        Crop_Cylinder_Cell(points + i * 3, a, b, radius_squared);
}

float Random_In_Range(float a, float b)
{
    // RAND_MAX, not 32767: glibc's rand() goes up to 2^31 - 1.
    const float f = float(double(std::rand()) * (1.0 / double(RAND_MAX)));
    return a + (b - a) * f;
}

void Jitter_Points(float *points, int count, const float amplitude[3])
{
    if (!Has_Points(points, count))
        return;
    for (ptrdiff_t i = 0; i < ptrdiff_t(count); ++i)
        Jitter_Cell(points + i * 3, amplitude);
}

void Scale_Points(float *points, int count, float scale)
{
    if (!Has_Points(points, count) || scale == 1.0f || std::isnan(scale))
        return;
    const ptrdiff_t floats = ptrdiff_t(count) * 3;
#pragma omp parallel for schedule(dynamic, 16384)
    for (ptrdiff_t i = 0; i < floats; ++i)
        points[i] *= scale;
}

void Edge_Filter(float *points, int width, int height, int passes)
{
    if (!Has_Grid(points, width, height) || height < 3 || width < 3)
        return;
    // Every row is copied before it is read: the calling thread's scratch is kept from frame
    // to frame and not cleared.
    // (the team's threads reach it through this thread's pointer).
    thread_local std::vector<float> scratch;
    scratch.resize(size_t(width) * size_t(height));
    float *const depths = scratch.data();
    auto depth_row = [depths, width](int row) { return depths + size_t(row) * size_t(width); };
    for (int pass = 0; pass < passes; ++pass)
    {
#pragma omp parallel for schedule(static)
        for (int row = 0; row < height; ++row)
            Copy_Depths(points + size_t(row) * size_t(width) * 3, size_t(width), depth_row(row));
        // A row clears cells of the rows above and below it too: rows filtered at the same
        // time lie three apart, so no two threads write the same row.
        for (int first = 1; first <= 3; ++first)
        {
#pragma omp parallel for schedule(static)
            for (int row = first; row < height - 1; row += 3)
                Edge_Filter_Depth_Row(Edge_Rows(depth_row(row - 1), depth_row(row), depth_row(row + 1), width),
                                      points + size_t(row) * size_t(width) * 3);
        }
    }
}

void Smooth_Points(float *points, int width, int height, int passes)
{
    if (!Has_Grid(points, width, height))
        return;
    Smooth_Passes smoothing;
    smoothing.Begin(points, width, height, passes);
    for (int row = 0; row < height; ++row)
        smoothing.Process(row);
}

void Fill_Holes(float *points, float *uvs, int width, int height, int passes)
{
    if (!Has_Grid(points, width, height) || width < 3 || height < 3)
        return;
    const size_t cells = size_t(width) * height;
    std::vector<float> copy(cells * 3);
    std::vector<float> uv_copy(uvs ? cells * 2 : 0);
    for (int pass = 0; pass < passes; ++pass)
    {
        std::memcpy(copy.data(), points, cells * 3 * sizeof(float));
        if (uvs)
            std::memcpy(uv_copy.data(), uvs, cells * 2 * sizeof(float));
#pragma omp parallel for schedule(dynamic, 8)
        for (int r = 1; r < height - 1; ++r)
        {
            const size_t first = size_t(r - 1) * width;
            const size_t row = size_t(r) * width;
            Fill_Hole_Row(copy.data() + first * 3, uvs ? uv_copy.data() + first * 2 : nullptr, width, points + row * 3,
                          uvs ? uvs + row * 2 : nullptr);
        }
    }
}
}  // namespace TVX_Filters
