#include "Kinect2_Color_Convert.h"

#include <algorithm>

namespace kinect2 {
namespace {

// Fixed-point factors (x 2^16) of the full-range BT.601 matrices.
constexpr int Shift = 16;
constexpr int Half = 1 << (Shift - 1);

std::uint8_t Clamp(int value) { return static_cast<std::uint8_t>(std::min(255, std::max(0, value))); }

int Luma(int r, int g, int b) { return (19595 * r + 38470 * g + 7471 * b + Half) >> Shift; }
int Chroma_U(int r, int g, int b) { return ((-11059 * r - 21709 * g + 32768 * b + Half) >> Shift) + 128; }
int Chroma_V(int r, int g, int b) { return ((32768 * r - 27439 * g - 5329 * b + Half) >> Shift) + 128; }

void Write_Pixel(int y, int u, int v, std::uint8_t* out, bool rgba) {
    const int d = u - 128, e = v - 128;
    const std::uint8_t r = Clamp(y + ((91881 * e + Half) >> Shift));
    const std::uint8_t g = Clamp(y - ((22554 * d + 46802 * e + Half) >> Shift));
    const std::uint8_t b = Clamp(y + ((116130 * d + Half) >> Shift));
    out[0] = rgba ? r : b;
    out[1] = g;
    out[2] = rgba ? b : r;
    out[3] = 255;
}

}  // namespace

void Bgra_To_Yuy2(const std::uint8_t* bgra, int width, int height, std::uint8_t* yuy2) {
    const long pairs = long(width / 2) * height;
    for (long p = 0; p < pairs; ++p) {
        const std::uint8_t* a = bgra + p * 8;
        const int b0 = a[0], g0 = a[1], r0 = a[2], b1 = a[4], g1 = a[5], r1 = a[6];
        const int r = (r0 + r1 + 1) / 2, g = (g0 + g1 + 1) / 2, b = (b0 + b1 + 1) / 2;
        std::uint8_t* o = yuy2 + p * 4;
        o[0] = Clamp(Luma(r0, g0, b0));
        o[1] = Clamp(Chroma_U(r, g, b));
        o[2] = Clamp(Luma(r1, g1, b1));
        o[3] = Clamp(Chroma_V(r, g, b));
    }
}

void Yuy2_To_Bgra(const std::uint8_t* yuy2, int width, int height, std::uint8_t* out, bool rgba) {
    const long pairs = long(width / 2) * height;
    for (long p = 0; p < pairs; ++p) {
        const std::uint8_t* i = yuy2 + p * 4;
        Write_Pixel(i[0], i[1], i[3], out + p * 8, rgba);
        Write_Pixel(i[2], i[1], i[3], out + p * 8 + 4, rgba);
    }
}

void Swap_Red_Blue(const std::uint8_t* in, int pixels, std::uint8_t* out) {
    for (long p = 0; p < pixels; ++p) {
        const std::uint8_t b = in[p * 4], r = in[p * 4 + 2];
        out[p * 4] = r;
        out[p * 4 + 1] = in[p * 4 + 1];
        out[p * 4 + 2] = b;
        out[p * 4 + 3] = in[p * 4 + 3];
    }
}

}  // namespace kinect2
