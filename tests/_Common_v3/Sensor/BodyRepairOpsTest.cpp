// Cleaning, plausibility checks, repair, leg synthesis and selection of 31-joint bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Body_Test_Bodies.h"
#include "Plugin_Globals.h"
#include "Sensor_Body_Ops.h"

namespace {

using namespace body_test;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

void Expect_Near(const cml::vector3f& actual, const cml::vector3f& expected, const char* what, float tolerance = 1e-5f) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " [" << i << "]";
}

// Keeps the host's Euler order of a test from leaking into the next one.
class Euler_Order_Guard {
public:
    // The member initializer reads the global before the constructor body overwrites it; the
    // destructor puts it back even when a failed ASSERT leaves the test early.
    explicit Euler_Order_Guard(cml::EulerOrder order) : m_saved(Host_Euler_Order) { Host_Euler_Order = order; }
    ~Euler_Order_Guard() { Host_Euler_Order = m_saved; }

private:
    cml::EulerOrder m_saved;
};

TEST(BodySanitize, ClearsEveryNonFiniteValueOfAValidBody) {
    zBody_raw body = Standing_Body();
    body.conf[3] = NaN;
    body.conf_reference[4] = Inf;
    body.movement[5] = -Inf;
    body.pos[6] = cml::vector3f(0.5f, NaN, 2.0f);
    body.pos_reference[7] = cml::vector3f(Inf, 0.0f, 0.0f);
    body.pos_depth_2D[8] = cml::vector2f(10.0f, NaN);
    body.pos_color_2D[9] = cml::vector2f(NaN, 3.0f);
    // Copied after the bad values went in, so the two bodies differ only in is_tracked, and the
    // last check can show that an untracked body is left alone.
    zBody_raw invalid = body;
    invalid.is_tracked = false;

    Sanitize_Body(body);
    EXPECT_EQ(body.conf[3], 0.0f);
    EXPECT_EQ(body.conf_reference[4], 0.0f);
    EXPECT_EQ(body.movement[5], 0.0f);
    EXPECT_EQ(body.pos[6], cml::vector3f());  // the whole point, not only the bad coordinate
    EXPECT_EQ(body.pos_reference[7], cml::vector3f());
    EXPECT_EQ(body.pos_depth_2D[8], cml::vector2f());
    EXPECT_EQ(body.pos_color_2D[9], cml::vector2f());
    EXPECT_EQ(body.pos[4], Standing_Body().pos[4]);  // finite values stay

    Sanitize_Body(invalid);
    EXPECT_TRUE(std::isnan(invalid.conf[3]));
}

// The limit depends on the joint: Head passes at 0.25 m and fails at 0.35 m, while Hand L still
// passes at 0.35 m and fails at 0.81 m towards the camera. A dropped joint loses its position
// along with its confidence.
TEST(BodyParentDepth, DropsJointsThatJumpAgainstTheirParent) {
    const struct {
        const char* name;
        int joint;
        // Added to the joint's standing depth, so it equals the distance to the parent only where
        // both stand equally deep. The toes row adds 0.55 for a distance named 0.4.
        float depth_change;
        bool kept;
    } cases[] = {
        {"head 0.35 behind neck", Joint_Head, 0.35f, false},
        {"head 0.25 behind neck", Joint_Head, 0.25f, true},
        {"hand 0.35 behind forearm", Joint_Hand_L, 0.35f, true},
        {"hand 0.81 in front of forearm", Joint_Hand_L, -0.81f, false},
        {"toes 0.4 behind foot", Joint_Toes_R, 0.55f, true},
        {"ear 0.32 behind head", Joint_Ear_L, 0.32f, false},
    };
    for (const auto& c : cases) {
        zBody_raw body = Standing_Body();
        body.pos[c.joint][2] += c.depth_change;
        Check_Joint_Depths_Against_Parents(body);
        EXPECT_EQ(body.conf[c.joint] > 0.0f, c.kept) << c.name;
        if (!c.kept) {
            EXPECT_EQ(body.pos[c.joint], cml::vector3f()) << c.name;
        }
    }
}

