#include "Zed_Frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Joint_Type.h"
#include "zHelpers.h"

namespace {

constexpr int Sensor_Type_ZED = 13;

constexpr int Key_Point_Joints[34] = {
    Joint_Waist,      Joint_Spine,        Joint_Chest,        Joint_Neck,      Joint_Collar_L,   Joint_UpperArm_L,
    Joint_ForeArm_L,  Joint_Hand_L,       -1,                 Joint_FingerTips_L, Joint_Thumb_L, Joint_Collar_R,
    Joint_UpperArm_R, Joint_ForeArm_R,    Joint_Hand_R,       -1,              Joint_FingerTips_R, Joint_Thumb_R,
    Joint_UpperLeg_L, Joint_LowerLeg_L,   Joint_Foot_L,       Joint_Toes_L,    Joint_UpperLeg_R, Joint_LowerLeg_R,
    Joint_Foot_R,     Joint_Toes_R,       Joint_Head,         Joint_Nose,      Joint_Eye_L,      Joint_Ear_L,
    Joint_Eye_R,      Joint_Ear_R,        -1,                 -1};

// Truncation to int that stays defined for values beyond the int range.
inline int Truncate(float value) {
    if (value >= 2147483520.0f) return std::numeric_limits<int>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Row r of an image of `per_pixel` values per pixel.
template <class T>
inline T* Row(T* image, int per_pixel, int r, int width) {
    return image + static_cast<std::size_t>(per_pixel) * r * width;
}

// Depth in metres to the linear grey of the view (255 at the nearest depth, 0 for depth 0).
struct Grey_Scale {
    float min_depth;
    float span;
    // Computed for every depth, then chosen: rows without branches vectorise.
    float Linear(float h) const {
        const float g = 255.0f - (h - min_depth) / span;
        return h != 0.0f ? g : 0.0f;
    }
};

// Truncate without branches (so that rows vectorise); NaN gives the int minimum.
inline int Truncate_Select(float value) {
    const float low = value > -2147483648.0f ? value : -2147483648.0f;
    const float clamped = low < 2147483520.0f ? low : 2147483520.0f;
    const int truncated = static_cast<int>(clamped);
    return value >= 2147483520.0f ? std::numeric_limits<int>::max() : truncated;
}

inline bool Is_Finite(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x7F800000u) != 0x7F800000u;
}

// Greys in source order into the mirrored colour bytes of `count` pixels from `out` on: four
// bytes per store, from the left; the last pixel byte by byte (its fourth byte is not ours).
void Spread_Greys_Mirrored(const std::uint8_t* grey, int count, std::uint8_t* out) {
    for (int i = count - 1; i > 0; --i, out += 3) {
        const std::uint32_t bytes = grey[i] * 0x010101u;
        std::memcpy(out, &bytes, sizeof bytes);
    }
    out[0] = out[1] = out[2] = grey[0];
}

// `count` source pixels from `in` on, mirrored, into millimetres and grey from `raw` and `rgb` on;
// `grey_of` gives the grey of a finite depth. Done in blocks, output from the left: millimetres
// and greys of the block's source pixels in source order first (a loop that vectorises), then
// stored mirrored.
template <class Grey_Of>
void Depth_Row(const float* in, int count_in_row, std::uint16_t* raw, std::uint8_t* rgb, Grey_Of grey_of) {
    constexpr int Block = 256;
    std::uint16_t mm[Block];
    std::uint8_t grey[Block];
    for (int start = 0; start < count_in_row; start += Block) {
        // Output columns start .. start + count - 1 show source columns first + count - 1 .. first.
        const int count = std::min(Block, count_in_row - start);
        const int first = count_in_row - start - count;
        for (int i = 0; i < count; ++i) {
            const float h = in[first + i];
            const bool finite = Is_Finite(h);
            const int millimetres = Truncate_Select(h * 1000.0f);
            const int level = grey_of(h);
            mm[i] = static_cast<std::uint16_t>(finite ? millimetres : 0);
            grey[i] = static_cast<std::uint8_t>(finite ? level & 0xFF : 0);
        }
        std::uint16_t* raw_out = raw + start;
        for (int i = 0; i < count; ++i) raw_out[count - 1 - i] = mm[i];
        Spread_Greys_Mirrored(grey, count, rgb + 3 * static_cast<std::size_t>(start));
    }
}

#if defined(__SSE2__)
// The low bits of Truncate_Select of four values: the int conversion, all ones from the int
// maximum's threshold on (its low 16 bits are the maximum's).
inline __m128i Truncated_Low_Bits(__m128 v) {
    return _mm_or_si128(_mm_cvttps_epi32(v), _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(2147483520.0f))));
}

