#include "K4A_Modes.h"

namespace
{
struct Depth_Mode_Row
{
    int width, height;
    float fov_h, fov_v, min_m, max_m;
};

// Indexed by k4a_depth_mode_t.
const Depth_Mode_Row kDepthModes[] = {
    {0, 0, 0.0f, 0.0f, 0.0f, 0.0f},          {320, 288, 75.0f, 65.0f, 0.5f, 5.8f},
    {640, 576, 75.0f, 65.0f, 0.5f, 4.0f},    {512, 512, 120.0f, 120.0f, 0.25f, 3.0f},
    {1024, 1024, 120.0f, 120.0f, 0.25f, 2.5f}, {1024, 1024, 120.0f, 120.0f, 0.0f, 0.0f},
};

const Depth_Mode_Row &Row(k4a_depth_mode_t mode)
{
    const int index = int(mode);
    return kDepthModes[index >= 0 && index <= int(K4A_DEPTH_MODE_PASSIVE_IR) ? index : 0];
}
}  // namespace

k4a_fps_t K4A_Fps_Code(int fps)
{
    if (fps == 5)
        return K4A_FRAMES_PER_SECOND_5;
    if (fps == 15)
        return K4A_FRAMES_PER_SECOND_15;
    return K4A_FRAMES_PER_SECOND_30;
}

int K4A_Fps_Of_Code(int code)
{
    if (code == K4A_FRAMES_PER_SECOND_5)
        return 5;
    if (code == K4A_FRAMES_PER_SECOND_15)
        return 15;
    return 30;
}

k4a_color_resolution_t K4A_Color_Code(int width, int height)
{
    for (int code = K4A_COLOR_RESOLUTION_720P; code <= K4A_COLOR_RESOLUTION_3072P; ++code)
    {
        int w = 0, h = 0;
        if (k4a_color_resolution_size(k4a_color_resolution_t(code), &w, &h) && w == width && h == height)
            return k4a_color_resolution_t(code);
    }
    return K4A_COLOR_RESOLUTION_OFF;
}

k4a_depth_mode_t K4A_Depth_Mode(int width, int height)
{
    for (int mode = K4A_DEPTH_MODE_NFOV_2X2BINNED; mode <= K4A_DEPTH_MODE_WFOV_UNBINNED; ++mode)
        if (kDepthModes[mode].width == width && kDepthModes[mode].height == height)
            return k4a_depth_mode_t(mode);
    return K4A_DEPTH_MODE_OFF;
}

float K4A_Color_FoV_Vertical(k4a_color_resolution_t code)
{
    switch (code)
    {
    case K4A_COLOR_RESOLUTION_720P:
    case K4A_COLOR_RESOLUTION_1080P:
    case K4A_COLOR_RESOLUTION_1440P:
    case K4A_COLOR_RESOLUTION_2160P: return 59.0f;
    case K4A_COLOR_RESOLUTION_1536P:
    case K4A_COLOR_RESOLUTION_3072P: return 74.3f;
    default: return 0.0f;
    }
}

float K4A_Depth_FoV_Horizontal(k4a_depth_mode_t mode) { return Row(mode).fov_h; }
float K4A_Depth_FoV_Vertical(k4a_depth_mode_t mode) { return Row(mode).fov_v; }
float K4A_Depth_Min(k4a_depth_mode_t mode) { return Row(mode).min_m; }
float K4A_Depth_Max(k4a_depth_mode_t mode) { return Row(mode).max_m; }
