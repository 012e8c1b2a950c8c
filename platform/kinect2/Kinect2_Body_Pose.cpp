#include "Kinect2_Body_Pose.h"

#include <algorithm>
#include <cmath>

#include "Kinect2_Payload_Builder.h"

namespace kinect2 {
namespace {

// Simulated joint numbers (the 31-joint skeleton) used here.
enum Sim_Joint : int {
    Waist = 0, Spine = 1, Chest = 2, Neck = 3, Head = 4,
    UpperLeg_L = 11, LowerLeg_L = 12, Foot_L = 13, Toes_L = 14,
    UpperLeg_R = 15, LowerLeg_R = 16, Foot_R = 17, Toes_R = 18,
    UpperArm_L = 20, ForeArm_L = 21, Hand_L = 22, FingerTips_L = 23, Thumb_L = 24,
    UpperArm_R = 26, ForeArm_R = 27, Hand_R = 28, FingerTips_R = 29, Thumb_R = 30
};

// Source joints per sensor joint: one joint, or the midpoint of two (the hand centres).
struct Source {
    int a;
    int b;
};

constexpr Source Sources[JointType_Count] = {
    {Waist, Waist},           {Spine, Spine},           {Neck, Neck},           {Head, Head},
    {UpperArm_L, UpperArm_L}, {ForeArm_L, ForeArm_L},   {Hand_L, Hand_L},       {Hand_L, FingerTips_L},
    {UpperArm_R, UpperArm_R}, {ForeArm_R, ForeArm_R},   {Hand_R, Hand_R},       {Hand_R, FingerTips_R},
    {UpperLeg_L, UpperLeg_L}, {LowerLeg_L, LowerLeg_L}, {Foot_L, Foot_L},       {Toes_L, Toes_L},
    {UpperLeg_R, UpperLeg_R}, {LowerLeg_R, LowerLeg_R}, {Foot_R, Foot_R},       {Toes_R, Toes_R},
    {Chest, Chest},           {FingerTips_L, FingerTips_L}, {Thumb_L, Thumb_L}, {FingerTips_R, FingerTips_R},
    {Thumb_R, Thumb_R}};

constexpr JointType Parents[JointType_Count] = {
    JointType_SpineBase,     JointType_SpineBase,    JointType_SpineShoulder, JointType_Neck,
    JointType_SpineShoulder, JointType_ShoulderLeft, JointType_ElbowLeft,     JointType_WristLeft,
    JointType_SpineShoulder, JointType_ShoulderRight, JointType_ElbowRight,   JointType_WristRight,
    JointType_SpineBase,     JointType_HipLeft,      JointType_KneeLeft,      JointType_AnkleLeft,
    JointType_SpineBase,     JointType_HipRight,     JointType_KneeRight,     JointType_AnkleRight,
    JointType_SpineMid,      JointType_HandLeft,     JointType_WristLeft,     JointType_HandRight,
    JointType_WristRight};

TrackingState State_Of(int confidence) {
    if (confidence <= 0) return TrackingState_NotTracked;
    return confidence == 1 ? TrackingState_Inferred : TrackingState_Tracked;
}

// Rotation taking +Y onto the unit direction d (shortest arc), as a quaternion.
Vector4 Quaternion_From_Y(float dx, float dy, float dz) {
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (length <= 0.0f) return {0, 0, 0, 1};
    dx /= length, dy /= length, dz /= length;
    if (dy < -0.999999f) return {1, 0, 0, 0};  // half turn about x
    // axis = y x d = (dz, 0, -dx); q = (axis, 1 + y.d) normalised
    Vector4 q{dz, 0.0f, -dx, 1.0f + dy};
    const float n = std::sqrt(q.x * q.x + q.z * q.z + q.w * q.w);
    return {q.x / n, 0.0f, q.z / n, q.w / n};
}

}  // namespace

UINT64 Tracking_Id_Of(int body_id) { return 72057594037927936ull + 1000ull + UINT64(body_id); }

JointType Joint_Parent(JointType joint) {
    return joint >= 0 && joint < JointType_Count ? Parents[joint] : JointType_SpineBase;
}

Body_Slot Body_Slot_From(const simcam::Body& body) {
    Body_Slot slot;
    slot.tracked = true;
    slot.tracking_id = Tracking_Id_Of(body.id);
    for (int j = 0; j < JointType_Count; ++j) {
        const simcam::Joint& a = body.joints[std::size_t(Sources[j].a)];
        const simcam::Joint& b = body.joints[std::size_t(Sources[j].b)];
        float mm[3];
        for (int k = 0; k < 3; ++k) mm[k] = 0.5f * (a.position_mm[std::size_t(k)] + b.position_mm[std::size_t(k)]);
        slot.joints[std::size_t(j)] = {JointType(j), To_Camera_Space(mm), State_Of(std::min(a.confidence, b.confidence))};
    }
    for (int j = 0; j < JointType_Count; ++j) {
        const CameraSpacePoint& p = slot.joints[std::size_t(j)].Position;
        // Bone from the parent to the joint; the root takes the spine's direction.
        const JointType from = j == JointType_SpineBase ? JointType_SpineBase : Parents[j];
        const CameraSpacePoint& q = j == JointType_SpineBase ? slot.joints[JointType_SpineMid].Position
                                                             : slot.joints[std::size_t(from)].Position;
        const Vector4 o = j == JointType_SpineBase ? Quaternion_From_Y(q.X - p.X, q.Y - p.Y, q.Z - p.Z)
                                                   : Quaternion_From_Y(p.X - q.X, p.Y - q.Y, p.Z - q.Z);
        slot.orientations[std::size_t(j)] = {JointType(j), o};
    }
    slot.hand_left = HandState_Open;
    slot.hand_right = HandState_Closed;
    slot.hand_left_confidence = TrackingConfidence_High;
    slot.hand_right_confidence = TrackingConfidence_High;
    return slot;
}

}  // namespace kinect2
