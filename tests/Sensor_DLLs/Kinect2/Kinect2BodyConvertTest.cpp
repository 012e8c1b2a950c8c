// SDK bodies to 31-joint records: the joint table, hand states, confidences, collars, the head
// tip and body pixels in the body-index map.

#include <gtest/gtest.h>

#include <cmath>

#include "Kinect2_Body_Convert.h"

namespace {

// A standing body: every SDK joint tracked at a distinct position 2 m away.
kinect2::Body_Input Standing_Body() {
    kinect2::Body_Input input;
    input.tracking_id = 0x1234567890ull;
    for (int j = 0; j < kinect2::Sdk_Joint_Count; ++j) {
        kinect2::Body_Joint_Input& joint = input.joints[j];
        joint.position[0] = 0.01f * j;
        joint.position[1] = 0.5f - 0.02f * j;
        joint.position[2] = 2.0f + 0.001f * j;
        joint.tracking_state = 2;
        joint.mapped = true;
        joint.depth_xy[0] = 256.0f;
        joint.depth_xy[1] = 10.0f * j;
        joint.color_xy[0] = 960.0f;
        joint.color_xy[1] = 40.0f * j;
    }
    // Neck at y 0.5, head 0.2 m above it.
    input.joints[2].position[0] = 0.0f;
    input.joints[2].position[1] = 0.5f;
    input.joints[2].position[2] = 2.0f;
    input.joints[3].position[0] = 0.0f;
    input.joints[3].position[1] = 0.7f;
    input.joints[3].position[2] = 2.0f;
    return input;
}

zBody_raw Convert(const kinect2::Body_Input& input) {
    zBody_raw body;
    kinect2::Convert_Body(input, 12.5, kinect2::Image_Sizes(), body);
    return body;
}

}  // namespace

TEST(Kinect2BodyConvert, JointTableMapsEverySdkJoint) {
    struct Case {
        int sdk, joint;
    };
    const Case cases[] = {{0, Joint_Waist},       {1, Joint_Spine},        {2, Joint_Neck},
                          {3, Joint_Head},        {4, Joint_UpperArm_L},   {6, Joint_Hand_L},
                          {7, Joint_Count},       {10, Joint_Hand_R},      {11, Joint_Count},
                          {12, Joint_UpperLeg_L}, {15, Joint_Toes_L},      {19, Joint_Toes_R},
                          {20, Joint_Chest},      {21, Joint_FingerTips_L}, {24, Joint_Thumb_R},
                          {-1, Joint_Count},      {25, Joint_Count}};
    for (const Case& c : cases) EXPECT_EQ(kinect2::Joint_Map(c.sdk), c.joint) << c.sdk;
}

TEST(Kinect2BodyConvert, HandStatesAndTrackingStates) {
    const int hands[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 0}};
    for (const auto& h : hands) EXPECT_EQ(kinect2::Hand_State(h[0]), h[1]) << h[0];
    EXPECT_EQ(kinect2::Joint_Confidence(0, 0.7f), 0.0f);
    EXPECT_EQ(kinect2::Joint_Confidence(1, 0.7f), 0.35f);
    EXPECT_EQ(kinect2::Joint_Confidence(2, 0.7f), 1.0f);
    EXPECT_EQ(kinect2::Joint_Confidence(3, 0.7f), 0.7f);
}

