#pragma once
// A rigid transform turned about the camera's y axis, for geometry tests.

#include <cmath>

#include "simcam/Types.h"

inline simcam::Rigid_Transform Yawed_Transform(double yaw_deg, double tx, double ty, double tz)
{
    const double a = yaw_deg * 3.14159265358979 / 180.0;
    simcam::Rigid_Transform t;
    t.rotation = {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
    t.translation = {tx, ty, tz};
    return t;
}
