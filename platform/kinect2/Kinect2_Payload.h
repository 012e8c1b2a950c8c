// What one producer hands to its readers for one frame: the parts of the sources it serves,
// shared read-only by every frame object made from it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Kinect.h"

namespace kinect2 {

constexpr int Depth_Width = 512;
constexpr int Depth_Height = 424;
constexpr int Color_Width = 1920;
constexpr int Color_Height = 1080;
constexpr UINT Depth_Pixels = Depth_Width * Depth_Height;
constexpr UINT Color_Pixels = Color_Width * Color_Height;
constexpr BYTE No_Body = 255;

struct Body_Slot {
    bool tracked = false;
    UINT64 tracking_id = 0;
    std::array<Joint, JointType_Count> joints{};
    std::array<JointOrientation, JointType_Count> orientations{};
    HandState hand_left = HandState_Unknown;
    HandState hand_right = HandState_Unknown;
    TrackingConfidence hand_left_confidence = TrackingConfidence_Low;
    TrackingConfidence hand_right_confidence = TrackingConfidence_Low;
};

struct Payload {
    TIMESPAN relative_time = 0;         // 100 ns device ticks
    std::uint64_t index = 0;            // frame number since the sensor opened its device
    DWORD types = 0;                    // FrameSourceTypes bits present
    ColorImageFormat color_format = ColorImageFormat_None;
    std::vector<BYTE> color;            // raw colour (Bgra: 4 bytes, Yuy2: 2 bytes per pixel)
    std::vector<UINT16> depth;          // millimetres
    std::vector<UINT16> infrared;
    std::vector<BYTE> body_index;       // body slot per depth pixel, No_Body elsewhere
    Vector4 floor_clip_plane{};
    std::array<Body_Slot, BODY_COUNT> bodies;
};

using Payload_Ptr = std::shared_ptr<const Payload>;

}  // namespace kinect2