// Millimetres (low 16 bits of each lane) and linear greys (low byte) of four depths, both 0
// where the depth is not finite.
inline void Linear_Of_Four(__m128 h, const Grey_Scale& scale, __m128i& mm, __m128i& grey) {
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    const __m128i not_finite = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(h), exponent), exponent);
    mm = _mm_andnot_si128(not_finite, Truncated_Low_Bits(_mm_mul_ps(h, _mm_set1_ps(1000.0f))));
    const __m128 g = _mm_sub_ps(_mm_set1_ps(255.0f),
                                _mm_div_ps(_mm_sub_ps(h, _mm_set1_ps(scale.min_depth)), _mm_set1_ps(scale.span)));
    const __m128 linear = _mm_and_ps(g, _mm_cmpneq_ps(h, _mm_setzero_ps()));
    grey = _mm_andnot_si128(not_finite, _mm_and_si128(Truncated_Low_Bits(linear), _mm_set1_epi32(0xFF)));
}

// Four depths read backwards: `in` is the rightmost of them.
inline __m128 Four_Backwards(const float* in) {
    const __m128 v = _mm_loadu_ps(in - 3);
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

// The low 16 bits of eight lanes.
inline __m128i Low_16_Of_Eight(__m128i a, __m128i b) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}

// The first output pixels of a row of the linear view, eight at a time, the source read from
// `last` backwards; returns how many were done.
int Linear_Row_By_Eights(const float* last, int width, const Grey_Scale& scale, std::uint16_t* raw, std::uint8_t* rgb) {
    int c = 0;
    for (; c + 8 <= width; c += 8) {
        __m128i mm[2], grey[2];
        Linear_Of_Four(Four_Backwards(last - c), scale, mm[0], grey[0]);
        Linear_Of_Four(Four_Backwards(last - c - 4), scale, mm[1], grey[1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(raw + c), Low_16_Of_Eight(mm[0], mm[1]));
        alignas(16) std::uint16_t g[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(g), _mm_packs_epi32(grey[0], grey[1]));
        std::uint8_t* out = rgb + 3 * static_cast<std::size_t>(c);
        for (int k = 0; k < 8; k += 4, out += 12) {
            // Four grey pixels in three little-endian words.
            const std::uint32_t a = g[k], b = g[k + 1], e = g[k + 2], d = g[k + 3];
            const std::uint32_t w0 = a * 0x010101u | b << 24;
            const std::uint32_t w1 = b * 0x0101u | e * 0x01010000u;
            const std::uint32_t w2 = e | d * 0x01010100u;
            std::memcpy(out, &w0, 4);
            std::memcpy(out + 4, &w1, 4);
            std::memcpy(out + 8, &w2, 4);
        }
    }
    return c;
}
#endif

// Mirrored rows of millimetres and grey; `grey_of` gives the grey of a finite depth.
template <class Grey_Of>
void Depth_Rows(const float* depth, int width, int height, std::uint16_t* raw, std::uint8_t* rgb, Grey_Of grey_of) {
    for (int r = 0; r < height; ++r) {
        Depth_Row(Row(depth, 1, r, width), width, Row(raw, 1, r, width), Row(rgb, 3, r, width), grey_of);
    }
}

// As Depth_Rows for the linear view, most of each row eight pixels at a time.
void Linear_Depth_Rows(const float* depth, int width, int height, const Grey_Scale& scale, std::uint16_t* raw,
                       std::uint8_t* rgb) {
    if (width <= 0) return;
    const auto grey_of = [scale](float h) { return Truncate_Select(scale.Linear(h)); };
    for (int r = 0; r < height; ++r) {
        const float* in = Row(depth, 1, r, width);
        std::uint16_t* raw_row = Row(raw, 1, r, width);
        std::uint8_t* rgb_row = Row(rgb, 3, r, width);
        int done = 0;
#if defined(__SSE2__)
        done = Linear_Row_By_Eights(in + (width - 1), width, scale, raw_row, rgb_row);
#endif
        Depth_Row(in, width - done, raw_row + done, rgb_row + 3 * static_cast<std::size_t>(done), grey_of);
    }
}

// Colour bytes of one cloud row read from its last pixel backwards; black where z is not below
// `min_depth` (and where it is NaN).
void Color_Row(const float* last, int width, float min_depth, std::uint8_t* out) {
    for (int c = 0; c < width; ++c, out += 3) {
        const float* v = last - 4 * static_cast<std::size_t>(c);
        std::uint32_t bits;
        std::memcpy(&bits, &v[3], sizeof bits);
        if (!(min_depth > v[2])) bits = 0;
        out[0] = static_cast<std::uint8_t>(bits);
        out[1] = static_cast<std::uint8_t>(bits >> 8);
        out[2] = static_cast<std::uint8_t>(bits >> 16);
    }
}

// Points of one cloud row read from its last pixel backwards.
void Points_Row(const float* last, int width, float* out) {
    for (int c = 0; c < width; ++c, out += 3) {
        const float* v = last - 4 * static_cast<std::size_t>(c);
        out[0] = v[0];
        out[1] = v[1];
        out[2] = v[2];
    }
}

#if defined(__SSE2__)
// Four cloud pixels, the first of them the rightmost (the outputs are mirrored).
using Four_Pixels = __m128[4];

inline void Load_Four_Pixels(const float* first, Four_Pixels& p) {
    for (int k = 0; k < 4; ++k) p[k] = _mm_loadu_ps(first - 4 * k);
}

// Colour bytes of four pixels (twelve bytes); black where z is not below `min_depth`.
inline void Colors_Of_Four(const Four_Pixels& p, __m128 min_depth, std::uint8_t* out) {
    const __m128 low = _mm_unpackhi_ps(p[0], p[1]);   // z0 z1 c0 c1
    const __m128 high = _mm_unpackhi_ps(p[2], p[3]);  // z2 z3 c2 c3
    const __m128 kept = _mm_cmplt_ps(_mm_movelh_ps(low, high), min_depth);
    std::uint32_t c[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c), _mm_castps_si128(_mm_and_ps(_mm_movehl_ps(high, low), kept)));
    // Little-endian words: R, G, B of one pixel, then the next.
    const std::uint32_t words[3] = {(c[0] & 0xFFFFFFu) | c[1] << 24, (c[1] >> 8 & 0xFFFFu) | c[2] << 16,
                                    (c[2] >> 16 & 0xFFu) | c[3] << 8};
    std::memcpy(out, words, sizeof words);
}

