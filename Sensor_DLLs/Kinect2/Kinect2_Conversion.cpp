/*
 * Turns raw infrared, depth and colour pixels into display images and supplies helpers for points,
 * UVs and markers. Both views follow the same path: a brightness is computed per pixel, bent by
 * Fast_Pow if gamma is not 1, multiplied by the body tint and stored as RGB, while the raw value
 * is copied out unchanged. The pixel loops run in parallel, which works because each iteration
 * writes only its own pixel.
 */
#include "Kinect2_Conversion.h"

#include <algorithm>
#include <cstring>

namespace kinect2 {

// A positive float's bits, read as an integer and scaled by 2^-23, are roughly log2(x) + 127;
// multiplying by e and undoing the steps gives the power. It is an approximation: x = 1 with e =
// 0.5 gives about 0.986. Negative x does not fit the scheme.
float Fast_Pow(float x, float e) {
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    const float log2_x = static_cast<float>(bits) * 1.1920929e-7f - 126.942696f;
    // The lower limit keeps the sum below positive, as converting a negative float to unsigned is
    // undefined.
    const float p = std::max(log2_x * e, -126.0f);
    const uint32_t out = static_cast<uint32_t>(p * 8388608.0f + 1064872512.0f);
    float result;
    std::memcpy(&result, &out, 4);
    return result;
}

void Bgra_To_Rgb(const uint8_t* bgra, int pixels, uint8_t* rgb) {
#pragma omp parallel for
    for (int p = 0; p < pixels; ++p) {
        rgb[3 * p] = bgra[4 * p + 2];
        rgb[3 * p + 1] = bgra[4 * p + 1];
        rgb[3 * p + 2] = bgra[4 * p];
    }
}

// Callers divide by the result, so 0 must not get through.
float Usable_Gamma(float gamma) { return gamma == 0.0f || std::isnan(gamma) ? 1.0f : gamma; }

namespace {

const float White[3] = {1.0f, 1.0f, 1.0f};

const float* Tint_Of(const View_Tint& tint, int p) {
    // The no-body value 255 is tested before the lookup, so the colour table needs rows only for
    // real body indices.
    if (tint.body_index == nullptr || tint.colors == nullptr || tint.body_index[p] == 255) return White;
    return tint.colors[tint.body_index[p]];
}

void Store_View(uint8_t* rgb, int p, const float* color, float level) {
    // The cast drops the fraction: a tint of 0.5 at level 255 stores 127.
    for (int k = 0; k < 3; ++k) rgb[3 * p + k] = static_cast<uint8_t>(static_cast<int>(color[k] * level));
}

}  // namespace

void Infrared_View(const uint16_t* source, int pixels, float gamma, const View_Tint& tint, uint16_t* raw,
                   uint8_t* rgb) {
    gamma = Usable_Gamma(gamma);
    const float exponent = 1.0f / gamma;
    const bool curve = gamma != 1.0f;
#pragma omp parallel for
    for (int p = 0; p < pixels; ++p) {
        raw[p] = source[p];
        // The factor is 1 / 65535, bringing the full 16-bit range to 0..1.
        float v = static_cast<float>(source[p]) * 1.5259022e-5f;
        if (curve) v = Fast_Pow(v, exponent);
        Store_View(rgb, p, Tint_Of(tint, p), v * 255.0f);
    }
}

void Depth_View(const uint16_t* source, int pixels, float gamma, float min_depth_m, float max_depth_m,
                const View_Tint& tint, uint16_t* depth, uint8_t* rgb) {
    gamma = Usable_Gamma(gamma);
    const float exponent = 1.0f / gamma;
    const bool curve = gamma != 1.0f;
    const int near = static_cast<int>(min_depth_m * 1000.0f);
    const int far = static_cast<int>(max_depth_m * 1000.0f);
    // Millimetres per grey level; equal limits would otherwise give a division by zero in the
    // loop.
    const float step = far == near ? 1.0f : static_cast<float>(far - near) / 255.0f;
#pragma omp parallel for
    for (int p = 0; p < pixels; ++p) {
        const int d = source[p];
        depth[p] = source[p];
        // With limits of 500 and 4500 mm, 500 gives 255, 2500 gives 127.5 and 4500 gives 0.
        float f = d < near || d > far ? 0.0f : 255.0f - static_cast<float>(d - near) / step;
        // Black pixels skip the curve, as Fast_Pow does not return an exact 0 for 0.
        if (curve && f > 0.0f) f = Fast_Pow(f / 255.0f, exponent) * 255.0f;
        Store_View(rgb, p, Tint_Of(tint, p), f);
    }
}

cml::vector3f Valid_Point_Or_Zero(const cml::vector3f& point) {
    const float x = point[0], y = point[1], z = point[2];
    if (x == 0.0f && y == 0.0f && z == 0.0f) return cml::vector3f(0, 0, 0);
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return cml::vector3f(0, 0, 0);
    const float squared = x * x + y * y + z * z;
    // For points in metres this drops anything within about 1.7 mm of the origin.
    if (static_cast<double>(squared) < 3e-6) return cml::vector3f(0, 0, 0);
    return point;
}

void Fill_Infrared_UVs(float* uvs, int width, int height) {
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const size_t a = static_cast<size_t>(r) * width + c;
            // The factors are fixed at 1/512 and 1/424; width and height set only how many entries
            // are written.
            uvs[2 * a] = static_cast<float>(c) * 0.001953125f;
            uvs[2 * a + 1] = static_cast<float>(r) * 0.0023584906f;
        }
    }
}

void Place_Marker_At(zAruco_Marker& marker, const cml::vector3f& point) {
    cml::matrix44f_c shift;
    shift.identity();
    const cml::vector3f t(marker.transform(0, 3), marker.transform(1, 3), marker.transform(2, 3));
    const cml::vector3f delta = point - t;
    shift(0, 3) = delta[0];
    shift(1, 3) = delta[1];
    shift(2, 3) = delta[2];
    // Multiplying from the left adds delta in the outer axes, so t + (point - t) gives point; from
    // the right, the marker's rotation would turn delta first.
    marker.transform = shift * marker.transform;
}

}  // namespace kinect2
