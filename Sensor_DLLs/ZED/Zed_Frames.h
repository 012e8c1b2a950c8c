#pragma once
// Grab results to sensor frames. Every image is stored mirrored left to right: cloud pixel
// (r, c) lands at r x width + (width - 1 - c).

#include <cstdint>

#include "sl/Camera.hpp"
#include "zBody.h"

// Colour and points of the coloured point cloud (4 floats per pixel, colour bytes R, G, B in the
// fourth) in one pass, row by row; a null output is skipped. `rgb` gets 3 bytes per pixel, black
// where z is not below `min_depth` (and where it is NaN); `xyz` the points (3 floats), unchanged.
void Zed_Cloud_To_Frames(const float* cloud, int width, int height, float min_depth, std::uint8_t* rgb, float* xyz);
// Texture coordinates of the points grid (2 floats per cell): colour and points come from the
// same camera and are mirrored alike, so each cell shows the centre of the colour pixel in its
// own row and column.
void Zed_Grid_UVs(int width, int height, float* uvs);

struct Zed_Depth_View {
    float gamma = 1.0f;      // 0 counts as 1
    float min_depth = 0.0f;  // metres
    float max_depth = 0.0f;
};
// Depth in metres (1 float per pixel) into millimetres and a grey view (3 bytes per pixel);
// non-finite depths give 0 in both.
void Zed_Depth_To_Frame(const float* depth, int width, int height, const Zed_Depth_View& view, std::uint16_t* raw,
                        std::uint8_t* rgb);

// One SDK body with 34 key points to a body record (true); any other body leaves `out` fresh
// with its valid flag cleared (false).
bool Zed_Convert_Body(const sl::BodyData& body, double timestamp, zBody_raw& out);
// Joint of each of the 34 key points; -1 for the key points that are not used.
int Zed_Joint_Of_Key_Point(int key_point);
