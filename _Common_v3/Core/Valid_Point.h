// The point test every stage shares, inline for per-point loops.
#pragma once

#include <cmath>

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

// Is_Valid_Point_3D of four packed points from p on: bit k is set when point k passes.
inline int Four_Valid_Points_3D(const float* p) {
    static const float least_squared = Least_Valid_Squared_Length();
    const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4), c = _mm_loadu_ps(p + 8);
    // a = x0 y0 z0 x1, b = y1 z1 x2 y2, c = z2 x3 y3 z3
    const __m128 x = _mm_shuffle_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 0, 0)),
                                    _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 y = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1)),
                                    _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 z = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2)),
                                    _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 zero = _mm_setzero_ps(), infinity = _mm_set1_ps(HUGE_VALF);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const auto finite = [&](__m128 v) { return _mm_cmplt_ps(_mm_and_ps(v, magnitude), infinity); };
    const __m128 not_zero = _mm_or_ps(_mm_or_ps(_mm_cmpneq_ps(x, zero), _mm_cmpneq_ps(y, zero)), _mm_cmpneq_ps(z, zero));
    __m128 squared = _mm_mul_ps(z, z);
    squared = _mm_add_ps(squared, _mm_mul_ps(y, y));
    squared = _mm_add_ps(squared, _mm_mul_ps(x, x));
    const __m128 long_enough = _mm_cmpge_ps(squared, _mm_set1_ps(least_squared));
    const __m128 valid = _mm_and_ps(_mm_and_ps(not_zero, long_enough),
                                    _mm_and_ps(finite(x), _mm_and_ps(finite(y), finite(z))));
    return _mm_movemask_ps(valid);
}
