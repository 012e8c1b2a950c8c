#pragma once
// Simulated 31-joint bodies to the SDK's key-point bodies.

#include <vector>

#include "sl/Camera.hpp"
#include "simcam/Types.h"

namespace sl_sim {

// Millimetres in camera axes (x right, y down, z forward) to the opened units and system.
sl::float3 To_Output_Axes(const float point_mm[3], sl::UNIT unit, sl::COORDINATE_SYSTEM system);

// One simulated body as the SDK reports it: 34 key points (18 with BODY_18), NaN where the
// joint is not seen.
sl::BodyData Convert_Body(const simcam::Body& body, sl::BODY_FORMAT format, sl::UNIT unit,
                          sl::COORDINATE_SYSTEM system);

}  // namespace sl_sim
