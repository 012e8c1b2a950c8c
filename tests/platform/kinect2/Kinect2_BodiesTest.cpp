// Body frames: six slots, the simulated person tracked in its slot with 25 joints in camera
// space, bone orientations, hand states, a 64-bit tracking id, and the floor plane.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Kinect.h"
#include "Kinect2_Fixture.h"

using namespace kinect2_test;

namespace {

// Owns the body references that GetAndRefreshBodyData writes into the slots. A failed ASSERT
// returns from the test at once, so the release sits in the destructor. The slots begin null, and
// null ones are skipped, so leaving before the first refresh releases nothing.
struct Bodies {
    IBody* slots[BODY_COUNT] = {};
    ~Bodies() {
        for (IBody* b : slots)
            if (b) b->Release();
    }
};

CameraSpacePoint Minus(const CameraSpacePoint& a, const CameraSpacePoint& b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
float Length(const CameraSpacePoint& a) { return std::sqrt(a.X * a.X + a.Y * a.Y + a.Z * a.Z); }

TEST(Kinect2Bodies, ThePersonIsTrackedInItsSlotWithTwentyFiveJointsAndTheFloorBelow) {
    tarnel_test::Simulated_Devices_File devices("kinect2.json", Device_Json(", \"body_slot\": 4"));
    Open_Sensor sensor;
    Held<IBodyFrameSource> source;
    ASSERT_EQ(sensor->get_BodyFrameSource(&source), S_OK);
    INT count = 0;
    EXPECT_EQ(source->get_BodyCount(&count), S_OK);
    EXPECT_EQ(count, BODY_COUNT);
    Held<IBodyFrameReader> reader;
    ASSERT_EQ(source->OpenReader(&reader), S_OK);
    WAITABLE_HANDLE handle = 0;
    ASSERT_EQ(reader->SubscribeFrameArrived(&handle), S_OK);
    Held<IBodyFrame> frame;
    ASSERT_TRUE(Next_Frame(reader.get(), handle, &frame));

    Bodies bodies;
    // An array one slot short is refused outright, not partly filled. The slots are still null
    // here, so the next call is a first fill.
    EXPECT_EQ(frame->GetAndRefreshBodyData(BODY_COUNT - 1, bodies.slots), E_INVALIDARG);
    ASSERT_EQ(frame->GetAndRefreshBodyData(BODY_COUNT, bodies.slots), S_OK);
    // Plain copies of the pointers, with no reference added; `bodies` keeps the objects alive
    // until they are compared with the slots after the later refresh.
    IBody* const first_objects[BODY_COUNT] = {bodies.slots[0], bodies.slots[1], bodies.slots[2],
                                              bodies.slots[3], bodies.slots[4], bodies.slots[5]};
    for (int i = 0; i < BODY_COUNT; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(bodies.slots[i], nullptr);
        BOOLEAN tracked = 0;
        UINT64 id = 1;
        ASSERT_EQ(bodies.slots[i]->get_IsTracked(&tracked), S_OK);
        ASSERT_EQ(bodies.slots[i]->get_TrackingId(&id), S_OK);
        // The configuration above puts the person in slot 4. The other five slots still hold body
        // objects, but these must report untracked and an id that fits in 32 bits.
        EXPECT_EQ(tracked != 0, i == 4);
        EXPECT_EQ(id > 0xFFFFFFFFull, i == 4);  // ids need 64 bits
    }
    IBody* person = bodies.slots[4];
    Joint joints[JointType_Count];
    JointOrientation orientations[JointType_Count];
    ASSERT_EQ(person->GetJoints(JointType_Count, joints), S_OK);
    ASSERT_EQ(person->GetJointOrientations(JointType_Count, orientations), S_OK);
    for (int j = 0; j < JointType_Count; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(joints[j].JointType, j);
        EXPECT_EQ(orientations[j].JointType, j);
        EXPECT_NE(joints[j].TrackingState, TrackingState_NotTracked);
        EXPECT_GT(joints[j].Position.Z, 1.5f);  // metres, in front of the sensor
        EXPECT_LT(joints[j].Position.Z, 3.5f);
        const Vector4& q = orientations[j].Orientation;
        // A rotation quaternion has length 1. The bone axis computed further down relies on this,
        // since its formula gives a unit vector only for a unit quaternion.
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-4f);
    }
    // Camera space: y up (head above the spine base).
    EXPECT_GT(joints[JointType_Head].Position.Y, joints[JointType_SpineBase].Position.Y + 0.4f);
    // The hand centre lies between the wrist and the hand tip.
    const CameraSpacePoint tip = Minus(joints[JointType_HandTipLeft].Position, joints[JointType_WristLeft].Position);
    const CameraSpacePoint hand = Minus(joints[JointType_HandLeft].Position, joints[JointType_WristLeft].Position);
    // Compares distances from the wrist only: with the tip 0.16 m away, the hand centre must be
    // 0.08 m away. The direction is not checked here.
    EXPECT_NEAR(Length(hand), 0.5f * Length(tip), 1e-4f);
    // The neck's bone axis (second column of its rotation) points from the spine's top to the neck.
    const Vector4& q = orientations[JointType_Neck].Orientation;
    // This is q applied to the unit y vector (0, 1, 0). The identity rotation, q = (0, 0, 0, 1),
    // gives (0, 1, 0) back.
    const CameraSpacePoint axis{2 * q.x * q.y - 2 * q.z * q.w, 1 - 2 * q.x * q.x - 2 * q.z * q.z, 2 * q.y * q.z + 2 * q.x * q.w};
    const CameraSpacePoint bone = Minus(joints[JointType_Neck].Position, joints[JointType_SpineShoulder].Position);
    // The dot product is divided by the bone's length alone because the axis already has length 1.
    // A cosine within 0.001 of 1 allows an angle of about 2.5 degrees.
    const float cosine = (axis.X * bone.X + axis.Y * bone.Y + axis.Z * bone.Z) / Length(bone);
    EXPECT_NEAR(cosine, 1.0f, 1e-3f);

    // Both start as Unknown, which neither check expects, so a getter that returns S_OK without
    // writing is caught.
    HandState left = HandState_Unknown, right = HandState_Unknown;
    EXPECT_EQ(person->get_HandLeftState(&left), S_OK);
    EXPECT_EQ(person->get_HandRightState(&right), S_OK);
    EXPECT_EQ(left, HandState_Open);
    EXPECT_EQ(right, HandState_Closed);

    // Floor: unit normal up in camera space, w = the sensor's height (1 m), tilt of 8 degrees.
    Vector4 floor{};
    ASSERT_EQ(frame->get_FloorClipPlane(&floor), S_OK);
    EXPECT_NEAR(floor.x * floor.x + floor.y * floor.y + floor.z * floor.z, 1.0f, 1e-5f);
    // The 8 degrees come from pitch_deg in Device_Json, giving about 0.9903. Cosine is the same
    // for +8 and -8, so this checks the amount of tilt and not its direction.
    EXPECT_NEAR(floor.y, std::cos(8.0f * 3.14159265f / 180.0f), 1e-4f);
    EXPECT_NEAR(floor.w, 1.0f, 1e-6f);
    const CameraSpacePoint& foot = joints[JointType_FootLeft].Position;
    // With a unit normal, n·p + w is the signed height of a point above the floor in metres. The
    // left foot may be from 0.05 below to 0.15 above it.
    EXPECT_NEAR(floor.x * foot.X + floor.y * foot.Y + floor.z * foot.Z + floor.w, 0.05f, 0.1f);

    // A later frame refreshes the same body objects in place.
    Held<IBodyFrame> later;
    ASSERT_TRUE(Next_Frame(reader.get(), handle, &later));
    // The slots now go in non-null. New objects here would break callers that keep body pointers
    // from frame to frame, so each slot must keep its pointer.
    ASSERT_EQ(later->GetAndRefreshBodyData(BODY_COUNT, bodies.slots), S_OK);
    for (int i = 0; i < BODY_COUNT; ++i) EXPECT_EQ(bodies.slots[i], first_objects[i]);
    reader->UnsubscribeFrameArrived(handle);
}

// Follows the whole chain by hand: the signalled handle gives event data, that gives a frame
// reference, that gives the combined frame, and that gives a reference for each selected source.
TEST(Kinect2Bodies, SeveralSourceFramesHoldTheSelectedSourcesOfOneInstant) {
    tarnel_test::Simulated_Devices_File devices("kinect2.json", Device_Json());
    Open_Sensor sensor;
    Held<IMultiSourceFrameReader> refused;
    EXPECT_EQ(sensor->OpenMultiSourceFrameReader(0, &refused), E_INVALIDARG);
    EXPECT_EQ(sensor->OpenMultiSourceFrameReader(FrameSourceTypes_Audio | FrameSourceTypes_Depth, &refused), E_INVALIDARG);
    Held<IMultiSourceFrameReader> reader;
    // Colour is left out, which the E_FAIL check on its reference below depends on.
    const DWORD types = FrameSourceTypes_Depth | FrameSourceTypes_BodyIndex | FrameSourceTypes_Body;
    ASSERT_EQ(sensor->OpenMultiSourceFrameReader(types, &reader), S_OK);
    DWORD reported = 0;
    EXPECT_EQ(reader->get_FrameSourceTypes(&reported), S_OK);
    EXPECT_EQ(reported, types);
    WAITABLE_HANDLE handle = 0;
    ASSERT_EQ(reader->SubscribeMultiSourceFrameArrived(&handle), S_OK);
    ASSERT_TRUE(Signalled(handle));
    Held<IMultiSourceFrameArrivedEventArgs> args;
    // A value other than the subscribed handle must be refused, so event data cannot be fetched
    // through another handle.
    EXPECT_EQ(reader->GetMultiSourceFrameArrivedEventData(handle + 4, &args), E_INVALIDARG);
    ASSERT_EQ(reader->GetMultiSourceFrameArrivedEventData(handle, &args), S_OK);
    Held<IMultiSourceFrameReference> reference;
    ASSERT_EQ(args->get_FrameReference(&reference), S_OK);
    Held<IMultiSourceFrame> frame;
    ASSERT_EQ(reference->AcquireFrame(&frame), S_OK);

    Held<IColorFrameReference> color;
    EXPECT_EQ(frame->get_ColorFrameReference(&color), E_FAIL);  // not selected
    Held<IDepthFrameReference> depth_reference;
    Held<IBodyIndexFrameReference> index_reference;
    ASSERT_EQ(frame->get_DepthFrameReference(&depth_reference), S_OK);
    ASSERT_EQ(frame->get_BodyIndexFrameReference(&index_reference), S_OK);
    Held<IDepthFrame> depth;
    Held<IBodyIndexFrame> index;
    ASSERT_EQ(depth_reference->AcquireFrame(&depth), S_OK);
    ASSERT_EQ(index_reference->AcquireFrame(&index), S_OK);
    // The start values differ on purpose of the comparison: the getters' results are not checked,
    // and if neither wrote its value, 0 and 1 would fail the equality.
    TIMESPAN t_depth = 0, t_index = 1;
    depth->get_RelativeTime(&t_depth);
    index->get_RelativeTime(&t_index);
    EXPECT_EQ(t_depth, t_index);
    // Body index and depth agree: the person's pixels are nearer than the wall behind them.
    UINT n = 0;
    UINT16* z = nullptr;
    BYTE* body = nullptr;
    // Both calls write n, so the loop runs to the body index count and relies on the two images
    // having the same number of pixels. The pointers refer to the frames' own buffers, so `depth`
    // and `index` must stay held while they are read.
    ASSERT_EQ(depth->AccessUnderlyingBuffer(&n, &z), S_OK);
    ASSERT_EQ(index->AccessUnderlyingBuffer(&n, &body), S_OK);
    double person_sum = 0, person_count = 0;
    // A body index of 255 marks a pixel without a body, and a depth of 0 is no reading. Counting
    // zeros would pull the mean down: 2600 and 0 would average 1300.
    for (UINT p = 0; p < n; ++p)
        if (body[p] != 255 && z[p] > 0) person_sum += z[p], person_count += 1;
    ASSERT_GT(person_count, 0);
    // The mean must lie between 2200 and 3000 mm.
    EXPECT_NEAR(person_sum / person_count, 2600.0, 400.0);
    reader->UnsubscribeMultiSourceFrameArrived(handle);
}

}  // namespace
