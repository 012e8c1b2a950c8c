#include "Measures.h"

#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Bodies.h"

namespace sl_sim {

namespace {

constexpr float Nan = std::numeric_limits<float>::quiet_NaN();

// B, G, R, A bytes to the packed colour bits of the cloud (R lowest, alpha 255).
inline std::uint32_t Color_Bits(const std::uint8_t* bgra) {
    return static_cast<std::uint32_t>(bgra[2]) | static_cast<std::uint32_t>(bgra[1]) << 8 |
           static_cast<std::uint32_t>(bgra[0]) << 16 | 0xFF000000u;
}

constexpr std::uint32_t Black_Bits = 0xFF000000u;

float Unit_Scale(sl::UNIT unit) { return unit == sl::UNIT::METER ? 0.001f : unit == sl::UNIT::CENTIMETER ? 0.1f : 1.0f; }

#if defined(__SSE2__)
// Packed colour bits of four B, G, R, A pixels.
inline __m128i Color_Bits_Of_Four(const std::uint8_t* bgra) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra));
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i red = _mm_and_si128(_mm_srli_epi32(v, 16), byte);
    const __m128i green = _mm_and_si128(v, _mm_set1_epi32(0xFF00));
    const __m128i blue = _mm_slli_epi32(_mm_and_si128(v, byte), 16);
    return _mm_or_si128(_mm_or_si128(red, green), _mm_or_si128(blue, _mm_set1_epi32(static_cast<int>(Black_Bits))));
}

// Cloud values of four pixels: their twelve point floats times the axis factors (`axes` holds
// them in the order the floats come: x y z x, y z x y, z x y z), NaN where the depth is 0, and
// the colour bits in each pixel's fourth float.
inline void Cloud_Of_Four(const float* points, const std::uint16_t* depth, __m128i colors, const __m128 (&axes)[3],
                          float* out) {
    const __m128 a = _mm_mul_ps(_mm_loadu_ps(points), axes[0]);      // x0 y0 z0 x1
    const __m128 b = _mm_mul_ps(_mm_loadu_ps(points + 4), axes[1]);  // y1 z1 x2 y2
    const __m128 d = _mm_mul_ps(_mm_loadu_ps(points + 8), axes[2]);  // z2 x3 y3 z3
    const __m128 c = _mm_castsi128_ps(colors);
    __m128 v[4];
    v[0] = _mm_shuffle_ps(a, _mm_shuffle_ps(a, c, _MM_SHUFFLE(0, 0, 2, 2)), _MM_SHUFFLE(2, 0, 1, 0));
    v[1] = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3)), _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 1, 1)),
                          _MM_SHUFFLE(2, 0, 2, 0));
    v[2] = _mm_shuffle_ps(b, _mm_shuffle_ps(d, c, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 0, 3, 2));
    v[3] = _mm_shuffle_ps(d, _mm_shuffle_ps(d, c, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(2, 0, 2, 1));
    const __m128i zero = _mm_setzero_si128();
    const __m128i holes =
        _mm_cmpeq_epi32(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(depth)), zero), zero);
    const __m128i xyz = _mm_setr_epi32(-1, -1, -1, 0);
    const __m128 nan = _mm_set1_ps(Nan);
    const __m128 hole[4] = {_mm_castsi128_ps(_mm_and_si128(_mm_shuffle_epi32(holes, _MM_SHUFFLE(0, 0, 0, 0)), xyz)),
                            _mm_castsi128_ps(_mm_and_si128(_mm_shuffle_epi32(holes, _MM_SHUFFLE(1, 1, 1, 1)), xyz)),
                            _mm_castsi128_ps(_mm_and_si128(_mm_shuffle_epi32(holes, _MM_SHUFFLE(2, 2, 2, 2)), xyz)),
                            _mm_castsi128_ps(_mm_and_si128(_mm_shuffle_epi32(holes, _MM_SHUFFLE(3, 3, 3, 3)), xyz))};
    for (int k = 0; k < 4; ++k)
        _mm_storeu_ps(out + 4 * k, _mm_or_ps(_mm_and_ps(hole[k], nan), _mm_andnot_ps(hole[k], v[k])));
}

// The cloud of the first pixels, four at a time; returns how many were done.
std::size_t Cloud_By_Fours(const float* points, const std::uint16_t* depth, const std::uint8_t* color,
                           std::size_t count, const sl::float3& factors, float* out) {
    const __m128 axes[3] = {_mm_setr_ps(factors.x, factors.y, factors.z, factors.x),
                            _mm_setr_ps(factors.y, factors.z, factors.x, factors.y),
                            _mm_setr_ps(factors.z, factors.x, factors.y, factors.z)};
    const __m128i black = _mm_set1_epi32(static_cast<int>(Black_Bits));
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i colors = color != nullptr ? Color_Bits_Of_Four(color + 4 * i) : black;
        Cloud_Of_Four(points + 3 * i, depth + i, colors, axes, out + 4 * i);
    }
    return i;
}
#else
std::size_t Cloud_By_Fours(const float*, const std::uint16_t*, const std::uint8_t*, std::size_t, const sl::float3&,
                           float*) {
    return 0;
}
#endif

}  // namespace

void Fill_Depth_Measure(const simcam::Frame_Set& frame, sl::UNIT unit, sl::Mat& mat) {
    mat.Allocate(static_cast<std::size_t>(frame.depth_width), static_cast<std::size_t>(frame.depth_height), 1);
    float* out = mat.getPtr<float>();
    const float scale = Unit_Scale(unit);
    const std::uint16_t* depth = frame.depth.data();
    for (std::size_t i = 0; i < frame.depth.size(); ++i) {
        const float value = depth[i] * scale;  // for every pixel, then chosen: no branch
        out[i] = depth[i] == 0 ? Nan : value;
    }
}

void Fill_Cloud_Measure(const simcam::Frame_Set& frame, sl::UNIT unit, sl::COORDINATE_SYSTEM system, sl::Mat& mat) {
    mat.Allocate(static_cast<std::size_t>(frame.depth_width), static_cast<std::size_t>(frame.depth_height), 4);
    float* out = mat.getPtr<float>();
    const std::size_t count = frame.depth.size();
    const bool has_color = frame.color.size() == 4 * count;
    // The axes of one point once: the per-axis factors of the opened units and system.
    const float unit_point[3] = {1.0f, 1.0f, 1.0f};
    const sl::float3 axes = To_Output_Axes(unit_point, unit, system);
    const std::uint16_t* depth = frame.depth.data();
    const float* points = frame.points.data();
    const std::uint8_t* color = frame.color.data();
    for (std::size_t i = Cloud_By_Fours(points, depth, has_color ? color : nullptr, count, axes, out); i < count; ++i) {
        // Every value is computed, then chosen: the loop has no branches and vectorises.
        const bool hole = depth[i] == 0;
        const float x = points[3 * i] * axes.x;
        const float y = points[3 * i + 1] * axes.y;
        const float z = points[3 * i + 2] * axes.z;
        float* v = out + 4 * i;
        v[0] = hole ? Nan : x;
        v[1] = hole ? Nan : y;
        v[2] = hole ? Nan : z;
        const std::uint32_t rgb = has_color ? Color_Bits(color + 4 * i) : Black_Bits;
        std::memcpy(&v[3], &rgb, sizeof rgb);
    }
}

}  // namespace sl_sim
