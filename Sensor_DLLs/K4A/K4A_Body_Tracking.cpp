#include "K4A_Body_Tracking.h"

#include <cmath>

namespace {

// Joint_Type per tracker joint (-1: none).
constexpr int Joint_Targets[K4ABT_JOINT_COUNT] = {
    Joint_Waist,       -1,                Joint_Spine,        Joint_Neck,         Joint_Collar_L,   Joint_UpperArm_L,
    Joint_ForeArm_L,   Joint_Hand_L,      -1,                 Joint_FingerTips_L, Joint_Thumb_L,    Joint_Collar_R,
    Joint_UpperArm_R,  Joint_ForeArm_R,   Joint_Hand_R,       -1,                 Joint_FingerTips_R, Joint_Thumb_R,
    Joint_UpperLeg_L,  Joint_LowerLeg_L,  Joint_Foot_L,       Joint_Toes_L,       Joint_UpperLeg_R, Joint_LowerLeg_R,
    Joint_Foot_R,      Joint_Toes_R,      Joint_Head,         Joint_Nose,         Joint_Eye_L,      Joint_Ear_L,
    Joint_Eye_R,       Joint_Ear_R};

cml::vector3f System_Position(const k4a_float3_t& mm) {
    return cml::vector3f(0.001f * mm.x, -0.001f * mm.y, -0.001f * mm.z);
}

// Normalised position ((w - x) / w, y / h) of the projection of `mm` into `target`; (0, 0)
// when it does not project.
cml::vector2f Image_Position(const k4a_calibration_t& calibration, const k4a_float3_t& mm,
                             k4a_calibration_type_t target, int w, int h) {
    const float point[3] = {mm.x, mm.y, mm.z};
    float pixel[2];
    int valid = 0;
    if (k4a_calibration_3d_to_2d(&calibration, point, K4A_CALIBRATION_TYPE_DEPTH, target, pixel, &valid) !=
            K4A_RESULT_SUCCEEDED ||
        !valid)
        return cml::vector2f(0.0f, 0.0f);
    return cml::vector2f(w != 0 ? (float(w) - pixel[0]) / float(w) : 0.0f, h != 0 ? pixel[1] / float(h) : 0.0f);
}

bool Facing(const zBody_raw& body) {
    for (int joint : {Joint_Nose, Joint_Eye_L, Joint_Eye_R, Joint_Ear_L, Joint_Ear_R})
        if (body.conf[joint] > 0.4f) return true;
    return false;
}

}  // namespace

int K4A_Joint_Target(int tracker_joint) {
    return tracker_joint >= 0 && tracker_joint < K4ABT_JOINT_COUNT ? Joint_Targets[tracker_joint] : -1;
}

float K4A_Joint_Confidence(int level) {
    switch (level) {
        case K4ABT_JOINT_CONFIDENCE_LOW: return 0.5f;
        case K4ABT_JOINT_CONFIDENCE_MEDIUM: return 1.0f;
        case K4ABT_JOINT_CONFIDENCE_HIGH: return 2.0f;
        default: return 0.0f;
    }
}

cml::matrix44f_c K4A_Head_Tip_Transform(const k4abt_skeleton_t& skeleton, const cml::vector3f& offset,
                                        const cml::matrix44f_c& flip) {
    const k4abt_joint_t& head = skeleton.joints[K4ABT_JOINT_HEAD];
    const float w = head.orientation.wxyz.w, x = head.orientation.wxyz.x, y = head.orientation.wxyz.y,
                z = head.orientation.wxyz.z;
    cml::matrix44f_c h;
    h.identity();
    h(0, 0) = 1 - 2 * (y * y + z * z), h(0, 1) = 2 * (x * y - z * w), h(0, 2) = 2 * (x * z + y * w);
    h(1, 0) = 2 * (x * y + z * w), h(1, 1) = 1 - 2 * (x * x + z * z), h(1, 2) = 2 * (y * z - x * w);
    h(2, 0) = 2 * (x * z - y * w), h(2, 1) = 2 * (y * z + x * w), h(2, 2) = 1 - 2 * (x * x + y * y);
    h(0, 3) = 0.001f * head.position.x;
    h(1, 3) = 0.001f * head.position.y;
    h(2, 3) = 0.001f * head.position.z;
    cml::matrix44f_c move;
    move.identity();
    move(0, 3) = offset[0], move(1, 3) = offset[1], move(2, 3) = offset[2];
    return flip * h * move;
}

void K4A_Convert_Body(const k4abt_skeleton_t& skeleton, uint32_t id, double timestamp, const K4A_Body_Images& images,
                      zBody_raw& body) {
    body.is_tracked = true;
    body.sensor_type = 12;
    body.skeleton_source = 1;
    body.LeftRight_known_from_SDK = true;
    body.trackingID = int32_t(id);
    body.timestamp = timestamp;
    for (int k = 0; k < K4ABT_JOINT_COUNT; ++k) {
        const int g = Joint_Targets[k];
        if (g < 0) continue;
        const k4abt_joint_t& joint = skeleton.joints[k];
        body.pos[g] = System_Position(joint.position);
        body.conf[g] = K4A_Joint_Confidence(joint.confidence_level);
        if (images.calibration == nullptr) continue;
        if (images.depth_open)
            body.pos_depth_2D[g] = Image_Position(*images.calibration, joint.position, K4A_CALIBRATION_TYPE_DEPTH,
                                                  images.depth_width, images.depth_height);
        if (images.color_open)
            body.pos_color_2D[g] = Image_Position(*images.calibration, joint.position, K4A_CALIBRATION_TYPE_COLOR,
                                                  images.color_width, images.color_height);
    }
    body.pos[Joint_Chest] = 0.5f * (body.pos[Joint_Collar_L] + body.pos[Joint_Collar_R]);
    body.conf[Joint_Chest] = 0.5f * (body.conf[Joint_Collar_L] + body.conf[Joint_Collar_R]);
    const float length = 1.6f * (body.pos[Joint_Head] - body.pos[Joint_Neck]).length();
    cml::matrix44f_c flip;
    flip.identity();
    flip(0, 0) = flip(1, 1) = -1.0f;
    const cml::matrix44f_c tip = K4A_Head_Tip_Transform(skeleton, cml::vector3f(length, 0.0f, 0.0f), flip);
    body.pos[Joint_Head_Tip] = cml::vector3f(-tip(0, 3), tip(1, 3), -tip(2, 3));
    body.conf[Joint_Head_Tip] = body.conf[Joint_Head];
    body.face_is_seen = Facing(body);
}

uint8_t K4A_Body_Index_Byte(uint8_t index, k4abt_frame_t result) {
    if (index == K4ABT_BODY_INDEX_MAP_BACKGROUND) return index;
    return uint8_t(k4abt_frame_get_body_id(result, index) & 0xFFu);
}

k4abt_frame_t K4A_Pop_Newest_Result(k4abt_tracker_t tracker, int limit, int32_t timeout_ms) {
    k4abt_frame_t newest = nullptr;
    for (int i = 0; i < limit; ++i) {
        k4abt_frame_t result = nullptr;
        if (k4abt_tracker_pop_result(tracker, &result, timeout_ms) != K4A_WAIT_RESULT_SUCCEEDED || result == nullptr)
            break;
        if (newest != nullptr) k4abt_frame_release(newest);
        newest = result;
    }
    return newest;
}
