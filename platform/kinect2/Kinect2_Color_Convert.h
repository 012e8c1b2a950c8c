// Colour layouts of the colour stream: BGRA (4 bytes per pixel) and YUY2 (Y0 U Y1 V per
// pixel pair, full-range BT.601), and the conversions between them.
#pragma once

#include <cstdint>

namespace kinect2 {

// width must be even. U and V of a pair are the means of its two pixels.
void Bgra_To_Yuy2(const std::uint8_t* bgra, int width, int height, std::uint8_t* yuy2);
// rgba: R, G, B, A order instead of B, G, R, A. Alpha is 255.
void Yuy2_To_Bgra(const std::uint8_t* yuy2, int width, int height, std::uint8_t* out, bool rgba);
// Swaps B and R of every pixel (BGRA <-> RGBA); alpha is kept.
void Swap_Red_Blue(const std::uint8_t* in, int pixels, std::uint8_t* out);

}  // namespace kinect2
