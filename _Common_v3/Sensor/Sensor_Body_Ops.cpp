/*
 * Corrects tracked skeletons in place, fills their gaps and picks bodies by confidence. The body
 * functions keep no state between calls: everything travels in zBody_raw, where a joint confidence
 * of 0 marks a joint as rejected for later steps. Depth offsets are applied before joints are
 * compared with their parents, and matching with the previous bodies writes the reference fields
 * that the filling step reads, so matching must come first. Choosing and limiting bodies relies on
 * total_confidence, which is not updated here when joint confidences change.
 */
#include "Sensor_Body_Ops.h"

#include <cmath>
#include <cstdlib>

#include "Plugin_Globals.h"

namespace {

bool Is_Finite(float v) { return std::isfinite(v); }

template <int N>
bool Is_Finite(const cml::vector<float, N>& v) {
    for (int i = 0; i < N; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// A vector is replaced as a whole, even if only one of its components is NaN or infinite.
template <typename T>
void Zero_If_Not_Finite(T& value) {
    if (!Is_Finite(value)) value = T();
}

float Distance(const zBody_raw& body, int a, int b) { return cml::length(body.pos[a] - body.pos[b]); }

// Joints of a depth band: 0 to 10 (head and torso) allow less than the limbs.
float Parent_Depth_Limit(int joint) { return joint <= Joint_Ear_R ? 0.3f : 0.8f; }

void Zero_Confidences(zBody_raw& body, std::initializer_list<int> joints) {
    for (int j : joints) body.conf[j] = 0.0f;
}

// NaN needs its own test because both comparisons are false for it and would let it pass.
bool Sum_Out_Of_Range(float sum) { return std::isnan(sum) || sum < 1.5f || sum > 4.5f; }

// Angle between two directions, each normalised first.
float Angle_Between(cml::vector3f a, cml::vector3f b) {
    a.normalize();
    b.normalize();
    // Gives 0 to pi and stays accurate near both ends, where an arc cosine of the dot product
    // loses precision. A zero-length direction has no angle, so callers must be ready for NaN.
    return std::atan2(cml::length(cml::cross(a, b)), cml::dot(a, b));
}

// A rotation about the local axes given by the Euler angles (0, 0, angle) in the host's order,
// followed by a translation.
cml::matrix44f_c Leg_Bone(float angle, const cml::vector3f& translation) {
    cml::matrix44f_c bone;
    // Serves the angle 0 case, in which no rotation is written and the bone is a plain offset.
    bone.identity();
    if (angle != 0.0f) cml::matrix_rotation_euler(bone, 0.0f, 0.0f, angle, Host_Euler_Order);
    cml::matrix_set_translation(bone, translation);
    return bone;
}

// Frame whose columns are the three axes and whose translation is the origin.
cml::matrix44f_c Frame_Of(const cml::vector3f& x, const cml::vector3f& y, const cml::vector3f& z,
                          const cml::vector3f& origin) {
    return cml::matrix44f_c(x[0], y[0], z[0], origin[0],  //
                            x[1], y[1], z[1], origin[1],  //
                            x[2], y[2], z[2], origin[2],  //
                            0.0f, 0.0f, 0.0f, 1.0f);
}

// Places one leg (UpperLeg, LowerLeg, Foot, Toes from `first`) below the leg frame.
void Place_Leg(zBody_raw& body, int first, const cml::matrix44f_c& leg_frame, float side, float shoulder_width,
               float hip_angle, float knee_angle) {
    // All lengths scale with the shoulder width. For 0.4 m and a straight leg, the hip sits 0.1 m
    // to the side, the knee 0.44 m below it, the ankle 0.56 m below that and the toes 0.14 m
    // forward.
    const float d = shoulder_width;
    const cml::matrix44f_c hip = Leg_Bone(hip_angle, cml::vector3f(side * 0.25f * d, 0.0f, 0.0f));
    const cml::matrix44f_c knee = Leg_Bone(knee_angle, cml::vector3f(0.0f, -1.1f * d, 0.0f));
    const cml::matrix44f_c ankle = Leg_Bone(0.0f, cml::vector3f(0.0f, -1.4f * d, 0.0f));
    const cml::vector3f toe(0.0f, 0.0f, 0.35f * d);

    // Each product carries the rotations of the bones above it, so bending the hip moves knee,
    // ankle and toes. The translation of to_knee is still the hip joint; its rotation is what
    // points the next offset towards the knee.
    const cml::matrix44f_c to_knee = leg_frame * hip;
    const cml::matrix44f_c to_ankle = to_knee * knee;
    const cml::matrix44f_c to_toe = to_ankle * ankle;
    body.pos[first] = cml::matrix_get_translation(to_knee);
    body.pos[first + 1] = cml::matrix_get_translation(to_ankle);
    body.pos[first + 2] = cml::matrix_get_translation(to_toe);
    body.pos[first + 3] = cml::transform_point(to_toe, toe);
    // Full confidence replaces whatever was measured, and the four joints of a leg must have
    // consecutive indices.
    for (int j = first; j < first + 4; ++j) body.conf[j] = 1.0f;
}

}  // namespace

void Sanitize_Body(zBody_raw& body) {
    if (!body.is_tracked) return;
    for (int j = 0; j < Joint_Count; ++j) {
        // A confidence that is not finite becomes 0, so later steps see the joint as missing.
        Zero_If_Not_Finite(body.conf[j]);
        Zero_If_Not_Finite(body.conf_reference[j]);
        Zero_If_Not_Finite(body.movement[j]);
        Zero_If_Not_Finite(body.pos_depth_2D[j]);
        Zero_If_Not_Finite(body.pos_color_2D[j]);
        Zero_If_Not_Finite(body.pos[j]);
        Zero_If_Not_Finite(body.pos_reference[j]);
    }
}

void Check_Joint_Depths_Against_Parents(zBody_raw& body) {
    if (!body.is_tracked) return;
    for (int j = 0; j < Joint_Count; ++j) {
        if (body.conf[j] <= 0.0f) continue;
        const int parent = Joint_Parent_Map(j);
        // Torso and head joints may differ by 0.3 and limbs by 0.8, so a gap of 0.35 rejects the
        // former only. A rejected joint is moved to depth 0, and a child visited afterwards is
        // measured against that: at 2.0 it is rejected too.
        if (std::fabs(body.pos[j][2] - body.pos[parent][2]) > Parent_Depth_Limit(j)) {
            body.pos[j].zero();
            body.conf[j] = 0.0f;
        }
    }
}

float Joint_Depth_Offset(int joint) {
    // Ears sit 0.5 m back here, not 0.05 m; the table is kept as it is.
    static const float offsets[Joint_Count] = {
        0.12f, 0.14f, 0.07f, 0.07f, 0.15f, 0.15f, 0.01f, 0.02f, 0.02f, 0.5f, 0.5f,  // 0 Waist .. 10 Ear R
        0.1f,  0.05f, 0.1f,  0.05f,                                                 // left leg
        0.1f,  0.05f, 0.1f,  0.05f,                                                 // right leg
        0.07f, 0.05f, 0.1f,  0.05f, 0.05f, 0.05f,                                   // left arm
        0.07f, 0.05f, 0.1f,  0.05f, 0.05f, 0.05f,                                   // right arm
    };
    // An unknown joint gets offset 0, which leaves its depth unchanged.
    if (joint < 0 || joint >= Joint_Count) return 0.0f;
    return offsets[joint];
}

void Adjust_Body_Joint_Depths(QVector<zBody_raw>& bodies) {
    for (zBody_raw& body : bodies) {
        if (!body.is_tracked) continue;
        // Depth 0 means no measurement and is skipped, as subtracting would turn it into a false
        // negative depth. A waist at 2.00 m becomes 1.88 m.
        for (int j = 0; j < Joint_Count; ++j)
            if (body.pos[j][2] != 0.0f) body.pos[j][2] -= Joint_Depth_Offset(j);
        // Runs on the shifted depths, so the differences between the offsets count towards the
        // parent limits.
        Check_Joint_Depths_Against_Parents(body);
    }
}

// Adds up joint distances for the lower and the upper body separately and rejects each group whose
// sum lies outside 1.5 to 4.5. Confidences are not consulted, so a joint left at the origin
// stretches the sum; positions stay as they are.
void Check_Body_Bone_Lengths(zBody_raw& body) {
    // The first term measures the left upper leg against Spine, not Waist; kept as it is.
    const float legs = Distance(body, Joint_UpperLeg_L, Joint_Spine) + Distance(body, Joint_UpperLeg_L, Joint_Waist) +
                       Distance(body, Joint_UpperLeg_R, Joint_Waist) + Distance(body, Joint_LowerLeg_L, Joint_Waist) +
                       Distance(body, Joint_LowerLeg_R, Joint_Waist) + Distance(body, Joint_Foot_L, Joint_Waist) +
                       Distance(body, Joint_Foot_R, Joint_Waist);
    if (Sum_Out_Of_Range(legs))
        Zero_Confidences(body, {Joint_Waist, Joint_Spine, 11, 12, 13, 14, 15, 16, 17, 18});

    float upper = 0.0f;
    for (int j : {Joint_Head, Joint_Neck, Joint_Collar_L, Joint_Collar_R, Joint_UpperArm_L, Joint_UpperArm_R,
                  Joint_ForeArm_L, Joint_ForeArm_R, Joint_Hand_L, Joint_Hand_R})
        upper += Distance(body, Joint_Chest, j);
    if (Sum_Out_Of_Range(upper))
        Zero_Confidences(body, {2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 21, 22, 23, 24, 26, 27, 28, 29, 30});
}

// Compares the chest to spine distance with the shoulder width and rejects the whole body if the
// ratio is out of range. Shoulders 0.40 with 0.25 give 0.625 and pass; 0.10 gives 0.25 and clears
// every joint. A zero distance also rejects and returns 0.
float Check_Torso_Proportion(zBody_raw& body) {
    const float s = Distance(body, Joint_UpperArm_L, Joint_UpperArm_R);
    const float t = Distance(body, Joint_Chest, Joint_Spine);
    const float ratio = (s != 0.0f && t != 0.0f) ? t / s : 0.0f;
    // A ratio that is not a number counts as in range.
    if (s == 0.0f || t == 0.0f || ratio < 0.3f || ratio > 1.1f)
        for (float& c : body.conf) c = 0.0f;
    return ratio;
}

// Reads the joint values as they are now, so a sum taken after the checks reflects the joints they
// rejected.
float Joint_Confidence_Sum(const zBody_raw& body) {
    float sum = 0.0f;
    for (float c : body.conf) sum += c;
    return sum;
}

// Both checks measure positions and change only confidences, so neither affects the outcome of the
// other. The returned ratio is not needed here.
void Check_Body_Proportions(zBody_raw& body) {
    Check_Body_Bone_Lengths(body);
    Check_Torso_Proportion(body);
}

void Fill_Missing_Joints_From_Previous(zBody_raw& body) {
    if (!body.is_tracked) return;
    for (int j = 1; j < Joint_Count; ++j) {
        const int parent = Joint_Parent_Map(j);
        // Measured joints are kept, and a reference below 0.3 is too weak to use. A joint that is
        // its own parent has no offset to carry over.
        if (body.conf[j] > 0.0f || body.conf_reference[j] < 0.3f || parent == j) continue;
        // Keeps the previous offset from the parent and attaches it to the parent's current
        // position: 0.3 to the right of a parent now at x 0.5 gives 0.8.
        body.pos[j] = body.pos_reference[j] - body.pos_reference[parent] + body.pos[parent];
        // Makes a filled joint fade when filled bodies serve as the next references: 1.0 gives
        // 0.8, 0.64, 0.51, 0.41, 0.33 and 0.26, and the last is below 0.3 and is not carried on.
        body.conf[j] = 0.8f * body.conf_reference[j];
    }
}

void Match_Bodies_And_Copy_Joints(QVector<zBody_raw>& current, QVector<zBody_raw>& previous, bool fill) {
    // Leaves the reference fields untouched if either list is empty or the counts differ.
    if (current.isEmpty() || previous.isEmpty() || current.size() != previous.size()) return;
    for (zBody_raw& body : current) {
        if (!body.is_tracked) continue;
        const zBody_raw* match = nullptr;
        // The chest must have moved less than 0.3 to count as the same body. Matches are not
        // exclusive, so two current bodies can take the same previous one.
        float nearest = 0.3f;
        for (const zBody_raw& candidate : previous) {
            if (!candidate.is_tracked) continue;
            const float d = cml::length(candidate.pos[Joint_Chest] - body.pos[Joint_Chest]);
            if (d < nearest) {
                nearest = d;
                match = &candidate;
            }
        }
        // Without a match the reference confidences become 0, which also keeps the filling step
        // from using them.
        for (int j = 0; j < Joint_Count; ++j) {
            body.conf_reference[j] = match ? match->conf[j] : 0.0f;
            body.pos_reference[j] = match ? match->pos[j] : cml::vector3f();
        }
        if (fill) Fill_Missing_Joints_From_Previous(body);
    }
}

void Synthesize_Body_Legs(zBody_raw& body, int mode) {
    if (!body.is_tracked || (mode != 1 && mode != 2)) return;
    const cml::vector3f shoulders = body.pos[Joint_UpperArm_L] - body.pos[Joint_UpperArm_R];
    const float d = cml::length(shoulders);
    // Written as a negated comparison so that a NaN width is refused too; the width is a divisor
    // and the scale of every leg.
    if (!(d >= 0.01f)) return;
    const cml::vector3f u = shoulders / d;
    const cml::vector3f up(0.0f, 1.0f, 0.0f);
    // The cross product of u and up: shoulders along x give (0, 0, 1). It is horizontal, and
    // shorter than 1 when the shoulders are tilted.
    const cml::vector3f forward(-u[2], 0.0f, u[0]);

    // Spine and waist are replaced only when weak. For shoulders 0.4 wide they go 0.22 and 0.5
    // below the chest. The waist must be settled before the leg frame is built, since it is the
    // origin of that frame.
    if (body.conf[Joint_Spine] < 0.5f) {
        body.pos[Joint_Spine] = body.pos[Joint_Chest] + cml::vector3f(0.0f, -0.55f * d, 0.0f);
        body.conf[Joint_Spine] = 1.0f;
    }
    if (body.conf[Joint_Waist] < 0.5f) {
        body.pos[Joint_Waist] = body.pos[Joint_Chest] + cml::vector3f(0.0f, -1.25f * d, 0.0f);
        body.conf[Joint_Waist] = 1.0f;
    }

    // Confident upper legs give the hip direction; coinciding ones have none and fall back to
    // the shoulders rather than turning every leg joint into not-a-number.
    cml::vector3f hips = u;
    // Read before Place_Leg overwrites both upper legs.
    const cml::vector3f upper_legs = body.pos[Joint_UpperLeg_L] - body.pos[Joint_UpperLeg_R];
    const float hip_width = cml::length(upper_legs);
    if (body.conf[Joint_UpperLeg_L] > 0.5f && body.conf[Joint_UpperLeg_R] > 0.5f && hip_width > 0.0f &&
        std::isfinite(hip_width))
        hips = upper_legs / hip_width;
    const cml::matrix44f_c leg_frame = Frame_Of(hips, up, forward, body.pos[Joint_Waist]);

    const float seated = 1.3962634f;  // 80 degrees
    // The knee angle cancels the hip angle, so a seated body has raised thighs and lower legs that
    // hang down again.
    const float hip_angle = mode == 2 ? -seated : 0.0f;
    const float knee_angle = mode == 2 ? seated : 0.0f;
    Place_Leg(body, Joint_UpperLeg_L, leg_frame, 1.0f, d, hip_angle, knee_angle);
    Place_Leg(body, Joint_UpperLeg_R, leg_frame, -1.0f, d, hip_angle, knee_angle);
}

// A maximum of 0 or less means no limit. Bodies are removed one at a time, lowest confidence
// first, and the rest keep their order.
void Limit_Body_Count(QVector<zBody_raw>& bodies, int maximum) {
    while (maximum > 0 && bodies.size() > maximum) bodies.removeAt(Least_Confident_Body_Index(bodies));
}

int Most_Confident_Body_Index(const QVector<zBody_raw>& bodies) {
    if (bodies.isEmpty()) return -1;
    // A single body wins whatever its confidence. With several, a value must exceed -1, so a list
    // holding only NaN gives -1; on a tie the earlier body wins.
    if (bodies.size() == 1) return 0;
    int best = -1;
    float highest = -1.0f;
    for (int i = 0; i < bodies.size(); ++i) {
        if (bodies[i].total_confidence > highest) {
            highest = bodies[i].total_confidence;
            best = i;
        }
    }
    return best;
}

zBody_raw Most_Confident_Body(const QVector<zBody_raw>& bodies) {
    const int index = Most_Confident_Body_Index(bodies);
    // An empty list gives a default-constructed body, so callers that need to know whether one was
    // found should use the index.
    return index < 0 ? zBody_raw() : bodies[index];
}

// On a tie the lowest index is returned, and -1 for an empty list, which must not be used as an
// index.
int Least_Confident_Body_Index(const QVector<zBody_raw>& bodies) {
    if (bodies.isEmpty()) return -1;
    int least = 0;
    for (int i = 1; i < bodies.size(); ++i)
        if (bodies[i].total_confidence < bodies[least].total_confidence) least = i;
    return least;
}

bool Is_T_Pose(const zBody_raw& body) {
    const cml::vector3f w = body.pos[Joint_Waist] - body.pos[Joint_Neck];
    const float right_angle = 1.5707964f;
    for (int upper : {Joint_UpperArm_L, Joint_UpperArm_R}) {
        const float angle = Angle_Between(body.pos[upper + 1] - body.pos[upper], w);
        // Each upper arm must be within 30 degrees of a right angle to the torso, so 60 to 120
        // passes. The negated test makes a NaN angle from coinciding joints fail.
        if (!(std::fabs(angle - right_angle) < 0.5235988f)) return false;
    }
    for (int thigh : {Joint_UpperLeg_L, Joint_UpperLeg_R}) {
        const float angle = Angle_Between(body.pos[thigh + 1] - body.pos[thigh], w);
        // Thighs may spread up to 45 degrees from the neck to waist direction, which rules out a
        // seated body.
        if (!(angle < 0.7853982f)) return false;
    }
    return true;
}

// The range 0 to 1, both ends included, holds where RAND_MAX is 32767. The sequence depends on the
// process-wide std::rand seed.
float Random_Unit() { return float(std::rand()) / 32767.0f; }
