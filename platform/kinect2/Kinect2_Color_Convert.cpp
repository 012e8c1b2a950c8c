#include "Kinect2_Color_Convert.h"

#include <algorithm>
#include <cstring>

namespace kinect2 {
namespace {

// Fixed-point factors (x 2^16) of the full-range BT.601 matrices.
constexpr int Shift = 16;
constexpr int Half = 1 << (Shift - 1);

std::uint8_t Clamp(int value) { return static_cast<std::uint8_t>(std::min(255, std::max(0, value))); }

int Luma(int r, int g, int b) { return (19595 * r + 38470 * g + 7471 * b + Half) >> Shift; }
int Chroma_U(int r, int g, int b) { return ((-11059 * r - 21709 * g + 32768 * b + Half) >> Shift) + 128; }
int Chroma_V(int r, int g, int b) { return ((32768 * r - 27439 * g - 5329 * b + Half) >> Shift) + 128; }

// Clamp to 0..255 by look-up for luma plus a colour difference (-384 .. 639).
struct Clamp_Table {
    std::uint8_t values[1024];
    Clamp_Table() {
        for (int i = 0; i < 1024; ++i) values[i] = Clamp(i - 384);
    }
    std::uint8_t operator()(int value) const { return values[value + 384]; }
};

const Clamp_Table& Clamped() {
    static const Clamp_Table table;
    return table;
}

// Two pixels of one Y0 U Y1 V group, as words of B, G, R, A (or R, G, B, A) bytes.
template <bool Rgba>
void Yuy2_Pairs_To_Bgra(const std::uint8_t* yuy2, long pairs, std::uint8_t* out) {
    const Clamp_Table& clamp = Clamped();
    for (long p = 0; p < pairs; ++p) {
        const std::uint8_t* i = yuy2 + p * 4;
        const int d = i[1] - 128, e = i[3] - 128;
        const int r = (91881 * e + Half) >> Shift;
        const int g = -((22554 * d + 46802 * e + Half) >> Shift);
        const int b = (116130 * d + Half) >> Shift;
        for (int k = 0; k < 2; ++k) {
            const int y = i[2 * k];
            const std::uint32_t first = clamp(y + (Rgba ? r : b)), last = clamp(y + (Rgba ? b : r));
            const std::uint32_t word = first | std::uint32_t(clamp(y + g)) << 8 | last << 16 | 0xFF000000u;
            std::memcpy(out + p * 8 + 4 * k, &word, sizeof word);
        }
    }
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
    if (rgba)
        Yuy2_Pairs_To_Bgra<true>(yuy2, pairs, out);
    else
        Yuy2_Pairs_To_Bgra<false>(yuy2, pairs, out);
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
