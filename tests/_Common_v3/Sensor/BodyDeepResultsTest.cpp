// Deep-detector slots, 2D-to-3D bodies and the joint depth statistics of the sensor base.
#include <gtest/gtest.h>

#include <QSettings>

#include <cmath>

#include "Body_Test_Bodies.h"
#include "Body_Test_Sensor.h"
#include "Plugin_Globals.h"
#include "TempDir.h"

namespace {

using namespace body_test;

// A 2D body with joint k at pixel (10 + k, 20) for every joint listed.
zBody_2D Body_2D(double timestamp, std::initializer_list<int> joints, float dx = 0.0f) {
    zBody_2D body;
    body.timestamp = timestamp;
    body.shoulder_order = true;
    // Here dx is in pixels, not metres as in Standing_Body. Joints not listed keep their default
    // point, which the conversion takes as not found.
    for (int k : joints) body.points[k] = cml::vector2f(10.0f + float(k) + dx, 20.0f);
    return body;
}

// The test grid's point of a pixel: (x, y, 2 + x / 1000).
cml::vector3f Grid_Point(float x, float y) { return cml::vector3f(std::floor(x), std::floor(y), 2.0f + std::floor(x) / 1000.0f); }

// Holds the whole right arm but nothing of the left one, so one body covers both a hand tip that
// can be extended and one that cannot.
const std::initializer_list<int> Upper_Joints = {Joint_Waist, Joint_Spine,    Joint_Chest,     Joint_Neck,
                                                 Joint_Head,  Joint_ForeArm_R, Joint_Hand_R,   Joint_UpperArm_R};

class DeepResults : public ::testing::Test {
protected:
    // Runs again for each test, as gtest builds a new fixture every time, so changes to the sensor
    // do not carry over.
    DeepResults() {
        sensor.Deep_Body_Engine = 1;
        sensor.Has_IR = true;
        // Wide enough for the key points used below, whose x starts at 10 plus the joint number
        // and whose y is 20. A pixel outside the grid would have no point to look up.
        sensor.Fill_Points_Grid(64, 48);
    }
    Body_Test_Sensor sensor;
};

// Two 2D bodies meet one deep body. Confidences are paired by list position, so entry 0 takes the
// deep body's 0.6 and entry 1, which has no partner, gets 1.
TEST_F(DeepResults, ConvertedBodiesAreStampedAndLookedUpInThePoints) {
    zBody_raw deep = Standing_Body();
    for (float& c : deep.conf) c = 0.6f;
    sensor.Deep_Bodies = {Deep_Body_Of(deep)};
    sensor.Type = 12;
    // Older than both 2D bodies. The later of them, 5.0, comes first in the list, so taking the
    // last entry's time instead of the maximum would give 4.5 and fail.
    sensor.Bodies.Timestamp = 4.0;
    zBody_2D missing = Body_2D(5.0, Upper_Joints);
    missing.points[Joint_UpperArm_L] = cml::vector2f(0.0f, 30.0f);  // x = 0: not found
    missing.points[Joint_UpperLeg_L] = cml::vector2f(30.0f, 0.0f);  // y = 0: not found
    sensor.Convert_Bodies_2D_To_3D({missing, Body_2D(4.5, Upper_Joints)});

    const QVector<zBody_raw>& lifted = sensor.Bodies.Bodies_From_2D;
    ASSERT_EQ(lifted.size(), 2);
    const zBody_raw& b = lifted[0];
    EXPECT_TRUE(b.is_tracked);
    EXPECT_EQ(b.sensor_id, 7);
    EXPECT_EQ(b.sensor_type, 12);
    EXPECT_EQ(b.skeleton_source, 3);
    EXPECT_TRUE(b.LeftRight_known_from_SDK);
    EXPECT_TRUE(b.LeftRight_known);
    EXPECT_EQ(b.trackingID, 0);
    EXPECT_EQ(lifted[1].trackingID, 1);
    EXPECT_EQ(b.timestamp, 5.0);
    EXPECT_EQ(sensor.Bodies.Timestamp, 5.0);  // the latest 2D time

    for (int k : Upper_Joints) {
        // Lifted bodies keep image positions in pixels, while the device bodies further down carry
        // them as fractions of the image size.
        EXPECT_EQ(b.pos_depth_2D[k], cml::vector2f(10.0f + k, 20.0f)) << k;
        EXPECT_EQ(b.pos[k], Grid_Point(10.0f + k, 20.0f)) << k;
        EXPECT_FLOAT_EQ(b.conf[k], 0.6f) << k;       // from the deep body
        EXPECT_FLOAT_EQ(lifted[1].conf[k], 1.0f) << k;  // no deep body of its own
    }
    // The deep body has 0.6 for this joint as well, so the zero shows that a missing key point
    // overrides the deep confidence.
    EXPECT_EQ(b.conf[Joint_UpperArm_L], 0.0f);
    EXPECT_EQ(b.conf[Joint_UpperLeg_L], 0.0f);
    EXPECT_EQ(b.pos_depth_2D[Joint_UpperArm_L], cml::vector2f());

    // Head_Tip extends Neck-Head by 0.15 m with Head's confidence; the hand tip extends its bone.
    const cml::vector3f head = b.pos[Joint_Head], neck = b.pos[Joint_Neck];
    // Rebuilds the expected tip from the lifted joints: the unit vector from neck to head, times
    // 0.15, added to the head.
    const cml::vector3f tip = head + cml::normalize(cml::vector3f(head - neck)) * 0.15f;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(b.pos[Joint_Head_Tip][i], tip[i], 1e-5f);
    EXPECT_FLOAT_EQ(b.conf[Joint_Head_Tip], 0.6f);
    EXPECT_FLOAT_EQ(b.conf[Joint_FingerTips_R], 0.6f);
    // The left forearm and hand are missing: a bone without length gives no tip and no NaN.
    EXPECT_EQ(b.pos[Joint_FingerTips_L], cml::vector3f());
    EXPECT_EQ(b.conf[Joint_FingerTips_L], 0.0f);
    EXPECT_EQ(b.conf[Joint_Thumb_R], 0.0f);  // thumbs are not extrapolated

    // The confidence is the joint sum, counted once: 8 joints and 2 tips.
    EXPECT_FLOAT_EQ(b.total_confidence, 10 * 0.6f);
    // The same ten joints at confidence 1. Adding to an old total, or counting the tips twice,
    // would give more than 10.
    EXPECT_FLOAT_EQ(lifted[1].total_confidence, 10.0f);
}

// Conversion and handler share the work. The conversion stores the previous position and time in
// each body, and the handler then divides the distance by the time, so the order of the two calls
// matters. The step from three bodies to one also checks that old entries leave the list.
TEST_F(DeepResults, JointSpeedIsASpeedAndListsShrink) {
    sensor.Convert_Bodies_2D_To_3D({Body_2D(5.0, Upper_Joints), Body_2D(5.0, Upper_Joints), Body_2D(5.0, Upper_Joints)});
    sensor.Internal_On_Bodies_From_DeepOnly();
    for (int k : Upper_Joints) EXPECT_EQ(sensor.Bodies.Bodies_From_2D[0].movement[k], 0.0f) << "no previous delivery";

    sensor.Convert_Bodies_2D_To_3D({Body_2D(5.5, Upper_Joints, 1.0f)});  // every joint one cell to the right
    ASSERT_EQ(sensor.Bodies.Bodies_From_2D.size(), 1);
    // Refers to the list entry itself, so after the handler has run the same name shows the speeds
    // it wrote.
    const zBody_raw& b = sensor.Bodies.Bodies_From_2D[0];
    EXPECT_EQ(b.previous_timestamp, 5.0);
    for (int k : Upper_Joints) {
        // The entry at the same position in the previous list supplies the old joint positions.
        EXPECT_EQ(b.pos_reference[k], Grid_Point(10.0f + k, 20.0f)) << k;
        EXPECT_EQ(b.movement[k], 0.0f) << "the handler measures the speed";
    }
    sensor.Internal_On_Bodies_From_DeepOnly();
    // One cell to the right changes x by 1 and, on this grid, the depth by 0.001. Over the 0.5 s
    // between the two deliveries that is a speed of about 2 per second.
    const float step = cml::length(cml::vector3f(1.0f, 0.0f, 0.001f));
    for (int k : Upper_Joints) EXPECT_NEAR(b.movement[k], step / 0.5f, 1e-4f) << k;
    EXPECT_EQ(b.movement[Joint_Foot_L], 0.0f);
    EXPECT_NEAR(sensor.bodies_signals.back().bodies[0].movement[Joint_Chest], step / 0.5f, 1e-4f);

    // The same time again: one frame of the body stream (2 per second here), as for device bodies.
    sensor.Convert_Bodies_2D_To_3D({Body_2D(5.5, Upper_Joints, 2.0f)});
    sensor.Internal_On_Bodies_From_DeepOnly();
    EXPECT_NEAR(sensor.Bodies.Bodies_From_2D[0].movement[Joint_Chest], step / 0.5f, 1e-4f);
    // With equal timestamps and no frame rate there is nothing to divide by, so the speed must be
    // 0 rather than infinite.
    sensor.Bodies.FPS = 0.0f;
    sensor.Convert_Bodies_2D_To_3D({Body_2D(5.5, Upper_Joints, 3.0f)});
    sensor.Internal_On_Bodies_From_DeepOnly();
    EXPECT_EQ(sensor.Bodies.Bodies_From_2D[0].movement[Joint_Chest], 0.0f) << "no time step known";
}

// The streams decide where a key point is stored and whether it gets a 3D position. With colour
// present the pixel goes to the colour position, otherwise to the depth one. The lookup needs
// infrared, so a colour-only sensor leaves the 3D position at zero. The source kind follows the
// engine: 3 for engine 1, 2 for engine 2, and 0 for one it does not know.
TEST_F(DeepResults, ImagePositionsAndLookupFollowTheStreams) {
    const struct {
        const char* name;
        bool has_color, has_ir;
        int engine;
        bool colour_position, looked_up;
        int source_kind;
    } cases[] = {
        {"infrared only", false, true, 1, false, true, 3},
        {"colour only: no lookup", true, false, 2, true, false, 2},
        {"both", true, true, 1, true, true, 3},
        {"unknown engine keeps the cleared kind", false, true, 5, false, true, 0},
    };
    for (const auto& c : cases) {
        Body_Test_Sensor s;
        s.Fill_Points_Grid(64, 48);
        s.Has_Color = c.has_color;
        s.Has_IR = c.has_ir;
        s.Deep_Body_Engine = c.engine;
        s.Convert_Bodies_2D_To_3D({Body_2D(1.0, {Joint_Chest})});
        const zBody_raw& b = s.Bodies.Bodies_From_2D[0];
        const cml::vector2f pixel(10.0f + Joint_Chest, 20.0f);
        EXPECT_EQ(b.pos_color_2D[Joint_Chest], c.colour_position ? pixel : cml::vector2f()) << c.name;
        EXPECT_EQ(b.pos_depth_2D[Joint_Chest], c.colour_position ? cml::vector2f() : pixel) << c.name;
        EXPECT_EQ(b.pos[Joint_Chest], c.looked_up ? Grid_Point(pixel[0], pixel[1]) : cml::vector3f()) << c.name;
        EXPECT_EQ(b.skeleton_source, c.source_kind) << c.name;
    }
}

// Infrared key points go through the device class's infrared lookup where it has one.
TEST_F(DeepResults, InfraredKeyPointsUseTheDeviceClassInfraredLookup) {
    // The grid's depths start at 2, so -7 cannot come from it and proves which lookup was used.
    sensor.Infrared_Point_Lookup = [](cml::vector2f pixel) { return cml::vector3f(pixel[0], pixel[1], -7.0f); };
    sensor.Convert_Bodies_2D_To_3D({Body_2D(1.0, {Joint_Chest})});
    EXPECT_EQ(sensor.Bodies.Bodies_From_2D[0].pos[Joint_Chest], cml::vector3f(10.0f + Joint_Chest, 20.0f, -7.0f));
}

TEST_F(DeepResults, DeepBodiesFor3DAlignmentAndStorage) {
    // The strongest body is in the middle, so picking the first or the last entry would fail.
    const QVector<zBody_raw> delivered = Bodies_With_Confidences({4.0f, 9.0f, 2.0f});
    sensor.Internal_On_Deep_Bodies_3D(delivered);
    // With the switch at its default the list is not stored, but the strongest body is still sent
    // for alignment.
    EXPECT_TRUE(sensor.Bodies.Deep_Bodies_3D.isEmpty());
    ASSERT_EQ(sensor.alignment_bodies.size(), 1u);
    EXPECT_EQ(sensor.alignment_bodies[0].total_confidence, 9.0f);

    sensor.Use_Deep_Bodies_3D = true;
    sensor.Internal_On_Deep_Bodies_3D(delivered);
    EXPECT_EQ(sensor.Bodies.Deep_Bodies_3D.size(), 3);
    // An empty delivery is still a result: it clears the stored list, so bodies that have left do
    // not linger.
    sensor.Internal_On_Deep_Bodies_3D({});
    EXPECT_TRUE(sensor.Bodies.Deep_Bodies_3D.isEmpty());
    EXPECT_EQ(sensor.alignment_bodies.size(), 2u) << "an empty delivery raises nothing";

    // Confidences of -1 and below: nothing qualifies, a default body is sent.
    sensor.Internal_On_Deep_Bodies_3D(Bodies_With_Confidences({-1.0f, -3.0f}));
    // The search for the strongest body starts at -1 and needs a higher value, so neither -1 nor
    // -3 replaces the default body it began with.
    EXPECT_FALSE(sensor.alignment_bodies.back().is_tracked);

    sensor.Internal_On_Deep_Bodies({Deep_Body_Of(Standing_Body()), Deep_Body_Of(Standing_Body(1.0f))}, {}, 0.0f);
    EXPECT_EQ(sensor.Deep_Bodies.size(), 2u);
    ASSERT_EQ(sensor.deep_bodies_signals.size(), 1u);
    EXPECT_EQ(sensor.deep_bodies_signals[0], 2u);

    sensor.Internal_On_Deep_Faces({zFace_expressions(), zFace_expressions(), zFace_expressions()});
    EXPECT_EQ(sensor.Deep_Faces.size(), 3u);
    ASSERT_EQ(sensor.deep_faces_signals.size(), 1u);
    EXPECT_EQ(sensor.deep_faces_signals[0], 3u);
}

// A device-tracked body whose joints all lie 0.05 m in front of the grid at their pixel.
zBody_raw Tracked_Body_Over_Grid(int source_kind) {
    zBody_raw body = Standing_Body();
    body.skeleton_source = source_kind;
    for (int j = 0; j < Joint_Count; ++j) {
        const float x = float(5 + j), y = 10.0f;
        // Half a cell is added to aim at the middle of the cell, so rounding cannot slip into the
        // next one. For joint 2, x is 7 and the stored value 7.5 / 64; multiplied by 64 again it
        // gives 7.5, which is cell 7.
        body.pos_depth_2D[j] = cml::vector2f((x + 0.5f) / 64.0f, (y + 0.5f) / 48.0f);
        body.pos[j] = Grid_Point(x, y) - cml::vector3f(0.0f, 0.0f, 0.05f);
    }
    body.conf[Joint_Hand_L] = 0.89f;
    return body;
}

TEST_F(DeepResults, DepthErrorRowsFromDeviceBodiesOnly) {
    sensor.Depth.Resize(64, 48);
    // The bodies differ only in source kind, and the single row expected below shows that the one
    // with kind 3 is skipped. Lifted bodies take their depth from the grid, so comparing them with
    // it would measure nothing.
    sensor.Bodies.Sensor_Bodies = {Tracked_Body_Over_Grid(1), Tracked_Body_Over_Grid(3)};
    sensor.Dump_Joint_Depth_Error_Statistics();
    ASSERT_EQ(sensor.Body_Statistics_Rows.size(), 1);
    const Joint_Statistics_Row& row = sensor.Body_Statistics_Rows[0];
    // The joint lies 0.05 nearer than the surface and the row holds +0.05, so a positive value
    // means in front of the grid.
    EXPECT_NEAR(row[Joint_Chest], 0.05f, 1e-5f);
    EXPECT_NEAR(row[Joint_Thumb_R], 0.05f, 1e-5f);
    EXPECT_EQ(row[Joint_Hand_L], 0.0f);  // below 0.9

    sensor.Depth.Resize(32, 48);  // depth image no longer the points' size
    sensor.Dump_Joint_Depth_Error_Statistics();
    EXPECT_EQ(sensor.Body_Statistics_Rows.size(), 1);
}

// Compares the sensor body with the lifted one joint by joint. The lifted joints are 0.1 further
// away and the row holds +0.1. A joint counts when it is confident in both bodies, and fewer than
// eleven such joints give no row at all.
TEST_F(DeepResults, DepthDifferenceRowsNeedElevenJoints) {
    zBody_raw lifted = Standing_Body();
    for (int j = 0; j < Joint_Count; ++j) lifted.pos[j][2] += 0.1f;
    for (int j = 11; j < Joint_Count; ++j) lifted.conf[j] = 0.4f;  // 11 joints confident in both
    sensor.Bodies.Sensor_Bodies = {Standing_Body()};
    sensor.Bodies.Bodies_From_2D = {lifted};
    sensor.Dump_Joint_Depth_Difference_Statistics();
    ASSERT_EQ(sensor.Body_Statistics_Rows.size(), 1);
    EXPECT_NEAR(sensor.Body_Statistics_Rows[0][Joint_Ear_R], 0.1f, 1e-5f);
    // Zero stands for a joint without a sample, here because the lifted hand has confidence 0.4.
    EXPECT_EQ(sensor.Body_Statistics_Rows[0][Joint_Hand_L], 0.0f);

    sensor.Bodies.Bodies_From_2D[0].conf[Joint_Ear_R] = 0.0f;  // only 10 left
    sensor.Dump_Joint_Depth_Difference_Statistics();
    EXPECT_EQ(sensor.Body_Statistics_Rows.size(), 1);
    sensor.Bodies.Bodies_From_2D.clear();
    sensor.Dump_Joint_Depth_Difference_Statistics();
    EXPECT_EQ(sensor.Body_Statistics_Rows.size(), 1);
}

TEST_F(DeepResults, FiveHundredRowsGoToTheSettingsFolder) {
    tarnel_test::TempDir dir;
    // Writes to the application's real settings, which is why the key is removed again once the
    // rows are written.
    QSettings("Tarnel", Settings_App_Name).setValue("Body Statistics Folder", QString::fromStdString(dir.path()));
    sensor.Name = "Cam A";
    sensor.Bodies.Sensor_Bodies = {Standing_Body()};
    zBody_raw lifted = Standing_Body();
    lifted.pos[Joint_Chest][2] += 0.2f;
    sensor.Bodies.Bodies_From_2D = {lifted};
    // The last pass completes the block, so it also writes the files and empties the list. One
    // pass fewer would leave the rows waiting in memory.
    for (int i = 0; i < Joint_Statistics_Rows_Per_Dump; ++i) sensor.Dump_Joint_Depth_Difference_Statistics();
    QSettings("Tarnel", Settings_App_Name).remove("Body Statistics Folder");

    EXPECT_TRUE(sensor.Body_Statistics_Rows.isEmpty());
    const std::string text = tarnel_test::ReadFile(dir.file("Front_Cam A.txt"));
    // Each row holds the same 0.2 for the chest, so mean, median and mode must agree, and the
    // sample count equals the number of rows.
    EXPECT_NE(text.find("2\tjoint: Chest\t\tsamples: 500\tmean: 0.2000\tmedian: 0.2000\tmode: 0.2000\n"),
              std::string::npos)
        << text;
    EXPECT_FALSE(tarnel_test::ReadFile(dir.file("Front_Cam A.csv")).empty());
}

}  // namespace
