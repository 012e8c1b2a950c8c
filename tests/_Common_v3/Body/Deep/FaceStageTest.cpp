// The face stage with a tracker double: trackers per body, pruning, occlusion, head boxes.
#include "Deep_Body_Fixture.h"

#include "zGeometry.h"

#include <Log_Capture.h>

#include <opencv2/imgproc.hpp>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sstream>

using namespace deep_test;

namespace {

// A 2D body with the neck at (x, 100), the head 40 px above it and the left hand held up
// in front of the face when hand_up; the other arm joints far to the right.
zBody_2D Face_Body(float x, bool hand_up) {
    zBody_2D body;
    body.is_tracked = true;
    for (int j = 0; j < zBody_Joint_Count; ++j) {
        body.conf[j] = 1.0f;
        // With x = 200 joint 0 lies at (500, 400), far below and to the right of the head at (200,
        // 60), so an arm cannot cover the face by accident.
        body.points[j] = cml::vector2f(x + 300.0f + 7.0f * j, 400.0f + 3.0f * j);
    }
    body.points[Joint_Neck] = cml::vector2f(x, 100.0f);
    body.points[Joint_Head] = cml::vector2f(x, 60.0f);
    if (hand_up) {
        // Hand and fingertips lie at y = 70 and 50, on either side of the head at 60, which puts
        // the hand box over the middle of the face.
        body.points[Joint_Hand_L] = cml::vector2f(x, 70.0f);
        body.points[Joint_FingerTips_L] = cml::vector2f(x, 50.0f);
    }
    return body;
}

class FaceStage : public testing::Test {
protected:
    FaceStage() {
        // The detector asks this factory for its trackers, so the face stage runs without an SDK
        // or a GPU.
        detector.Face_Factory = faces;
        detector.face_mode = 1;
        job.width = 1280;
        job.height = 720;
        job.timestamp = 1.0;
    }

    // One face stage with these 2D bodies as deep bodies.
    void Run(const std::vector<zBody_2D>& bodies) {
        // Resizing without clearing keeps the entries of the run before, with their boxes. The
        // test of the invalid body depends on that.
        detector.Deep_Bodies.resize(bodies.size());
        for (size_t i = 0; i < bodies.size(); ++i) {
            detector.Deep_Bodies[i].body_2D = bodies[i];
            detector.Deep_Bodies[i].body_3D.pos[Joint_Head] = cml::vector3f(0.1f, 0.2f, 2.0f);
        }
        // The boxes come first, because the face stage passes the head box on to the tracker.
        detector.Compute_Body_Boxes(job, bodies);
        detector.Run_Face_Stage(job);
    }

    // Searches from the newest call backwards. The search with position 0 is a test for the start
    // of the line, so "1 frame" does not match a line of tracker 11. The result is empty if the
    // tracker got no frame.
    std::string Last_Frame_Of(int tracker) const {
        for (auto it = faces->log->calls.rbegin(); it != faces->log->calls.rend(); ++it)
            if (it->rfind(std::to_string(tracker) + " frame", 0) == 0) return *it;
        return std::string();
    }

    // Declared first, so it is built before the detector and destroyed after it and catches what
    // the detector logs in between.
    tarnel_test::Log_Capture log;
    std::shared_ptr<Face_Factory_Double> faces = std::make_shared<Face_Factory_Double>();
    zDeep_Detector detector{"", "RTX"};
    Deep_Detector_Job job;
};

}  // namespace

TEST_F(FaceStage, TrackersPerBodyAndPruningFromTheEnd) {
    Run({Face_Body(100, false), Face_Body(300, false), Face_Body(500, false)});
    ASSERT_EQ(detector.Face_Trackers.size(), 3u);
    EXPECT_TRUE(log.Contains(1, "Initializing new NVIDIA Face Tracker (2)"));
    // Trackers 1 and 2 are idle from here on. After 60 idle stages they are still kept; the next
    // stage brings them to 61 and removes both.
    for (int stage = 0; stage < 60; ++stage) Run({Face_Body(100, false)});
    EXPECT_EQ(detector.Face_Trackers.size(), 3u);
    Run({Face_Body(100, false)});
    EXPECT_EQ(detector.Face_Trackers.size(), 1u);
    const QStringList lines = log.Lines();
    // This search matches whole lines, so the leading ".*" is needed to let anything stand before
    // the message.
    const int second = lines.indexOf(QRegularExpression(".*Pruning idle NVIDIA Face Tracker \\(2, idle 61 frames\\)"));
    const int first = lines.indexOf(QRegularExpression(".*Pruning idle NVIDIA Face Tracker \\(1, idle 61 frames\\)"));
    ASSERT_GE(second, 0);
    // Tracker 2 goes first and tracker 1 right after it, so the list shrinks from its end and the
    // index of tracker 0 stays valid.
    EXPECT_EQ(first, second + 1);
    EXPECT_EQ(faces->log->destroyed, 2);
}