// The check has to work from parent to child, since a dropped parent moves to the origin and the
// child is then measured against that new place. Chest, which did not move, keeps its confidence.
TEST(BodyParentDepth, ComparesWithTheAlreadyCorrectedParent) {
    zBody_raw body = Standing_Body();
    body.pos[Joint_Neck][2] += 0.4f;  // dropped to the origin, which puts Head 2 m from it
    Check_Joint_Depths_Against_Parents(body);
    EXPECT_EQ(body.conf[Joint_Neck], 0.0f);
    EXPECT_EQ(body.conf[Joint_Head], 0.0f);
    EXPECT_GT(body.conf[Joint_Chest], 0.0f);

    // Confident joints that all sit at the origin are all kept; invalid bodies are not checked.
    zBody_raw flat;
    flat.is_tracked = true;
    for (float& c : flat.conf) c = 1.0f;
    Check_Joint_Depths_Against_Parents(flat);
    EXPECT_FLOAT_EQ(Confidence_Sum(flat), 31.0f);
    zBody_raw invalid = Standing_Body();
    invalid.is_tracked = false;
    invalid.pos[Joint_Head][2] += 1.0f;
    Check_Joint_Depths_Against_Parents(invalid);
    EXPECT_EQ(invalid.conf[Joint_Head], 1.0f);
}

// One row per joint from 0 to 30, then 31 and -1, which lie just outside the table and must give
// 0. The comparison is exact, so an offset changed in the table has to be changed here too.
TEST(BodyJointDepths, OffsetsOfTheTable) {
    const struct {
        int joint;
        float offset;
    } cases[] = {{0, 0.12f},  {1, 0.14f},  {2, 0.07f},  {3, 0.07f},  {4, 0.15f},  {5, 0.15f},  {6, 0.01f},
                 {7, 0.02f},  {8, 0.02f},  {9, 0.5f},   {10, 0.5f},  {11, 0.1f},  {12, 0.05f}, {13, 0.1f},
                 {14, 0.05f}, {15, 0.1f},  {16, 0.05f}, {17, 0.1f},  {18, 0.05f}, {19, 0.07f}, {20, 0.05f},
                 {21, 0.1f},  {22, 0.05f}, {23, 0.05f}, {24, 0.05f}, {25, 0.07f}, {26, 0.05f}, {27, 0.1f},
                 {28, 0.05f}, {29, 0.05f}, {30, 0.05f}, {31, 0.0f},  {-1, 0.0f}};
    for (const auto& c : cases) EXPECT_EQ(Joint_Depth_Offset(c.joint), c.offset) << c.joint;
}

// The offset is subtracted from the depth first, then the result goes through the parent check. A
// joint can therefore be dropped because of the offsets alone, as the ears of the first body are.
TEST(BodyJointDepths, MovesJointsBackThenChecksParents) {
    zBody_raw body = Standing_Body();
    body.pos[Joint_Thumb_L][2] = 0.0f;  // depth exactly 0: untouched
    zBody_raw ear_body = Standing_Body();
    // Ear R ends at 1.5 m, while Head starts at 1.7 m and only comes nearer, so at most 0.2 m
    // separates the two.
    ear_body.pos[Joint_Head][2] = 1.7f;  // close enough to the moved ear to keep it
    ear_body.pos[Joint_Neck][2] = 1.7f;
    zBody_raw invalid = Standing_Body();
    invalid.is_tracked = false;
    QVector<zBody_raw> bodies{body, ear_body, invalid};

    Adjust_Body_Joint_Depths(bodies);
    EXPECT_FLOAT_EQ(bodies[0].pos[Joint_Waist][2], 2.0f - 0.12f);
    EXPECT_FLOAT_EQ(bodies[0].pos[Joint_Hand_R][2], 2.0f - 0.05f);
    EXPECT_EQ(bodies[0].pos[Joint_Thumb_L][2], 0.0f);
    // The ears of a standing body move 0.5 m and then lie too far behind the head.
    EXPECT_EQ(bodies[0].conf[Joint_Ear_L], 0.0f);
    EXPECT_EQ(bodies[0].pos[Joint_Ear_L], cml::vector3f());
    EXPECT_FLOAT_EQ(bodies[1].pos[Joint_Ear_R][2], 1.5f);
    EXPECT_EQ(bodies[1].conf[Joint_Ear_R], 1.0f);
    EXPECT_EQ(bodies[2].pos[Joint_Waist][2], 2.0f);
}

