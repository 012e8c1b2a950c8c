#pragma once
// Device codes of the Azure Kinect configuration: frame rates, colour resolutions, depth modes,
// their fields of view and depth ranges.

#include <k4a/k4a.h>

// 5 -> 0, 15 -> 1, anything else -> 2 (30 fps).
k4a_fps_t K4A_Fps_Code(int fps);
// 0 -> 5, 1 -> 15, anything else -> 30.
int K4A_Fps_Of_Code(int code);
// Colour size to its resolution code; any other size gives off (0).
k4a_color_resolution_t K4A_Color_Code(int width, int height);
// Depth or IR size to its depth mode; any other size gives off (0).
k4a_depth_mode_t K4A_Depth_Mode(int width, int height);
// Vertical field of view of a colour code in degrees (0 when off).
float K4A_Color_FoV_Vertical(k4a_color_resolution_t code);
// Horizontal and vertical field of view of a depth mode in degrees (0 when off).
float K4A_Depth_FoV_Horizontal(k4a_depth_mode_t mode);
float K4A_Depth_FoV_Vertical(k4a_depth_mode_t mode);
// Operating range of a depth mode in metres (0 when off).
float K4A_Depth_Min(k4a_depth_mode_t mode);
float K4A_Depth_Max(k4a_depth_mode_t mode);
