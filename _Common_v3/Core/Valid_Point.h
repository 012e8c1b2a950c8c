// The point test every stage shares, inline for per-point loops.
#pragma once

#include <cmath>
#include <limits>

#include <emmintrin.h>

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

// The least float whose double is at least 3e-6: a float squared length passes the test
// exactly when it is at least this, so the test needs no double.
inline float Least_Valid_Squared_Length() {
    float least = 3e-6f;
    if (static_cast<double>(least) < 3e-6)
        least = std::nextafter(least, 1.0f);
    return least;
}

// The lanes of four points (coordinates in x, y and z) that pass Is_Valid_Point_3D: every
// coordinate finite and the squared length at least least_squared (Least_Valid_Squared_Length);
// the all-zero point fails the length.
inline __m128 Valid_Lanes_3D(__m128 x, __m128 y, __m128 z, __m128 least_squared) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
    const auto finite = [&](__m128 v) { return _mm_cmple_ps(_mm_and_ps(v, magnitude), largest); };
    __m128 squared = _mm_mul_ps(z, z);
    squared = _mm_add_ps(squared, _mm_mul_ps(y, y));
    squared = _mm_add_ps(squared, _mm_mul_ps(x, x));
    return _mm_and_ps(_mm_and_ps(finite(x), finite(y)), _mm_and_ps(finite(z), _mm_cmpge_ps(squared, least_squared)));
}

// Four packed points from p on (x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3) as x, y and z lanes.
inline void Four_Points_As_Lanes(const float* p, __m128& x, __m128& y, __m128& z) {
    const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4), c = _mm_loadu_ps(p + 8);
    x = _mm_shuffle_ps(a, _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 3, 0));
    y = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1)), _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3)),
                       _MM_SHUFFLE(2, 0, 2, 0));
    z = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2)), c, _MM_SHUFFLE(3, 0, 2, 0));
}

// Is_Valid_Point_3D of four packed points from p on: bit k is set when point k passes.
inline int Four_Valid_Points_3D(const float* p) {
    static const __m128 least_squared = _mm_set1_ps(Least_Valid_Squared_Length());
    __m128 x, y, z;
    Four_Points_As_Lanes(p, x, y, z);
    return _mm_movemask_ps(Valid_Lanes_3D(x, y, z, least_squared));
}
