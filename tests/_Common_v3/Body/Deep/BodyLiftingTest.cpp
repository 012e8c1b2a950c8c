// Lifting engine bodies onto sensor bodies and depth points; confidence blending and the
// left/right fix with its history.
#include "Body_Lifting.h"
#include "Deep_Body_Fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace deep_test;
using namespace Body_Lifting;

namespace {

// A grid of width x height points, every point (0.001 column, 0.001 row, z), UV = position.
struct Grid_Data {
    // The grid below holds raw pointers into these two vectors, so they must keep their size and
    // outlive every use of it.
    std::vector<float> points, uvs;
    Depth_Grid grid;
    // Three floats per point and two per UV pair: a 40 x 30 grid gives 3600 and 2400. The UV size
    // is derived from points.size(), which works because points is declared, and therefore built,
    // first.
    Grid_Data(int width, int height, float z)
        : points(static_cast<size_t>(width) * height * 3), uvs(points.size() / 3 * 2) {
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) {
                const size_t i = static_cast<size_t>(row) * width + column;
                points[i * 3] = 0.001f * column;
                points[i * 3 + 1] = 0.001f * row;
                points[i * 3 + 2] = z;
                // UVs sit at pixel centres, hence the half: column 0 of 40 gives 0.0125 and column
                // 39 gives 0.9875, so no UV reaches 0 or 1.
                uvs[i * 2] = (column + 0.5f) / width;
                uvs[i * 2 + 1] = (row + 0.5f) / height;
            }
        grid = Depth_Grid{points.data(), uvs.data(), width, height};
    }
    // Writes into the memory that grid already points at, so a later sample sees the new depth
    // without rebuilding the grid. Indices are not checked: column and row must lie inside the
    // grid.
    void Set_Z(int column, int row, float z) { points[(static_cast<size_t>(row) * grid.width + column) * 3 + 2] = z; }
};

// Points spread by `spread` along two directions perpendicular to `normal` and by +-thickness
// along it, around `centre`.
std::vector<cml::vector3f> Slab(const cml::vector3f& centre, const cml::vector3f& normal, float spread,
                                float thickness) {
    const cml::vector3f n = cml::normalize(normal);
    // The helper axis must not be parallel to n, or the cross product below would be zero and
    // could not be normalised. For n = (1, 0, 0) the y axis is taken; for n = (0, 1, 0) the x
    // axis.
    const cml::vector3f helper = std::fabs(n[0]) < 0.9f ? cml::vector3f(1, 0, 0) : cml::vector3f(0, 1, 0);
    const cml::vector3f u = cml::normalize(cml::cross(n, helper)), v = cml::cross(n, u);
    std::vector<cml::vector3f> points;
    // The signs give the eight corners of a box. They cancel in pairs, so the mean of the points
    // is the centre, which the plane test relies on as its expected centroid.
    for (float a : {-1.0f, 1.0f})
        for (float b : {-1.0f, 1.0f})
            for (float e : {-1.0f, 1.0f}) points.push_back(centre + u * (a * spread) + v * (b * spread) + n * (e * thickness));
    return points;
}

// Compares the bits of the positions and confidences, so even a rounding-sized change counts as a
// difference. Other members, such as the reference joints, are not looked at.
bool Same_Bytes(const zBody_raw& a, const zBody_raw& b) {
    return std::memcmp(a.pos, b.pos, sizeof(a.pos)) == 0 && std::memcmp(a.conf, b.conf, sizeof(a.conf)) == 0;
}

}  // namespace

TEST(BodyLifting, TransformMovesOnlyConfidentJointsAndSkipsIdentity) {
    zBody_raw body = Sensor_Body(0.1f, 0.1f);
    // One joint without confidence and one reference joint with it: the shift further down must
    // leave joint 5 in place and move reference joint 7 but not reference joint 8.
    body.conf[5] = 0.0f;
    body.conf_reference[7] = 1.0f;
    const zBody_raw before = body;
    cml::matrix44f_c near_identity;
    near_identity.identity();
    // A shift of 5e-6 is large enough to change a float near 1, yet small enough to count as
    // identity. The bytewise comparison therefore shows that the transform was skipped, not merely
    // that its effect was small.
    cml::matrix_set_translation(near_identity, 5e-6f, 0.0f, 0.0f);
    Transform_Body(near_identity, body);
    EXPECT_TRUE(Same_Bytes(body, before));

    cml::matrix44f_c shift;
    shift.identity();
    cml::matrix_set_translation(shift, 1.0f, 0.0f, 0.0f);
    Transform_Body(shift, body);
    EXPECT_FLOAT_EQ(body.pos[0][0], before.pos[0][0] + 1.0f);
    EXPECT_EQ(body.pos[5], before.pos[5]);
    EXPECT_FLOAT_EQ(body.pos_reference[7][0], before.pos_reference[7][0] + 1.0f);
    EXPECT_EQ(body.pos_reference[8], before.pos_reference[8]);
}