TEST(Kinect2BodyConvert, RecordCarriesIdentityHandsAndMirroredPositions) {
    kinect2::Body_Input input = Standing_Body();
    input.hand_left = 3;
    input.hand_right = 4;
    input.joints[4].tracking_state = 1;  // left shoulder inferred
    const zBody_raw body = Convert(input);
    EXPECT_TRUE(body.is_tracked);
    EXPECT_EQ(body.sensor_type, 2);
    EXPECT_EQ(body.skeleton_source, 1);
    EXPECT_FALSE(body.LeftRight_known_from_SDK);
    EXPECT_EQ(body.trackingID, 0x34567890);
    EXPECT_EQ(body.timestamp, 12.5);
    EXPECT_EQ(body.hand_state_left, 2);
    EXPECT_EQ(body.hand_state_right, 3);
    // Hand_L is the SDK's wrist (6), not its hand (7).
    EXPECT_FLOAT_EQ(body.pos[Joint_Hand_L][0], -0.06f);
    EXPECT_FLOAT_EQ(body.pos[Joint_Hand_L][1], 0.5f - 0.12f);
    EXPECT_FLOAT_EQ(body.pos[Joint_Hand_L][2], -2.006f);
    EXPECT_FLOAT_EQ(body.pos_depth_2D[Joint_Hand_L][1], 60.0f / 424.0f);
    EXPECT_FLOAT_EQ(body.pos_color_2D[Joint_Hand_L][1], 240.0f / 1080.0f);
    EXPECT_EQ(body.conf[Joint_UpperArm_L], 0.35f);
    // Collars: 0.9 chest + 0.1 upper arm, confidence the mean.
    EXPECT_FLOAT_EQ(body.conf[Joint_Collar_L], (1.0f + 0.35f) * 0.5f);
    EXPECT_FLOAT_EQ(body.conf[Joint_Collar_R], 1.0f);
    const cml::vector3f collar = 0.9f * body.pos[Joint_Chest] + (1.0f - 0.9f) * body.pos[Joint_UpperArm_R];
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(body.pos[Joint_Collar_R][k], collar[k]);
    // Joints the SDK has no counterpart for keep a fresh record's values.
    const zBody_raw fresh;
    EXPECT_EQ(body.pos[Joint_Nose], fresh.pos[Joint_Nose]);
    EXPECT_EQ(body.conf[Joint_Eye_L], fresh.conf[Joint_Eye_L]);
}

TEST(Kinect2BodyConvert, HeadTipFollowsTheNeckOrientation) {
    struct Case {
        float q[4];
        cml::vector3f direction;
    };
    const float s = std::sqrt(0.5f);
    // Identity: straight up; 90 degrees about z: the up axis turns to -x.
    const Case cases[] = {{{0, 0, 0, 1}, cml::vector3f(0, 1, 0)}, {{0, 0, s, s}, cml::vector3f(-1, 0, 0)}};
    for (const Case& c : cases) {
        kinect2::Body_Input input = Standing_Body();
        for (int k = 0; k < 4; ++k) input.joints[2].orientation[k] = c.q[k];
        input.joints[3].tracking_state = 1;
        const zBody_raw body = Convert(input);
        const cml::vector3f expected = body.pos[Joint_Head] + 0.8f * 0.2f * c.direction;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(body.pos[Joint_Head_Tip][k], expected[k], 1e-5f);
        EXPECT_EQ(body.conf[Joint_Head_Tip], 0.35f);
    }
}

TEST(Kinect2BodyConvert, UnmappedJointsHaveNoDepthImagePosition) {
    kinect2::Body_Input input = Standing_Body();
    for (auto& joint : input.joints) joint.mapped = false;
    zBody_raw body;
    body.pos_depth_2D[Joint_Head].set(0.3f, 0.3f);
    kinect2::Convert_Body(input, 0.0, kinect2::Image_Sizes(), body);
    EXPECT_EQ(body.pos_depth_2D[Joint_Head], cml::vector2f(0, 0));
}

TEST(Kinect2BodyConvert, BodyPixelsGetTheirRecordNumber) {
    const uint8_t index[6] = {1, 4, 255, 4, 1, 0};
    uint8_t map[6] = {255, 255, 7, 255, 255, 255};
    kinect2::Mark_Body_Pixels(index, 6, 1, 0, map);
    kinect2::Mark_Body_Pixels(index, 6, 4, 1, map);
    const uint8_t expected[6] = {0, 1, 7, 1, 0, 255};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(map[i], expected[i]) << i;
}
