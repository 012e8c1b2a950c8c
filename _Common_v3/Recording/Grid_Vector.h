#pragma once
// Float vectors for the row loops over point grids (GCC and Clang vector extensions):
// eight lanes for arithmetic, four lanes where lanes move around (cheap shuffles on every
// x86 processor). Compiled for AVX2 in the functions marked GRID_VECTOR_CLONES on x86-64.
// Grids hold 3 floats (x, y, z) per cell.

#include <cstdint>
#include <cstring>
#include <xmmintrin.h>

// Not under ThreadSanitizer: its instrumented clone resolvers run before it is set up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define GRID_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define GRID_VECTOR_CLONES
#endif

#define GRID_INLINE inline __attribute__((always_inline))

#pragma GCC diagnostic push
// Every helper is inlined; no vector crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace Grid_Vector
{
typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

GRID_INLINE F8 Load(const float *p)
{
    F8 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

GRID_INLINE void Store(float *p, F8 v)
{
    std::memcpy(p, &v, sizeof(v));
}

GRID_INLINE F4 Load4(const float *p)
{
    F4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

GRID_INLINE void Store(float *p, F4 v)
{
    std::memcpy(p, &v, sizeof(v));
}

GRID_INLINE F8 Splat(float value)
{
    return F8{} + value;
}

GRID_INLINE F8 Select(I8 mask, F8 yes, F8 no)
{
    return mask ? yes : no;
}

// The lanes of v where mask is set, 0 elsewhere.
GRID_INLINE F8 Masked(F8 v, I8 mask)
{
    return (F8)((I8)v & mask);
}

GRID_INLINE F8 Abs(F8 v)
{
    return (F8)((I8)v & 0x7FFFFFFF);
}

GRID_INLINE F8 Max(F8 a, F8 b)
{
    return a > b ? a : b;
}

GRID_INLINE F8 Min(F8 a, F8 b)
{
    return a < b ? a : b;
}

// The lower and upper four lanes (through memory: one cheap extract, where a shuffle
// would become a slow cross-lane permute).
template <typename Half, typename Whole>
GRID_INLINE Half Half_Of(const Whole &v, int half)
{
    Half h;
    std::memcpy(&h, reinterpret_cast<const char *>(&v) + half * sizeof(Half), sizeof(Half));
    return h;
}

GRID_INLINE F4 Low(F8 v)
{
    return Half_Of<F4>(v, 0);
}

GRID_INLINE F4 High(F8 v)
{
    return Half_Of<F4>(v, 1);
}

GRID_INLINE I4 Low(I8 v)
{
    return Half_Of<I4>(v, 0);
}

GRID_INLINE I4 High(I8 v)
{
    return Half_Of<I4>(v, 1);
}

// One bit per lane (the sign bits), lane 0 in bit 0.
GRID_INLINE int Lane_Bits(I4 mask)
{
    return _mm_movemask_ps(__m128(mask));
}

GRID_INLINE int Lane_Bits(I8 mask)
{
    return Lane_Bits(Low(mask)) | (Lane_Bits(High(mask)) << 4);
}

GRID_INLINE bool Any(I8 mask)
{
    return Lane_Bits(mask) != 0;
}

GRID_INLINE bool All(I8 mask)
{
    return Lane_Bits(mask) == 0xFF;
}

// x, y and z of eight consecutive cells starting at p.
GRID_INLINE void Load_Cells(const float *p, F8 &x, F8 &y, F8 &z)
{
    const F8 a = Load(p), b = Load(p + 8), c = Load(p + 16);
    // a: x0 y0 z0 x1 y1 z1 x2 y2   b: z2 x3 y3 z3 x4 y4 z4 x5   c: y5 z5 x6 y6 z6 x7 y7 z7
    const F8 ab_x = __builtin_shufflevector(a, b, 0, 3, 6, 9, 12, 15, 0, 0);
    const F8 ab_y = __builtin_shufflevector(a, b, 1, 4, 7, 10, 13, 0, 0, 0);
    const F8 ab_z = __builtin_shufflevector(a, b, 2, 5, 8, 11, 14, 0, 0, 0);
    x = __builtin_shufflevector(ab_x, c, 0, 1, 2, 3, 4, 5, 10, 13);
    y = __builtin_shufflevector(ab_y, c, 0, 1, 2, 3, 4, 8, 11, 14);
    z = __builtin_shufflevector(ab_z, c, 0, 1, 2, 3, 4, 9, 12, 15);
}

// z of eight consecutive cells starting at p (four-lane shuffles: cheap on every x86).
GRID_INLINE F8 Load_Z(const float *p)
{
    const F4 a = Load4(p), b = Load4(p + 4), c = Load4(p + 8), d = Load4(p + 12), e = Load4(p + 16),
             f = Load4(p + 20);
    // a: x0 y0 z0 x1   b: y1 z1 x2 y2   c: z2 x3 y3 z3  (d, e, f: cells 4 to 7 alike)
    const F4 low = __builtin_shufflevector(__builtin_shufflevector(a, b, 2, 5, 0, 0), c, 0, 1, 4, 7);
    const F4 high = __builtin_shufflevector(__builtin_shufflevector(d, e, 2, 5, 0, 0), f, 0, 1, 4, 7);
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}

// Writes x, y and z of eight consecutive cells starting at p.
GRID_INLINE void Store_Cells(float *p, F8 x, F8 y, F8 z)
{
    const F8 xy = __builtin_shufflevector(x, y, 0, 8, 1, 9, 2, 10, 3, 11);  // x0 y0 x1 y1 x2 y2 x3 y3
    const F8 xy_high = __builtin_shufflevector(x, y, 4, 12, 5, 13, 6, 14, 7, 15);
    // a: x0 y0 z0 x1 y1 z1 x2 y2   b: z2 x3 y3 z3 x4 y4 z4 x5   c: y5 z5 x6 y6 z6 x7 y7 z7
    Store(p, __builtin_shufflevector(xy, z, 0, 1, 8, 2, 3, 9, 4, 5));
    const F8 mixed = __builtin_shufflevector(xy, xy_high, 6, 7, 8, 9, 10, 11, 12, 13);  // x3 y3 x4 y4 x5 y5 x6 y6
    Store(p + 8, __builtin_shufflevector(mixed, z, 10, 0, 1, 11, 2, 3, 12, 4));
    const F8 tail = __builtin_shufflevector(mixed, xy_high, 5, 6, 7, 14, 15, 0, 0, 0);  // y5 x6 y6 x7 y7
    Store(p + 16, __builtin_shufflevector(tail, z, 0, 13, 1, 2, 14, 3, 4, 15));
}
// x, y and z of four consecutive cells starting at p. Every shuffle takes two lanes of
// each operand in place (one shufps each).
GRID_INLINE void Load_Cells(const float *p, F4 &x, F4 &y, F4 &z)
{
    const F4 a = Load4(p), b = Load4(p + 4), c = Load4(p + 8);
    // a: x0 y0 z0 x1   b: y1 z1 x2 y2   c: z2 x3 y3 z3
    x = __builtin_shufflevector(a, __builtin_shufflevector(b, c, 2, 2, 5, 5), 0, 3, 4, 6);
    y = __builtin_shufflevector(__builtin_shufflevector(a, b, 1, 1, 4, 4), __builtin_shufflevector(b, c, 3, 3, 6, 6), 0,
                                2, 4, 6);
    z = __builtin_shufflevector(__builtin_shufflevector(a, b, 2, 2, 5, 5), c, 0, 2, 4, 7);
}

// Writes x, y and z of four consecutive cells starting at p (shuffles as in Load_Cells).
GRID_INLINE void Store_Cells(float *p, F4 x, F4 y, F4 z)
{
    // Each stored vector interleaves two pairs: (u0, u2, v0, v2) of u and v.
    auto interleave = [](F4 u, F4 v) { return __builtin_shufflevector(u, v, 0, 2, 4, 6); };
    Store(p, interleave(__builtin_shufflevector(x, y, 0, 0, 4, 4), __builtin_shufflevector(z, x, 0, 0, 5, 5)));
    Store(p + 4, interleave(__builtin_shufflevector(y, z, 1, 1, 5, 5), __builtin_shufflevector(x, y, 2, 2, 6, 6)));
    Store(p + 8, interleave(__builtin_shufflevector(z, x, 2, 2, 7, 7), __builtin_shufflevector(y, z, 3, 3, 7, 7)));
}
}  // namespace Grid_Vector

#pragma GCC diagnostic pop