TEST(BodyLifting, SampleDepthPointTable) {
    Grid_Data data(40, 30, 2.0f);
    struct Case {
        int x, y, radius;
        bool found;
    };
    // With margins of 10 columns and 5 rows on the 40 x 30 grid, column 3 and row 2 fall outside.
    // Column 30 = 40 - 10 and row 25 = 30 - 5 are still accepted, so the far limits are inclusive.
    const Case cases[] = {
        {3, 15, 1, false},  // left of the column margin
        {20, 2, 1, false},  // above the row margin
        {20, 15, 1, true},  // inside
        {20, 15, 0, true},  // the point itself
        {30, 25, 1, true},  // at the far margins
    };
    for (const Case& c : cases) {
        const cml::vector3f p = Sample_Depth_Point(data.grid, c.x, c.y, c.radius, 10, 5);
        // A z of exactly 0 is the sign that nothing was found.
        EXPECT_EQ(p[2] != 0.0f, c.found) << c.x << "," << c.y;
    }
    // A window of only z = 0 and z = 12 m points gives nothing.
    data.Set_Z(19, 14, 0.0f);
    // Only columns 19 to 20 and rows 14 to 15 are made unusable, while column 21 and row 16 stay
    // at 2 m. An empty result for radius 1 at (20, 15) therefore means that the window runs from x
    // - radius up to, but not including, x + radius, and likewise in y.
    data.Set_Z(20, 14, 12.0f);
    data.Set_Z(19, 15, 12.0f);
    data.Set_Z(20, 15, 0.0f);
    EXPECT_EQ(Sample_Depth_Point(data.grid, 20, 15, 1, 10, 5), cml::vector3f(0.0f, 0.0f, 0.0f));
    // One usable point among three rejected ones returns its own depth of 3 m, so the zeros and
    // the 12 m point do not enter the result.
    data.Set_Z(20, 15, 3.0f);
    EXPECT_FLOAT_EQ(Sample_Depth_Point(data.grid, 20, 15, 1, 10, 5)[2], 3.0f);
}

TEST(BodyLifting, KeypointsFindTheirDepthPixels) {
    Grid_Data data(80, 60, 2.0f);
    int x = 0, y = 0;
    // Pixels and normalised coordinates give the same pixel.
    ASSERT_TRUE(Find_Depth_Pixel(data.grid, cml::vector2f(320.0f, 240.0f), 640, 480, x, y));
    int nx = 0, ny = 0;
    ASSERT_TRUE(Find_Depth_Pixel(data.grid, cml::vector2f(0.5f, 0.5f), 640, 480, nx, ny));
    EXPECT_EQ(x, nx);
    EXPECT_EQ(y, ny);
    EXPECT_EQ(x % 5, 0);
    // All grid points have z = 2, so the expected depth does not depend on which pixels the
    // keypoints hit. The result holds one point per keypoint, and an empty list gives an empty
    // result.
    const std::vector<cml::vector3f> lifted =
        Lift_Keypoints_With_Depth({cml::vector2f(200.0f, 200.0f), cml::vector2f(400.0f, 300.0f)}, data.grid, 640, 480);
    ASSERT_EQ(lifted.size(), 2u);
    for (const cml::vector3f& p : lifted) EXPECT_FLOAT_EQ(p[2], 2.0f);
    EXPECT_TRUE(Lift_Keypoints_With_Depth({}, data.grid, 640, 480).empty());
}

