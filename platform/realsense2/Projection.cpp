// Pinhole projection helpers (the simulated lenses have no distortion).
#include <cmath>
#include <limits>

#include "librealsense2/rs_types.h"

extern "C" {

// The point's z must not be zero. With fx 600 and ppx 320, a point at x 0.5 and z 2 lands on
// column 0.25 * 600 + 320 = 470.
void rs2_project_point_to_pixel(float pixel[2], const rs2_intrinsics* intrin, const float point[3]) {
    const float x = point[0] / point[2];
    const float y = point[1] / point[2];
    pixel[0] = x * intrin->fx + intrin->ppx;
    pixel[1] = y * intrin->fy + intrin->ppy;
}

// Depth is measured along the optical axis, not along the ray. This inverts the projection: column
// 470 at depth 2 with fx 600 and ppx 320 gives 2 * 150 / 600 = 0.5.
void rs2_deproject_pixel_to_point(float point[3], const rs2_intrinsics* intrin, const float pixel[2], float depth) {
    point[0] = depth * (pixel[0] - intrin->ppx) / intrin->fx;
    point[1] = depth * (pixel[1] - intrin->ppy) / intrin->fy;
    point[2] = depth;
}

void rs2_transform_point_to_point(float to_point[3], const rs2_extrinsics* extrin, const float from_point[3]) {
    // Column-major rotation.
    for (int r = 0; r < 3; ++r) {
        // The two points must be separate arrays, because from_point is read again after
        // to_point[0] is written. The translation has to be in the point's own unit.
        to_point[r] = extrin->rotation[r] * from_point[0] + extrin->rotation[3 + r] * from_point[1] +
                      extrin->rotation[6 + r] * from_point[2] + extrin->translation[r];
    }
}

// A colour pixel has no depth of its own, so its place in the depth image is searched for:
// candidates along the ray are projected back into the colour image, and the one landing closest
// to from_pixel wins.
void rs2_project_color_pixel_to_depth_pixel(float to_pixel[2], const unsigned short* data, float depth_scale,
                                            float depth_min, float depth_max, const rs2_intrinsics* depth_intrin,
                                            const rs2_intrinsics* color_intrin, const rs2_extrinsics* color_to_depth,
                                            const rs2_extrinsics* depth_to_color, const float from_pixel[2]) {
    // Stays at -1, -1 when no candidate has valid depth within the image.
    to_pixel[0] = -1.0f;
    to_pixel[1] = -1.0f;
    // Ends of the colour pixel's ray between the two depths, seen in the depth image.
    float ends[2][2];
    const float depths[2] = {depth_min, depth_max};
    for (int e = 0; e < 2; ++e) {
        float color_point[3], depth_point[3];
        rs2_deproject_pixel_to_point(color_point, color_intrin, from_pixel, depths[e]);
        rs2_transform_point_to_point(depth_point, color_to_depth, color_point);
        rs2_project_point_to_pixel(ends[e], depth_intrin, depth_point);
    }
    const float dx = ends[1][0] - ends[0][0];
    const float dy = ends[1][1] - ends[0][1];
    // Enough steps that samples lie less than a pixel apart on the longer axis. The extra one
    // keeps the divisor above zero when both ends coincide; a dx of 12.3 with a smaller dy gives
    // 14.
    const int steps = static_cast<int>(std::ceil(std::max(std::fabs(dx), std::fabs(dy)))) + 1;
    // Bounds the work when an end projects far outside the image; the result is then -1, -1.
    if (steps > 100000) return;
    float best = std::numeric_limits<float>::max();
    for (int s = 0; s <= steps; ++s) {
        const float t = static_cast<float>(s) / static_cast<float>(steps);
        const int x = static_cast<int>(std::lround(ends[0][0] + t * dx));
        const int y = static_cast<int>(std::lround(ends[0][1] + t * dy));
        if (x < 0 || y < 0 || x >= depth_intrin->width || y >= depth_intrin->height) continue;
        const float depth = data[static_cast<long>(y) * depth_intrin->width + x] * depth_scale;
        if (depth <= 0.0f) continue;
        const float depth_pixel[2] = {static_cast<float>(x), static_cast<float>(y)};
        float depth_point[3], color_point[3], color_pixel[2];
        rs2_deproject_pixel_to_point(depth_point, depth_intrin, depth_pixel, depth);
        rs2_transform_point_to_point(color_point, depth_to_color, depth_point);
        rs2_project_point_to_pixel(color_pixel, color_intrin, color_point);
        const float ex = color_pixel[0] - from_pixel[0];
        const float ey = color_pixel[1] - from_pixel[1];
        const float error = ex * ex + ey * ey;
        // Squared distances rank the same as distances, so no root is needed. On a tie the earlier
        // sample, nearer the depth_min end, is kept.
        if (error < best) {
            best = error;
            to_pixel[0] = depth_pixel[0];
            to_pixel[1] = depth_pixel[1];
        }
    }
}

}  // extern "C"
