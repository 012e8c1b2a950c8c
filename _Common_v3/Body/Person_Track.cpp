/*
 * Keeps a short history of one person's 2D joints and scores how far a new body lies from where
 * that person should be by now. Add_Observation fills the three deques in step, so index 0 is the
 * same sample in points, confidences and times. Distance asks Predict_Joint for the expected
 * positions, which come from the two newest samples. A lower score is a better match, and FLT_MAX
 * means that no comparison was possible.
 */
#include "Person_Track.h"

#include "zGeometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

const float Joint_Match_Weights[zBody_Joint_Count] = {
    1.0f, 1.0f, 1.0f, 1.0f,              // Waist, Spine, Chest, Neck
    0.8f, 0.8f, 0.8f,                    // Head, Head_Tip, Nose
    0.2f, 0.2f, 0.2f, 0.2f,              // Eyes, Ears
    0.6f, 0.4f, 0.2f, 0.2f,              // left leg
    0.6f, 0.4f, 0.2f, 0.2f,              // right leg
    0.6f, 0.6f, 0.4f, 0.2f, 0.2f, 0.2f,  // left arm
    0.6f, 0.6f, 0.4f, 0.2f, 0.2f, 0.2f,  // right arm
};

bool Person_Track::Body_Point(const zBody_raw& body, int joint, cml::vector2f& point) {
    if (Is_Valid_Point_2D(body.pos_depth_2D[joint])) {
        point = body.pos_depth_2D[joint];
        return true;
    }
    if (Is_Valid_Point_2D(body.pos_color_2D[joint])) {
        point = body.pos_color_2D[joint];
        return true;
    }
    return false;
}

void Person_Track::Add_Observation(const zBody_raw& body, double timestamp, int32_t history) {
    Joint_Points joints;
    Joint_Confidences joint_confidences;
    for (int j = 0; j < zBody_Joint_Count; ++j) {
        // A joint without a point still takes its place, so the index stays the joint number.
        if (!Body_Point(body, j, joints[j])) joints[j] = cml::vector2f(0.0f, 0.0f);
        joint_confidences[j] = body.conf[j];
    }
    points.push_front(joints);
    confidences.push_front(joint_confidences);
    times.push_front(timestamp);
    // A negative history counts as 0 and empties the deques; cast directly to size_t, -1 would
    // become a huge limit.
    const size_t limit = static_cast<size_t>(std::max(history, 0));
    while (points.size() > limit) points.pop_back();
    while (confidences.size() > limit) confidences.pop_back();
    while (times.size() > limit) times.pop_back();
    idle = 0;
}

cml::vector2f Person_Track::Predict_Joint(int joint, float dt) const {
    if (joint < 0 || joint >= zBody_Joint_Count || points.empty()) return cml::vector2f(0.0f, 0.0f);
    const cml::vector2f newest = points[0][joint];
    if (points.size() < 2 || times.size() < 2) return newest;
    const cml::vector2f previous = points[1][joint];
    const double step = times[0] - times[1];
    // Constant velocity: x = 100, then 110 after 0.1 s, asked for 0.05 s ahead, gives 110 + 10 *
    // 0.5 = 115. Equal or reversed times would divide by zero or turn the motion round, so the
    // newest point then stands as it is.
    if (step > 0.0 && Is_Valid_Point_2D(newest) && Is_Valid_Point_2D(previous))
        return newest + (newest - previous) * static_cast<float>(dt / step);
    return newest;
}

float Person_Track::Distance(const zBody_raw& body, float dt) const {
    if (!body.is_tracked || points.empty() || confidences.empty()) return FLT_MAX;
    float sum = 0.0f;
    int count = 0;
    for (int j = 0; j < zBody_Joint_Count; ++j) {
        const float body_confidence = body.conf[j];
        const float track_confidence = confidences[0][j];
        if (body_confidence < 0.3f || track_confidence < 0.3f) continue;
        cml::vector2f point;
        if (!Body_Point(body, j, point)) continue;
        const cml::vector2f predicted = Predict_Joint(j, dt);
        if (!Is_Valid_Point_2D(predicted)) continue;
        sum += (point - predicted).length() * std::min(track_confidence, body_confidence) * Joint_Match_Weights[j];
        ++count;
    }
    // The divisor is the number of joints, not the sum of weights: three joints 10 away, with
    // confidence 0.5 and weight 1, score 5.
    return (count >= 3) ? sum / static_cast<float>(count) : FLT_MAX;
}
