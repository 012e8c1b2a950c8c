#include "Kinect1_Frames.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kinect1 {

namespace {

// Simulated joint numbers (the 31-joint body) of the 20 runtime joints.
constexpr int Simulated_Joints[Skeleton_Joints] = {0, 1, 3, 4, 20, 21, 22, 23, 26, 27,
                                                   28, 29, 11, 12, 13, 14, 15, 16, 17, 18};
constexpr int Parents[Skeleton_Joints] = {0, 0, 1, 2, 2, 4, 5, 6, 2, 8, 9, 10, 0, 12, 13, 14, 0, 16, 17, 18};
constexpr double Pi = 3.14159265358979323846;

// Player index (slot + 1, 0 for none) of every body-index value of a frame; all 0 without
// players or without a body-index image.
std::array<std::uint8_t, 256> Players_Of(const simcam::Frame_Set& frame, bool players) {
    std::array<std::uint8_t, 256> table{};
    if (!players || frame.body_index.size() < frame.depth.size()) return table;
    for (int id = 0; id < 255; ++id) table[std::size_t(id)] = std::uint8_t(Slot_Of_Body(id) + 1);
    return table;
}

// The body-index image, or the depth image standing in for it when the table is all 0.
const std::uint8_t* Body_Index_Of(const simcam::Frame_Set& frame) {
    return frame.body_index.size() >= frame.depth.size() ? frame.body_index.data() : nullptr;
}

int Joint_State_Of(int confidence) {
    if (confidence <= 0) return Joint_Not_Tracked;
    return confidence == 1 ? Joint_Inferred : Joint_Tracked;
}

// Depth-camera millimetres (y down) to camera space metres (y up).
Vector4 Camera_Point(const std::array<float, 3>& mm) {
    Vector4 v;
    v.x = mm[0] * 0.001f;
    v.y = -mm[1] * 0.001f;
    v.z = mm[2] * 0.001f;
    v.w = 1.0f;
    return v;
}

}  // namespace

int Slot_Of_Body(int body_id) { return ((body_id % Skeleton_Slots) + Skeleton_Slots) % Skeleton_Slots; }

int Simulated_Joint(int joint) { return joint >= 0 && joint < Skeleton_Joints ? Simulated_Joints[joint] : 0; }

int Parent_Joint(int joint) { return joint >= 0 && joint < Skeleton_Joints ? Parents[joint] : 0; }

void Mosaic_Bayer(const std::uint8_t* bgra, int width, int height, std::uint8_t* out) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = bgra + 4 * (static_cast<std::size_t>(y) * width + x);
            int channel = 1;                                    // green on the diagonal
            if ((y & 1) == 0 && (x & 1) == 1) channel = 2;      // red
            if ((y & 1) == 1 && (x & 1) == 0) channel = 0;      // blue
            out[static_cast<std::size_t>(y) * width + x] = p[channel];
        }
    }
}

void Packed_Depth_Image(const simcam::Frame_Set& frame, bool players, std::uint16_t* out) {
    const std::array<std::uint8_t, 256> player = Players_Of(frame, players);
    const std::uint8_t* body = Body_Index_Of(frame);
    const std::uint16_t* depth = frame.depth.data();
    for (std::size_t i = 0; i < frame.depth.size(); ++i) {
        const std::uint16_t d = depth[i];
        out[i] = d > 8191 ? 0 : Pack_Depth(d, d == 0 || body == nullptr ? 0 : player[body[i]]);
    }
}

void Extended_Depth_Image(const simcam::Frame_Set& frame, bool players, Depth_Pixel* out) {
    const std::array<std::uint8_t, 256> player = Players_Of(frame, players);
    const std::uint8_t* body = Body_Index_Of(frame);
    const std::uint16_t* depth = frame.depth.data();
    for (std::size_t i = 0; i < frame.depth.size(); ++i) {
        out[i].depth = depth[i];
        out[i].player_index = std::uint16_t(depth[i] == 0 || body == nullptr ? 0 : player[body[i]]);
    }
}

void Infrared_Image(const simcam::Frame_Set& frame, int width, int height, std::uint16_t* out) {
    const int w = frame.depth_width, h = frame.depth_height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint16_t v = 0;
            if (w > 0 && h > 0 && frame.ir.size() == static_cast<std::size_t>(w) * h) {
                const int sx = x * w / width, sy = y * h / height;
                v = frame.ir[static_cast<std::size_t>(sy) * w + sx];
            }
            out[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint16_t>(std::min<int>(v, 1023) << 6);
        }
    }
}

void Fill_Skeleton_Frame(const simcam::Frame_Set& frame, const simcam::Device_Pose& pose, Skeleton_Frame& out) {
    out = Skeleton_Frame();
    out.timestamp = frame.device_time;
    out.frame_number = static_cast<std::uint32_t>(frame.index);
    // World up seen from the camera (pitch negative looks down), camera space y up.
    const double p = -pose.pitch_deg * Pi / 180.0;
    const double r = pose.roll_deg * Pi / 180.0;
    const float nx = static_cast<float>(std::sin(r) * std::cos(p));
    const float ny = static_cast<float>(std::cos(r) * std::cos(p));
    const float nz = static_cast<float>(-std::sin(p));
    out.floor_clip_plane = {nx, ny, nz, static_cast<float>(pose.position_mm[1] * 0.001)};
    out.normal_to_gravity = {nx, ny, nz, 0.0f};
    for (const simcam::Body& body : frame.bodies) {
        Skeleton_Data& s = out.skeletons[Slot_Of_Body(body.id)];
        s.tracking_state = Skeleton_Tracked;
        s.tracking_id = static_cast<std::uint32_t>(body.id) + 1;
        for (int k = 0; k < Skeleton_Joints; ++k) {
            const simcam::Joint& j = body.joints[static_cast<std::size_t>(Simulated_Joints[k])];
            s.joints[k] = Camera_Point(j.position_mm);
            s.joint_states[k] = Joint_State_Of(j.confidence);
        }
        s.position = s.joints[0];
    }
}

}  // namespace kinect1