// A body whose leg sum is exactly `sum`: every leg joint at the origin but Foot L.
zBody_raw Body_With_Leg_Sum(float sum) {
    // Only bones that end at Foot L have a length here, and just one of them may count: if the sum
    // also took the bone from foot to toes, 1.49 would become 2.98 and pass.
    zBody_raw body;
    body.is_tracked = true;
    for (float& c : body.conf) c = 1.0f;
    body.pos[Joint_Foot_L] = cml::vector3f(sum, 0.0f, 0.0f);
    return body;
}

// Both limits are inclusive: 1.5 and 4.5 pass, 1.49 and 4.51 fail. A NaN sum must fail, so the
// condition has to ask whether the sum lies inside the range; a test for lying outside would be
// false for NaN and keep the legs.
TEST(BodyBoneLengths, LegSumLimits) {
    const struct {
        float sum;
        bool kept;
    } cases[] = {{1.49f, false}, {1.5f, true}, {3.0f, true}, {4.5f, true}, {4.51f, false}, {NaN, false}};
    for (const auto& c : cases) {
        zBody_raw body = Body_With_Leg_Sum(c.sum);
        Check_Body_Bone_Lengths(body);
        for (int j : {0, 1, 11, 12, 13, 14, 15, 16, 17, 18}) EXPECT_EQ(body.conf[j] > 0.0f, c.kept) << c.sum << " " << j;
        const float x = body.pos[Joint_Foot_L][0];
        // Unlike the parent check, this one takes away only the confidence. NaN needs the second
        // half of the condition, since it never equals itself.
        EXPECT_TRUE(x == c.sum || (std::isnan(x) && std::isnan(c.sum))) << "positions are not changed";
    }
}

TEST(BodyBoneLengths, LegSumMeasuresTheLeftUpperLegAgainstSpine) {
    // Only UpperLeg L - Spine is long: 2 m alone keeps the legs.
    zBody_raw body = Body_With_Leg_Sum(0.0f);
    // The sum is 2 m only if a bone to Spine is counted. Without it the sum would be 0, below 1.5,
    // and Waist would lose its confidence.
    body.pos[Joint_Spine] = cml::vector3f(0.0f, 2.0f, 0.0f);
    Check_Body_Bone_Lengths(body);
    EXPECT_EQ(body.conf[Joint_Waist], 1.0f);
}

// The leg sum and the upper sum are judged separately, so an arm that is too long costs the legs
// nothing. Joints 19 and 25 are spared although their neighbours in the numbering are zeroed.
TEST(BodyBoneLengths, UpperSumZeroesHeadAndArmsButNotCollars) {
    zBody_raw body = Standing_Body();
    body.pos[Joint_Hand_L] = cml::vector3f(3.0f, 0.4f, 2.0f);  // upper sum above 4.5
    Check_Body_Bone_Lengths(body);
    for (int j = 2; j <= 10; ++j) EXPECT_EQ(body.conf[j], 0.0f) << j;
    for (int j : {20, 21, 22, 23, 24, 26, 27, 28, 29, 30}) EXPECT_EQ(body.conf[j], 0.0f) << j;
    for (int j : {0, 1, 11, 18, 19, 25}) EXPECT_EQ(body.conf[j], 1.0f) << j;

    zBody_raw standing = Standing_Body();
    Check_Body_Proportions(standing);
    EXPECT_FLOAT_EQ(Confidence_Sum(standing), 31.0f);
}

TEST(BodyTorso, RatioLimits) {
    const struct {
        float torso;  // Chest-Spine with shoulders 1 m apart
        bool kept;
        float ratio;
    } cases[] = {{0.3f, true, 0.3f},  {1.1f, true, 1.1f},   {0.29f, false, 0.29f},
                 {1.11f, false, 1.11f}, {0.0f, false, 0.0f}, {0.5f, true, 0.5f}};
    for (const auto& c : cases) {
        zBody_raw body;
        body.is_tracked = true;
        for (float& conf : body.conf) conf = 1.0f;
        body.pos[Joint_UpperArm_L] = cml::vector3f(0.5f, 0.0f, 0.0f);
        body.pos[Joint_UpperArm_R] = cml::vector3f(-0.5f, 0.0f, 0.0f);
        body.pos[Joint_Chest] = cml::vector3f(0.0f, c.torso, 0.0f);
        EXPECT_FLOAT_EQ(Check_Torso_Proportion(body), c.ratio) << c.torso;
        EXPECT_FLOAT_EQ(Confidence_Sum(body), c.kept ? 31.0f : 0.0f) << c.torso;
    }

    // Coinciding shoulders fail; a ratio that is not a number passes.
    zBody_raw narrow = Standing_Body();
    narrow.pos[Joint_UpperArm_R] = narrow.pos[Joint_UpperArm_L];
    Check_Torso_Proportion(narrow);
    EXPECT_EQ(Confidence_Sum(narrow), 0.0f);
    zBody_raw unknown = Standing_Body();
    // The opposite of the leg sum, where NaN fails: here a body is rejected when its ratio is
    // below 0.3 or above 1.1, and NaN is neither.
    unknown.pos[Joint_Chest][1] = NaN;
    EXPECT_TRUE(std::isnan(Check_Torso_Proportion(unknown)));
    EXPECT_FLOAT_EQ(Confidence_Sum(unknown), 31.0f);
}

