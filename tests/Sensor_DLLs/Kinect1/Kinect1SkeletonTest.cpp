// One skeleton of the runtime to a 31-joint body record.
#include <cmath>

#include <gtest/gtest.h>

#include "Joint_Type.h"
#include "Kinect1_Skeleton.h"
#include "Sensor_Type.h"

namespace {

// A standing skeleton 2 m in front of the camera, every joint tracked.
kinect1::Skeleton_Data Standing() {
    kinect1::Skeleton_Data s;
    s.tracking_state = kinect1::Skeleton_Tracked;
    s.tracking_id = 7;
    for (int k = 0; k < kinect1::Skeleton_Joints; ++k) {
        s.joints[k] = {0.01f * k, 0.0f, 2.0f, 1.0f};
        s.joint_states[k] = kinect1::Joint_Tracked;
    }
    s.joints[0] = {0.0f, 0.0f, 2.0f, 1.0f};    // hip centre
    s.joints[1] = {0.0f, 0.2f, 2.0f, 1.0f};    // spine
    s.joints[2] = {0.0f, 0.5f, 2.0f, 1.0f};    // shoulder centre
    s.joints[3] = {0.0f, 0.7f, 2.0f, 1.0f};    // head
    s.joints[4] = {-0.2f, 0.45f, 2.0f, 1.0f};  // shoulder left
    s.joints[8] = {0.2f, 0.45f, 2.0f, 1.0f};   // shoulder right
    return s;
}

Kinect1_Skeleton_Frame_Info Vga() {
    Kinect1_Skeleton_Frame_Info info;
    info.depth_code = 2;
    info.color_code = 2;
    info.depth_width = info.depth_height = 0;
    info.depth_width = 640;
    info.depth_height = 480;
    info.color_width = 640;
    info.color_height = 480;
    info.timestamp = 12.5;
    return info;
}

zBody_raw Convert(const kinect1::Skeleton_Data& s, const Kinect1_Skeleton_Frame_Info& info) {
    kinect1::Bone_Orientation bones[kinect1::Skeleton_Joints];
    EXPECT_EQ(kinect1::Ok, kinect1::Skeleton_Bone_Orientations(&s, bones));
    zBody_raw body;
    Kinect1_Convert_Skeleton(s, bones, info, body);
    return body;
}

}  // namespace

TEST(Kinect1Skeleton, RecordFieldsAndMirroredPositions) {
    const zBody_raw b = Convert(Standing(), Vga());
    EXPECT_TRUE(b.is_tracked);
    EXPECT_EQ(Sensor_Type_Kinect_v1, b.sensor_type);
    EXPECT_EQ(1, b.skeleton_source);
    EXPECT_FALSE(b.LeftRight_known_from_SDK);
    EXPECT_EQ(7, b.trackingID);
    EXPECT_DOUBLE_EQ(12.5, b.timestamp);
    EXPECT_EQ(cml::vector3f(0.2f, 0.45f, -2.0f), b.pos[Joint_UpperArm_L]);   // (-X, Y, -Z)
    EXPECT_EQ(cml::vector3f(-0.2f, 0.45f, -2.0f), b.pos[Joint_UpperArm_R]);
    // Depth-image position of the hip centre: the image centre, normalised.
    EXPECT_FLOAT_EQ(0.5f, b.pos_depth_2D[Joint_Waist][0]);
    EXPECT_FLOAT_EQ(0.5f, b.pos_depth_2D[Joint_Waist][1]);
    // Head 0.7 m up at 2 m: 240 - 0.35 x 285.63 x 2 pixels.
    EXPECT_NEAR((240.0f - 0.35f * 571.26f) / 480.0f, b.pos_depth_2D[Joint_Head][1], 1e-5f);
    // The colour-image position is the runtime's lookup of the rounded depth pixel.
    std::int32_t cx = 0, cy = 0;
    ASSERT_EQ(kinect1::Ok, kinect1::Depth_Pixel_To_Color_Pixel(kinect1::Resolution_640x480, kinect1::Resolution_640x480,
                                                               nullptr, 320, 240, 2000 * 8, &cx, &cy));
    EXPECT_FLOAT_EQ(cx / 640.0f, b.pos_color_2D[Joint_Waist][0]);
    EXPECT_FLOAT_EQ(cy / 480.0f, b.pos_color_2D[Joint_Waist][1]);
    // Joints the runtime does not have keep a fresh record's values.
    const zBody_raw fresh;
    EXPECT_EQ(fresh.conf[Joint_Nose], b.conf[Joint_Nose]);
    EXPECT_EQ(fresh.pos[Joint_Thumb_L], b.pos[Joint_Thumb_L]);
}

