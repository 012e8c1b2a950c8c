#include "Kinect1_Skeleton.h"

#include <cmath>

#include "Joint_Type.h"
#include "Kinect1_Tables.h"
#include "Sensor_Type.h"

namespace {

constexpr float Min_Depth = 1.1920929e-7f;  // 2^-23

// Normalised position of a pixel; each coordinate only when its divisor is not 0.
void Store_Normalised(float px, float py, int width, int height, cml::vector2f& out) {
    if (width != 0) out[0] = px / static_cast<float>(width);
    if (height != 0) out[1] = py / static_cast<float>(height);
}

void Depth_Image_Position(const kinect1::Vector4& p, const Kinect1_Projection& k, const Kinect1_Skeleton_Frame_Info& info,
                          cml::vector2f& out) {
    float px = 0.0f, py = 0.0f;
    if (p.z > Min_Depth) {
        px = k.centre_x + (1.0f / p.z) * (k.scale * p.x * Kinect1_Focal);
        py = k.centre_y - (1.0f / p.z) * (Kinect1_Focal * k.scale * p.y);
    }
    Store_Normalised(px, py, info.depth_width, info.depth_height, out);
}

void Color_Image_Position(const kinect1::Vector4& p, const Kinect1_Projection& k, const Kinect1_Skeleton_Frame_Info& info,
                          cml::vector2f& out) {
    std::int32_t dx = 0, dy = 0;
    std::uint16_t packed = 0;
    if (p.z > Min_Depth) {
        dx = static_cast<std::int32_t>(k.rounding_centre_x + (1.0f / p.z) * Kinect1_Focal * k.scale * p.x);
        dy = static_cast<std::int32_t>(0.5f + k.centre_y - (1.0f / p.z) * Kinect1_Focal * k.scale * p.y);
        packed = static_cast<std::uint16_t>(static_cast<std::int32_t>(p.z * 1000.0f) * 8);
    }
    std::int32_t cx = 0, cy = 0;
    const kinect1::Result r = kinect1::Depth_Pixel_To_Color_Pixel(
        static_cast<kinect1::Image_Resolution>(info.color_code), static_cast<kinect1::Image_Resolution>(info.depth_code),
        nullptr, dx, dy, packed, &cx, &cy);
    if (kinect1::Failed(r)) return;
    Store_Normalised(static_cast<float>(cx), static_cast<float>(cy), info.color_width, info.color_height, out);
}

void Blend(zBody_raw& b, int target, int a, float wa, int c, float wc) {
    b.pos_depth_2D[target] = b.pos_depth_2D[a] * wa + b.pos_depth_2D[c] * wc;
    b.pos_color_2D[target] = b.pos_color_2D[a] * wa + b.pos_color_2D[c] * wc;
    b.pos[target] = b.pos[a] * wa + b.pos[c] * wc;
}

void Derive_Joints(const kinect1::Bone_Orientation bones[kinect1::Skeleton_Joints], zBody_raw& b) {
    Blend(b, Joint_Chest, Joint_Neck, 0.75f, Joint_Spine, 0.25f);
    b.conf[Joint_Chest] = (b.conf[Joint_UpperArm_L] + b.conf[Joint_UpperArm_R] + b.conf[Joint_Neck]) * 0.33333334f;
    Blend(b, Joint_Collar_L, Joint_Chest, 0.9f, Joint_UpperArm_L, 0.100000024f);
    Blend(b, Joint_Collar_R, Joint_Chest, 0.9f, Joint_UpperArm_R, 0.100000024f);
    b.conf[Joint_Collar_L] = (b.conf[Joint_Chest] + b.conf[Joint_UpperArm_L]) * 0.5f;
    b.conf[Joint_Collar_R] = (b.conf[Joint_Chest] + b.conf[Joint_UpperArm_R]) * 0.5f;
    // Head tip: half the neck-to-head length along the head bone's y axis, as the runtime gives it.
    const kinect1::Vector4& q = bones[3].absolute.quaternion;
    const cml::vector3f u(2 * q.x * q.y - 2 * q.z * q.w, 1 - 2 * q.z * q.z - 2 * q.x * q.x,
                          2 * q.y * q.z + 2 * q.x * q.w);
    const float d = 0.5f * cml::length(b.pos[Joint_Head] - b.pos[Joint_Neck]);
    b.pos[Joint_Head_Tip] = b.pos[Joint_Head] + u * d;
    b.conf[Joint_Head_Tip] = b.conf[Joint_Head];
}

}  // namespace

float Kinect1_Joint_Confidence(int state) {
    if (state == kinect1::Joint_Tracked) return 1.0f;
    return state == kinect1::Joint_Inferred ? 0.5f : 0.0f;
}

void Kinect1_Convert_Skeleton(const kinect1::Skeleton_Data& skeleton,
                              const kinect1::Bone_Orientation bones[kinect1::Skeleton_Joints],
                              const Kinect1_Skeleton_Frame_Info& info, zBody_raw& out) {
    out.is_tracked = true;
    out.sensor_type = Sensor_Type_Kinect_v1;
    out.skeleton_source = 1;
    out.LeftRight_known_from_SDK = false;
    out.trackingID = static_cast<std::int32_t>(skeleton.tracking_id);
    out.timestamp = info.timestamp;
    const Kinect1_Projection k = Kinect1_Projection_For(info.depth_code);
    for (int joint = 0; joint < kinect1::Skeleton_Joints; ++joint) {
        const int a = Kinect1_Joint_Map(joint);
        const kinect1::Vector4& p = skeleton.joints[joint];
        out.conf[a] = Kinect1_Joint_Confidence(skeleton.joint_states[joint]);
        out.pos[a] = cml::vector3f(-p.x, p.y, -p.z);
        Depth_Image_Position(p, k, info, out.pos_depth_2D[a]);
        Color_Image_Position(p, k, info, out.pos_color_2D[a]);
    }
    Derive_Joints(bones, out);
}
