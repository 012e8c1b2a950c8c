#include "Kinect2_Color_Convert.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kinect2 {
namespace {

// Fixed-point factors (x 2^16) of the full-range BT.601 matrices.
constexpr int Shift = 16;
constexpr int Half = 1 << (Shift - 1);

std::uint8_t Clamp(int value) { return static_cast<std::uint8_t>(std::min(255, std::max(0, value))); }

int Luma(int r, int g, int b) { return (19595 * r + 38470 * g + 7471 * b + Half) >> Shift; }
int Chroma_U(int r, int g, int b) { return ((-11059 * r - 21709 * g + 32768 * b + Half) >> Shift) + 128; }
int Chroma_V(int r, int g, int b) { return ((32768 * r - 27439 * g - 5329 * b + Half) >> Shift) + 128; }

// Colour differences of one U, V pair added to a luma.
int Red_Offset(int e) { return (91881 * e + Half) >> Shift; }
int Green_Offset(int d, int e) { return -((22554 * d + 46802 * e + Half) >> Shift); }
int Blue_Offset(int d) { return (116130 * d + Half) >> Shift; }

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

void Bgra_Pairs_To_Yuy2(const std::uint8_t* bgra, long pairs, std::uint8_t* yuy2) {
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

// Two pixels of one Y0 U Y1 V group, as words of B, G, R, A (or R, G, B, A) bytes.
template <bool Rgba>
void Yuy2_Pairs_To_Bgra(const std::uint8_t* yuy2, long pairs, std::uint8_t* out) {
    const Clamp_Table& clamp = Clamped();
    for (long p = 0; p < pairs; ++p) {
        const std::uint8_t* i = yuy2 + p * 4;
        const int d = i[1] - 128, e = i[3] - 128;
        const int r = Red_Offset(e), g = Green_Offset(d, e), b = Blue_Offset(d);
        for (int k = 0; k < 2; ++k) {
            const int y = i[2 * k];
            const std::uint32_t first = clamp(y + (Rgba ? r : b)), last = clamp(y + (Rgba ? b : r));
            const std::uint32_t word = first | std::uint32_t(clamp(y + g)) << 8 | last << 16 | 0xFF000000u;
            std::memcpy(out + p * 8 + 4 * k, &word, sizeof word);
        }
    }
}

#if defined(__x86_64__)
// The same arithmetic eight pixels (or pairs) at a time in 32-bit lanes, exact to the last bit:
// products by 16-bit factors (madd), and nothing moves across the two 128-bit halves (slow on
// some processors).
#define KINECT2_AVX2 __attribute__((target("avx2")))

KINECT2_AVX2 inline __m256i Load_Halves(const std::uint8_t* low, const std::uint8_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

KINECT2_AVX2 inline void Store_Halves(std::uint8_t* low, std::uint8_t* high, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
}

KINECT2_AVX2 inline __m256i Pairs_Of(std::int16_t low, std::int16_t high) {
    return _mm256_set1_epi32(int(std::uint32_t(std::uint16_t(high)) << 16 | std::uint16_t(low)));
}

// (sum + Half) >> Shift, plus `offset`.
KINECT2_AVX2 inline __m256i Scaled_Down(__m256i sum, int offset = 0) {
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(Half + offset * (1 << Shift))), Shift);
}

// Luma of eight B, G, R, A pixels: 7471 b + 19595 r from their (b, r) halves, 38470 g as 19235 x 2g.
KINECT2_AVX2 inline __m256i Luma_Of(__m256i pixels) {
    const __m256i br = _mm256_and_si256(pixels, _mm256_set1_epi32(0x00FF00FF));
    const __m256i g2 = _mm256_and_si256(_mm256_srli_epi32(pixels, 7), _mm256_set1_epi32(0x1FE));
    return Scaled_Down(_mm256_add_epi32(_mm256_madd_epi16(br, Pairs_Of(7471, 19595)),
                                        _mm256_madd_epi16(g2, Pairs_Of(19235, 0))));
}

// U in the even lanes and V in the odd ones, from the pair means standing in both lanes of their
// pair: 32768 b (U) and 32768 r (V) as 16384 x 2b and 16384 x 2r. U and V are never below 1;
// 256 is clamped.
KINECT2_AVX2 inline __m256i Chroma_Of(__m256i means) {
    const __m256i br = _mm256_and_si256(means, _mm256_set1_epi32(0x00FF00FF));
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(means, 8), _mm256_set1_epi32(0xFF));
    const __m256i doubled = _mm256_setr_epi32(0xFFFF, int(0xFFFF0000u), 0xFFFF, int(0xFFFF0000u), 0xFFFF,
                                              int(0xFFFF0000u), 0xFFFF, int(0xFFFF0000u));
    const __m256i br2 = _mm256_add_epi16(br, _mm256_and_si256(br, doubled));
    const __m256i blue_red = _mm256_madd_epi16(
        br2, _mm256_setr_epi16(16384, -11059, -5329, 16384, 16384, -11059, -5329, 16384, 16384, -11059, -5329, 16384,
                               16384, -11059, -5329, 16384));
    const __m256i green = _mm256_madd_epi16(
        g, _mm256_setr_epi16(-21709, 0, -27439, 0, -21709, 0, -27439, 0, -21709, 0, -27439, 0, -21709, 0, -27439, 0));
    return _mm256_min_epi32(Scaled_Down(_mm256_add_epi32(blue_red, green), 128), _mm256_set1_epi32(255));
}

