// Pixel-to-point lookup and the face fan-out of the sensor base.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "../Face/Scripted_Frontal_Detector.h"
#include "Body_Test_Bodies.h"
#include "Body_Test_Sensor.h"
#include "Sensor_Face_Detector.h"

namespace {

using namespace body_test;

// Checks how 2D landmarks become 3D points and how detected faces change the bodies. The free
// functions come first: the grid lookup, the mean that gives a face centre, and the nose
// placement. The fixture tests then run Detect_Faces on a sensor whose detector gives scripted
// answers, and follow a face from its 2D landmarks through the infrared or colour mapping to its
// centre, the nose of its body and the announced list. Faces and bodies are matched by index, so a
// body without a face still has an entry.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(PixelLookup, GridCellsEdgesMirroringAndOutside) {
    // 4 x 3 grid, cell (x, y) holds (x, y, 10 y + x).
    std::vector<float> grid;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) grid.insert(grid.end(), {float(x), float(y), float(10 * y + x)});
    const cml::vector3f none;
    const struct {
        const char* name;
        float x, y;
        bool mirrored;
        cml::vector3f expected;
    } cases[] = {
        {"first cell", 0, 0, false, {0, 0, 0}},
        {"last column of the first row", 3, 0, false, {3, 0, 3}},
        {"first column of the last row", 0, 2, false, {0, 2, 20}},
        {"fractions truncate", 3.9f, 2.9f, false, {3, 2, 23}},
        {"left of the grid", -1, 1, false, none},
        {"just left of the grid", -0.5f, 1, false, none},
        {"right of the grid does not wrap to the next row", 4, 0, false, none},
        {"above the grid", 1, -1, false, none},
        {"below the grid", 1, 3, false, none},
        {"not a number", NaN, 1, false, none},
        {"mirrored first column reads the last", 0, 1, true, {3, 1, 13}},
        {"mirrored last column reads the first", 3, 1, true, {0, 1, 10}},
        {"mirrored left of the grid", -1, 1, true, none},
        {"mirrored right of the grid", 4, 1, true, none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Point_In_Grid(grid.data(), 4, 3, c.mirrored, cml::vector2f(c.x, c.y)), c.expected) << c.name;
    // A missing grid and a grid of zero width both give the same result as a pixel outside.
    EXPECT_EQ(Point_In_Grid(nullptr, 4, 3, false, cml::vector2f(1, 1)), none);
    EXPECT_EQ(Point_In_Grid(grid.data(), 0, 3, false, cml::vector2f(0, 0)), none);
}

// The z of each cell grows with its column, so a wrong column shows in z as well as in x. With the
// depth lens mirrored, pixel 0 reads column 640 - 1 - 0 = 639, at z = 2.639.
TEST(PixelLookup, SensorReadsItsPointsWithTheDepthLensMirroring) {
    Body_Test_Sensor sensor;
    sensor.Fill_Points_Grid(640, 480);
    EXPECT_EQ(sensor.Get_Point_At_Pixel(cml::vector2f(639, 479)), cml::vector3f(639, 479, 2.0f + 639.0f / 1000.0f));
    EXPECT_EQ(sensor.Get_Point_At_Pixel(cml::vector2f(-1, 0)), cml::vector3f());
    sensor.Calibration.Data.depth_mirrored = true;
    EXPECT_EQ(sensor.Get_Point_At_Pixel(cml::vector2f(0, 5)), cml::vector3f(639, 5, 2.0f + 639.0f / 1000.0f));
    sensor.Calibration.Data.color_mirrored = true;  // only the depth lens counts
    sensor.Calibration.Data.depth_mirrored = false;
    EXPECT_EQ(sensor.Get_Point_At_Pixel(cml::vector2f(0, 5)), cml::vector3f(0, 5, 2.0f));
}

// Landmark k lies at x = k, so the x of a mean is the mean of the indices that went into it and
// shows which landmarks were used.
std::vector<cml::vector3f> Landmarks_Along_X(size_t count) {
    std::vector<cml::vector3f> landmarks;
    for (size_t k = 0; k < count; ++k) landmarks.emplace_back(float(k), 0.0f, 1.0f);
    return landmarks;
}

