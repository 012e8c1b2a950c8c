// The body frame handler of the sensor base: cleaning, checks, merging, ring slots and signals.
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <limits>
#include <thread>

#include "Body_Test_Bodies.h"
#include "Body_Test_Sensor.h"
#include "Log_Capture.h"

namespace {

using namespace body_test;

class BodyPath : public ::testing::Test {
protected:
    Body_Test_Sensor sensor;

    // Delivers bodies stamped with the frame's timestamp the way a device tracker does.
    void Deliver(QVector<zBody_raw> bodies, double timestamp) {
        // The list is a copy, so stamping does not touch the caller's bodies. The old stamp has to
        // be saved before the new one replaces it.
        for (zBody_raw& b : bodies) {
            b.previous_timestamp = b.timestamp;
            b.timestamp = timestamp;
        }
        // Must be set before the handler runs, since the handler takes the frame rate from the
        // change in this time.
        sensor.Bodies.Timestamp = timestamp;
        sensor.Internal_On_Bodies(bodies);
    }
    // Needs at least one signal, as back() on an empty vector is undefined. The reference may
    // dangle once another signal is added, so the tests fetch it again after each delivery.
    const Bodies_Signal& Last_Signal() { return sensor.bodies_signals.back(); }
};

TEST_F(BodyPath, SensorBodiesAreCheckedStampedAndAnnounced) {
    cml::matrix44f_c pose;
    pose.identity();
    pose(0, 3) = 1.5f;
    sensor.Set_Transform(pose);
    zBody_raw body = Standing_Body();
    // The same 0.35 shift in depth is too much for an ear but allowed for a hand, so the limit
    // depends on the joint.
    body.pos[Joint_Ear_L][2] += 0.35f;    // loses the ear
    body.pos[Joint_Hand_R][2] += 0.35f;   // a hand may stray that far
    body.sensor_id = 99;
    Deliver({body}, 1.0);

    ASSERT_EQ(sensor.bodies_signals.size(), 1u);
    const Bodies_Signal& s = Last_Signal();
    EXPECT_EQ(s.sensor_id, 7);
    EXPECT_GE(s.slot, 0);
    ASSERT_EQ(s.bodies.size(), 1);
    const zBody_raw& out = s.bodies[0];
    EXPECT_EQ(out.sensor_id, 7);
    EXPECT_EQ(out.transform(0, 3), 1.5f);
    EXPECT_EQ(out.conf[Joint_Ear_L], 0.0f);
    EXPECT_EQ(out.pos[Joint_Ear_L], cml::vector3f());
    EXPECT_EQ(out.conf[Joint_Hand_R], 1.0f);
    // The 31 joints start at 1 and the ear is lost, leaving 30. The total is therefore summed
    // after the joint checks, not before.
    EXPECT_FLOAT_EQ(out.total_confidence, 30.0f);
    // The slot holds the frame's lists.
    EXPECT_EQ(sensor.Bodies_Ring[s.slot].Merged_Bodies.size(), 1);
    EXPECT_EQ(sensor.Bodies_Ring[s.slot].Sensor_Bodies.size(), 1);
    EXPECT_EQ(sensor.Bodies_Ring[s.slot].Timestamp, 1.0);
}

TEST_F(BodyPath, InactiveSensorDiscardsBodies) {
    sensor.Active = false;
    Deliver({Standing_Body()}, 1.0);
    EXPECT_TRUE(sensor.bodies_signals.empty());
    // An inactive sensor does not even store the list, so no old bodies turn up when it is
    // switched on again.
    EXPECT_TRUE(sensor.Bodies.Sensor_Bodies.isEmpty());
}

// The announced list is the sensor bodies, then the lifted ones, then the 3D deep bodies. Engine 0
// leaves out both deep lists whatever the switches say. The totals 31, 25 and 24 serve as labels
// that show which list each entry came from.
TEST_F(BodyPath, MergeFollowsTheEngineAndTheSwitches) {
    zBody_raw lifted = Standing_Body(1.0f);
    lifted.total_confidence = 25.0f;
    zBody_raw deep_3d = Standing_Body(2.0f);
    deep_3d.total_confidence = 24.0f;
    const struct {
        const char* name;
        int engine;
        bool use_2d, use_3d;
        bool with_sensor_body;
        std::vector<float> merged;  // confidences in list order
    } cases[] = {
        {"engine 0 ignores the deep lists", 0, true, true, true, {31.0f}},
        {"engine 1, default switches", 1, true, false, true, {31.0f, 25.0f}},
        {"engine 1, both lists", 1, true, true, true, {31.0f, 25.0f, 24.0f}},
        {"engine 2, only 3D", 2, false, true, true, {31.0f, 24.0f}},
        {"engine 1 without sensor bodies", 1, true, false, false, {25.0f}},
    };
    for (const auto& c : cases) {
        Body_Test_Sensor s;
        s.Deep_Body_Engine = c.engine;
        s.Use_Bodies_From_2D = c.use_2d;
        s.Use_Deep_Bodies_3D = c.use_3d;
        s.Bodies.Bodies_From_2D = {lifted};
        s.Bodies.Deep_Bodies_3D = {deep_3d};
        s.Bodies.Sensor_Bodies.clear();
        if (c.with_sensor_body) s.Bodies.Sensor_Bodies = {Standing_Body()};
        // Runs the handler on lists filled by hand, with no device delivery. The merge has to work
        // the same way from here.
        s.Internal_On_Bodies_From_DeepOnly();
        ASSERT_EQ(s.bodies_signals.size(), 1u) << c.name;
        const QVector<zBody_raw>& merged = s.bodies_signals.back().bodies;
        ASSERT_EQ(size_t(merged.size()), c.merged.size()) << c.name;
        for (size_t i = 0; i < c.merged.size(); ++i)
            EXPECT_FLOAT_EQ(merged[int(i)].total_confidence, c.merged[i]) << c.name << " " << i;
    }
}

TEST_F(BodyPath, DeepEntriesTakeTheSensorBodysSpeedsAndLegs) {
    sensor.Deep_Body_Engine = 1;
    sensor.Leg_Synthesis_Mode = 1;
    zBody_raw upper = Standing_Body(1.0f);
    // Eight joints are cleared, hence the total of 31 - 8 = 23.
    for (int j = 11; j <= 18; ++j) upper.conf[j] = 0.0f;
    upper.total_confidence = 23.0f;
    sensor.Bodies.Bodies_From_2D = {upper, upper};
    zBody_raw moving = Standing_Body();
    // Puts the earlier position 0.1 m to the side. With stamps 0.5 and 1.0 this gives 0.1 / 0.5 =
    // 0.2 m/s.
    for (int j = 0; j < Joint_Count; ++j) moving.pos_reference[j] = moving.pos[j] - cml::vector3f(0.1f, 0.0f, 0.0f);
    moving.previous_timestamp = 0.5;
    moving.timestamp = 1.0;
    sensor.Bodies.Sensor_Bodies = {moving};
    sensor.Internal_On_Bodies_From_DeepOnly();

    const QVector<zBody_raw>& lifted = sensor.Bodies.Bodies_From_2D;
    EXPECT_FLOAT_EQ(sensor.Bodies.Sensor_Bodies[0].movement[Joint_Chest], 0.2f);  // 0.1 m in 0.5 s
    // The speed is copied from the sensor body at the same list position, although the two stand 1
    // m apart. The second lifted entry has no partner at its position and so gets neither speed
    // nor legs.
    EXPECT_FLOAT_EQ(lifted[0].movement[Joint_Chest], 0.2f);
    EXPECT_EQ(lifted[0].conf[Joint_Foot_L], 1.0f);  // legs made for the entry the sensor list has
    EXPECT_EQ(lifted[1].movement[Joint_Chest], 0.0f);
    EXPECT_EQ(lifted[1].conf[Joint_Foot_L], 0.0f);  // beyond the sensor list: untouched
}

TEST_F(BodyPath, WeakBodiesStayInTheListAsInvalid) {
    // Switched off so that low confidence is the sole reason for a body to fail.
    sensor.Check_Bones = false;
    zBody_raw weak = Standing_Body();
    // The joints add up to 0.99, just below the total of 1 that a body needs.
    for (float& c : weak.conf) c = 0.99f / 31.0f;
    Deliver({weak, Standing_Body(1.0f)}, 1.0);
    const QVector<zBody_raw>& out = Last_Signal().bodies;
    // The weak body is marked invalid instead of being removed, so the bodies after it keep their
    // list positions, which the pairing by position relies on.
    ASSERT_EQ(out.size(), 2);
    EXPECT_FALSE(out[0].is_tracked);
    EXPECT_EQ(out[0].total_confidence, 0.0f);
    EXPECT_TRUE(out[1].is_tracked);
}

TEST_F(BodyPath, ProportionChecksRunWhenSwitchedOn) {
    zBody_raw odd = Standing_Body();
    odd.pos[Joint_Foot_L] = cml::vector3f(0.1f, -4.0f, 2.0f);  // leg sum above 4.5
    // Gives the foot the depth of the lower leg, so the joint is not thrown out for its depth and
    // the leg length is what fails.
    odd.pos[Joint_Foot_L][2] = odd.pos[Joint_LowerLeg_L][2];
    Deliver({odd}, 1.0);
    EXPECT_EQ(Last_Signal().bodies[0].conf[Joint_Waist], 0.0f);
    EXPECT_EQ(Last_Signal().bodies[0].conf[Joint_Foot_R], 0.0f);
    // One overlong leg costs ten joints, the waist and the other foot among them: 31 - 10 = 21.
    EXPECT_FLOAT_EQ(Last_Signal().bodies[0].total_confidence, 21.0f);

    sensor.Check_Bones = false;
    Deliver({odd}, 2.0);
    EXPECT_EQ(Last_Signal().bodies[0].conf[Joint_Waist], 1.0f);
}

// The limit picks by confidence but keeps the list order, so 20 still comes before 30. A limit of
// 0 means no limit, and one above the list size changes nothing.
TEST_F(BodyPath, MaxBodiesKeepsTheMostConfident) {
    const struct {
        int maximum;
        std::vector<float> left;
    } cases[] = {{2, {20, 30}}, {0, {20, 5, 30, 5}}, {5, {20, 5, 30, 5}}, {1, {30}}};
    for (const auto& c : cases) {
        Body_Test_Sensor s;
        s.Deep_Body_Engine = 1;
        s.Max_Bodies = c.maximum;
        s.Bodies.Bodies_From_2D = Bodies_With_Confidences({20, 5, 30, 5});
        s.Internal_On_Bodies_From_DeepOnly();
        const QVector<zBody_raw>& merged = s.bodies_signals.back().bodies;
        ASSERT_EQ(size_t(merged.size()), c.left.size()) << c.maximum;
        for (size_t i = 0; i < c.left.size(); ++i) EXPECT_EQ(merged[int(i)].total_confidence, c.left[i]);
    }
}

// The rate is one over the time between frames, capped by the depth stream's maximum: 0.1 s gives
// 10, while 0.001 s would give 1000 and is cut to 30.
TEST_F(BodyPath, FrameRateAndJointSpeeds) {
    sensor.Max_FPS_Depth = 30;
    zBody_raw body = Standing_Body();
    Deliver({body}, 1.0);
    Deliver({body}, 1.1);
    EXPECT_NEAR(sensor.Bodies.FPS, 10.0f, 1e-3f);
    Deliver({body}, 1.101);  // 1000 fps is capped
    EXPECT_EQ(sensor.Bodies.FPS, 30.0f);
    ASSERT_EQ(sensor.Bodies_Fps_History.size(), 3u);  // 1, 10 and 30 per second

    // Equal timestamps keep the rate; the bodies' own equal stamps then use one frame of it.
    zBody_raw moved = Standing_Body(0.2f);
    moved.timestamp = moved.previous_timestamp = 1.101;
    sensor.Bodies.Sensor_Bodies = {moved};
    sensor.Internal_On_Bodies_From_DeepOnly();
    EXPECT_EQ(sensor.Bodies.FPS, 30.0f);
    // With equal stamps the time step is one frame at 30 per second, so 0.2 m becomes 0.2 * 30 = 6
    // m/s.
    EXPECT_NEAR(sensor.Bodies.Sensor_Bodies[0].movement[Joint_Chest], 0.2f * 30.0f, 1e-3f);

    sensor.Bodies.FPS = 0.0f;
    sensor.Bodies.Sensor_Bodies = {moved};
    sensor.Internal_On_Bodies_From_DeepOnly();
    EXPECT_EQ(sensor.Bodies.Sensor_Bodies[0].movement[Joint_Chest], 0.0f);
}

TEST_F(BodyPath, SpeedsComeFromTheSamePersonInThePreviousFrame) {
    Deliver({Standing_Body(), Standing_Body(1.0f)}, 1.0);
    zBody_raw lost_hand = Standing_Body(1.1f);
    // A lost joint sits at the origin. Measured from its last real position, that would look like
    // a large jump, so the speed has to depend on the joint being present.
    lost_hand.pos[Joint_Hand_L].zero();
    lost_hand.conf[Joint_Hand_L] = 0.0f;
    // People are matched by distance to the previous frame: 0.05 m and 0.1 m in 0.5 s give the two
    // speeds.
    Deliver({Standing_Body(0.05f), lost_hand}, 1.5);  // 0.1 m/s and 0.2 m/s
    const QVector<zBody_raw>& out = Last_Signal().bodies;
    EXPECT_NEAR(out[0].movement[Joint_Chest], 0.1f, 1e-4f);
    EXPECT_NEAR(out[1].movement[Joint_Head], 0.2f, 1e-4f);
    EXPECT_EQ(out[1].movement[Joint_Hand_L], 0.0f) << "a missing joint has no speed";

    // A new person (nobody within 0.3 m last frame) has no previous positions: speed 0.
    Deliver({Standing_Body(0.05f), Standing_Body(2.0f)}, 2.0);
    // The nearest body of the last frame stood at 1.1, which is 0.9 m away. Taking it as the same
    // person would give a false speed of 1.8 m/s.
    EXPECT_EQ(Last_Signal().bodies[1].movement[Joint_Chest], 0.0f);
}

// A joint lost for one frame is filled in from the frame before, but only in the copy kept for the
// next frame. Receivers of the signal see what was really measured.
TEST_F(BodyPath, FilledJointsReachTheNextFrameNotTheAnnouncedOne) {
    Deliver({Standing_Body()}, 1.0);
    zBody_raw lost_hand = Standing_Body(0.01f);
    lost_hand.conf[Joint_Hand_L] = 0.0f;
    lost_hand.pos[Joint_Hand_L].zero();
    Deliver({lost_hand}, 1.1);
    EXPECT_EQ(Last_Signal().bodies[0].conf[Joint_Hand_L], 0.0f);
    // The filled joint gets 0.8 of its earlier confidence of 1, marking it as weaker than a
    // measured one.
    EXPECT_FLOAT_EQ(sensor.Previous_Sensor_Bodies[0].conf[Joint_Hand_L], 0.8f);
    // The old hand position at 0.2 moves along with the body's shift of 0.01, giving 0.21.
    EXPECT_NEAR(sensor.Previous_Sensor_Bodies[0].pos[Joint_Hand_L][0], 0.21f, 1e-5f);
}

// Infrared image positions win when both streams run, colour is used without infrared, and with
// neither the points are zero. There is one neck and one head point per body, which is why the
// second entry is checked.
TEST_F(BodyPath, FaceHintsFromTheImagePositionsOfTheStreamsInUse) {
    zBody_raw body = Standing_Body();
    body.pos_depth_2D[Joint_Neck] = cml::vector2f(0.5f, 0.3f);
    body.pos_depth_2D[Joint_Head] = cml::vector2f(0.5f, 0.2f);
    body.pos_color_2D[Joint_Neck] = cml::vector2f(0.4f, 0.35f);
    body.pos_color_2D[Joint_Head] = cml::vector2f(0.4f, 0.25f);
    const struct {
        bool has_ir, has_color;
        cml::vector2f neck, head;
    } cases[] = {
        {true, true, {0.5f, 0.3f}, {0.5f, 0.2f}},
        {false, true, {0.4f, 0.35f}, {0.4f, 0.25f}},
        {false, false, {0.0f, 0.0f}, {0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        Body_Test_Sensor s;
        s.Has_IR = c.has_ir;
        s.Has_Color = c.has_color;
        s.Bodies.Sensor_Bodies = {body, body};
        s.Internal_On_Bodies_From_DeepOnly();
        ASSERT_EQ(s.Neck_Points_2D.size(), 2u);
        ASSERT_EQ(s.Head_Points_2D.size(), 2u);
        EXPECT_EQ(s.Neck_Points_2D[1], c.neck);
        EXPECT_EQ(s.Head_Points_2D[1], c.head);
    }
}

TEST_F(BodyPath, FullRingDropsTheFrameAfterUpdatingTheLists) {
    tarnel_test::Log_Capture log;
    sensor.Fill_Bodies_Ring();
    Deliver({Standing_Body()}, 1.0);
    EXPECT_TRUE(sensor.bodies_signals.empty());
    // The lists are updated before a slot is sought. A dropped frame is therefore not announced,
    // but the next one still measures its speeds from it.
    EXPECT_EQ(sensor.Previous_Sensor_Bodies.size(), 1);
    EXPECT_EQ(log.Count("Dropped Bodies frame"), 0);

    sensor.Drop_Warnings = true;
    Deliver({Standing_Body()}, 1.1);
    EXPECT_EQ(log.Count(2, "Dropped Bodies frame, no free internal buffer available"), 1);
    // Slot 4 is now the one free slot, so the next frame has to use it.
    sensor.Return_Buffer(zStream_Bodies, 4);
    Deliver({Standing_Body()}, 1.2);
    ASSERT_EQ(sensor.bodies_signals.size(), 1u);
    EXPECT_EQ(Last_Signal().slot, 4);
}

TEST_F(BodyPath, DeepBodiesBlendAndCorrectTheSensorBodies) {
    zBody_raw deep = Standing_Body();
    Swap_Body_Left_Right(deep);  // the deep detector sees the person the other way round
    for (float& c : deep.conf) c = 0.5f;
    // Matches the joint sum of 31 * 0.5 and stays above the 14.9 that is too weak for a left/right
    // decision.
    deep.total_confidence = 15.5f;
    sensor.Deep_Bodies = {Deep_Body_Of(deep)};
    Deliver({Standing_Body()}, 1.0);
    const zBody_raw& out = Last_Signal().bodies[0];
    EXPECT_FLOAT_EQ(out.conf[Joint_Chest], 0.65f);
    // The left arm starts on the positive side, so a negative x means the sides were exchanged.
    EXPECT_LT(out.pos[Joint_UpperArm_L][0], 0.0f);
    ASSERT_EQ(sensor.Flip_History.size(), 1u);
    EXPECT_TRUE(sensor.Flip_History[0].flipped);

    // The deep body is still in place, so the unchanged values that follow are due to the two
    // switches.
    sensor.Blend_Deep_Confidences = false;
    sensor.Correct_Left_Right = false;
    Deliver({Standing_Body()}, 1.1);
    EXPECT_EQ(Last_Signal().bodies[0].conf[Joint_Chest], 1.0f);
    EXPECT_GT(Last_Signal().bodies[0].pos[Joint_UpperArm_L][0], 0.0f);
}

TEST_F(BodyPath, NonFiniteJointsAreClearedBeforeUse) {
    zBody_raw body = Standing_Body();
    body.pos[Joint_Hand_L][1] = std::numeric_limits<float>::quiet_NaN();
    body.conf[Joint_Thumb_L] = std::numeric_limits<float>::infinity();
    Deliver({body}, 1.0);
    const zBody_raw& out = Last_Signal().bodies[0];
    // One bad coordinate clears the whole position, as the other two mean nothing without it.
    EXPECT_EQ(out.pos[Joint_Hand_L], cml::vector3f());
    EXPECT_EQ(out.conf[Joint_Thumb_L], 0.0f);
    // A single infinite or NaN confidence would spoil the sum, so the cleaning has to come before
    // the total is computed.
    EXPECT_TRUE(std::isfinite(out.total_confidence));
}

}  // namespace

namespace {

// A device thread delivering its tracker's bodies while the sensor's own thread takes the deep
// detector's results and lifts 2D bodies: every list write is under the body-list lock.
TEST(BodyPathThreads, DeviceAndDeepDeliveriesDoNotRace) {
    Body_Test_Sensor sensor;
    sensor.Deep_Body_Engine = 1;
    sensor.Has_IR = true;
    sensor.Fill_Points_Grid(64, 48);
    // Takes off the sensor's own receivers of this signal. The lambda below has no receiver
    // object, so it runs directly in whichever thread announces the frame.
    QObject::disconnect(&sensor, &Sensor_Base::ToGUI_New_Bodies_Raw, &sensor, nullptr);
    // Counted from both threads, hence atomic.
    std::atomic<int> announced{0};
    QObject::connect(&sensor, &Sensor_Base::ToGUI_New_Bodies_Raw,
                     [&](int, int slot, QVector<zBody_raw> bodies, float) {
                         for (const zBody_raw& b : bodies) EXPECT_LE(b.trackingID, 3);
                         // Hands the slot back at once. Otherwise the ring would fill up, frames
                         // would be dropped and the final count would fall short.
                         sensor.Return_Buffer(zStream_Bodies, slot);
                         ++announced;
                     });
    const int frames = 200;
    std::thread device([&] {
        for (int i = 0; i < frames; ++i) {
            QVector<zBody_raw> bodies{Standing_Body(), Standing_Body(1.0f)};
            for (zBody_raw& b : bodies) b.timestamp = 1.0 + i / 30.0;
            sensor.Internal_On_Bodies(bodies);
        }
    });
    zBody_2D lifted;
    for (int k = 0; k < Joint_Count; ++k) lifted.points[k] = cml::vector2f(5.0f + k, 10.0f);
    for (int i = 0; i < frames; ++i) {
        lifted.timestamp = 1.0 + i / 30.0;
        sensor.Internal_On_Deep_Bodies({Deep_Body_Of(Standing_Body())}, {}, 0.0f);
        // The list length runs through 1, 2 and 3, so it grows and shrinks while the device thread
        // is merging it.
        sensor.Convert_Bodies_2D_To_3D(std::vector<zBody_2D>(size_t(1 + i % 3), lifted));
        sensor.Internal_On_Bodies_From_DeepOnly();
        sensor.Internal_On_Deep_Bodies_3D({Standing_Body()});
    }
    // Joined before the lists are read, because the checks below take no lock.
    device.join();
    // Each thread announces once per pass, so 2 * 200 = 400 signals also means that no frame was
    // dropped.
    EXPECT_EQ(announced.load(), 2 * frames);
    EXPECT_EQ(sensor.Bodies.Sensor_Bodies.size(), 2);
    EXPECT_EQ(sensor.Previous_Sensor_Bodies.size(), 2);
}

}  // namespace
