#pragma once
// Pixel conversions of the OpenNI2 plug-in: the 8-bit grey views of 16-bit infrared and depth
// frames, with the single-precision fast power the views use for their gamma.

#include <cstdint>

// Fast approximation of x^p for x >= 0 through the float's bit pattern; 0 gives about 1e-19 and
// OpenNI2_Fast_Pow(1, 0.5) is about 0.9857.
float OpenNI2_Fast_Pow(float x, float p);

// Grey view of 16-bit infrared samples: v x 255 / 65535 truncated with gamma 1, else
// fast-pow(v / 65535, 1 / gamma) x 255 truncated; 3 equal bytes per sample.
void OpenNI2_IR_View(const uint16_t* samples, int count, float gamma, uint8_t* rgb);

// Grey view of millimetre depths in [min_mm, max_mm]: 255 at min_mm falling one level per
// (max - min) / 256 millimetres, 0 for holes; gamma as for infrared; low 8 bits of the level.
void OpenNI2_Depth_View(const uint16_t* depth, int count, float min_mm, float max_mm, float gamma, uint8_t* rgb);