TEST(BodyLifting, AlignToSensorBodyTranslatesByNeckWithoutWaists) {
    zDeep_Detector detector("", "");
    zBody_raw engine = Sensor_Body(0.1f, 0.1f, 1.0f, 0.0, 0.0f, 2.0f);
    zBody_raw sensor = Sensor_Body(0.1f, 0.1f, 1.0f, 0.0, 0.5f, 2.0f);
    // A waist confidence of 0.2 is too low to fix a direction, which leaves the neck as the single
    // anchor. The alignment is then a pure shift: the bodies are 0.5 apart in x, and the head must
    // move by the same 0.5 as the neck.
    engine.conf[Joint_Waist] = 0.2f;
    const zBody_raw before = engine;
    ASSERT_TRUE(detector.Align_To_Sensor_Body({sensor}, engine));
    EXPECT_NEAR(engine.pos[Joint_Neck][0], sensor.pos[Joint_Neck][0], 1e-5f);
    EXPECT_NEAR(engine.pos[Joint_Head][0], before.pos[Joint_Head][0] + 0.5f, 1e-5f);

    // The neck offset of 0.5 now exceeds the allowed 0.4, so the alignment is refused.
    detector.max_align_distance = 0.4f;
    zBody_raw again = before;
    EXPECT_FALSE(detector.Align_To_Sensor_Body({sensor}, again));
    zBody_raw doubtful = sensor;
    doubtful.conf[Joint_Neck] = 0.3f;
    // The limit is raised far beyond the offset so that distance cannot be the cause of this
    // refusal; what remains is the sensor neck's confidence of 0.3.
    detector.max_align_distance = 99.0f;
    EXPECT_FALSE(detector.Align_To_Sensor_Body({doubtful}, again));
}

TEST(BodyLifting, AlignToSensorBodyTurnsOntoTheSensorNeckAndWaist) {
    zDeep_Detector detector("", "");
    zBody_raw engine = Sensor_Body(0.1f, 0.1f);
    // Both waists keep their confidence here, so neck and waist together set the pose. The engine
    // body can meet both joints at once because the two bodies come from the same fixture call and
    // differ just in their offset arguments.
    zBody_raw sensor = Sensor_Body(0.1f, 0.1f, 1.0f, 0.0, 0.3f, 2.5f);
    ASSERT_TRUE(detector.Align_To_Sensor_Body({sensor}, engine));
    for (int joint : {Joint_Neck, Joint_Waist})
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(engine.pos[joint][axis], sensor.pos[joint][axis], 1e-4f) << joint << " " << axis;
}

TEST(BodyLifting, AlignToDepthNeedsConfidentJoints) {
    zDeep_Detector detector("", "");
    Grid_Data data(80, 60, 2.0f);
    // The job borrows the grid's vectors, and owns_buffers = false records that; data has to live
    // as long as the job is used.
    Deep_Detector_Job job;
    job.points = data.points.data();
    job.uvs = data.uvs.data();
    job.points_width = 80;
    job.points_height = 60;
    job.width = 640;
    job.height = 480;
    job.owns_buffers = false;
    // A confidence of 0.29 on every engine joint is below what counts as an anchor. The 2D points
    // are fully confident, so the refusal comes from the engine side, and the body must come back
    // unchanged.
    zBody_raw engine = Sensor_Body(0.1f, 0.1f, 0.29f);
    zBody_2D flat;
    flat.is_tracked = true;
    for (int j = 0; j < zBody_Joint_Count; ++j) {
        flat.conf[j] = 1.0f;
        flat.points[j] = cml::vector2f(200.0f + 5.0f * j, 100.0f + 8.0f * j);
    }
    const zBody_raw before = engine;
    EXPECT_FALSE(detector.Align_To_Depth(job, engine, flat));
    EXPECT_TRUE(Same_Bytes(engine, before));

    // Only the Neck: anchors are the Neck entries; the engine's Neck lands on the depth.
    engine.conf[Joint_Neck] = 1.0f;
    EXPECT_TRUE(detector.Align_To_Depth(job, engine, flat));
    EXPECT_NEAR(engine.pos[Joint_Neck][2], 2.0f, 1e-4f);
    // Without UVs a keypoint cannot be matched to a depth point, so the call fails although the
    // neck is still confident.
    job.uvs = nullptr;
    EXPECT_FALSE(detector.Align_To_Depth(job, engine, flat));
}

