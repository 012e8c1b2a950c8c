#pragma once
// Half-float (binary16) values of point grids and texture coordinates.

#include <Imath/half.h>

#include <cstddef>
#include <cstdint>

inline float Half_To_Float(uint16_t bits) {
    Imath::half h;
    h.setBits(bits);
    return float(h);
}

inline void Halves_To_Floats(const uint16_t* in, float* out, size_t count) {
    for (size_t i = 0; i < count; ++i)
        out[i] = Half_To_Float(in[i]);
}