// Points of four pixels (twelve floats).
inline void Points_Of_Four(const Four_Pixels& p, float* out) {
    const __m128 x1_z0 = _mm_shuffle_ps(p[1], p[0], _MM_SHUFFLE(2, 2, 0, 0));  // x1 x1 z0 z0
    const __m128 z2_x3 = _mm_shuffle_ps(p[2], p[3], _MM_SHUFFLE(0, 0, 2, 2));  // z2 z2 x3 x3
    _mm_storeu_ps(out, _mm_shuffle_ps(p[0], x1_z0, _MM_SHUFFLE(0, 2, 1, 0)));
    _mm_storeu_ps(out + 4, _mm_shuffle_ps(p[1], p[2], _MM_SHUFFLE(1, 0, 2, 1)));
    _mm_storeu_ps(out + 8, _mm_shuffle_ps(z2_x3, p[3], _MM_SHUFFLE(2, 1, 2, 0)));
}
#endif

// The first `count` pixels of a row read backwards from `last`, four at a time where the
// processor allows; returns how many were done.
int Cloud_Row_By_Fours(const float* last, int count, float min_depth, std::uint8_t* rgb, float* xyz) {
    int c = 0;
#if defined(__SSE2__)
    const __m128 min_depths = _mm_set1_ps(min_depth);
    Four_Pixels p;
    for (; c + 4 <= count; c += 4) {
        Load_Four_Pixels(last - 4 * static_cast<std::size_t>(c), p);
        if (rgb != nullptr) Colors_Of_Four(p, min_depths, rgb + 3 * static_cast<std::size_t>(c));
        if (xyz != nullptr) Points_Of_Four(p, xyz + 3 * static_cast<std::size_t>(c));
    }
#else
    (void)last, (void)count, (void)min_depth, (void)rgb, (void)xyz;
#endif
    return c;
}

