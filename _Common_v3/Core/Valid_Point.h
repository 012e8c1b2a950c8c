// The point test every stage shares, inline for per-point loops.
#pragma once

#include <cmath>

// A packed x, y, z is a point when it is not all zero, finite and its squared length (summed
// z, y, x in float) is at least 3e-6.
inline bool Is_Valid_Point_3D(const float* p) {
    const float x = p[0], y = p[1], z = p[2];
    if (x == 0.0f && y == 0.0f && z == 0.0f)
        return false;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return false;
    float squared = z * z;
    squared += y * y;
    squared += x * x;
    return static_cast<double>(squared) >= 3e-6;
}
