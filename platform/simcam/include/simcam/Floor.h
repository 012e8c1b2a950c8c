#pragma once
// The floor (world y = 0) seen from a device pose.

#include <array>

#include "simcam/Types.h"

namespace simcam {

// Floor plane in the device's camera axes (x right, y down, z forward, millimetres):
// a x + b y + c z + d = 0 for floor points, with (a, b, c) the unit normal pointing up into
// the room and d the camera's height above the floor.
std::array<double, 4> Floor_Plane_In_Camera(const Device_Pose& pose);

}  // namespace simcam