// A filled joint goes to its parent's current position plus the bone offset of the reference pose,
// and its confidence is its own reference confidence times 0.8: Hand L gets 0.8 x 0.9 = 0.72,
// although ForeArm L above it is filled as well.
TEST(BodyFill, MissingJointsFollowTheirFilledParents) {
    zBody_raw body = Standing_Body(0.5f);
    for (int j = 0; j < Joint_Count; ++j) {
        body.conf_reference[j] = 0.9f;
        // The reference is the unshifted pose, so copying its positions would miss the expected
        // places by the shift of 0.5; only the bone offsets may be taken over.
        body.pos_reference[j] = Standing_Body().pos[j];
    }
    body.conf[Joint_ForeArm_L] = 0.0f;  // ForeArm and Hand lost, Hand's child too
    body.conf[Joint_Hand_L] = 0.0f;
    body.conf[Joint_FingerTips_L] = 0.0f;
    body.conf[Joint_Thumb_L] = 0.0f;
    body.conf_reference[Joint_Thumb_L] = 0.29f;  // too weak last frame
    body.conf[Joint_Waist] = 0.0f;                // Waist is its own parent: never filled
    // FingerTips hang on ForeArm through Hand, so they would end up near (9, 9, 9) if ForeArm were
    // not replaced before its children are filled.
    body.pos[Joint_ForeArm_L] = cml::vector3f(9.0f, 9.0f, 9.0f);

    Fill_Missing_Joints_From_Previous(body);
    Expect_Near(body.pos[Joint_ForeArm_L], Standing_Body(0.5f).pos[Joint_ForeArm_L], "forearm");
    Expect_Near(body.pos[Joint_FingerTips_L], Standing_Body(0.5f).pos[Joint_FingerTips_L], "fingertips");
    EXPECT_FLOAT_EQ(body.conf[Joint_Hand_L], 0.72f);
    EXPECT_EQ(body.conf[Joint_Thumb_L], 0.0f);
    EXPECT_EQ(body.conf[Joint_Waist], 0.0f);
}

TEST(BodyMatch, CopiesJointsFromTheNearestPreviousBody) {
    QVector<zBody_raw> previous{Standing_Body(0.0f), Standing_Body(0.2f)};
    // Marks the second previous body, so the copied confidence tells which of the two was chosen.
    previous[1].conf[Joint_Hand_L] = 0.6f;
    QVector<zBody_raw> current{Standing_Body(0.15f), Standing_Body(0.6f)};
    current[0].conf[Joint_Hand_L] = 0.0f;

    Match_Bodies_And_Copy_Joints(current, previous, true);
    // 0.05 from the second previous body, 0.15 from the first.
    EXPECT_FLOAT_EQ(current[0].conf_reference[Joint_Hand_L], 0.6f);
    Expect_Near(current[0].pos_reference[Joint_Chest], previous[1].pos[Joint_Chest], "previous chest");
    // Filled from the copied reference: 0.6 x 0.8 = 0.48. The hand hangs on the current body's own
    // arm, hence its place at 0.15 and not at the previous 0.2.
    EXPECT_FLOAT_EQ(current[0].conf[Joint_Hand_L], 0.48f);
    Expect_Near(current[0].pos[Joint_Hand_L], Standing_Body(0.15f).pos[Joint_Hand_L], "filled hand");
    // 0.4 from the nearest: no match, nothing to fill from.
    EXPECT_EQ(current[1].conf_reference[Joint_Chest], 0.0f);
    EXPECT_EQ(current[1].pos_reference[Joint_Chest], cml::vector3f());
}

