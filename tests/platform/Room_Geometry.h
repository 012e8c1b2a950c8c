#pragma once
// The simulated room's floor (y = 0) and back wall (z = wall distance) worked out by plain ray and
// plane intersection, independent of the renderer, for checking the images of a simulated device.

#include <array>
#include <cmath>

#include "simcam/Types.h"

namespace room_test {

constexpr double Wall_Distance_Mm = 4000.0;

// A world direction (y up) of a camera direction (x right, y down, z forward) for a device pose
// with yaw (towards +x) and pitch (negative looks down); roll is not used by these tests.
inline std::array<double, 3> World_Direction(const simcam::Device_Pose& pose, const std::array<double, 3>& c) {
    const double pi = 3.14159265358979323846;
    const double pitch = pose.pitch_deg * pi / 180.0, yaw = pose.yaw_deg * pi / 180.0;
    // y down to y up, then tilt about x, then turn about the vertical.
    const double x = c[0], y = -c[1], z = c[2];
    const double y1 = y * std::cos(pitch) + z * std::sin(pitch);
    const double z1 = -y * std::sin(pitch) + z * std::cos(pitch);
    return {x * std::cos(yaw) + z1 * std::sin(yaw), y1, -x * std::sin(yaw) + z1 * std::cos(yaw)};
}

// Depth (camera z, mm) of the floor or the wall at pixel (u, v) of a camera with `lens` whose
// centre lies at `centre_mm` in the device's depth-camera coordinates and whose axes are the depth
// camera's; 0 when the ray meets neither.
inline double Room_Depth(const simcam::Device_Pose& pose, const simcam::Lens& lens,
                         const std::array<double, 3>& centre_mm, double u, double v) {
    const std::array<double, 3> ray = World_Direction(pose, {(u - lens.cx) / lens.fx, (v - lens.cy) / lens.fy, 1.0});
    const std::array<double, 3> offset = World_Direction(pose, centre_mm);
    std::array<double, 3> origin{};
    for (int k = 0; k < 3; ++k) origin[k] = pose.position_mm[k] + offset[k];
    double best = 0.0;
    if (ray[1] < 0.0) best = -origin[1] / ray[1];
    if (ray[2] > 0.0) {
        const double wall = (Wall_Distance_Mm - origin[2]) / ray[2];
        if (wall > 0.0 && (best <= 0.0 || wall < best)) best = wall;
    }
    return best;  // the ray's camera z is 1 per unit, so the parameter is the depth
}

// Of the pixels where a depth image shows the room (not nearer than it, as the person is), the
// share whose depth matches the room within 3 mm + 0.5 %; `seen` counts the pixels compared.
template <typename Depth_At>
double Room_Agreement(const simcam::Device_Pose& pose, const simcam::Lens& lens, const std::array<double, 3>& centre_mm,
                      Depth_At depth_at, int step, int* seen = nullptr) {
    int compared = 0, agreeing = 0;
    for (int v = step / 2; v < lens.height; v += step)
        for (int u = step / 2; u < lens.width; u += step) {
            const double got = depth_at(u, v);
            const double room = Room_Depth(pose, lens, centre_mm, u, v);
            if (got <= 0.0 || room <= 0.0 || got < room * 0.9) continue;  // hole, sky or the person
            ++compared;
            if (std::fabs(got - room) <= 3.0 + 0.005 * room) ++agreeing;
        }
    if (seen) *seen = compared;
    return compared > 0 ? double(agreeing) / compared : 0.0;
}

}  // namespace room_test
