#include "Zed_Frames.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Joint_Type.h"
#include "zHelpers.h"

namespace {

constexpr int Sensor_Type_ZED = 13;

constexpr int Key_Point_Joints[34] = {
    Joint_Waist,      Joint_Spine,        Joint_Chest,        Joint_Neck,      Joint_Collar_L,   Joint_UpperArm_L,
    Joint_ForeArm_L,  Joint_Hand_L,       -1,                 Joint_FingerTips_L, Joint_Thumb_L, Joint_Collar_R,
    Joint_UpperArm_R, Joint_ForeArm_R,    Joint_Hand_R,       -1,              Joint_FingerTips_R, Joint_Thumb_R,
    Joint_UpperLeg_L, Joint_LowerLeg_L,   Joint_Foot_L,       Joint_Toes_L,    Joint_UpperLeg_R, Joint_LowerLeg_R,
    Joint_Foot_R,     Joint_Toes_R,       Joint_Head,         Joint_Nose,      Joint_Eye_L,      Joint_Ear_L,
    Joint_Eye_R,      Joint_Ear_R,        -1,                 -1};

inline std::size_t Mirrored(int r, int c, int width) {
    return static_cast<std::size_t>(r) * width + (width - 1 - c);
}

// Truncation to int that stays defined for values beyond the int range.
inline int Truncate(float value) {
    if (value >= 2147483520.0f) return std::numeric_limits<int>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

bool Is_Usable_Point(const sl::float3& p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    return p.x * p.x + p.y * p.y + p.z * p.z >= 3e-6f;
}

}  // namespace

void Zed_Cloud_To_Color(const float* cloud, int width, int height, float min_depth, std::uint8_t* rgb) {
    std::memset(rgb, 0, static_cast<std::size_t>(width) * height * 3);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const float* v = cloud + 4 * (static_cast<std::size_t>(r) * width + c);
            if (!(min_depth > v[2])) continue;
            std::uint32_t bits;
            std::memcpy(&bits, &v[3], sizeof bits);
            std::uint8_t* out = rgb + 3 * Mirrored(r, c, width);
            out[0] = static_cast<std::uint8_t>(bits);
            out[1] = static_cast<std::uint8_t>(bits >> 8);
            out[2] = static_cast<std::uint8_t>(bits >> 16);
        }
    }
}

void Zed_Cloud_To_Points(const float* cloud, int width, int height, float* xyz) {
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const float* v = cloud + 4 * (static_cast<std::size_t>(r) * width + c);
            float* out = xyz + 3 * Mirrored(r, c, width);
            out[0] = v[0];
            out[1] = v[1];
            out[2] = v[2];
        }
    }
}

void Zed_Grid_UVs(int width, int height, float* uvs) {
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            float* out = uvs + 2 * (static_cast<std::size_t>(r) * width + c);
            out[0] = (static_cast<float>(c) + 0.5f) / static_cast<float>(width);
            out[1] = (static_cast<float>(r) + 0.5f) / static_cast<float>(height);
        }
    }
}

void Zed_Depth_To_Frame(const float* depth, int width, int height, const Zed_Depth_View& view, std::uint16_t* raw,
                        std::uint8_t* rgb) {
    const float gamma = view.gamma == 0.0f ? 1.0f : view.gamma;
    float span = (view.max_depth - view.min_depth) / 255.0f;
    if (span == 0.0f) span = 1.0f;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const float h = depth[static_cast<std::size_t>(r) * width + c];
            const std::size_t d = Mirrored(r, c, width);
            int grey = 0;
            if (!std::isfinite(h)) {
                raw[d] = 0;
            } else {
                raw[d] = static_cast<std::uint16_t>(Truncate(h * 1000.0f));
                float g = h != 0.0f ? 255.0f - (h - view.min_depth) / span : 0.0f;
                if (gamma != 1.0f) g = g > 0.0f ? 255.0f * Fast_Pow(g / 255.0f, 1.0f / gamma) : 0.0f;
                grey = Truncate(g);
            }
            rgb[3 * d] = rgb[3 * d + 1] = rgb[3 * d + 2] = static_cast<std::uint8_t>(grey & 0xFF);
        }
    }
}

int Zed_Joint_Of_Key_Point(int key_point) { return key_point >= 0 && key_point < 34 ? Key_Point_Joints[key_point] : -1; }

bool Zed_Convert_Body(const sl::BodyData& body, double timestamp, zBody_raw& out) {
    if (body.tracking_state != sl::OBJECT_TRACKING_STATE::OK || body.keypoint.size() != 34 ||
        body.keypoint_2d.size() != 34) {
        out.is_tracked = false;
        return false;
    }
    out.is_tracked = true;
    out.sensor_type = Sensor_Type_ZED;
    out.skeleton_source = 1;
    out.trackingID = body.id;
    out.timestamp = timestamp;
    out.LeftRight_known = true;
    out.LeftRight_known_from_SDK = true;
    for (int k = 0; k < 34; ++k) {
        const int j = Key_Point_Joints[k];
        if (j < 0) continue;
        const sl::float3& p = body.keypoint[k];
        if (!Is_Usable_Point(p)) {
            out.conf[j] = 0.0f;
            out.pos[j] = cml::vector3f(0.0f, 0.0f, 0.0f);
            out.pos_color_2D[j] = cml::vector2f(0.0f, 0.0f);
            continue;
        }
        out.conf[j] = 0.011f * body.confidence;
        out.pos[j] = cml::vector3f(p.x, p.y, p.z);
        out.pos_color_2D[j] = cml::vector2f(body.keypoint_2d[k].x, body.keypoint_2d[k].y);
    }
    out.face_is_seen = false;
    for (int j : {Joint_Nose, Joint_Eye_L, Joint_Eye_R, Joint_Ear_L, Joint_Ear_R}) {
        if (out.conf[j] > 0.4f) out.face_is_seen = true;
    }
    return true;
}