TEST_F(FaceStage, HandInFrontOfTheFaceCountsAsOcclusion) {
    Run({Face_Body(200, true), Face_Body(600, false)});
    auto occlusion = [this](int tracker) {
        const std::string line = Last_Frame_Of(tracker);
        // The occlusion is the last word of the recorded line.
        return std::stoi(line.substr(line.rfind(' ') + 1));
    };
    // The hand box lies inside the face box (2); the forearm reaching it adds to that.
    const zDeepBody_Data& deep = detector.Deep_Bodies[0];
    const cv::RotatedRect face = Shrink_Rotated_Rect(deep.regions[zDeepBody_Data::region_head], 1280, 720);
    std::vector<cv::Point2f> overlap;
    EXPECT_EQ(cv::rotatedRectangleIntersection(face, deep.regions[zDeepBody_Data::region_hand_left], overlap),
              cv::INTERSECT_FULL);
    EXPECT_GE(occlusion(0), 2);
    EXPECT_EQ(occlusion(1), 0);
}

TEST_F(FaceStage, HeadBoxFollowsItsSettings) {
    Run({Face_Body(200, false)});
    const cv::RotatedRect square = detector.Deep_Bodies[0].regions[zDeepBody_Data::region_head];
    // Twice the 40 px from neck to head, centred on the head joint at y = 60.
    EXPECT_NEAR(square.size.width, 80.0f, 1e-3f);
    EXPECT_NEAR(square.size.height, 80.0f, 1e-3f);
    EXPECT_NEAR(square.center.y, 60.0f, 1e-3f);
    detector.head_box_width = 0.5f;
    Run({Face_Body(200, false)});
    const cv::RotatedRect narrow = detector.Deep_Bodies[0].regions[zDeepBody_Data::region_head];
    // The shorter and longer sides are compared because a rotated rectangle may carry them as
    // width or height, depending on its angle.
    EXPECT_NEAR(std::min(narrow.size.width, narrow.size.height) * 2.0f, std::max(narrow.size.width, narrow.size.height),
                1e-3f);
    const cv::Rect box = detector.Deep_Bodies[0].head_box;
    // The head box has whole pixels, so rounding can move the ratio a little.
    EXPECT_NEAR(box.width * 2, box.height, 2);
}

TEST_F(FaceStage, InvalidBodyKeepsItsBoxesAndStillGetsAFrame) {
    Run({Face_Body(200, false)});
    const cv::Rect before = detector.Deep_Bodies[0].head_box;
    // Placed at x = 700 so that a box computed anew would differ from the one kept from x = 200.
    zBody_2D invalid = Face_Body(700, false);
    invalid.is_tracked = false;
    Run({invalid});
    EXPECT_EQ(detector.Deep_Bodies[0].head_box, before);
    std::ostringstream expected;
    expected << "0 frame box " << before.x << "," << before.y << "," << before.width << "," << before.height;
    EXPECT_EQ(Last_Frame_Of(0).rfind(expected.str(), 0), 0u) << Last_Frame_Of(0);
}

TEST_F(FaceStage, RecordsCarryTheTagAndTheHeadInWorldSpace) {
    detector.face_sensor_tag = 4;
    job.transform[12] = 1.0f;  // one metre along x
    Run({Face_Body(200, false)});
    ASSERT_EQ(detector.Faces.size(), 1u);
    EXPECT_TRUE(detector.Faces[0].is_valid);
    // The double reports its own index 0, so the 4 shows that the detector wrote its tag over it.
    EXPECT_EQ(detector.Faces[0].sensor_id, 4);
    ASSERT_TRUE(detector.Deep_Bodies[0].face);
    // The head at x = 0.1 from Run, moved by the one metre of the transform.
    EXPECT_FLOAT_EQ(detector.Deep_Bodies[0].face->head_position[0], 1.1f);
}

TEST_F(FaceStage, NoBodiesUsesTheWholeImageTrackerAndModeOffDoesNothing) {
    Run({});
    ASSERT_EQ(detector.Faces.size(), 1u);
    // With no body the tracker still gets one frame, with an empty box instead of a head box.
    EXPECT_EQ(Last_Frame_Of(0), "0 frame box 0,0,0,0 occlusion 0");
    EXPECT_FALSE(log.Contains("Initializing new NVIDIA Face Tracker"));
    detector.face_mode = 0;
    const size_t calls = faces->log->calls.size();
    Run({Face_Body(200, false)});
    EXPECT_EQ(faces->log->calls.size(), calls);
    // Still 1 from the first run: with the mode off the stage does not count the frame.
    EXPECT_EQ(detector.Face_Frame_Counter, 1);
}
