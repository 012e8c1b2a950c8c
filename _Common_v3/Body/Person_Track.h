// One person followed across the deep detector's jobs: the newest joint positions,
// confidences and times (newest first) and the jobs since its last partner.
#pragma once

#include "zBody.h"

#include <array>
#include <cstdint>
#include <deque>

struct Person_Track {
    using Joint_Points = std::array<cml::vector2f, zBody_Joint_Count>;
    using Joint_Confidences = std::array<float, zBody_Joint_Count>;

    int32_t id = -1;
    int32_t idle = 0;
    std::deque<Joint_Points> points;
    std::deque<Joint_Confidences> confidences;
    std::deque<double> times;

    // Pushes the body's joints (depth-image point, else colour-image point, else (0, 0)),
    // confidences and the time at the front, keeps at most `history` samples, idle 0.
    void Add_Observation(const zBody_raw& body, double timestamp, int32_t history);
    // Position of joint j extrapolated dt seconds past the newest sample.
    cml::vector2f Predict_Joint(int joint, float dt) const;
    // Weighted mean joint distance of the body to the prediction; FLT_MAX when fewer than
    // three joints take part.
    float Distance(const zBody_raw& body, float dt) const;

    // The 2D point a body offers for a joint: depth-image, else colour-image, else none.
    static bool Body_Point(const zBody_raw& body, int joint, cml::vector2f& point);
};

// Weight of each joint in the match distance.
extern const float Joint_Match_Weights[zBody_Joint_Count];
