// Cross-checks of the sensor's own bodies against the deep detector's bodies.
#include "Sensor_Body_Ops.h"

#include <cmath>
#include <utility>

namespace {

constexpr float Blend_Match_Distance = 0.2f;
// Used both to match a body to a deep neck and to find an earlier decision near the body's neck. A
// body 0.15 m from a deep neck therefore gets its confidences blended but no new left/right
// decision.
constexpr float Flip_Match_Distance = 0.1f;
constexpr double Flip_History_Seconds = 3.0;

// Each joint from 7 to 30 stands in exactly one pair, so swapping twice restores the body. Joints
// 0 to 6 are in no pair and keep their values.
const int Left_Right_Pairs[][2] = {{7, 8},   {9, 10},  {11, 15}, {12, 16}, {13, 17}, {14, 18},
                                   {19, 25}, {20, 26}, {21, 27}, {22, 28}, {23, 29}, {24, 30}};

const cml::vector3f& Neck_Of(const zBody_raw& body) { return body.pos[Joint_Neck]; }

// Index of the deep body whose neck is strictly nearest below `limit`; -1 when none.
int Nearest_Deep_Neck(const zBody_raw& body, const std::vector<zDeepBody_Data>& deep, float limit) {
    int match = -1;
    // Starting at the limit lets one comparison do both jobs. With a limit of 0.2, necks at 0.15
    // and then 0.08 give the second; equal distances keep the earlier index, and a distance that
    // is not a number never matches.
    float nearest = limit;
    for (size_t i = 0; i < deep.size(); ++i) {
        const float d = cml::length(Neck_Of(deep[i].body_3D) - Neck_Of(body));
        if (d < nearest) {
            nearest = d;
            match = int(i);
        }
    }
    return match;
}

bool Both_Above(const zBody_raw& a, const zBody_raw& b, int joint, float threshold) {
    return a.conf[joint] > threshold && b.conf[joint] > threshold;
}

// Limb length from the reference joint in both bodies, weighted by both confidences.
float Limb_Score(const zBody_raw& a, const zBody_raw& b, int reference, int joint) {
    // Lengths 0.2 and 0.25 with confidences 0.8 and 0.6 score 0.2 * 1.4 * 0.25 = 0.07. A limb that
    // is very short in either body scores low.
    return cml::length(a.pos[reference] - a.pos[joint]) * (a.conf[joint] + b.conf[joint]) *
           cml::length(b.pos[reference] - b.pos[joint]);
}

// The first usable limb of (left, right) pairs, the left one only when it scores higher.
int Choose_Limb(const zBody_raw& a, const zBody_raw& b, int reference, const int (&pairs)[2][2]) {
    for (const auto& pair : pairs) {
        const int left = pair[0], right = pair[1];
        if (Both_Above(a, b, left, 0.3f) && Limb_Score(a, b, reference, left) > Limb_Score(a, b, reference, right))
            return left;
        if (Both_Above(a, b, right, 0.3f)) return right;
    }
    return No_Joint;
}

template <typename T>
void Swap_Joint_Values(T (&values)[Joint_Count], int left, int right) {
    std::swap(values[left], values[right]);
}

// The decision of the newest history record near the body's neck; false when none is near.
bool Recently_Flipped_Near(const zBody_raw& body, const std::vector<Flip_Record>& history) {
    // Decisions are appended, so walking backwards meets the newest first. The first record within
    // reach ends the search even when it says not flipped, so a newer decision to keep the sides
    // overrides an older flip.
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (cml::length(it->neck - Neck_Of(body)) < Flip_Match_Distance) return it->flipped;
    return false;
}

void Prune_Flip_History(std::vector<Flip_Record>& history, double newest_timestamp) {
    // Runs from the end so that an erase shifts only records already visited. With a newest time
    // of 10.0, a record from 6.5 goes and one from 7.0, exactly 3 seconds old, stays.
    for (size_t i = history.size(); i-- > 0;)
        if (newest_timestamp - history[i].timestamp > Flip_History_Seconds) history.erase(history.begin() + long(i));
}

}  // namespace

int Find_Matching_Deep_Body(const zBody_raw& body, const std::vector<zDeepBody_Data>& deep) {
    if (!body.is_tracked || deep.empty()) return -1;
    return Nearest_Deep_Neck(body, deep, Blend_Match_Distance);
}

void Blend_Confidences_With_Deep_Bodies(QVector<zBody_raw>& bodies, const std::vector<zDeepBody_Data>& deep) {
    for (zBody_raw& body : bodies) {
        const int match = Find_Matching_Deep_Body(body, deep);
        if (match < 0) continue;
        const zBody_raw& other = deep[size_t(match)].body_3D;
        // Equals c * (0.3 + 0.7 d): c = 0.8 and d = 0.5 give 0.52, and d = 0 still leaves 30
        // percent. total_confidence is not recomputed here.
        for (int j = 0; j < Joint_Count; ++j) body.conf[j] = 0.3f * body.conf[j] + 0.7f * body.conf[j] * other.conf[j];
    }
}

