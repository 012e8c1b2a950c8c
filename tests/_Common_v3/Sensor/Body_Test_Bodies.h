#pragma once
// Bodies for the body-path tests: a plausible standing person two metres from the sensor
// (left side towards +x), and small helpers to place joints.

#include <QVector>

#include "Joint_Type.h"
#include "zBody.h"
#include "zDeepBody.h"

namespace body_test {

inline void Place(zBody_raw& body, int joint, float x, float y, float z, float confidence = 1.0f) {
    body.pos[joint] = cml::vector3f(x, y, z);
    body.conf[joint] = confidence;
}

inline float Confidence_Sum(const zBody_raw& body) {
    float sum = 0.0f;
    for (float c : body.conf) sum += c;
    return sum;
}

// Every joint confident, bone sums and torso ratio well inside their limits; the body is
// shifted by (dx, 0, dz).
inline zBody_raw Standing_Body(float dx = 0.0f, float dz = 0.0f) {
    struct Joint_Place {
        int joint;
        float x, y, z;
    };
    static const Joint_Place places[] = {
        {Joint_Waist, 0.0f, 0.0f, 2.0f},         {Joint_Spine, 0.0f, 0.2f, 2.0f},
        {Joint_Chest, 0.0f, 0.4f, 2.0f},         {Joint_Neck, 0.0f, 0.55f, 2.0f},
        {Joint_Head, 0.0f, 0.7f, 2.0f},          {Joint_Head_Tip, 0.0f, 0.85f, 2.0f},
        {Joint_Nose, 0.0f, 0.7f, 1.9f},          {Joint_Eye_L, 0.03f, 0.73f, 1.92f},
        {Joint_Eye_R, -0.03f, 0.73f, 1.92f},     {Joint_Ear_L, 0.07f, 0.7f, 2.0f},
        {Joint_Ear_R, -0.07f, 0.7f, 2.0f},       {Joint_UpperLeg_L, 0.1f, -0.05f, 2.0f},
        {Joint_LowerLeg_L, 0.1f, -0.5f, 2.0f},   {Joint_Foot_L, 0.1f, -0.9f, 2.0f},
        {Joint_Toes_L, 0.1f, -0.95f, 1.85f},     {Joint_UpperLeg_R, -0.1f, -0.05f, 2.0f},
        {Joint_LowerLeg_R, -0.1f, -0.5f, 2.0f},  {Joint_Foot_R, -0.1f, -0.9f, 2.0f},
        {Joint_Toes_R, -0.1f, -0.95f, 1.85f},    {Joint_Collar_L, 0.08f, 0.5f, 2.0f},
        {Joint_UpperArm_L, 0.2f, 0.45f, 2.0f},   {Joint_ForeArm_L, 0.2f, 0.15f, 2.0f},
        {Joint_Hand_L, 0.2f, -0.1f, 2.0f},       {Joint_FingerTips_L, 0.2f, -0.18f, 2.0f},
        {Joint_Thumb_L, 0.17f, -0.12f, 2.0f},    {Joint_Collar_R, -0.08f, 0.5f, 2.0f},
        {Joint_UpperArm_R, -0.2f, 0.45f, 2.0f},  {Joint_ForeArm_R, -0.2f, 0.15f, 2.0f},
        {Joint_Hand_R, -0.2f, -0.1f, 2.0f},      {Joint_FingerTips_R, -0.2f, -0.18f, 2.0f},
        {Joint_Thumb_R, -0.17f, -0.12f, 2.0f},
    };
    zBody_raw body;
    body.is_tracked = true;
    for (const Joint_Place& p : places) Place(body, p.joint, p.x + dx, p.y, p.z + dz);
    body.total_confidence = Confidence_Sum(body);
    return body;
}

// A deep detector body around a copy of `body`.
inline zDeepBody_Data Deep_Body_Of(const zBody_raw& body) {
    zDeepBody_Data deep;
    deep.body_3D = body;
    return deep;
}

inline zBody_raw Body_With_Confidence(float confidence) {
    zBody_raw body;
    body.is_tracked = true;
    body.total_confidence = confidence;
    return body;
}

inline QVector<zBody_raw> Bodies_With_Confidences(std::initializer_list<float> confidences) {
    QVector<zBody_raw> bodies;
    for (float c : confidences) bodies.append(Body_With_Confidence(c));
    return bodies;
}

}  // namespace body_test
