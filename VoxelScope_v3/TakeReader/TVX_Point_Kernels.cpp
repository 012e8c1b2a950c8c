#include "TVX_Point_Kernels.h"

#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TVX_Point_Kernels
{
namespace
{
// The smallest float whose double is at least 3e-6: for a float s, double(s) >= 3e-6
// exactly when s >= this, so the length test needs no double.
float Least_Squared_Length()
{
    float least = float(3e-6);
    if (double(least) < 3e-6)
        least = std::nextafter(least, std::numeric_limits<float>::infinity());
    return least;
}

struct Cell_Context
{
    const uint16_t *halves;
    const float *floats;
    const float *rays;
    float sx;
    float *points;
    float *depth;
    float least;
};

// One cell as the separate passes computed it: (sx * ray) * d, |z|, then the validity test.
void One_Cell(const Cell_Context &c, size_t i)
{
    const float d = c.halves ? Half_Bits_To_Float(c.halves[i]) : c.floats[i];
    const float x = c.sx * c.rays[i * 3 + 0] * d;
    const float y = c.rays[i * 3 + 1] * d;
    const float z = c.sx * c.rays[i * 3 + 2] * d;
    if (c.depth)
        c.depth[i] = std::fabs(z);
    const float limit = std::numeric_limits<float>::max();
    float squared = z * z;
    squared += y * y;
    squared += x * x;
    const bool valid = (int(std::fabs(x) <= limit) & int(std::fabs(y) <= limit) & int(std::fabs(z) <= limit) &
                        int(squared >= c.least)) != 0;
    c.points[i * 3 + 0] = valid ? x : 0.0f;
    c.points[i * 3 + 1] = valid ? y : 0.0f;
    c.points[i * 3 + 2] = valid ? z : 0.0f;
}

#if defined(__SSE2__)
// Four binary16 values to floats, as Half_Bits_To_Float.
__m128 Four_Halves(const uint16_t *halves)
{
    const __m128i bits = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(halves)),
                                            _mm_setzero_si128());
    const __m128i sign = _mm_slli_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x8000)), 16);
    const __m128i magnitude = _mm_and_si128(bits, _mm_set1_epi32(0x7FFF));
    const __m128i shifted = _mm_slli_epi32(magnitude, 13);
    const __m128i special = _mm_cmpgt_epi32(magnitude, _mm_set1_epi32(0x7BFF));
    const __m128i wide = _mm_or_si128(_mm_and_si128(special, _mm_or_si128(shifted, _mm_set1_epi32(0x7F800000))),
                                      _mm_andnot_si128(special, _mm_add_epi32(shifted, _mm_set1_epi32(0x38000000))));
    const __m128i small = _mm_castps_si128(_mm_mul_ps(_mm_cvtepi32_ps(magnitude), _mm_set1_ps(5.9604644775390625e-8f)));
    const __m128i is_small = _mm_cmplt_epi32(magnitude, _mm_set1_epi32(0x0400));
    const __m128i out = _mm_or_si128(_mm_and_si128(is_small, small), _mm_andnot_si128(is_small, wide));
    return _mm_castsi128_ps(_mm_or_si128(out, sign));
}

// Cells [0, count) four at a time (count a multiple of four).
void Four_Cells_At_A_Time(const Cell_Context &c, size_t count)
{
    const __m128 sign_bit = _mm_set1_ps(-0.0f);
    const __m128 flip = c.sx < 0.0f ? sign_bit : _mm_setzero_ps();
    const __m128 limit = _mm_set1_ps(std::numeric_limits<float>::max());
    const __m128 least = _mm_set1_ps(c.least);
    for (size_t i = 0; i < count; i += 4)
    {
        // rays of cells i .. i + 3: x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3
        const __m128 r0 = _mm_loadu_ps(c.rays + i * 3);
        const __m128 r1 = _mm_loadu_ps(c.rays + i * 3 + 4);
        const __m128 r2 = _mm_loadu_ps(c.rays + i * 3 + 8);
        const __m128 rx = _mm_shuffle_ps(r0, _mm_shuffle_ps(r1, r2, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 3, 0));
        const __m128 ry = _mm_shuffle_ps(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(0, 0, 1, 1)),
                                         _mm_shuffle_ps(r1, r2, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 rz = _mm_shuffle_ps(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 1, 2, 2)), r2, _MM_SHUFFLE(3, 0, 2, 0));
        const __m128 d = c.halves ? Four_Halves(c.halves + i) : _mm_loadu_ps(c.floats + i);
        const __m128 x = _mm_mul_ps(_mm_xor_ps(rx, flip), d);
        const __m128 y = _mm_mul_ps(ry, d);
        const __m128 z = _mm_mul_ps(_mm_xor_ps(rz, flip), d);
        if (c.depth)
            _mm_storeu_ps(c.depth + i, _mm_andnot_ps(sign_bit, z));
        __m128 squared = _mm_mul_ps(z, z);
        squared = _mm_add_ps(squared, _mm_mul_ps(y, y));
        squared = _mm_add_ps(squared, _mm_mul_ps(x, x));
        const __m128 finite_x = _mm_cmple_ps(_mm_andnot_ps(sign_bit, x), limit);
        const __m128 finite_y = _mm_cmple_ps(_mm_andnot_ps(sign_bit, y), limit);
        const __m128 finite_z = _mm_cmple_ps(_mm_andnot_ps(sign_bit, z), limit);
        const __m128 valid = _mm_and_ps(_mm_and_ps(finite_x, finite_y),
                                        _mm_and_ps(finite_z, _mm_cmpge_ps(squared, least)));
        const __m128 vx = _mm_and_ps(x, valid), vy = _mm_and_ps(y, valid), vz = _mm_and_ps(z, valid);
        // back to x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3
        const __m128 o0 = _mm_shuffle_ps(_mm_shuffle_ps(vx, vy, _MM_SHUFFLE(0, 0, 0, 0)),
                                         _mm_shuffle_ps(vz, vx, _MM_SHUFFLE(1, 1, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 o1 = _mm_shuffle_ps(_mm_shuffle_ps(vy, vz, _MM_SHUFFLE(1, 1, 1, 1)),
                                         _mm_shuffle_ps(vx, vy, _MM_SHUFFLE(2, 2, 2, 2)), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 o2 = _mm_shuffle_ps(_mm_shuffle_ps(vz, vx, _MM_SHUFFLE(3, 3, 2, 2)),
                                         _mm_shuffle_ps(vy, vz, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
        _mm_storeu_ps(c.points + i * 3, o0);
        _mm_storeu_ps(c.points + i * 3 + 4, o1);
        _mm_storeu_ps(c.points + i * 3 + 8, o2);
    }
}
#endif
}  // namespace

void Rays_To_Valid_Points(const uint16_t *halves, const float *floats, const float *rays, bool flip, size_t cells,
                          float *points, float *depth)
{
    const Cell_Context c{halves, floats, rays, flip ? 1.0f : -1.0f, points, depth, Least_Squared_Length()};
    size_t i = 0;
#if defined(__SSE2__)
    i = cells & ~size_t(3);
    Four_Cells_At_A_Time(c, i);
#endif
    for (; i < cells; ++i)
        One_Cell(c, i);
}
}  // namespace TVX_Point_Kernels
