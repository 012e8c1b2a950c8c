#pragma once
// Per-pixel conversions of Kinect v2 frames: BGRA to RGB, the tone-mapped infrared and depth
// views (optionally tinted by body), points from the SDK's camera space, the UV tables, the
// direction vectors, the colour-pixel lookup and the marker placement on measured depth.
// Point types are the SDK's (members X, Y, Z and X, Y), so these are templates.

#include <cmath>
#include <cstdint>
#include <vector>

#include <cml/cml.h>

#include "zAruco.h"

namespace kinect2 {

// x to the power e, read from and written to the float's bits (log2, exp2).
float Fast_Pow(float x, float e);

void Bgra_To_Rgb(const uint8_t* bgra, int pixels, uint8_t* rgb);

// Colours of body pixels: tinting is on when `body_index` is set; its 255 means no body.
struct View_Tint {
    const uint8_t* body_index = nullptr;
    const float (*colors)[3] = nullptr;
};

// Gamma 0 (or not a number) means 1; a gamma other than 1 bends the view by 1 / gamma.
float Usable_Gamma(float gamma);

void Infrared_View(const uint16_t* source, int pixels, float gamma, const View_Tint& tint, uint16_t* raw,
                   uint8_t* rgb);
// Near depths bright, far ones dark; outside min..max black.
void Depth_View(const uint16_t* source, int pixels, float gamma, float min_depth_m, float max_depth_m,
                const View_Tint& tint, uint16_t* depth, uint8_t* rgb);

// The point test of the colour lookup: not all zero, finite, and x² + y² + z² >= 3e-6.
cml::vector3f Valid_Point_Or_Zero(const cml::vector3f& point);

// The infrared UV table of the depth grid: u = column / 512, v = row / 424.
void Fill_Infrared_UVs(float* uvs, int width, int height);

// Marker moved onto the measured point: its translation becomes `point`, its rotation stays; with
// no depth there the point is (0, 0, 0), which marks the marker as unplaced.
void Place_Marker_At(zAruco_Marker& marker, const cml::vector3f& point);

// Points (-x, y, -z) of the camera-space table; non-finite z stays 0; with `body_index` set,
// pixels whose "is a body" test equals `filter_mode` stay 0.
template <class Camera_Point>
void Points_From_Camera_Space(const Camera_Point* camera, int pixels, const uint8_t* body_index, bool filter_mode,
                              float* xyz) {
#pragma omp parallel for
    for (int p = 0; p < pixels; ++p) {
        float* out = xyz + 3 * static_cast<size_t>(p);
        out[0] = out[1] = out[2] = 0.0f;
        const Camera_Point& c = camera[p];
        if (!std::isfinite(c.Z)) continue;
        if (body_index != nullptr && (body_index[p] != 255) == filter_mode) continue;
        out[0] = -c.X;
        out[1] = c.Y;
        out[2] = -c.Z;
    }
}

// Initial colour UVs from the colour positions of a flat plane: entries strictly inside the
// colour image get (x / 1920, y / 1080); the rest stay (0, 0).
template <class Color_Point>
void Color_UVs_From_Plane(const Color_Point* positions, int pixels, float* uvs) {
#pragma omp parallel for
    for (int a = 0; a < pixels; ++a) {
        const float x = positions[a].X;
        const float y = positions[a].Y;
        if (x > 0.0f && x < 1920.0f && y > 0.0f && y < 1080.0f) {
            uvs[2 * a] = x * 0.00052083336f;
            uvs[2 * a + 1] = y * 0.0009259259f;
        }
    }
}

// Per-frame colour UVs: pixels mapped inside the colour image renew U and/or V.
template <class Color_Point>
void Renew_Color_UVs(const Color_Point* positions, int pixels, int color_width, int color_height, bool new_u,
                     bool new_v, float* uvs) {
#pragma omp parallel for
    for (int a = 0; a < pixels; ++a) {
        const float x = positions[a].X;
        const float y = positions[a].Y;
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const long i = std::lround(x);
        const long j = std::lround(y);
        if (i < 0 || i >= color_width || j < 0 || j >= color_height) continue;
        if (new_u) uvs[2 * a] = x / static_cast<float>(color_width);
        if (new_v) uvs[2 * a + 1] = y / static_cast<float>(color_height);
    }
}

// Unit vectors towards each camera-space point, in the SDK's axes.
template <class Camera_Point>
void Direction_Vectors(const Camera_Point* camera, int pixels, std::vector<cml::vector3f>& vectors) {
    vectors.resize(static_cast<size_t>(pixels));
    for (int a = 0; a < pixels; ++a) {
        cml::vector3f v(camera[a].X, camera[a].Y, camera[a].Z);
        const float length = v.length();
        vectors[static_cast<size_t>(a)] = length > 0.0f && std::isfinite(length) ? v / length : cml::vector3f(0, 0, 0);
    }
}

// The 3D point (metres, the points' axes) of colour pixel (x, y) from the colour-to-camera
// table; pixels outside the image give (0, 0, 0).
template <class Camera_Point>
cml::vector3f Color_Pixel_Point(const Camera_Point* table, int width, int height, float x, float y) {
    if (table == nullptr || !std::isfinite(x) || !std::isfinite(y)) return cml::vector3f(0, 0, 0);
    const double index = std::trunc(static_cast<double>(x)) + static_cast<double>(width) * std::trunc(static_cast<double>(y));
    if (index < 0.0 || index >= static_cast<double>(width) * height) return cml::vector3f(0, 0, 0);
    const Camera_Point& c = table[static_cast<size_t>(index)];
    return Valid_Point_Or_Zero(cml::vector3f(-c.X, c.Y, -c.Z));
}

}  // namespace kinect2
