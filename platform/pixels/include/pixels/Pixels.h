#pragma once
// Pixel-format conversions of the simulated camera's B, G, R, A images that several SDK
// stand-ins hand over, written to run near the speed of a copy.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pixels {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word layouts below are little-endian");

inline std::uint32_t Load_Word(const std::uint8_t* p) {
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

inline void Store_Word(std::uint8_t* p, std::uint32_t word) { std::memcpy(p, &word, sizeof word); }

// The R, G, B bytes of the B, G, R, A pixel at `p` in the low three bytes of a word.
inline std::uint32_t Rgb_At(const std::uint8_t* p) { return __builtin_bswap32(Load_Word(p)) >> 8; }

// Four pixels become three 32-bit words.
inline void Bgra_To_Rgb_Words(const std::uint8_t* bgra, std::size_t pixels, std::uint8_t* rgb) {
    std::size_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        const std::uint8_t* in = bgra + 4 * i;
        std::uint8_t* out = rgb + 3 * i;
        const std::uint32_t x0 = Rgb_At(in), x1 = Rgb_At(in + 4), x2 = Rgb_At(in + 8), x3 = Rgb_At(in + 12);
        Store_Word(out, x0 | x1 << 24);
        Store_Word(out + 4, x1 >> 8 | x2 << 16);
        Store_Word(out + 8, x2 >> 16 | x3 << 8);
    }
    for (const std::uint8_t* end = bgra + 4 * pixels; bgra + 4 * i < end; ++i) {
        rgb[3 * i] = bgra[4 * i + 2];
        rgb[3 * i + 1] = bgra[4 * i + 1];
        rgb[3 * i + 2] = bgra[4 * i];
    }
}

#if defined(__x86_64__)
// Four pixels per byte shuffle; each 16-byte store runs 4 bytes into the next pixels, which the
// next step writes, so the loop stops 6 pixels before the end.
__attribute__((target("ssse3"))) inline void Bgra_To_Rgb_Shuffled(const std::uint8_t* bgra, std::size_t pixels,
                                                                   std::uint8_t* rgb) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    std::size_t i = 0;
    for (; i + 6 <= pixels; i += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 3 * i), _mm_shuffle_epi8(in, order));
    }
    Bgra_To_Rgb_Words(bgra + 4 * i, pixels - i, rgb + 3 * i);
}
#endif

// B, G, R, A pixels to R, G, B pixels.
inline void Bgra_To_Rgb(const std::uint8_t* bgra, std::size_t pixels, std::uint8_t* rgb) {
#if defined(__x86_64__)
    static const bool shuffle = __builtin_cpu_supports("ssse3");
    if (shuffle) {
        Bgra_To_Rgb_Shuffled(bgra, pixels, rgb);
        return;
    }
#endif
    Bgra_To_Rgb_Words(bgra, pixels, rgb);
}

}  // namespace pixels