void Choose_Left_Right_Reference_Joints(const zBody_raw& a, const zBody_raw& b, int& reference, int& limb) {
    reference = No_Joint;
    limb = No_Joint;
    if (a.total_confidence < 15.0f || b.total_confidence < 15.0f) return;
    static const int arms[2][2] = {{Joint_UpperArm_L, Joint_UpperArm_R}, {Joint_ForeArm_L, Joint_ForeArm_R}};
    static const int legs[2][2] = {{Joint_UpperLeg_L, Joint_UpperLeg_R}, {Joint_LowerLeg_L, Joint_LowerLeg_R}};
    // The Neck has priority: once it is confident in both bodies, the legs are not tried even if
    // no arm qualifies. The reference is then Neck while limb stays No_Joint, so a caller must
    // test both.
    if (Both_Above(a, b, Joint_Neck, 0.3f)) {
        reference = Joint_Neck;
        limb = Choose_Limb(a, b, reference, arms);
    } else if (Both_Above(a, b, Joint_Waist, 0.3f)) {
        reference = Joint_Waist;
        limb = Choose_Limb(a, b, reference, legs);
    }
}

void Swap_Body_Left_Right(zBody_raw& body) {
    std::swap(body.hand_state_left, body.hand_state_right);
    for (const auto& pair : Left_Right_Pairs) {
        const int l = pair[0], r = pair[1];
        Swap_Joint_Values(body.conf, l, r);
        Swap_Joint_Values(body.conf_reference, l, r);
        Swap_Joint_Values(body.pos_depth_2D, l, r);
        Swap_Joint_Values(body.pos_color_2D, l, r);
        Swap_Joint_Values(body.pos, l, r);
        Swap_Joint_Values(body.pos_reference, l, r);
        Swap_Joint_Values(body.movement, l, r);
    }
}

bool Directions_Opposite_3D(const cml::vector3f& p, const cml::vector3f& q, const cml::vector3f& r,
                            const cml::vector3f& s) {
    // The two segments are p-r and q-s, so the arguments interleave them. Perpendicular segments
    // give 0 and are not opposite; a result that is not a number counts as opposite.
    const float d = cml::dot(cml::vector3f(p - r), cml::vector3f(q - s));
    return d < 0.0f || std::isnan(d);
}

bool Directions_Opposite_2D(const cml::vector2f& p, const cml::vector2f& q, const cml::vector2f& r,
                            const cml::vector2f& s) {
    const float d = cml::dot(cml::vector2f(p - r), cml::vector2f(q - s));
    return d < 0.0f || std::isnan(d);
}

bool Bone_Directions_Opposite(const zBody_raw& a, const zBody_raw& b, int i, int j) {
    // Also turns away No_Joint, which equals Joint_Count and would index past the arrays.
    if (i < 0 || j < 0 || i >= Joint_Count || j >= Joint_Count) return false;
    return Directions_Opposite_3D(a.pos[i], b.pos[i], a.pos[j], b.pos[j]);
}

void Correct_Left_Right_With_Deep_Bodies(QVector<zBody_raw>& bodies, const std::vector<zDeepBody_Data>& deep,
                                         std::vector<Flip_Record>& history) {
    for (zBody_raw& body : bodies) {
        if (!body.is_tracked) continue;
        const int match = Nearest_Deep_Neck(body, deep, Flip_Match_Distance);
        int reference = No_Joint, limb = No_Joint;
        if (match >= 0) Choose_Left_Right_Reference_Joints(body, deep[size_t(match)].body_3D, reference, limb);
        if (reference != No_Joint && limb != No_Joint) {
            const zBody_raw& other = deep[size_t(match)].body_3D;
            Flip_Record record;
            record.timestamp = body.timestamp;
            record.neck = Neck_Of(other);
            // Limb vectors (0.2, 0, 0) and (-0.18, 0, 0) give -0.036, so the sides swap. A result
            // that is not a number fails the test below: the sides stay, and that is recorded as
            // the decision.
            const float agreement = cml::dot(cml::vector3f(other.pos[limb] - other.pos[reference]),
                                             cml::vector3f(body.pos[limb] - body.pos[reference]));
            if (agreement < 0.0f) {
                Swap_Body_Left_Right(body);
                record.flipped = true;
            }
            history.push_back(record);
        } else if (Recently_Flipped_Near(body, history)) {
            // A repeated flip adds no record, so it does not extend the life of the decision it
            // repeats.
            Swap_Body_Left_Right(body);
        }
    }
    // The first body's timestamp serves as the current time, whether or not that body is tracked.
    // An empty list leaves the history as it is.
    if (!bodies.isEmpty()) Prune_Flip_History(history, bodies.first().timestamp);
}