bool Is_Usable_Point(const sl::float3& p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    return p.x * p.x + p.y * p.y + p.z * p.z >= 3e-6f;
}

}  // namespace

void Zed_Cloud_To_Frames(const float* cloud, int width, int height, float min_depth, std::uint8_t* rgb, float* xyz) {
    if (width <= 0) return;
    for (int r = 0; r < height; ++r) {
        // Last pixel of the row first: the outputs are mirrored.
        const float* last = Row(cloud, 4, r, width) + 4 * (static_cast<std::size_t>(width) - 1);
        std::uint8_t* rgb_row = rgb != nullptr ? Row(rgb, 3, r, width) : nullptr;
        float* xyz_row = xyz != nullptr ? Row(xyz, 3, r, width) : nullptr;
        const int done = Cloud_Row_By_Fours(last, width, min_depth, rgb_row, xyz_row);
        const float* rest = last - 4 * static_cast<std::size_t>(done);
        if (rgb_row != nullptr) Color_Row(rest, width - done, min_depth, rgb_row + 3 * static_cast<std::size_t>(done));
        if (xyz_row != nullptr) Points_Row(rest, width - done, xyz_row + 3 * static_cast<std::size_t>(done));
    }
}

void Zed_Grid_UVs(int width, int height, float* uvs) {
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            float* out = uvs + 2 * (static_cast<std::size_t>(r) * width + c);
            out[0] = (static_cast<float>(c) + 0.5f) / static_cast<float>(width);
            out[1] = (static_cast<float>(r) + 0.5f) / static_cast<float>(height);
        }
    }
}

void Zed_Depth_To_Frame(const float* depth, int width, int height, const Zed_Depth_View& view, std::uint16_t* raw,
                        std::uint8_t* rgb) {
    const float gamma = view.gamma == 0.0f ? 1.0f : view.gamma;
    float span = (view.max_depth - view.min_depth) / 255.0f;
    if (span == 0.0f) span = 1.0f;
    const Grey_Scale scale{view.min_depth, span};
    if (gamma == 1.0f) {
        Linear_Depth_Rows(depth, width, height, scale, raw, rgb);
    } else {
        const float exponent = 1.0f / gamma;
        Depth_Rows(depth, width, height, raw, rgb, [scale, exponent](float h) {
            const float g = scale.Linear(h);
            return Truncate(g > 0.0f ? 255.0f * Fast_Pow(g / 255.0f, exponent) : 0.0f);
        });
    }
}

int Zed_Joint_Of_Key_Point(int key_point) { return key_point >= 0 && key_point < 34 ? Key_Point_Joints[key_point] : -1; }

bool Zed_Convert_Body(const sl::BodyData& body, double timestamp, zBody_raw& out) {
    if (body.tracking_state != sl::OBJECT_TRACKING_STATE::OK || body.keypoint.size() != 34 ||
        body.keypoint_2d.size() != 34) {
        out.is_tracked = false;
        return false;
    }
    out.is_tracked = true;
    out.sensor_type = Sensor_Type_ZED;
    out.skeleton_source = 1;
    out.trackingID = body.id;
    out.timestamp = timestamp;
    out.LeftRight_known = true;
    out.LeftRight_known_from_SDK = true;
    for (int k = 0; k < 34; ++k) {
        const int j = Key_Point_Joints[k];
        if (j < 0) continue;
        const sl::float3& p = body.keypoint[k];
        if (!Is_Usable_Point(p)) {
            out.conf[j] = 0.0f;
            out.pos[j] = cml::vector3f(0.0f, 0.0f, 0.0f);
            out.pos_color_2D[j] = cml::vector2f(0.0f, 0.0f);
            continue;
        }
        out.conf[j] = 0.011f * body.confidence;
        out.pos[j] = cml::vector3f(p.x, p.y, p.z);
        out.pos_color_2D[j] = cml::vector2f(body.keypoint_2d[k].x, body.keypoint_2d[k].y);
    }
    out.face_is_seen = false;
    for (int j : {Joint_Nose, Joint_Eye_L, Joint_Eye_R, Joint_Ear_L, Joint_Ear_R}) {
        if (out.conf[j] > 0.4f) out.face_is_seen = true;
    }
    return true;
}