// Eight pixels B, G, R, A to four Y0 U Y1 V groups, as 16-bit words in 32-bit lanes.
KINECT2_AVX2 inline __m256i Yuy2_Words(__m256i pixels) {
    // (p0 + p1 + 1) / 2 per byte in the even lanes, copied into the odd ones.
    const __m256i means = _mm256_shuffle_epi32(_mm256_avg_epu8(pixels, _mm256_srli_si256(pixels, 4)), 0xA0);
    return _mm256_or_si256(Luma_Of(pixels), _mm256_slli_epi32(Chroma_Of(means), 8));
}

KINECT2_AVX2 void Bgra_Pairs_To_Yuy2_Avx2(const std::uint8_t* bgra, long pairs, std::uint8_t* yuy2) {
    long p = 0;
    for (; p + 8 <= pairs; p += 8) {
        // Pixels 0-3 and 8-11, 4-7 and 12-15: packed together they come out in order.
        const std::uint8_t* in = bgra + p * 8;
        const __m256i first = Yuy2_Words(Load_Halves(in, in + 32));
        const __m256i second = Yuy2_Words(Load_Halves(in + 16, in + 48));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(yuy2 + p * 4), _mm256_packus_epi32(first, second));
    }
    Bgra_Pairs_To_Yuy2(bgra + p * 8, pairs - p, yuy2 + p * 4);
}

// Eight pixels, one of each Y0 U Y1 V group, from their luma and the groups' colour differences:
// clamped to bytes by saturating packs, then interleaved into B, G, R, A (or R, G, B, A).
KINECT2_AVX2 inline __m256i Pixels_Of(__m256i luma, __m256i first, __m256i green, __m256i last) {
    const __m256i first_green = _mm256_packs_epi32(_mm256_add_epi32(luma, first), _mm256_add_epi32(luma, green));
    const __m256i last_alpha = _mm256_packs_epi32(_mm256_add_epi32(luma, last), _mm256_set1_epi32(255));
    const __m256i planes = _mm256_packus_epi16(first_green, last_alpha);
    const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                                9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm256_shuffle_epi8(planes, interleave);
}

// Colour differences from (d, e) = (U - 128, V - 128) halves: 91881 e = 65536 e + 26345 e,
// 116130 d = 131072 d - 14942 d, 46802 e = 23401 x 2e.
template <bool Rgba>
KINECT2_AVX2 void Yuy2_Pairs_To_Bgra_Avx2(const std::uint8_t* yuy2, long pairs, std::uint8_t* out) {
    const __m256i byte = _mm256_set1_epi32(0xFF), high_half = _mm256_set1_epi32(int(0xFFFF0000u));
    long p = 0;
    for (; p + 8 <= pairs; p += 8) {
        const __m256i groups = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yuy2 + p * 4));
        const __m256i de = _mm256_sub_epi16(_mm256_and_si256(_mm256_srli_epi32(groups, 8), _mm256_set1_epi32(0x00FF00FF)),
                                            _mm256_set1_epi16(128));
        const __m256i e_high = _mm256_and_si256(de, high_half);
        const __m256i r = Scaled_Down(_mm256_add_epi32(_mm256_madd_epi16(de, Pairs_Of(0, 26345)), e_high));
        const __m256i g = _mm256_sub_epi32(
            _mm256_setzero_si256(),
            Scaled_Down(_mm256_madd_epi16(_mm256_add_epi16(de, e_high), Pairs_Of(22554, 23401))));
        const __m256i b = Scaled_Down(_mm256_add_epi32(_mm256_madd_epi16(de, Pairs_Of(-14942, 0)),
                                                       _mm256_slli_epi32(de, 17)));
        const __m256i y0 = _mm256_and_si256(groups, byte), y1 = _mm256_and_si256(_mm256_srli_epi32(groups, 16), byte);
        const __m256i p0 = Pixels_Of(y0, Rgba ? r : b, g, Rgba ? b : r);
        const __m256i p1 = Pixels_Of(y1, Rgba ? r : b, g, Rgba ? b : r);
        // Groups 0 1 | 4 5 and 2 3 | 6 7, two pixels each.
        std::uint8_t* o = out + p * 8;
        Store_Halves(o, o + 32, _mm256_unpacklo_epi32(p0, p1));
        Store_Halves(o + 16, o + 48, _mm256_unpackhi_epi32(p0, p1));
    }
    Yuy2_Pairs_To_Bgra<Rgba>(yuy2 + p * 4, pairs - p, out + p * 8);
}

bool Has_Avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

}  // namespace

void Bgra_To_Yuy2(const std::uint8_t* bgra, int width, int height, std::uint8_t* yuy2) {
    const long pairs = long(width / 2) * height;
#if defined(__x86_64__)
    if (Has_Avx2()) return Bgra_Pairs_To_Yuy2_Avx2(bgra, pairs, yuy2);
#endif
    Bgra_Pairs_To_Yuy2(bgra, pairs, yuy2);
}

void Yuy2_To_Bgra(const std::uint8_t* yuy2, int width, int height, std::uint8_t* out, bool rgba) {
    const long pairs = long(width / 2) * height;
#if defined(__x86_64__)
    if (Has_Avx2()) {
        return rgba ? Yuy2_Pairs_To_Bgra_Avx2<true>(yuy2, pairs, out) : Yuy2_Pairs_To_Bgra_Avx2<false>(yuy2, pairs, out);
    }
#endif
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