// The centre uses 13 landmarks: 27 to 35 (sum 279) and 36, 39, 42 and 45 (sum 162), so x = 441 /
// 13. A landmark with one coordinate that is not finite is dropped whole and the divisor shrinks
// with it: without 27 the result is 414 / 12. A list of 40 ends before 42 and 45, leaving 354 /
// 11. When nothing remains the centre is zero, not a division by zero.
TEST(FaceCenter, MeanOfTheNoseAndEyeCornerLandmarks) {
    std::vector<cml::vector3f> one_bad = Landmarks_Along_X(68);
    one_bad[27][1] = NaN;
    std::vector<cml::vector3f> all_bad = Landmarks_Along_X(68);
    // Just the 13 landmarks used for the centre are spoiled; the other 55 stay finite and must not
    // be taken in their place.
    for (int k : {27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 39, 42, 45}) all_bad[size_t(k)][2] = INFINITY;
    std::vector<cml::vector3f> zeros(68);
    const struct {
        const char* name;
        std::vector<cml::vector3f> landmarks;
        cml::vector3f expected;
    } cases[] = {
        {"68 landmarks", Landmarks_Along_X(68), {441.0f / 13.0f, 0, 1}},
        {"a landmark that is not finite is skipped", one_bad, {414.0f / 12.0f, 0, 1}},
        {"nothing finite", all_bad, {0, 0, 0}},
        {"points at the origin count", zeros, {0, 0, 0}},
        {"a short list uses what it holds", Landmarks_Along_X(40), {354.0f / 11.0f, 0, 1}},
        {"shorter than the first index", Landmarks_Along_X(20), {0, 0, 0}},
        {"empty", {}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        const cml::vector3f center = Face_Center_From_Landmarks(c.landmarks);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(center[i], c.expected[i], 1e-4f) << c.name;
    }
}

// The nose goes 0.15 m from the head along the direction to the face centre, however far away that
// centre is. Here the head is at z = 2.0 and the centre at z = 1.5, so the nose lands at z = 1.85.
// It takes over the confidence of the head, which is set to 0.7 to differ from the 1.0 the nose
// starts with.
TEST(FaceCenter, NosePointsFromTheHeadTowardsTheFace) {
    zBody_raw body = Standing_Body();
    body.conf[Joint_Head] = 0.7f;
    zFace_raw face;
    face.is_valid = true;
    face.face_center = body.pos[Joint_Head] + cml::vector3f(0.0f, 0.0f, -0.5f);
    Point_Nose_To_Face(body, &face);
    EXPECT_TRUE(body.face_is_seen);
    const cml::vector3f expected = Standing_Body().pos[Joint_Head] + cml::vector3f(0.0f, 0.0f, -0.15f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(body.pos[Joint_Nose][i], expected[i], 1e-5f);
    EXPECT_FLOAT_EQ(body.conf[Joint_Nose], 0.7f);

    face.face_center = body.pos[Joint_Head];  // no direction: the nose stays on the head
    Point_Nose_To_Face(body, &face);
    EXPECT_EQ(body.pos[Joint_Nose], body.pos[Joint_Head]);

    // An invalid face erases the nose and its confidence, so a nose from an earlier face does not
    // linger.
    face.is_valid = false;
    Point_Nose_To_Face(body, &face);
    EXPECT_FALSE(body.face_is_seen);
    EXPECT_EQ(body.pos[Joint_Nose], cml::vector3f());
    EXPECT_EQ(body.conf[Joint_Nose], 0.0f);
    // Set back to true so that the check below proves a null face clears the flag, rather than
    // finding it already false.
    body.face_is_seen = true;
    Point_Nose_To_Face(body, nullptr);
    EXPECT_FALSE(body.face_is_seen);
}

// Three standing bodies one metre apart, with 160 x 120 points and infrared images and a scripted
// detector in place of the real one.
class FaceFanOut : public ::testing::Test {
protected:
    FaceFanOut() : log(std::make_shared<Scripted_Frontal_Detector::Log>()) {
        auto scripted = std::make_unique<Scripted_Frontal_Detector>(log);
        // The raw pointer is taken before ownership moves to the sensor's face detector. It lets a
        // test set the answers later and is valid just as long as that detector lives.
        script = scripted.get();
        sensor.Face_Detector->Set_Frontal_Detector(std::move(scripted));
        sensor.Fill_Points_Grid(160, 120);
        sensor.IR.Resize(160, 120);
        // A ramp along x, from 1000 in column 0 to 2590 in column 159, the same on each row.
        for (int i = 0; i < 160 * 120; ++i) sensor.IR.Raw[i] = uint16_t(1000 + (i % 160) * 10);
        for (int i = 0; i < 3; ++i) {
            sensor.Bodies.Sensor_Bodies.append(Standing_Body(float(i)));
            // The neck and head points run parallel to the bodies: entry i belongs to body i, so
            // all three lists must have the same length.
            sensor.Neck_Points_2D.emplace_back(0.2f + 0.3f * float(i), 0.5f);
            sensor.Head_Points_2D.emplace_back(0.2f + 0.3f * float(i), 0.35f);
        }
    }
    Body_Test_Sensor sensor;
    std::shared_ptr<Scripted_Frontal_Detector::Log> log;
    Scripted_Frontal_Detector* script = nullptr;
};

// The answers are given in body order, so the first body gets a face and the other two get none.
TEST_F(FaceFanOut, InfraredFacesGetPointsCentresAndNoses) {
    script->answers = {{Scripted_Frontal_Detector::Make_Face(4, 4, 20, 20)}, {}, {}};
    sensor.Detect_Faces(true);

    const QVector<zFace_raw>& faces = sensor.Faces.Faces;
    ASSERT_EQ(faces.size(), 3);
    ASSERT_TRUE(faces[0].is_valid);
    EXPECT_FALSE(faces[1].is_valid);
    ASSERT_EQ(faces[0].landmarks_3D.size(), faces[0].landmarks_2D.size());
    for (size_t j = 0; j < faces[0].landmarks_2D.size(); ++j) {
        const cml::vector2f p = faces[0].landmarks_2D[j];
        EXPECT_EQ(faces[0].landmarks_3D[j], Point_In_Grid(sensor.Points.XYZ, 160, 120, false, p)) << j;
    }
    const cml::vector3f center = Face_Center_From_Landmarks(faces[0].landmarks_3D);
    EXPECT_EQ(faces[0].face_center, center);

    const QVector<zBody_raw>& bodies = sensor.Bodies.Sensor_Bodies;
    EXPECT_TRUE(bodies[0].face_is_seen);
    // The standing body starts with its nose 0.1 m from the head, so a distance of 0.15 m shows
    // that the nose was placed from the face.
    EXPECT_NEAR(cml::length(cml::vector3f(bodies[0].pos[Joint_Nose] - bodies[0].pos[Joint_Head])), 0.15f, 1e-4f);
    for (int i : {1, 2}) {
        EXPECT_FALSE(bodies[i].face_is_seen);
        EXPECT_EQ(bodies[i].pos[Joint_Nose], cml::vector3f());
        EXPECT_EQ(bodies[i].conf[Joint_Nose], 0.0f);
    }
    // One signal carries the whole list, including the two invalid entries, so a receiver can
    // still match faces to bodies by index.
    ASSERT_EQ(sensor.faces_signals.size(), 1u);
    EXPECT_EQ(sensor.faces_signals[0].size(), 3);
    EXPECT_GE(sensor.Faces.Face_Time, 0.0f);
}

// A device class whose points grid is not the infrared camera's gives its own infrared lookup:
// infrared landmarks go through it, never through the grid index.
TEST_F(FaceFanOut, InfraredFacesUseTheDeviceClassInfraredLookup) {
    // The points grid has z values from 2.0 upwards, so -7 can come from this lookup and not from
    // the grid.
    sensor.Infrared_Point_Lookup = [](cml::vector2f pixel) { return cml::vector3f(pixel[0], pixel[1], -7.0f); };
    script->answers = {{Scripted_Frontal_Detector::Make_Face(4, 4, 20, 20)}, {}, {}};
    sensor.Detect_Faces(true);
    const zFace_raw& face = sensor.Faces.Faces[0];
    ASSERT_TRUE(face.is_valid);
    // Without landmarks the loop below would pass without comparing anything.
    ASSERT_FALSE(face.landmarks_2D.empty());
    for (size_t j = 0; j < face.landmarks_2D.size(); ++j)
        EXPECT_EQ(face.landmarks_3D[j], cml::vector3f(face.landmarks_2D[j][0], face.landmarks_2D[j][1], -7.0f)) << j;
}

// The scripted face is the second answer, so it must reach body 1 and leave body 0 unseen.
TEST_F(FaceFanOut, ColourFacesUseTheColourMapping) {
    sensor.Color.Resize(160, 120);
    for (int i = 0; i < 160 * 120 * 3; ++i) sensor.Color.RGB[i] = uint8_t(i % 251);
    script->answers = {{}, {Scripted_Frontal_Detector::Make_Face(4, 4, 20, 20)}, {}};
    sensor.Detect_Faces(false);

    const zFace_raw& face = sensor.Faces.Faces[1];
    ASSERT_TRUE(face.is_valid);
    for (size_t j = 0; j < face.landmarks_2D.size(); ++j)
        EXPECT_EQ(face.landmarks_3D[j], sensor.Color_Pixel_To_3D(face.landmarks_2D[j])) << j;
    // The colour mapping gives z = 3 for each pixel, while the points grid stays below 2.16, so
    // this centre cannot come from the grid.
    EXPECT_FLOAT_EQ(face.face_center[2], 3.0f);
    EXPECT_FALSE(sensor.Bodies.Sensor_Bodies[0].face_is_seen);
    EXPECT_TRUE(sensor.Bodies.Sensor_Bodies[1].face_is_seen);
}

// With no bodies the old faces are cleared, so they cannot be matched to later bodies, but the
// detector gets no crop, nothing is announced and the last measured time stays as it was.
TEST_F(FaceFanOut, NoBodiesNoDetection) {
    sensor.Faces.Faces.resize(2);
    sensor.Faces.Face_Time = 12.5f;
    sensor.Bodies.Sensor_Bodies.clear();
    sensor.Detect_Faces(true);
    EXPECT_TRUE(sensor.Faces.Faces.isEmpty());
    EXPECT_EQ(sensor.Faces.Face_Time, 12.5f);
    EXPECT_TRUE(sensor.faces_signals.empty());
    EXPECT_TRUE(log->crops.empty());
}

}  // namespace