TEST(BodyMatch, NothingHappensUnlessTheCountsAgree) {
    QVector<zBody_raw> current{Standing_Body(), Standing_Body(1.0f)};
    QVector<zBody_raw> previous{Standing_Body(), Standing_Body(1.0f), Standing_Body(2.0f)};
    Match_Bodies_And_Copy_Joints(current, previous, true);
    EXPECT_EQ(current[0].conf_reference[Joint_Chest], 0.0f);

    // 0.31 from the only previous body: previous values zeroed, nothing filled.
    QVector<zBody_raw> one{Standing_Body(0.31f)};
    // A leftover value that tells the two outcomes apart: finding no body near enough overwrites
    // it with 0, whereas doing nothing would leave the 1. The zeroed reference is also why Hand L
    // stays missing.
    one[0].conf_reference[Joint_Head] = 1.0f;
    one[0].conf[Joint_Hand_L] = 0.0f;
    QVector<zBody_raw> before{Standing_Body()};
    Match_Bodies_And_Copy_Joints(one, before, true);
    EXPECT_EQ(one[0].conf_reference[Joint_Head], 0.0f);
    EXPECT_EQ(one[0].conf[Joint_Hand_L], 0.0f);
}

// Upper body only: shoulders 0.4 apart along x, Chest above a confident Waist at (0, 0, 2).
zBody_raw Upper_Body() {
    zBody_raw body;
    body.is_tracked = true;
    Place(body, Joint_Waist, 0.0f, 0.0f, 2.0f);
    Place(body, Joint_Chest, 0.0f, 0.5f, 2.0f);
    Place(body, Joint_UpperArm_L, 0.2f, 0.55f, 2.0f);
    Place(body, Joint_UpperArm_R, -0.2f, 0.55f, 2.0f);
    Place(body, Joint_UpperLeg_L, 5.0f, 5.0f, 5.0f, 0.5f);  // not confident enough to steer
    return body;
}

// Right-handed rotation by an angle in radians. Turning (0, -0.44, 0) by -80 degrees gives about
// (0, -0.076, 0.433) around x and (-0.433, -0.076, 0) around z, while around y it stays as it is.
cml::vector3f Rotated(const cml::vector3f& v, char axis, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    switch (axis) {
        case 'x': return cml::vector3f(v[0], c * v[1] - s * v[2], s * v[1] + c * v[2]);
        case 'y': return cml::vector3f(c * v[0] + s * v[2], v[1], -s * v[0] + c * v[2]);
        default: return cml::vector3f(c * v[0] - s * v[1], s * v[0] + c * v[1], v[2]);
    }
}

// The hip bend of -80 degrees is the last Euler angle, so its axis follows the host's order: z for
// x-y-z, x for z-y-x, y for x-z-y. In the y case the thigh lies along the axis, and the seated
// knee ends up where the standing one does.
TEST(BodyLegs, StandingAndSeatedLegs) {
    const float hip = -1.3962634f;
    const struct {
        const char* name;
        int mode;
        cml::EulerOrder order;
        char axis;  // the axis the last Euler angle turns about in that order
        float hip_angle;
    } cases[] = {
        {"standing", 1, cml::euler_order_xyz, 'z', 0.0f},
        {"seated, x-y-z", 2, cml::euler_order_xyz, 'z', hip},
        {"seated, z-y-x", 2, cml::euler_order_zyx, 'x', hip},
        {"seated, x-z-y", 2, cml::euler_order_xzy, 'y', hip},
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so the order is restored before the next case sets its
        // own.
        Euler_Order_Guard order(c.order);
        zBody_raw body = Upper_Body();
        Synthesize_Body_Legs(body, c.mode);
        for (const float side : {1.0f, -1.0f}) {
            const int first = side > 0 ? Joint_UpperLeg_L : Joint_UpperLeg_R;
            const cml::vector3f upper(0.1f * side, 0.0f, 2.0f);
            const cml::vector3f lower = upper + Rotated(cml::vector3f(0.0f, -0.44f, 0.0f), c.axis, c.hip_angle);
            const cml::vector3f foot = lower + cml::vector3f(0.0f, -0.56f, 0.0f);  // knee undoes the hip
            const cml::vector3f toes = foot + cml::vector3f(0.0f, 0.0f, 0.14f);
            Expect_Near(body.pos[first], upper, c.name);
            // Relies on UpperLeg, LowerLeg, Foot and Toes having consecutive numbers on each side.
            Expect_Near(body.pos[first + 1], lower, c.name);
            Expect_Near(body.pos[first + 2], foot, c.name);
            Expect_Near(body.pos[first + 3], toes, c.name);
            for (int j = first; j < first + 4; ++j) EXPECT_EQ(body.conf[j], 1.0f) << c.name;
        }
        // Spine was missing: placed below Chest; Waist was confident: kept.
        Expect_Near(body.pos[Joint_Spine], cml::vector3f(0.0f, 0.5f - 0.22f, 2.0f), c.name);
        EXPECT_EQ(body.conf[Joint_Spine], 1.0f);
        Expect_Near(body.pos[Joint_Waist], cml::vector3f(0.0f, 0.0f, 2.0f), c.name);
    }
}