TEST(Kinect1Skeleton, ConfidencesFromJointStatesAndDerivedJoints) {
    const struct {
        int arm_l, arm_r, neck;
        float chest;
    } cases[] = {
        {2, 2, 2, 1.0f},
        {1, 1, 1, 0.5f},
        {2, 1, 0, 1.5f * 0.33333334f},
        {0, 0, 0, 0.0f},
    };
    for (const auto& c : cases) {
        kinect1::Skeleton_Data s = Standing();
        s.joint_states[4] = c.arm_l;
        s.joint_states[8] = c.arm_r;
        s.joint_states[2] = c.neck;
        const zBody_raw b = Convert(s, Vga());
        EXPECT_FLOAT_EQ(c.chest, b.conf[Joint_Chest]) << c.arm_l << c.arm_r << c.neck;
        EXPECT_FLOAT_EQ((c.chest + b.conf[Joint_UpperArm_L]) * 0.5f, b.conf[Joint_Collar_L]);
        EXPECT_FLOAT_EQ((c.chest + b.conf[Joint_UpperArm_R]) * 0.5f, b.conf[Joint_Collar_R]);
        EXPECT_FLOAT_EQ(Kinect1_Joint_Confidence(c.neck), b.conf[Joint_Neck]);
    }
    const zBody_raw b = Convert(Standing(), Vga());
    const cml::vector3f chest = b.pos[Joint_Neck] * 0.75f + b.pos[Joint_Spine] * 0.25f;
    EXPECT_EQ(chest, b.pos[Joint_Chest]);
    EXPECT_NEAR(0.9f * chest[0] + 0.1f * b.pos[Joint_UpperArm_L][0], b.pos[Joint_Collar_L][0], 1e-6f);
    // Head tip: half the neck-to-head length above the head for an upright head.
    EXPECT_NEAR(0.8f, b.pos[Joint_Head_Tip][1], 1e-5f);
    EXPECT_NEAR(0.0f, b.pos[Joint_Head_Tip][0], 1e-5f);
    EXPECT_EQ(b.conf[Joint_Head], b.conf[Joint_Head_Tip]);
}

TEST(Kinect1Skeleton, JointAtZeroDepthHasNoDepthImagePosition) {
    kinect1::Skeleton_Data s = Standing();
    s.joints[6] = {0.3f, 0.1f, 0.0f, 1.0f};  // left hand
    const zBody_raw b = Convert(s, Vga());
    EXPECT_EQ(cml::vector2f(0.0f, 0.0f), b.pos_depth_2D[Joint_Hand_L]);
    // The lookup of depth pixel (0, 0) with depth 0 fails here: the fresh record's value stays.
    EXPECT_EQ(zBody_raw().pos_color_2D[Joint_Hand_L], b.pos_color_2D[Joint_Hand_L]);
    // Unknown sizes leave the normalised positions unwritten.
    Kinect1_Skeleton_Frame_Info info = Vga();
    info.depth_width = 0;
    info.color_height = 0;
    const zBody_raw unsized = Convert(Standing(), info);
    EXPECT_EQ(zBody_raw().pos_depth_2D[Joint_Waist][0], unsized.pos_depth_2D[Joint_Waist][0]);
    EXPECT_FLOAT_EQ(0.5f, unsized.pos_depth_2D[Joint_Waist][1]);
}