TEST(BodyLifting, OnlyTheNearSensorBodyIsBlended) {
    zDeep_Detector detector("", "");
    zBody_raw deep = Sensor_Body(0.1f, 0.1f, 0.5f);
    Set_Deep_Bodies(detector, {deep});
    // The two sensor bodies lie 0.15 and 0.25 to the side of the engine body; the partner limit
    // falls between these distances.
    QVector<zBody_raw> sensors = {Sensor_Body(0.1f, 0.1f, 1.0f, 0.0, 0.15f), Sensor_Body(0.1f, 0.1f, 1.0f, 0.0, 0.25f)};
    detector.Blend_Sensor_Confidences(sensors, detector.Deep_Bodies);
    // The blend takes 0.3 of the sensor's 1.0 and 0.7 of the engine's 0.5, which gives 0.65. The
    // farther body finds no partner and keeps 1.0.
    EXPECT_FLOAT_EQ(sensors[0].conf[3], 0.3f + 0.7f * 0.5f);
    EXPECT_FLOAT_EQ(sensors[1].conf[3], 1.0f);
}

TEST(BodyLifting, SwapKeepsColourPoints) {
    zBody_raw body = Sensor_Body(0.1f, 0.1f);
    body.hand_state_left = 1;
    body.hand_state_right = 2;
    const zBody_raw before = body;
    // Paired joints trade places in the 3D and depth positions, here 20 with 26 and 7 with 8, and
    // the hand states go with them. The colour points stay under their old index, and joint 0 does
    // not move.
    Swap_Left_Right(body);
    EXPECT_EQ(body.hand_state_left, 2);
    EXPECT_EQ(body.pos[20], before.pos[26]);
    EXPECT_EQ(body.pos_depth_2D[7], before.pos_depth_2D[8]);
    EXPECT_EQ(body.pos_color_2D[7], before.pos_color_2D[7]);
    EXPECT_EQ(body.pos[0], before.pos[0]);
}

TEST(BodyLifting, LeftRightFixWithHistory) {
    zDeep_Detector detector("", "");
    // Engine body: left upper arm at -x of the neck; the sensor body has it at +x.
    auto with_arms = [](float left_x, double t) {
        zBody_raw body = Sensor_Body(0.1f, 0.1f, 1.0f, t);
        body.pos[Joint_Neck] = cml::vector3f(0.0f, 1.0f, 2.0f);
        body.pos[Joint_UpperArm_L] = cml::vector3f(left_x, 1.0f, 2.0f);
        body.pos[Joint_UpperArm_R] = cml::vector3f(-left_x, 1.0f, 2.0f);
        return body;
    };
    // The engine has the left arm at -0.2 and the sensor at +0.2, so the sides disagree and the
    // sensor body is swapped: its left arm takes over the right arm's -0.2. The decision is kept
    // as one history entry.
    Set_Deep_Bodies(detector, {with_arms(-0.2f, 10.0)});
    QVector<zBody_raw> sensors = {with_arms(0.2f, 10.0)};
    detector.Fix_Sensor_Left_Right(sensors, detector.Deep_Bodies);
    EXPECT_FLOAT_EQ(sensors[0].pos[Joint_UpperArm_L][0], -0.2f);
    EXPECT_EQ(sensors[0].pos_color_2D[20], with_arms(0.2f, 10.0).pos_color_2D[20]);
    ASSERT_EQ(detector.Side_History.size(), 1u);
    EXPECT_TRUE(detector.Side_History[0].swapped);

    // Within 3 s, no engine partner: the history swaps again.
    detector.Deep_Bodies.clear();
    sensors = {with_arms(0.2f, 12.0)};
    detector.Fix_Sensor_Left_Right(sensors, detector.Deep_Bodies);
    EXPECT_FLOAT_EQ(sensors[0].pos[Joint_UpperArm_L][0], -0.2f);
    // More than 3 s later: still used for this job, then removed.
    sensors = {with_arms(0.2f, 13.5)};
    detector.Fix_Sensor_Left_Right(sensors, detector.Deep_Bodies);
    EXPECT_FLOAT_EQ(sensors[0].pos[Joint_UpperArm_L][0], -0.2f);
    EXPECT_TRUE(detector.Side_History.empty());
    // With the history empty and no engine body to compare with, the sensor's own sides stand.
    sensors = {with_arms(0.2f, 14.0)};
    detector.Fix_Sensor_Left_Right(sensors, detector.Deep_Bodies);
    EXPECT_FLOAT_EQ(sensors[0].pos[Joint_UpperArm_L][0], 0.2f);
}

