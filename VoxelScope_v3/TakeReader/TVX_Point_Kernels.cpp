#include "TVX_Point_Kernels.h"
#include "Valid_Point.h"

#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define TVX_AVX2 __attribute__((target("avx2")))
#endif

namespace TVX_Point_Kernels
{
namespace
{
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

// Cells [first, end) four at a time (end - first a multiple of four).
void Four_Cells_At_A_Time(const Cell_Context &c, size_t first, size_t end)
{
    const __m128 sign_bit = _mm_set1_ps(-0.0f);
    const __m128 flip = c.sx < 0.0f ? sign_bit : _mm_setzero_ps();
    const __m128 least = _mm_set1_ps(c.least);
    for (size_t i = first; i < end; i += 4)
    {
        __m128 rx, ry, rz;  // rays of cells i .. i + 3
        Four_Points_As_Lanes(c.rays + i * 3, rx, ry, rz);
        const __m128 d = c.halves ? Four_Halves(c.halves + i) : _mm_loadu_ps(c.floats + i);
        const __m128 x = _mm_mul_ps(_mm_xor_ps(rx, flip), d);
        const __m128 y = _mm_mul_ps(ry, d);
        const __m128 z = _mm_mul_ps(_mm_xor_ps(rz, flip), d);
        if (c.depth)
            _mm_storeu_ps(c.depth + i, _mm_andnot_ps(sign_bit, z));
        const __m128 valid = Valid_Lanes_3D(x, y, z, least);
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

#if defined(__x86_64__)
bool Has_Avx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Eight binary16 values to floats, as Half_Bits_To_Float.
TVX_AVX2 __m256 Eight_Halves(const uint16_t *halves)
{
    const __m256i bits = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(halves)));
    const __m256i sign = _mm256_slli_epi32(_mm256_and_si256(bits, _mm256_set1_epi32(0x8000)), 16);
    const __m256i magnitude = _mm256_and_si256(bits, _mm256_set1_epi32(0x7FFF));
    const __m256i shifted = _mm256_slli_epi32(magnitude, 13);
    const __m256i special = _mm256_cmpgt_epi32(magnitude, _mm256_set1_epi32(0x7BFF));
    const __m256i wide =
        _mm256_blendv_epi8(_mm256_add_epi32(shifted, _mm256_set1_epi32(0x38000000)),
                           _mm256_or_si256(shifted, _mm256_set1_epi32(0x7F800000)), special);
    const __m256i small =
        _mm256_castps_si256(_mm256_mul_ps(_mm256_cvtepi32_ps(magnitude), _mm256_set1_ps(5.9604644775390625e-8f)));
    const __m256i is_small = _mm256_cmpgt_epi32(_mm256_set1_epi32(0x0400), magnitude);
    return _mm256_castsi256_ps(_mm256_or_si256(_mm256_blendv_epi8(wide, small, is_small), sign));
}

// Three vectors of (x, y, z) triples: cells 0..3 in the low halves, 4..7 in the high ones,
// so that the in-lane shuffles of the four-cell loop serve both halves.
TVX_AVX2 __m256 Load_Lanes(const float *low, const float *high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

// Streaming stores (past the caches: the grids are larger than them) need aligned addresses.
template <bool Stream>
TVX_AVX2 void Store_Lanes(float *low, float *high, __m256 v)
{
    if (Stream)
    {
        _mm_stream_ps(low, _mm256_castps256_ps128(v));
        _mm_stream_ps(high, _mm256_extractf128_ps(v, 1));
    }
    else
    {
        _mm_storeu_ps(low, _mm256_castps256_ps128(v));
        _mm_storeu_ps(high, _mm256_extractf128_ps(v, 1));
    }
}

template <bool Stream>
TVX_AVX2 void Store_Depths(float *depth, __m256 v)
{
    if (Stream)
        _mm256_stream_ps(depth, v);
    else
        _mm256_storeu_ps(depth, v);
}

// Cells [0, count) eight at a time (count a multiple of eight), each as One_Cell.
template <bool Stream>
TVX_AVX2 void Eight_Cells_At_A_Time(const Cell_Context &c, size_t count)
{
    const __m256 sign_bit = _mm256_set1_ps(-0.0f);
    const __m256 flip = c.sx < 0.0f ? sign_bit : _mm256_setzero_ps();
    const __m256 limit = _mm256_set1_ps(std::numeric_limits<float>::max());
    const __m256 least = _mm256_set1_ps(c.least);
    const float *rays = c.rays;
    float *points = c.points;
    float *depth = c.depth;
    for (size_t i = 0; i < count; i += 8)
    {
        const float *r = rays + i * 3;
        const __m256 r0 = Load_Lanes(r, r + 12);
        const __m256 r1 = Load_Lanes(r + 4, r + 16);
        const __m256 r2 = Load_Lanes(r + 8, r + 20);
        const __m256 rx =
            _mm256_shuffle_ps(r0, _mm256_shuffle_ps(r1, r2, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 3, 0));
        const __m256 ry = _mm256_shuffle_ps(_mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(0, 0, 1, 1)),
                                            _mm256_shuffle_ps(r1, r2, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 rz =
            _mm256_shuffle_ps(_mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 1, 2, 2)), r2, _MM_SHUFFLE(3, 0, 2, 0));
        const __m256 d = c.halves ? Eight_Halves(c.halves + i) : _mm256_loadu_ps(c.floats + i);
        const __m256 x = _mm256_mul_ps(_mm256_xor_ps(rx, flip), d);
        const __m256 y = _mm256_mul_ps(ry, d);
        const __m256 z = _mm256_mul_ps(_mm256_xor_ps(rz, flip), d);
        if (depth)
            Store_Depths<Stream>(depth + i, _mm256_andnot_ps(sign_bit, z));
        // separate multiplies and adds: no fused multiply-add, as the scalar cell
        __m256 squared = _mm256_mul_ps(z, z);
        squared = _mm256_add_ps(squared, _mm256_mul_ps(y, y));
        squared = _mm256_add_ps(squared, _mm256_mul_ps(x, x));
        const __m256 finite_x = _mm256_cmp_ps(_mm256_andnot_ps(sign_bit, x), limit, _CMP_LE_OQ);
        const __m256 finite_y = _mm256_cmp_ps(_mm256_andnot_ps(sign_bit, y), limit, _CMP_LE_OQ);
        const __m256 finite_z = _mm256_cmp_ps(_mm256_andnot_ps(sign_bit, z), limit, _CMP_LE_OQ);
        const __m256 valid = _mm256_and_ps(_mm256_and_ps(finite_x, finite_y),
                                           _mm256_and_ps(finite_z, _mm256_cmp_ps(squared, least, _CMP_GE_OQ)));
        const __m256 vx = _mm256_and_ps(x, valid), vy = _mm256_and_ps(y, valid), vz = _mm256_and_ps(z, valid);
        const __m256 o0 = _mm256_shuffle_ps(_mm256_shuffle_ps(vx, vy, _MM_SHUFFLE(0, 0, 0, 0)),
                                            _mm256_shuffle_ps(vz, vx, _MM_SHUFFLE(1, 1, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 o1 = _mm256_shuffle_ps(_mm256_shuffle_ps(vy, vz, _MM_SHUFFLE(1, 1, 1, 1)),
                                            _mm256_shuffle_ps(vx, vy, _MM_SHUFFLE(2, 2, 2, 2)), _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 o2 = _mm256_shuffle_ps(_mm256_shuffle_ps(vz, vx, _MM_SHUFFLE(3, 3, 2, 2)),
                                            _mm256_shuffle_ps(vy, vz, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
        float *p = points + i * 3;
        Store_Lanes<Stream>(p, p + 12, o0);
        Store_Lanes<Stream>(p + 4, p + 16, o1);
        Store_Lanes<Stream>(p + 8, p + 20, o2);
    }
    if (Stream)
        _mm_sfence();
}

bool Aligned_To(const float *p, uintptr_t bytes) { return (reinterpret_cast<uintptr_t>(p) & (bytes - 1)) == 0; }
#endif

#if defined(__SSE2__)
// Four values into the `axis` floats of four (u, v) pairs, the other floats kept.
void Store_Axis(float *pairs, int axis, __m128 values)
{
    const __m128 a = _mm_loadu_ps(pairs);
    const __m128 b = _mm_loadu_ps(pairs + 4);
    if (axis == 0)
    {
        const __m128 kept = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(pairs, _mm_unpacklo_ps(values, kept));
        _mm_storeu_ps(pairs + 4, _mm_unpackhi_ps(values, kept));
    }
    else
    {
        const __m128 kept = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        _mm_storeu_ps(pairs, _mm_unpacklo_ps(kept, values));
        _mm_storeu_ps(pairs + 4, _mm_unpackhi_ps(kept, values));
    }
}
#endif

#if defined(__SSE2__)
// Four u and four v values into four (u, v) pairs.
void Store_Pairs(float *pairs, __m128 u, __m128 v)
{
    _mm_storeu_ps(pairs, _mm_unpacklo_ps(u, v));
    _mm_storeu_ps(pairs + 4, _mm_unpackhi_ps(u, v));
}
#endif

// The cells [first, count) of an axis one at a time, `value` giving each cell's value.
template <typename Value>
void Cells_To_Axis(float *pairs, int axis, size_t first, size_t count, Value value)
{
    for (size_t i = first; i < count; ++i)
        pairs[i * 2 + size_t(axis)] = value(i);
}

// Whole groups of four cells in [0, count).
size_t Groups_Of_Four(size_t count)
{
#if defined(__SSE2__)
    return count & ~size_t(3);
#else
    (void)count;
    return 0;
#endif
}

// One component value as a float: half-float bits or a float.
inline float Value_Of(uint16_t half) { return Half_Bits_To_Float(half); }
inline float Value_Of(float value) { return value; }
#if defined(__SSE2__)
inline __m128 Four_Values(const uint16_t *halves) { return Four_Halves(halves); }
inline __m128 Four_Values(const float *values) { return _mm_loadu_ps(values); }
#endif

// One component per cell into an axis of the (u, v) pairs.
template <typename T>
void Components_To_Axis(const T *values, float *pairs, int axis, size_t count)
{
    const size_t groups = Groups_Of_Four(count);
#if defined(__SSE2__)
    for (size_t i = 0; i < groups; i += 4)
        Store_Axis(pairs + i * 2, axis, Four_Values(values + i));
#endif
    Cells_To_Axis(pairs, axis, groups, count, [values](size_t i) { return Value_Of(values[i]); });
}

// Both components per cell into the (u, v) pairs, in one pass.
template <typename T>
void Components_To_Pairs(const T *u, const T *v, float *pairs, size_t count)
{
    const size_t groups = Groups_Of_Four(count);
#if defined(__SSE2__)
    for (size_t i = 0; i < groups; i += 4)
        Store_Pairs(pairs + i * 2, Four_Values(u + i), Four_Values(v + i));
#endif
    Cells_To_Axis(pairs, 0, groups, count, [u](size_t i) { return Value_Of(u[i]); });
    Cells_To_Axis(pairs, 1, groups, count, [v](size_t i) { return Value_Of(v[i]); });
}
}  // namespace

void Halves_To_Axis(const uint16_t *halves, float *pairs, int axis, size_t count)
{
    Components_To_Axis(halves, pairs, axis, count);
}

void Floats_To_Axis(const float *values, float *pairs, int axis, size_t count)
{
    Components_To_Axis(values, pairs, axis, count);
}

void Axis_Of_Pairs(const float *from, float *pairs, int axis, size_t count)
{
    const size_t groups = Groups_Of_Four(count);
#if defined(__SSE2__)
    for (size_t i = 0; i < groups; i += 4)
    {
        const __m128 a = _mm_loadu_ps(from + i * 2);
        const __m128 b = _mm_loadu_ps(from + i * 2 + 4);
        Store_Axis(pairs + i * 2, axis,
                   axis == 0 ? _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)) : _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
#endif
    Cells_To_Axis(pairs, axis, groups, count, [from, axis](size_t i) { return from[i * 2 + size_t(axis)]; });
}

void Halves_To_Pairs(const uint16_t *u, const uint16_t *v, float *pairs, size_t count)
{
    Components_To_Pairs(u, v, pairs, count);
}

void Floats_To_Pairs(const float *u, const float *v, float *pairs, size_t count)
{
    Components_To_Pairs(u, v, pairs, count);
}

void Rays_To_Valid_Points(const uint16_t *halves, const float *floats, const float *rays, bool flip, size_t cells,
                          float *points, float *depth)
{
    const Cell_Context c{halves, floats, rays, flip ? 1.0f : -1.0f, points, depth, Least_Valid_Squared_Length()};
    size_t i = 0;
#if defined(__x86_64__)
    if (Has_Avx2())
    {
        i = cells & ~size_t(7);
        if (Aligned_To(points, 16) && (!depth || Aligned_To(depth, 32)))
            Eight_Cells_At_A_Time<true>(c, i);
        else
            Eight_Cells_At_A_Time<false>(c, i);
    }
#endif
#if defined(__SSE2__)
    const size_t fours = i + ((cells - i) & ~size_t(3));
    Four_Cells_At_A_Time(c, i, fours);
    i = fours;
#endif
    for (; i < cells; ++i)
        One_Cell(c, i);
}
}  // namespace TVX_Point_Kernels
