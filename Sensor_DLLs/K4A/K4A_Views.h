#pragma once
// Grey views of IR and depth images, with a bit-level power approximation instead of a
// library power function.

#include <array>
#include <cstdint>

// x^p from the float's bit pattern (a few per cent off), for x in (0, 1].
float K4A_Fast_Pow(float x, float p);

// IR view value: min(v x scale, 255), then 255 x (d / 255)^exponent when `power` is set.
float K4A_IR_View_Value(uint16_t value, float scale, bool power, float exponent);

// Depth view table: entry i = 255 x (i / 255)^(1 / gamma); identity when gamma is 1 (0 counts as 1).
std::array<uint8_t, 256> K4A_Depth_Gamma_Table(float gamma);
// Depth view value before the gamma table: 0 for no depth, 255 at `near_mm`, falling to 0 at `far_mm`.
int K4A_Depth_View_Value(uint16_t depth_mm, int near_mm, int far_mm);
