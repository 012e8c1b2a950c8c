// Confidence blend and left/right correction of sensor bodies against deep bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Body_Test_Bodies.h"
#include "Sensor_Body_Ops.h"

namespace {

using namespace body_test;

// Ordered comparisons with this value are false, so the direction tests can show which way round a
// comparison is written.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Overwrites the joint confidences alone. The overall confidence stays as Deep_Body_Of left it, so
// a test can vary the blend without changing how strong the body looks as a whole.
zDeepBody_Data Deep_With_Confidence(float dx, float confidence) {
    zDeepBody_Data deep = Deep_Body_Of(Standing_Body(dx));
    for (float& c : deep.body_3D.conf) c = confidence;
    return deep;
}

// The sensor body's joints start at confidence 1, so each expected value is the blend factor
// itself: 0.3 + 0.7 * deep confidence. A deep confidence of 0.5 gives 0.3 + 0.35 = 0.65, and 0
// still leaves 0.3. Without a deep body in range the factor is 1.
TEST(DeepBlend, ScalesJointConfidencesByTheNearestDeepBody) {
    const struct {
        const char* name;
        // Sideways offset of the deep body from the sensor body. The matching limit lies above
        // 0.15 and no higher than 0.2, and the negative offset shows that the distance counts, not
        // its sign.
        float deep_dx;
        float deep_confidence;
        float expected;
    } cases[] = {
        {"deep 0", 0.0f, 0.0f, 0.3f},          {"deep 1", 0.0f, 1.0f, 1.0f},
        {"deep 0.5", 0.0f, 0.5f, 0.65f},       {"0.15 away still counts", 0.15f, 0.0f, 0.3f},
        {"0.2 away is too far", 0.2f, 0.0f, 1.0f}, {"0.25 away", -0.25f, 0.0f, 1.0f},
    };
    for (const auto& c : cases) {
        QVector<zBody_raw> bodies{Standing_Body()};
        Blend_Confidences_With_Deep_Bodies(bodies, {Deep_With_Confidence(c.deep_dx, c.deep_confidence)});
        for (int j = 0; j < Joint_Count; ++j) EXPECT_FLOAT_EQ(bodies[0].conf[j], c.expected) << c.name << " " << j;
        // With deep confidence 0 the joints add up to 31 * 0.3 = 9.3, yet the total must still
        // read 31. Code that needs the new sum has to compute it after blending.
        EXPECT_EQ(bodies[0].total_confidence, 31.0f) << "the overall confidence is left to the caller";
    }
}

// The offsets are 0.5, 0.1 and -0.1, so entries 1 and 2 tie for nearest. The earlier one must win,
// which holds as long as a later candidate replaces the best one only when it is strictly nearer.
TEST(DeepBlend, FirstOfEquallyNearDeepBodiesAndNoValidityTest) {
    zDeepBody_Data first = Deep_With_Confidence(0.1f, 0.0f);
    first.body_3D.is_tracked = false;  // the deep body's own flag is not looked at
    const std::vector<zDeepBody_Data> deep{Deep_With_Confidence(0.5f, 1.0f), first, Deep_With_Confidence(-0.1f, 1.0f)};
    QVector<zBody_raw> bodies{Standing_Body()};
    EXPECT_EQ(Find_Matching_Deep_Body(bodies[0], deep), 1);
    Blend_Confidences_With_Deep_Bodies(bodies, deep);
    // Entry 1 is the one with zero confidence, so 0.3 proves that its values were used. Either
    // neighbour has confidence 1 and would have left the head at 1.
    EXPECT_FLOAT_EQ(bodies[0].conf[Joint_Head], 0.3f);

    zBody_raw invalid = Standing_Body();
    invalid.is_tracked = false;
    // Unlike the deep body's flag, the sensor body's own flag does count: an untracked body gets
    // -1, the same answer as an empty deep list.
    EXPECT_EQ(Find_Matching_Deep_Body(invalid, deep), -1);
    EXPECT_EQ(Find_Matching_Deep_Body(Standing_Body(), {}), -1);
    QVector<zBody_raw> skipped{invalid};
    Blend_Confidences_With_Deep_Bodies(skipped, deep);
    EXPECT_EQ(skipped[0].conf[Joint_Head], 1.0f);
}

// Each case alters a fresh pair of equal bodies and expects a centre joint plus the limb joint
// whose direction from it will be compared. Neck with an arm comes first and Waist with a leg
// second. A joint has to be confident in both bodies, and of two usable sides the longer one is
// taken, with the right side winning a tie.
TEST(DeepLeftRight, ReferenceJoints) {
    const struct {
        const char* name;
        void (*change)(zBody_raw& a, zBody_raw& b);
        int reference, limb;
    } cases[] = {
        {"symmetric arms: the right upper arm", [](zBody_raw&, zBody_raw&) {}, Joint_Neck, Joint_UpperArm_R},
        {"longer left arm", [](zBody_raw& a, zBody_raw&) { a.pos[Joint_UpperArm_L][0] = 0.3f; }, Joint_Neck,
         Joint_UpperArm_L},
        {"weak upper arms: the forearms",
         [](zBody_raw& a, zBody_raw& b) {
             // Each upper arm is weak in a different body. One weak reading is enough to rule a
             // joint out, so both upper arms fail and the search moves on to the forearms.
             b.conf[Joint_UpperArm_L] = 0.3f;
             a.conf[Joint_UpperArm_R] = 0.2f;
         },
         Joint_Neck, Joint_ForeArm_R},
        {"no usable arm",
         [](zBody_raw& a, zBody_raw&) {
             // The neck is still usable here, so it stays the reference although no limb is found.
             // The legs are tried when the neck fails, not when the arms do.
             for (int j : {20, 21, 26, 27}) a.conf[j] = 0.0f;
         },
         Joint_Neck, No_Joint},
        {"weak neck: the legs", [](zBody_raw& a, zBody_raw&) { a.conf[Joint_Neck] = 0.3f; }, Joint_Waist,
         Joint_UpperLeg_R},
        {"weak neck, longer left thigh",
         [](zBody_raw&, zBody_raw& b) {
             b.conf[Joint_Neck] = 0.0f;
             // The longer thigh is present in b alone, while the longer arm above was in a alone.
             // A difference in either body is enough to decide the side.
             b.pos[Joint_UpperLeg_L][0] = 0.3f;
         },
         Joint_Waist, Joint_UpperLeg_L},
        {"weak neck and waist",
         [](zBody_raw& a, zBody_raw& b) {
             // Each body still has one good centre joint, but neither joint is good in both
             // bodies, so there is nothing to compare.
             a.conf[Joint_Neck] = 0.0f;
             b.conf[Joint_Waist] = 0.0f;
         },
         No_Joint, No_Joint},
        {"overall confidence 14.9", [](zBody_raw& a, zBody_raw&) { a.total_confidence = 14.9f; }, No_Joint, No_Joint},
    };
    for (const auto& c : cases) {
        zBody_raw a = Standing_Body(), b = Standing_Body();
        c.change(a, b);
        int reference = -1, limb = -1;
        Choose_Left_Right_Reference_Joints(a, b, reference, limb);
        EXPECT_EQ(reference, c.reference) << c.name;
        EXPECT_EQ(limb, c.limb) << c.name;
    }
}

// Marks one side of each per-joint field, swaps, and looks for the mark on the other side. A field
// added to zBody_raw with left and right entries needs the same treatment, or a swapped body would
// mix the two sides.
TEST(DeepLeftRight, SwapExchangesSidesAndTwiceRestores) {
    zBody_raw body = Standing_Body();
    body.hand_state_left = 1;
    body.hand_state_right = 2;
    body.conf_reference[Joint_Hand_L] = 0.4f;
    body.movement[Joint_Foot_R] = 2.5f;
    body.pos_color_2D[Joint_Eye_L] = cml::vector2f(10.0f, 20.0f);
    body.pos_depth_2D[Joint_Thumb_R] = cml::vector2f(3.0f, 4.0f);
    body.pos_reference[Joint_Collar_L] = cml::vector3f(1.0f, 2.0f, 3.0f);
    // Copied before the first swap, because the body is changed in place and the later checks need
    // the old values of both sides.
    const zBody_raw original = body;

    Swap_Body_Left_Right(body);
    EXPECT_EQ(body.hand_state_left, 2);
    EXPECT_EQ(body.hand_state_right, 1);
    EXPECT_EQ(body.pos[Joint_UpperArm_L], original.pos[Joint_UpperArm_R]);
    EXPECT_EQ(body.conf_reference[Joint_Hand_R], 0.4f);
    EXPECT_EQ(body.movement[Joint_Foot_L], 2.5f);
    EXPECT_EQ(body.pos_color_2D[Joint_Eye_R], cml::vector2f(10.0f, 20.0f));
    EXPECT_EQ(body.pos_depth_2D[Joint_Thumb_L], cml::vector2f(3.0f, 4.0f));
    EXPECT_EQ(body.pos_reference[Joint_Collar_R], cml::vector3f(1.0f, 2.0f, 3.0f));
    // Joints without a side must keep their place.
    EXPECT_EQ(body.pos[Joint_Head], original.pos[Joint_Head]);

    // The swap is its own inverse, so a second call has to bring back the starting values. A pair
    // exchanged twice within one call would pass this step but fail the checks above.
    Swap_Body_Left_Right(body);
    for (int j = 0; j < Joint_Count; ++j) {
        EXPECT_EQ(body.pos[j], original.pos[j]) << j;
        EXPECT_EQ(body.conf_reference[j], original.conf_reference[j]) << j;
        EXPECT_EQ(body.movement[j], original.movement[j]) << j;
        EXPECT_EQ(body.pos_color_2D[j], original.pos_color_2D[j]) << j;
    }
    EXPECT_EQ(body.hand_state_left, 1);
}

// Takes the body by value, so the caller's copy keeps its sides.
zBody_raw Mirrored(zBody_raw body) {
    Swap_Body_Left_Right(body);
    return body;
}

// The neck comes from a standing body moved by dx, so dx is also the distance between the record
// and a body standing at 0.
Flip_Record Record(double timestamp, float dx, bool flipped) {
    Flip_Record r;
    r.timestamp = timestamp;
    r.neck = Standing_Body(dx).pos[Joint_Neck];
    r.flipped = flipped;
    return r;
}

// True when the body left the correction with its sides exchanged.
bool Was_Swapped(const zBody_raw& body) { return body.pos[Joint_UpperArm_L][0] < 0.0f; }

// A sensor body is compared with the deep body near it and swapped when the two disagree about the
// sides. The match is stricter than for blending: 0.15 was near enough there, but here it gives
// neither a swap nor a record.
TEST(DeepLeftRight, CorrectionAgainstAMatchedDeepBody) {
    const struct {
        const char* name;
        zBody_raw deep;
        bool swapped;
        size_t records;
    } cases[] = {
        {"deep body sees the other side", Mirrored(Standing_Body()), true, 1},
        {"deep body agrees", Standing_Body(0.05f), false, 1},
        {"deep body 0.15 away: no match, empty history", Mirrored(Standing_Body(0.15f)), false, 0},
    };
    for (const auto& c : cases) {
        QVector<zBody_raw> bodies{Standing_Body()};
        bodies[0].timestamp = 10.0;
        std::vector<Flip_Record> history;
        Correct_Left_Right_With_Deep_Bodies(bodies, {Deep_Body_Of(c.deep)}, history);
        EXPECT_EQ(Was_Swapped(bodies[0]), c.swapped) << c.name;
        // Has to stop the test on a mismatch, since the checks below index the first record.
        ASSERT_EQ(history.size(), c.records) << c.name;
        if (c.records == 1) {
            // Agreement is recorded too, with flipped false. Later frames without a match need
            // that decision as much as a flipped one.
            EXPECT_EQ(history[0].flipped, c.swapped) << c.name;
            EXPECT_EQ(history[0].timestamp, 10.0) << c.name;
            // The record keeps the deep body's neck rather than the sensor body's. The 0.05 case
            // tells them apart.
            EXPECT_EQ(history[0].neck, c.deep.pos[Joint_Neck]) << c.name;
        }
    }
}

// With no deep body to ask, the decision comes from the history: records too far from the body are
// passed over, and the newest of the rest is taken. The reach includes 0.05 and excludes 0.12, so
// a newer record 0.5 away does not override an older one at the same spot.
TEST(DeepLeftRight, WithoutAUsableMatchTheNewestNearbyDecisionHolds) {
    const struct {
        const char* name;
        std::vector<Flip_Record> history;
        bool swapped;
    } cases[] = {
        {"flipped record 0.05 away", {Record(9.0, 0.05f, true)}, true},
        {"flipped record 0.12 away", {Record(9.0, 0.12f, true)}, false},
        {"newest nearby record says not flipped", {Record(8.0, 0.0f, true), Record(9.0, 0.02f, false)}, false},
        {"newer record is far away", {Record(8.0, 0.0f, true), Record(9.0, 0.5f, false)}, true},
    };
    for (const auto& c : cases) {
        QVector<zBody_raw> bodies{Standing_Body()};
        bodies[0].timestamp = 10.0;
        std::vector<Flip_Record> history = c.history;
        Correct_Left_Right_With_Deep_Bodies(bodies, {}, history);
        EXPECT_EQ(Was_Swapped(bodies[0]), c.swapped) << c.name;
        // A decision taken from the history is not written back. It therefore keeps its first
        // timestamp and still ages out.
        EXPECT_EQ(history.size(), c.history.size()) << c.name;
    }

    // A matched deep body without reference joints (overall confidence 14.9) also falls back.
    QVector<zBody_raw> bodies{Standing_Body()};
    bodies[0].total_confidence = 14.9f;
    std::vector<Flip_Record> history{Record(0.0, 0.0f, true)};
    zBody_raw deep = Mirrored(Standing_Body());
    // Keeps the deep body's overall confidence high, so the sensor body's 14.9 is what rules out
    // the reference joints.
    deep.total_confidence = 40.0f;
    Correct_Left_Right_With_Deep_Bodies(bodies, {Deep_Body_Of(deep)}, history);
    EXPECT_TRUE(Was_Swapped(bodies[0]));
    // Both routes would swap this body, so the unchanged history size is the proof that the
    // fallback was used: a direct comparison would have added a record.
    EXPECT_EQ(history.size(), 1u);
}

TEST(DeepLeftRight, HistoryIsPrunedByTheFirstBodysTime) {
    zBody_raw invalid_first = Standing_Body(3.0f);
    invalid_first.is_tracked = false;
    invalid_first.timestamp = 10.0;
    QVector<zBody_raw> bodies{invalid_first};
    // The first body's time is 10 and records are kept for 3 seconds, so 7.0 just stays while 6.99
    // and 6.0 go. A record from later than the body, 12.0, also stays. The body is untracked, yet
    // its time is still used.
    std::vector<Flip_Record> history{Record(6.99, 0.0f, true), Record(7.0, 1.0f, false), Record(6.0, 2.0f, true),
                                     Record(12.0, 3.0f, false)};
    Correct_Left_Right_With_Deep_Bodies(bodies, {}, history);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].timestamp, 7.0);
    EXPECT_EQ(history[1].timestamp, 12.0);
    EXPECT_FALSE(Was_Swapped(bodies[0])) << "invalid bodies are not corrected";

    // Without a first body there is no time to measure age against, so the history is left alone.
    QVector<zBody_raw> none;
    Correct_Left_Right_With_Deep_Bodies(none, {}, history);
    EXPECT_EQ(history.size(), 2u);
}

