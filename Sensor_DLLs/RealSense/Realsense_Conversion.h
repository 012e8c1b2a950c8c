#pragma once
// Pixel conversions of the RealSense frame loop. Images handed to the host are mirrored left
// to right: source pixel x of row y goes to (y, width - 1 - x).

#include <cstdint>

// RGB8 to the mirrored colour buffer, optionally swapping red and blue.
void Mirror_Color(const uint8_t* source, int width, int height, bool swap_red_blue, uint8_t* rgb);

// Infrared of 8-15 bits per pixel (value v) or 24-31 bits (triplet a, b, c) into the mirrored
// 16-bit buffer (v or a) and view ((v, v, v) or (a, b, c)). False for other pixel sizes, with
// nothing written.
bool Mirror_IR(const uint8_t* source, int bits_per_pixel, int width, int height, uint16_t* raw, uint8_t* rgb);

// Device depth values in `units` metres each to millimetres: `mirrored` for the host and
// `plain` in the device's own orientation (either may be null).
void Depth_To_Millimetres(const uint16_t* source, int width, int height, float units, uint16_t* mirrored,
                          uint16_t* plain);

// Grey view of millimetre depths between min_depth and max_depth metres: 255 at the near end,
// 0 at 255 steps farther and for holes. With gamma 1 the value wraps outside the range.
void Render_Depth_View(const uint16_t* depth_mm, int count, float min_depth, float max_depth, float gamma,
                       uint8_t* rgb);
// Grey value of one depth (before the gamma), exposed for the view's tests.
float Depth_Grey(uint16_t depth_mm, float min_depth, float max_depth);