TEST(BodyLegs, UnconfidentWaistAndConfidentHips) {
    zBody_raw body = Upper_Body();
    body.conf[Joint_Waist] = 0.49f;
    // The pair gives the direction but not the distance: the hips are 0.4 m apart here and are
    // placed again 0.2 m apart, around the new Waist.
    Place(body, Joint_UpperLeg_L, 0.0f, 0.0f, 2.2f, 0.6f);  // hips turned to point along z
    Place(body, Joint_UpperLeg_R, 0.0f, 0.0f, 1.8f, 0.6f);
    Synthesize_Body_Legs(body, 1);
    const cml::vector3f waist(0.0f, 0.5f - 0.5f, 2.0f);  // Chest - 1.25 x 0.4
    Expect_Near(body.pos[Joint_Waist], waist, "waist");
    Expect_Near(body.pos[Joint_UpperLeg_L], waist + cml::vector3f(0.0f, 0.0f, 0.1f), "hip along the hips");
    // The leg goes 0.44 + 0.56 = 1.0 down from a hip at -0.1 along z. The toes still point 0.14
    // towards +z, although the hips have turned.
    Expect_Near(body.pos[Joint_Toes_R], waist + cml::vector3f(0.0f, -1.0f, -0.1f + 0.14f), "toes forward");
}

// Both hips are confident enough to steer, but two equal points give no direction. The shoulders
// along x take over and put the hips at 0.1 and -0.1 instead of 0.3.
TEST(BodyLegs, CoincidingConfidentHipsFallBackToTheShoulders) {
    zBody_raw body = Upper_Body();
    Place(body, Joint_UpperLeg_L, 0.3f, 0.0f, 2.0f, 0.9f);
    Place(body, Joint_UpperLeg_R, 0.3f, 0.0f, 2.0f, 0.9f);
    Synthesize_Body_Legs(body, 1);
    Expect_Near(body.pos[Joint_UpperLeg_L], cml::vector3f(0.1f, 0.0f, 2.0f), "left hip");
    Expect_Near(body.pos[Joint_Toes_R], cml::vector3f(-0.1f, -1.0f, 2.14f), "right toes");
}

TEST(BodyLegs, NothingForModeZeroOddModesNarrowShouldersOrInvalidBodies) {
    zBody_raw narrow = Upper_Body();
    narrow.pos[Joint_UpperArm_R] = narrow.pos[Joint_UpperArm_L] - cml::vector3f(0.009f, 0.0f, 0.0f);
    zBody_raw invalid = Upper_Body();
    invalid.is_tracked = false;
    const struct {
        const char* name;
        zBody_raw body;
        int mode;
    } cases[] = {{"mode 0", Upper_Body(), 0},   {"mode 3", Upper_Body(), 3},    {"mode -1", Upper_Body(), -1},
                 {"narrow", narrow, 1},          {"invalid", invalid, 2}};
    for (const auto& c : cases) {
        zBody_raw body = c.body;
        Synthesize_Body_Legs(body, c.mode);
        // Upper_Body lacks both joints, and a synthesis that runs gives both confidence 1, so 0
        // shows that nothing was done.
        EXPECT_EQ(body.conf[Joint_LowerLeg_L], 0.0f) << c.name;
        EXPECT_EQ(body.conf[Joint_Spine], 0.0f) << c.name;
    }
}

