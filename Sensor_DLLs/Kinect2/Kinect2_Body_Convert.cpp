/*
 * Fills a body record in two passes: the SDK joints are first placed at their mapped targets, then
 * the collars and head tip, which the SDK does not deliver, are computed from joints already in
 * the record. The second pass reads what the first wrote, so the order matters. A separate routine
 * marks the body's pixels in a map.
 */
#include "Kinect2_Body_Convert.h"

#include "Sensor_Type.h"

namespace kinect2 {

namespace {

// Scales pixels to a fraction of the image: x = 128 at width 512 gives 0.25. A zero size leaves
// that component as it was instead of dividing by zero.
void Set_Image_Position(cml::vector2f& out, const float xy[2], int width, int height) {
    if (width != 0) out[0] = xy[0] / static_cast<float>(width);
    if (height != 0) out[1] = xy[1] / static_cast<float>(height);
}

void Place_Joint(const Body_Joint_Input& joint, const Image_Sizes& sizes, int target, zBody_raw& body) {
    body.conf[target] = Joint_Confidence(joint.tracking_state, body.conf[target]);
    if (joint.mapped) {
        Set_Image_Position(body.pos_depth_2D[target], joint.depth_xy, sizes.depth_width, sizes.depth_height);
        Set_Image_Position(body.pos_color_2D[target], joint.color_xy, sizes.color_width, sizes.color_height);
    } else {
        body.pos_depth_2D[target].set(0.0f, 0.0f);
    }
    // Negating both x and z is a half turn about the y axis, so the system stays right-handed or
    // left-handed as it was.
    body.pos[target].set(-joint.position[0], joint.position[1], -joint.position[2]);
}

// Puts the collar a tenth of the way from chest to upper arm: with x at 0 and 0.2 it lands at
// 0.02. The confidence is the plain mean, so 1 and 0.5 give 0.75.
void Derive_Collar(zBody_raw& body, int collar, int upper_arm) {
    const float a = 0.9f;
    const float b = 1.0f - a;
    body.pos_depth_2D[collar] = a * body.pos_depth_2D[Joint_Chest] + b * body.pos_depth_2D[upper_arm];
    body.pos_color_2D[collar] = a * body.pos_color_2D[Joint_Chest] + b * body.pos_color_2D[upper_arm];
    body.pos[collar] = a * body.pos[Joint_Chest] + b * body.pos[upper_arm];
    body.conf[collar] = (body.conf[Joint_Chest] + body.conf[upper_arm]) * 0.5f;
}

// The head tip: from Head along the neck orientation's up axis by 0.8 of the neck-head length.
void Derive_Head_Tip(const Body_Input& input, zBody_raw& body) {
    const float* q = input.joints[2].orientation;
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // Second column of the quaternion's rotation matrix. The identity gives (0, 1, 0), as does an
    // all-zero quaternion, so a neck-head length of 0.15 m then puts the tip 0.12 m above the
    // head.
    const cml::vector3f up(2 * x * y - 2 * z * w, 1 - 2 * x * x - 2 * z * z, 2 * y * z + 2 * x * w);
    const float d = 0.8f * (body.pos[Joint_Head] - body.pos[Joint_Neck]).length();
    body.pos[Joint_Head_Tip] = body.pos[Joint_Head] + d * up;
    body.conf[Joint_Head_Tip] = body.conf[Joint_Head];
}

}  // namespace

void Convert_Body(const Body_Input& input, double timestamp, const Image_Sizes& sizes, zBody_raw& body) {
    body.sensor_type = Sensor_Type_Kinect_v2;
    body.skeleton_source = 1;
    body.is_tracked = true;
    body.LeftRight_known_from_SDK = false;
    // Keeps the low 32 bits of the 64-bit id: 0x100000005 becomes 5.
    body.trackingID = static_cast<int32_t>(static_cast<uint32_t>(input.tracking_id));
    body.timestamp = timestamp;
    body.hand_state_left = Hand_State(input.hand_left);
    body.hand_state_right = Hand_State(input.hand_right);
    for (int j = 0; j < Sdk_Joint_Count; ++j) {
        const int target = Joint_Map(j);
        // A target of Joint_Count or above means the SDK joint has no place in the record; the
        // test also keeps the writes inside its arrays.
        if (target < Joint_Count) Place_Joint(input.joints[j], sizes, target, body);
    }
    Derive_Collar(body, Joint_Collar_L, Joint_UpperArm_L);
    Derive_Collar(body, Joint_Collar_R, Joint_UpperArm_R);
    Derive_Head_Tip(input, body);
}

void Mark_Body_Pixels(const uint8_t* body_index, int pixels, int slot, uint8_t record, uint8_t* map) {
    for (int k = 0; k < pixels; ++k) {
        // Other pixels keep their value, so calls for several bodies can build up one map, which
        // the caller has to initialise.
        if (body_index[k] == slot) map[k] = record;
    }
}

}  // namespace kinect2
