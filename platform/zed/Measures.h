#pragma once
// Simulated frame sets to the SDK's measures: depth (one float per pixel) and the coloured
// point cloud (x, y, z and packed colour per pixel), in the opened units and coordinate system.

#include "sl/Camera.hpp"
#include "simcam/Types.h"

namespace sl_sim {

// NaN where the frame has no depth.
void Fill_Depth_Measure(const simcam::Frame_Set& frame, sl::UNIT unit, sl::Mat& mat);
void Fill_Cloud_Measure(const simcam::Frame_Set& frame, sl::UNIT unit, sl::COORDINATE_SYSTEM system, sl::Mat& mat);

}  // namespace sl_sim
