#pragma once
// Rasterising triangles given in texel or pixel coordinates.

#include <algorithm>
#include <cmath>

struct Texel_Box {
    int col0, col1, row0, row1;
};

// The texels of a width x height image within the bounding box of the triangle (x[k], y[k]),
// rounded outwards; false when the box misses the image.
inline bool Texel_Bounds(const double x[3], const double y[3], int width, int height, Texel_Box& box) {
    const double x0 = std::max(std::floor(std::min({x[0], x[1], x[2]})), 0.0);
    const double x1 = std::min(std::ceil(std::max({x[0], x[1], x[2]})), double(width - 1));
    const double y0 = std::max(std::floor(std::min({y[0], y[1], y[2]})), 0.0);
    const double y1 = std::min(std::ceil(std::max({y[0], y[1], y[2]})), double(height - 1));
    if (!(x0 <= x1 && y0 <= y1))
        return false;
    box = {int(x0), int(x1), int(y0), int(y1)};
    return true;
}
