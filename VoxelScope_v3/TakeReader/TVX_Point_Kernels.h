#pragma once
// Per-cell point loops of the reader, written so that the compiler can vectorise them.

#include <cstddef>
#include <cstdint>

namespace TVX_Point_Kernels
{
// binary16 bits to float without a table (the value Half_To_Float gives, NaN payloads too).
inline float Half_Bits_To_Float(uint16_t bits);

// Distances along the grid's rays into points, in one pass: x and z mirrored unless
// `flip`; a cell that fails the validity test becomes empty, after the depth image (when
// `depth` is not null) took its |z|. Distances are binary16 (`halves`, when not null) or
// floats.
void Rays_To_Valid_Points(const uint16_t *halves, const float *floats, const float *rays, bool flip, size_t cells,
                          float *points, float *depth);

// One value per cell into the `axis` float (0: u, 1: v) of interleaved (u, v) pairs; the
// other float of each pair is kept. From binary16 bits, floats, or the same axis of
// another pair array.
void Halves_To_Axis(const uint16_t *halves, float *pairs, int axis, size_t count);
void Floats_To_Axis(const float *values, float *pairs, int axis, size_t count);
void Axis_Of_Pairs(const float *from, float *pairs, int axis, size_t count);
// Both values of each (u, v) pair in one pass, from binary16 bits or floats.
void Halves_To_Pairs(const uint16_t *u, const uint16_t *v, float *pairs, size_t count);
void Floats_To_Pairs(const float *u, const float *v, float *pairs, size_t count);
}  // namespace TVX_Point_Kernels

inline float TVX_Point_Kernels::Half_Bits_To_Float(uint16_t bits)
{
    const uint32_t sign = uint32_t(bits & 0x8000u) << 16;
    const uint32_t magnitude = bits & 0x7FFFu;
    const uint32_t shifted = magnitude << 13;
    // normal numbers: exponent bias 15 -> 127; infinities and NaNs: all exponent bits set
    const uint32_t wide = magnitude >= 0x7C00u ? (shifted | 0x7F800000u) : shifted + 0x38000000u;
    // zero and subnormals: magnitude x 2^-24, exact in a float
    const float small = float(magnitude) * 5.9604644775390625e-8f;
    uint32_t small_bits;
    __builtin_memcpy(&small_bits, &small, 4);
    const uint32_t out = (magnitude < 0x0400u ? small_bits : wide) | sign;
    float value;
    __builtin_memcpy(&value, &out, 4);
    return value;
}