TEST(DeepLeftRight, DirectionTests) {
    const cml::vector3f o, x(1, 0, 0), y(0, 1, 0), nan3(NaN, 0, 0);
    EXPECT_TRUE(Directions_Opposite_3D(x, -x, o, o));
    EXPECT_FALSE(Directions_Opposite_3D(x, x, o, o));
    EXPECT_FALSE(Directions_Opposite_3D(x, y, o, o));  // perpendicular: not below 0
    // NaN must count as opposite, while the perpendicular pair above must not. A plain "dot < 0"
    // would say false for NaN, so the comparison has to be the negation of "dot >= 0".
    EXPECT_TRUE(Directions_Opposite_3D(nan3, x, o, o));
    // The arguments are both end points, then both start points. Here the directions are (0,1) -
    // (0,0) = (0,1) and (0,0) - (0,1) = (0,-1), whose dot product is -1.
    EXPECT_TRUE(Directions_Opposite_2D(cml::vector2f(0, 1), cml::vector2f(0, 0), cml::vector2f(0, 0),
                                       cml::vector2f(0, 1)));
    EXPECT_FALSE(Directions_Opposite_2D(cml::vector2f(2, 1), cml::vector2f(3, 1), cml::vector2f(0, 0),
                                        cml::vector2f(0, 0)));
    EXPECT_TRUE(Directions_Opposite_2D(cml::vector2f(NaN, 1), cml::vector2f(3, 1), cml::vector2f(0, 0),
                                       cml::vector2f(0, 0)));

    const zBody_raw a = Standing_Body(), b = Mirrored(Standing_Body());
    EXPECT_TRUE(Bone_Directions_Opposite(a, b, Joint_UpperArm_L, Joint_Neck));
    EXPECT_FALSE(Bone_Directions_Opposite(a, a, Joint_UpperArm_L, Joint_Neck));
    // A missing joint at either end means "not opposite", so the result of
    // Choose_Left_Right_Reference_Joints can be passed on even when it found nothing.
    EXPECT_FALSE(Bone_Directions_Opposite(a, b, No_Joint, Joint_Neck));
    EXPECT_FALSE(Bone_Directions_Opposite(a, b, Joint_UpperArm_L, No_Joint));
}

}  // namespace