TEST(BodyLifting, LowBodyConfidenceGivesNoReferenceJoints) {
    zBody_raw a = Sensor_Body(0.1f, 0.1f), b = Sensor_Body(0.1f, 0.1f);
    int anchor = 0, limb = 0;
    Pick_Side_Reference_Joints(a, b, anchor, limb);
    EXPECT_EQ(anchor, Joint_Neck);
    // One body below the limit is enough to refuse both joints; b still has the total the fixture
    // gave it.
    a.total_confidence = 14.9f;
    Pick_Side_Reference_Joints(a, b, anchor, limb);
    EXPECT_EQ(anchor, No_Joint);
    EXPECT_EQ(limb, No_Joint);
    a.total_confidence = 31.0f;
    // With the total high enough again but no confidence in the neck, the anchor falls back to the
    // waist.
    a.conf[Joint_Neck] = 0.0f;
    Pick_Side_Reference_Joints(a, b, anchor, limb);
    EXPECT_EQ(anchor, Joint_Waist);
}

// The normal is both input and output: when the points define no plane, the value passed in has to
// survive, so each case starts from `up`.
TEST(BodyLifting, PlaneFitNormalIsOrientedByTheIterationAndLinesAndPointsKeepIt) {
    const cml::vector3f up(0.0f, 1.0f, 0.0f);
    struct Case {
        const char* what;
        std::vector<cml::vector3f> points;
        cml::vector3f centroid;
        cml::vector3f normal;  // expected; `up` (the given normal) for a line or one point
    };
    const cml::vector3f c(0.2f, 1.0f, 2.0f);
    // The sign follows the sum of the components, which is the dot product with (1, 1, 1). Normal
    // (-2, -1, 0.5) sums to -2.5 and is expected flipped to (2, 1, -0.5), while (1, 2, -0.5) sums
    // to 2.5 and stays.
    const Case cases[] = {
        {"tilted towards (1, 1, 1)", Slab(c, cml::vector3f(1, 2, -0.5f), 0.3f, 0.01f), c,
         cml::normalize(cml::vector3f(1, 2, -0.5f))},
        {"tilted away from (1, 1, 1)", Slab(c, cml::vector3f(-2, -1, 0.5f), 0.3f, 0.01f), c,
         cml::normalize(cml::vector3f(2, 1, -0.5f))},
        {"facing -z", Slab(c, cml::vector3f(0.1f, 0, -1), 0.5f, 0.02f), c,
         cml::normalize(cml::vector3f(-0.1f, 0, 1))},
        // Tiny but not singular: a determinant far below 1e-30 still gives a normal.
        {"tiny slab", Slab(cml::vector3f(0, 0, 0), cml::vector3f(1, 0, 0), 1e-5f, 2e-7f), cml::vector3f(0, 0, 0),
         cml::vector3f(1, 0, 0)},
        {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, cml::vector3f(1, 1, 1), up},
        // No inverse: the plane's normal all the same, turned towards (1, 1, 1).
        {"exactly flat x = 1", {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}}, cml::vector3f(1, 0.5f, 0.5f),
         cml::vector3f(1, 0, 0)},
        {"one point", {{3, 4, 5}}, cml::vector3f(3, 4, 5), up},
    };
    for (const Case& k : cases) {
        // The centroid starts at a value that no case expects, so an output left unwritten shows
        // up as a failure.
        cml::vector3f centroid(9, 9, 9), normal = up;
        FindLLSQPlane(k.points, &centroid, &normal);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(centroid[i], k.centroid[i], 1e-5f) << k.what;
            EXPECT_NEAR(normal[i], k.normal[i], 1e-3f) << k.what;
        }
    }
    cml::vector3f centroid(9, 9, 9), normal = up;
    // Capturing has to start before the call, because the message goes to standard output. An
    // empty list must leave both outputs as they were.
    testing::internal::CaptureStdout();
    FindLLSQPlane({}, &centroid, &normal);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FindLLSQPlane count needs to be larger than 0\n");
    EXPECT_EQ(centroid, cml::vector3f(9, 9, 9));
    EXPECT_EQ(normal, up);
    // A null normal pointer is allowed; the centroid is still computed.
    FindLLSQPlane(cases[0].points, &centroid, nullptr);
    EXPECT_NEAR(centroid[0], c[0], 1e-5f);
}