// The least confident bodies go until the maximum is met, and the rest keep their order. A maximum
// of 0 means no limit.
TEST(BodySelection, LimitBodyCount) {
    const struct {
        std::initializer_list<float> confidences;
        int maximum;
        std::vector<float> left;
    } cases[] = {
        {{20, 5, 30, 5}, 2, {20, 30}},
        {{20, 5, 30, 5}, 3, {20, 30, 5}},  // the first of the equal lowest goes
        {{20, 5, 30, 5}, 0, {20, 5, 30, 5}},
        {{20, 5}, 3, {20, 5}},
        {{}, 1, {}},
    };
    for (const auto& c : cases) {
        QVector<zBody_raw> bodies = Bodies_With_Confidences(c.confidences);
        // Marks the first of the two equal bodies in the second row. After the removal index 2
        // holds the remaining 5, and its ID of 0 shows that the marked one went.
        if (!bodies.isEmpty() && c.maximum == 3) bodies[1].trackingID = 1;
        Limit_Body_Count(bodies, c.maximum);
        ASSERT_EQ(size_t(bodies.size()), c.left.size()) << c.maximum;
        for (size_t i = 0; i < c.left.size(); ++i) EXPECT_EQ(bodies[int(i)].total_confidence, c.left[i]);
        if (c.maximum == 3 && c.left.size() == 3) {
            EXPECT_EQ(bodies[2].trackingID, 0);
        }
    }
}

// Equal values go to the first body in both searches. Among several bodies the most confident one
// has to exceed -1, so {-1, -2} yields no index, while a lone body is chosen even at -5. The
// search for the least has no such floor.
TEST(BodySelection, MostAndLeastConfident) {
    const struct {
        std::initializer_list<float> confidences;
        int most, least;
    } cases[] = {
        {{}, -1, -1},         {{-5}, 0, 0},         {{3, 9, 9, 1}, 1, 3},
        {{4, 2, 2}, 0, 1},    {{-1, -2}, -1, 1},    {{-1, -0.5f}, 1, 0},
    };
    for (const auto& c : cases) {
        const QVector<zBody_raw> bodies = Bodies_With_Confidences(c.confidences);
        EXPECT_EQ(Most_Confident_Body_Index(bodies), c.most);
        EXPECT_EQ(Least_Confident_Body_Index(bodies), c.least);
        const zBody_raw most = Most_Confident_Body(bodies);
        EXPECT_EQ(most.is_tracked, c.most >= 0);
        if (c.most >= 0) {
            EXPECT_EQ(most.total_confidence, bodies[c.most].total_confidence);
        }
    }
}

// The accepted forearms lie at heights 0.45 and 0.5, so they need not be level with each other.
// The poses after the standing one each change a single thing in the accepted pose.
TEST(BodySelection, TPose) {
    zBody_raw t_pose = Standing_Body();
    Place(t_pose, Joint_ForeArm_L, 0.5f, 0.45f, 2.0f);
    Place(t_pose, Joint_ForeArm_R, -0.5f, 0.5f, 2.0f);
    EXPECT_TRUE(Is_T_Pose(t_pose));
    EXPECT_FALSE(Is_T_Pose(Standing_Body()));  // arms down

    zBody_raw drooping = t_pose;  // 31 degrees below horizontal
    // 0.541 radians is 31 degrees; 0.3 m from a shoulder at (0.2, 0.45) the forearm joint lands at
    // about (0.457, 0.296).
    Place(drooping, Joint_ForeArm_L, 0.2f + 0.3f * std::cos(0.541f), 0.45f - 0.3f * std::sin(0.541f), 2.0f);
    EXPECT_FALSE(Is_T_Pose(drooping));
    zBody_raw kicking = t_pose;  // thigh 46 degrees from the spine
    Place(kicking, Joint_LowerLeg_R, -0.1f - 0.45f * std::sin(0.803f), -0.05f - 0.45f * std::cos(0.803f), 2.0f);
    EXPECT_FALSE(Is_T_Pose(kicking));
    zBody_raw collapsed = t_pose;  // zero-length spine
    collapsed.pos[Joint_Neck] = collapsed.pos[Joint_Waist];
    EXPECT_FALSE(Is_T_Pose(collapsed));
}

TEST(BodySelection, RandomUnitStaysInRange) {
    for (int i = 0; i < 100; ++i) {
        const float r = Random_Unit();
        EXPECT_GE(r, 0.0f);
        // The bound follows the platform: it is 1 where RAND_MAX is 32767 and about 65538 where
        // RAND_MAX is 2147483647.
        EXPECT_LE(r, float(RAND_MAX) / 32767.0f);
    }
}

}  // namespace
