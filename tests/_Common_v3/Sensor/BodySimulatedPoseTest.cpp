// Bodies of the simulated camera's scripted person through the sensor's body path.
#include <gtest/gtest.h>

#include <cmath>

#include "Body_Test_Sensor.h"
#include "simcam/Device.h"
#include "simcam/Registry.h"

namespace {

using namespace body_test;

// What a device back-end makes of a tracked body: metres, x left and y up, image positions in
// 0..1 of the image size, confidence levels 0-3 as 0-1.
zBody_raw From_Simulated_Body(const simcam::Body& source, double time, int depth_width, int depth_height) {
    zBody_raw body;
    body.is_tracked = true;
    body.skeleton_source = 1;
    body.trackingID = source.id;
    body.timestamp = time;
    for (int j = 0; j < Joint_Count; ++j) {
        const simcam::Joint& joint = source.joints[size_t(j)];
        // Both signs flip together, which is a half turn about the depth axis and not a mirroring:
        // (100, -500, 2000) mm becomes (-0.1, 0.5, 2.0) m.
        body.pos[j] = cml::vector3f(-joint.position_mm[0], -joint.position_mm[1], joint.position_mm[2]) * 0.001f;
        body.pos_depth_2D[j] = cml::vector2f(joint.depth_pixel[0] / float(depth_width),
                                             joint.depth_pixel[1] / float(depth_height));
        body.conf[j] = float(joint.confidence) / 3.0f;
    }
    return body;
}

// Sends three simulated frames through the sensor and compares what it signals with what was put
// in. The device has to be open and started before it is stepped, so those results are ASSERTs
// that end the test at once.
TEST(BodySimulatedPose, ScriptedPersonComesOutAsACheckedThirtyOneJointBody) {
    simcam::Device_Description description = simcam::Default_Device("k4a", "000001");
    description.body_tracking = true;
    simcam::Device device(description);
    ASSERT_EQ(device.Open(), simcam::Status_OK);
    simcam::Stream_Selection selection;
    selection.depth = description.depth_modes.front();
    ASSERT_EQ(device.Start(selection), simcam::Status_OK);

    Body_Test_Sensor sensor;
    sensor.Has_IR = true;
    cml::matrix44f_c pose;
    pose.identity();
    // A shift of 1 along y that has to show up in the body's transform only; pos is later compared
    // with the unshifted input.
    pose(1, 3) = 1.0f;
    sensor.Set_Transform(pose);
    std::vector<QVector<zBody_raw>> delivered;
    for (int frame = 0; frame < 3; ++frame) {
        simcam::Frame_Set frames;
        ASSERT_TRUE(device.Step(frames));
        ASSERT_EQ(frames.bodies.size(), 1u) << "the scene holds one person";
        QVector<zBody_raw> bodies;
        bodies.append(From_Simulated_Body(frames.bodies[0], frames.scene_time, frames.depth_width, frames.depth_height));
        // The last delivered entry is still the frame before, because this one is added
        // afterwards. The first frame has no earlier time to take over.
        if (!delivered.empty()) bodies[0].previous_timestamp = delivered.back()[0].timestamp;
        // Keeps a copy from before the sensor works on the body, as the expected values for the
        // comparison.
        delivered.push_back(bodies);
        sensor.Bodies.Timestamp = frames.scene_time;
        sensor.Internal_On_Bodies(bodies);
    }
    device.Stop();
    device.Close();

    ASSERT_EQ(sensor.bodies_signals.size(), 3u);
    for (size_t frame = 0; frame < 3; ++frame) {
        const QVector<zBody_raw>& out = sensor.bodies_signals[frame].bodies;
        ASSERT_EQ(out.size(), 1);
        const zBody_raw& body = out[0];
        const zBody_raw& in = delivered[frame][0];
        EXPECT_TRUE(body.is_tracked) << "a real person passes the plausibility checks";
        EXPECT_EQ(body.sensor_id, 7);
        EXPECT_EQ(body.transform(1, 3), 1.0f);
        float sum = 0.0f;
        for (int j = 0; j < Joint_Count; ++j) {
            // Exact equality: the sensor's path must not move, drop or fill a joint of this
            // plausible body.
            EXPECT_EQ(body.pos[j], in.pos[j]) << "frame " << frame << " joint " << j;
            EXPECT_EQ(body.conf[j], in.conf[j]) << "frame " << frame << " joint " << j;
            // Covers the first frame too, which has no predecessor to measure a speed against.
            EXPECT_TRUE(std::isfinite(body.movement[j]));
            sum += in.conf[j];
        }
        EXPECT_FLOAT_EQ(body.total_confidence, sum);
        EXPECT_GT(sum, 20.0f) << "most joints of the scripted person are confident";
    }

    // Speeds: the sway moved the joints between the frames, and the speed is distance over time.
    const zBody_raw& last = sensor.bodies_signals[2].bodies[0];
    const zBody_raw& before = delivered[1][0];
    const double dt = delivered[2][0].timestamp - delivered[1][0].timestamp;
    ASSERT_GT(dt, 0.0);
    // One frame of motion over one frame of time: 0.02 m in 0.05 s would give 0.4 m/s. The earlier
    // position comes from the input, which the loop above found equal to the output.
    const float expected = float(cml::length(cml::vector3f(last.pos[Joint_Chest] - before.pos[Joint_Chest])) / dt);
    EXPECT_NEAR(last.movement[Joint_Chest], expected, 1e-3f);
    EXPECT_LT(last.movement[Joint_Chest], 2.0f) << "a swaying person, metres per second";

    // The face hints are the depth-image positions of Neck and Head.
    ASSERT_EQ(sensor.Neck_Points_2D.size(), 1u);
    // There is one entry after three frames and it belongs to the last, so the hints are replaced
    // and not collected.
    EXPECT_EQ(sensor.Head_Points_2D[0], delivered[2][0].pos_depth_2D[Joint_Head]);
}

}  // namespace
