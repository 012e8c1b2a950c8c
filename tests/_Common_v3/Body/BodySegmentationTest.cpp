#include <gtest/gtest.h>

#include "Body_Segmentation.h"
#include "Grid_Normals.h"
#include "Log_Capture.h"
#include "Pose_Network_Fixture.h"
#include "TempDir.h"
#include "zBody_HumanPose_OpenVINO.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QCoreApplication>
#include <QFileInfo>

#include <cmath>
#include <filesystem>

namespace {

using tarnel_test::Log_Capture;
using body_test::Pose_Model_Files;
using body_test::Pose_Script;
using body_test::Scripted_Network_Scope;
using body_test::Synthetic_Scene;

constexpr int kWidth = 200;
constexpr int kHeight = 160;

// The box-shaped person stands at z = 3 with its feet on the floor (y = -1).
class SegmentationScene : public ::testing::Test {
protected:
    SegmentationScene() : scene(Synthetic_Scene::Make(kWidth, kHeight, 180.0f)) {}

    zBody_raw Skeleton() const {
        zBody_raw body;
        body.is_tracked = true;
        auto set = [&](int joint, float x, float y) {
            body.conf[joint] = 1.0f;
            body.pos[joint] = cml::vector3f(x, y, scene.person_z);
        };
        set(Joint_Head, 0.0f, 0.6f);
        set(Joint_Neck, 0.0f, 0.45f);
        set(Joint_UpperArm_L, -0.2f, 0.4f);
        set(Joint_UpperArm_R, 0.2f, 0.4f);
        set(Joint_Waist, 0.0f, -0.1f);
        set(Joint_UpperLeg_L, -0.1f, -0.15f);
        set(Joint_UpperLeg_R, 0.1f, -0.15f);
        set(Joint_Foot_L, -0.1f, -1.0f);
        set(Joint_Foot_R, 0.1f, -1.0f);
        return body;
    }

    bool Segment(Body_Segmentation& s, const QVector<zBody_raw>& bodies, ::Sensor_Type type = Sensor_Type_RealSense) {
        return s.Segment_Points(type, scene.points.data(), kWidth, kHeight, scene.image.ptr<uint8_t>(), kWidth,
                                kHeight, false, bodies, {}, nullptr);
    }

    uint8_t Body(const Body_Segmentation& s, int col, int row) const { return s.Body_Mask[row * kWidth + col]; }
    uint8_t Floor(const Body_Segmentation& s, int col, int row) const { return s.Floor_Mask[row * kWidth + col]; }

    // Share of the person's inner pixels (2 px from its outline) marked in the body mask, and
    // the count of wall and floor pixels marked.
    struct Coverage {
        double person = 0;
        int wall = 0;
        int floor = 0;
    };
    Coverage Measure(const Body_Segmentation& s) const {
        Coverage result;
        const cv::Rect box = scene.Person_Box();
        int inner = 0, inner_marked = 0;
        for (int r = 0; r < kHeight; ++r) {
            for (int c = 0; c < kWidth; ++c) {
                const bool marked = Body(s, c, r) != 0;
                if (scene.Is_Person(c, r)) {
                    if (c >= box.x + 2 && c < box.br().x - 2 && r >= box.y + 2 && r < box.br().y - 2) {
                        ++inner;
                        inner_marked += marked;
                    }
                } else if (scene.Is_Floor(c, r)) {
                    result.floor += marked;
                } else {
                    result.wall += marked;
                }
            }
        }
        result.person = inner ? static_cast<double>(inner_marked) / inner : 0.0;
        return result;
    }

    void Expect_Points_Follow_The_Mask(const Body_Segmentation& s) const {
        std::vector<cml::vector3f> expected;
        for (size_t i = 0; i < s.Body_Mask.size(); ++i) {
            if (s.Body_Mask[i])
                expected.emplace_back(scene.points[i * 3], scene.points[i * 3 + 1], scene.points[i * 3 + 2]);
        }
        EXPECT_EQ(s.Body_Points, expected);
    }

    // A floor pixel 30 cm left of the person's centre, a little behind its front.
    cv::Point Floor_Beside_Feet() const {
        const cv::Point2f p = scene.Project(-0.3f, -1.0f, scene.person_z + 0.05f);
        return cv::Point(static_cast<int>(p.x), static_cast<int>(p.y));
    }

    // A floor pixel 10 cm in front of the left foot.
    cv::Point Floor_At_Feet() const {
        const cv::Point2f p = scene.Project(-0.1f, -1.0f, scene.person_z - 0.1f);
        return cv::Point(static_cast<int>(p.x), static_cast<int>(p.y));
    }

    Synthetic_Scene scene;
};

TEST_F(SegmentationScene, DefaultsOfTheSettings) {
    Log_Capture log;
    Body_Segmentation s;
    EXPECT_TRUE(s.Report_Errors);
    EXPECT_FALSE(s.Verbose);
    EXPECT_FALSE(s.Show_Debug_Windows);
    EXPECT_FALSE(s.Write_Debug_Images);
    EXPECT_EQ(s.Method, Pose_Network_Boxes);
    EXPECT_EQ(s.Last_Detector, 3);
    EXPECT_FALSE(s.Keep_Floor);
    EXPECT_EQ(s.Floor_Normal_Threshold, 0.65f);
    EXPECT_EQ(s.Depth_Tolerance, 1.5f);
    EXPECT_EQ(s.Region_Lower_Diff, cv::Scalar(0.1, 0, 0, 0));
    EXPECT_EQ(s.Up_Vector, cml::vector3f(0, 1, 0));
    EXPECT_EQ(s.Debug_Folder.back(), '/');
    EXPECT_EQ(s.Class_Names.size(), 80u);
    EXPECT_EQ(s.Class_Names[0], "person");
    EXPECT_EQ(s.People_Detector.winSize, cv::Size(64, 128));
    EXPECT_FALSE(s.Detector_Loaded);
    EXPECT_EQ(s.Input_Size, cv::Size(0, 0));
    const QString config = QCoreApplication::applicationDirPath() + QStringLiteral("/data/detector.cfg");
    EXPECT_EQ(log.Count(3, QStringLiteral("Body Segmentation can't find file: ") + config), 1);
    EXPECT_EQ(log.Count(QStringLiteral("detector.weights")), 0);
    EXPECT_TRUE(s.Body_Mask.empty());
}

// ---- Skeleton path ----

TEST_F(SegmentationScene, SkeletonPathKeepsThePersonAndDropsTheFloorAtItsFeet) {
    Body_Segmentation s;
    EXPECT_TRUE(Segment(s, {Skeleton()}));
    ASSERT_EQ(s.Mask_Width, kWidth);
    ASSERT_EQ(s.Mask_Height, kHeight);
    const Coverage coverage = Measure(s);
    EXPECT_EQ(coverage.person, 1.0);
    EXPECT_EQ(coverage.wall, 0);
    // Only the floor row touching the feet stays: smoothing blends it with the feet, so its
    // normals no longer face up.
    const int seam = scene.Person_Box().br().y;
    for (int r = 0; r < kHeight; ++r) {
        for (int c = 0; c < kWidth; ++c) {
            if (scene.Is_Floor(c, r) && r != seam) {
                ASSERT_EQ(Body(s, c, r), 0) << c << " " << r;
            }
        }
    }
    const cv::Point feet = Floor_At_Feet();
    ASSERT_TRUE(scene.Is_Floor(feet.x, feet.y));
    EXPECT_EQ(Body(s, feet.x, feet.y), 0);
    EXPECT_EQ(Floor(s, feet.x, feet.y), 0);
    EXPECT_EQ(cv::countNonZero(cv::Mat(kHeight, kWidth, CV_8UC1, s.Floor_Mask.data())), 0);
    Expect_Points_Follow_The_Mask(s);
}

TEST_F(SegmentationScene, SkeletonPathWithKeepFloorMarksTheFloorAtTheFeet) {
    Body_Segmentation s;
    s.Keep_Floor = true;
    EXPECT_TRUE(Segment(s, {Skeleton()}));
    const cv::Point feet = Floor_At_Feet();
    EXPECT_EQ(Body(s, feet.x, feet.y), Mask_Floor);
    EXPECT_EQ(Floor(s, feet.x, feet.y), Mask_Floor);
    EXPECT_GT(Measure(s).floor, 0);
    EXPECT_EQ(Measure(s).person, 1.0);
    for (size_t i = 0; i < s.Body_Mask.size(); ++i) {
        const uint8_t v = s.Body_Mask[i];
        ASSERT_TRUE(v == 0 || v == Mask_Person || v == Mask_Floor);
        ASSERT_EQ(s.Floor_Mask[i] != 0, v == Mask_Floor);
    }
    Expect_Points_Follow_The_Mask(s);
}

TEST_F(SegmentationScene, AzureKinectTurnsTheUpVectorSoThisFloorStays) {
    Body_Segmentation s;
    EXPECT_TRUE(Segment(s, {Skeleton()}, Sensor_Type_Azure_Kinect));
    EXPECT_EQ(s.Up_Vector, cml::vector3f(0, -1, 0));
    const cv::Point feet = Floor_At_Feet();
    EXPECT_EQ(Body(s, feet.x, feet.y), Mask_Person);
    Segment(s, {Skeleton()});
    EXPECT_EQ(s.Up_Vector, cml::vector3f(0, 1, 0));
}

TEST_F(SegmentationScene, InvalidBodiesKeepEveryValidPoint) {
    zBody_raw body = Skeleton();
    body.is_tracked = false;
    scene.points[0] = scene.points[1] = scene.points[2] = 0.0f;  // one pixel without a measurement
    Body_Segmentation s;
    EXPECT_TRUE(Segment(s, {body, body}));
    const Coverage coverage = Measure(s);
    EXPECT_GT(coverage.wall, 10000);
    EXPECT_EQ(s.Body_Mask[0], 0);
    EXPECT_EQ(s.Body_Mask[1], Mask_Person);
}

TEST_F(SegmentationScene, TwoSeparateSkeletonsBothCount) {
    zBody_raw on_wall;
    on_wall.is_tracked = true;
    on_wall.conf[Joint_Head] = 1.0f;
    on_wall.pos[Joint_Head] = cml::vector3f(-1.5f, 1.0f, scene.wall_z);
    on_wall.pos[Joint_Foot_L] = cml::vector3f(-1.5f, 1.0f, scene.wall_z);
    on_wall.pos[Joint_Foot_R] = cml::vector3f(-1.5f, 1.0f, scene.wall_z);
    Body_Segmentation s;
    EXPECT_TRUE(Segment(s, {Skeleton(), on_wall}));
    const cv::Point2f wall = scene.Project(-1.5f, 1.0f, scene.wall_z);
    EXPECT_EQ(Body(s, static_cast<int>(wall.x), static_cast<int>(wall.y)), Mask_Person);
    EXPECT_EQ(Measure(s).person, 1.0);
}

TEST_F(SegmentationScene, MasksAreReusedAndClearedBetweenFrames) {
    Body_Segmentation s;
    Segment(s, {Skeleton()});
    const uint8_t* buffer = s.Body_Mask.data();
    zBody_raw far_away = Skeleton();
    for (auto& p : far_away.pos) p[0] += 50.0f;
    Segment(s, {far_away});
    EXPECT_EQ(s.Body_Mask.data(), buffer);
    EXPECT_EQ(cv::countNonZero(cv::Mat(kHeight, kWidth, CV_8UC1, s.Body_Mask.data())), 0);
    EXPECT_TRUE(s.Body_Points.empty());

    std::vector<float> small(10 * 8 * 3, 1.0f);
    s.Segment_Points(Sensor_Type_RealSense, small.data(), 10, 8, nullptr, 0, 0, false, {Skeleton()}, {}, nullptr);
    EXPECT_EQ(s.Body_Mask.size(), 80u);
    EXPECT_EQ(s.Mask_Width, 10);
}

// ---- Frames left whole when the image path cannot run ----

TEST_F(SegmentationScene, MissingModelsLeaveFramesWholeAndSaySoOnce) {
    Log_Capture log;
    Body_Segmentation s;
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_FALSE(Segment(s, {}));
        EXPECT_EQ(cv::countNonZero(cv::Mat(kHeight, kWidth, CV_8UC1, s.Body_Mask.data())), kWidth * kHeight);
        EXPECT_EQ(s.Body_Points.size(), static_cast<size_t>(kWidth * kHeight));
    }
    EXPECT_EQ(log.Count(2, QStringLiteral("Body segmentation is off")), 1);
    EXPECT_EQ(log.Count(QStringLiteral("pose network model missing: ")), 1);
    EXPECT_EQ(log.Count(QStringLiteral("Error loading deep tracker")), 0);

    s.Method = Boxes_Network;
    EXPECT_FALSE(Segment(s, {}));
    EXPECT_EQ(log.Count(QStringLiteral("person detector not loaded")), 1);
    EXPECT_EQ(Measure(s).person, 1.0);

    // A frame with skeletons needs no model.
    EXPECT_TRUE(Segment(s, {Skeleton()}));
    EXPECT_EQ(Measure(s).wall, 0);
}

TEST_F(SegmentationScene, UnreadablePoseModelIsTriedOnce) {
    Pose_Model_Files files;
    Log_Capture log;
    Body_Segmentation s;
    s.Method = Pose;
    for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(Segment(s, {}));
    EXPECT_EQ(log.Count(3, QStringLiteral("Error reading network")), 1);
    EXPECT_EQ(log.Count(2, QStringLiteral("the pose network could not be loaded")), 1);
    EXPECT_GT(Measure(s).wall, 0);
    EXPECT_EQ(s.Body_Points.size(), static_cast<size_t>(kWidth * kHeight));
}

// ---- Pose path ----

class PosePath : public SegmentationScene {
protected:
    PosePath() : script(std::make_shared<Pose_Script>()) {
        script->image_size = cv::Size(kWidth, kHeight);
        script->people.push_back(body_test::Standing_Person(scene.Person_Box()));
    }

    Pose_Model_Files files;
    std::shared_ptr<Pose_Script> script;
};

TEST_F(PosePath, JointsGrowThePerson) {
    Scripted_Network_Scope network(script);
    Body_Segmentation s;
    s.Method = Pose;
    EXPECT_TRUE(Segment(s, {}));
    const Coverage coverage = Measure(s);
    EXPECT_GT(coverage.person, 0.97);
    EXPECT_EQ(coverage.wall, 0);
    EXPECT_LT(coverage.floor, 3 * scene.Person_Box().width);  // at most a seam where the feet meet the floor
    EXPECT_EQ(cv::countNonZero(cv::Mat(kHeight, kWidth, CV_8UC1, s.Floor_Mask.data())), 0);
    ASSERT_EQ(s.Previous_Bodies_2D.size(), 1u);
    ASSERT_NE(s.Pose_Engine, nullptr);
    EXPECT_FALSE(s.Pose_Engine->Threaded);
    EXPECT_FALSE(s.Pose_Engine->Make_3D);
    Expect_Points_Follow_The_Mask(s);
}

TEST_F(PosePath, KeepFloorMarksTheFloorNearTheBodyInTheBodyMaskOnly) {
    Scripted_Network_Scope network(script);
    Body_Segmentation s;
    s.Method = Pose;
    s.Keep_Floor = true;
    EXPECT_TRUE(Segment(s, {}));
    const cv::Point floor = Floor_Beside_Feet();
    ASSERT_TRUE(scene.Is_Floor(floor.x, floor.y));
    EXPECT_NE(Body(s, floor.x, floor.y), 0);
    EXPECT_GT(Measure(s).floor, 20);
    EXPECT_EQ(cv::countNonZero(cv::Mat(kHeight, kWidth, CV_8UC1, s.Floor_Mask.data())), 0);
}

TEST_F(PosePath, NobodyAnywhereTriesTheRotationsThenFallsBack) {
    Scripted_Network_Scope network(script);
    Log_Capture log;
    Body_Segmentation s;
    s.Method = Pose;
    script->people.clear();
    EXPECT_FALSE(Segment(s, {}));
    EXPECT_EQ(network.Last_Backend()->Run_Count, 10);  // the image and nine turned copies
    EXPECT_EQ(log.Count(2, QStringLiteral("No bodies detected")), 1);
    EXPECT_EQ(cv::countNonZero(cv::Mat(kHeight, kWidth, CV_8UC1, s.Body_Mask.data())), 0);

    // Someone seen once stands in for later frames without anybody.
    script->people.push_back(body_test::Standing_Person(scene.Person_Box()));
    EXPECT_TRUE(Segment(s, {}));
    script->people.clear();
    EXPECT_TRUE(Segment(s, {}));
    EXPECT_GT(Measure(s).person, 0.97);
}

TEST_F(PosePath, NetworkBoxesAreNeededForMethodThree) {
    Scripted_Network_Scope network(script);
    Log_Capture log;
    Body_Segmentation s;
    EXPECT_FALSE(Segment(s, {}));
    EXPECT_EQ(log.Count(2, QStringLiteral("person detector not loaded")), 1);
    EXPECT_EQ(Measure(s).person, 1.0);
    EXPECT_GT(Measure(s).wall, 0);
}

TEST_F(PosePath, BodiesGivenByTheCallerNeedNoEngineRun) {
    Scripted_Network_Scope network(script);
    Body_Segmentation s;
    s.Method = Pose;
    ASSERT_TRUE(Segment(s, {}));
    const std::vector<zBody_2D> bodies = s.Previous_Bodies_2D;
    const int runs = network.Last_Backend()->Run_Count;
    EXPECT_TRUE(s.Segment_Points(Sensor_Type_RealSense, scene.points.data(), kWidth, kHeight,
                                 scene.image.ptr<uint8_t>(), kWidth, kHeight, false, {}, bodies, nullptr));
    EXPECT_EQ(network.Last_Backend()->Run_Count, runs);
    EXPECT_GT(Measure(s).person, 0.97);
}

TEST_F(PosePath, UvTableRegistersALargerImage) {
    // The colour image is twice the grid's size; the UV table maps every grid pixel to it.
    cv::Mat large;
    cv::resize(scene.image, large, cv::Size(kWidth * 2, kHeight * 2), 0, 0, cv::INTER_NEAREST);
    std::vector<float> uvs(static_cast<size_t>(kWidth) * kHeight * 2);
    for (int r = 0; r < kHeight; ++r) {
        for (int c = 0; c < kWidth; ++c) {
            uvs[(r * kWidth + c) * 2] = (c + 0.5f) / kWidth;
            uvs[(r * kWidth + c) * 2 + 1] = (r + 0.5f) / kHeight;
        }
    }
    Scripted_Network_Scope network(script);
    Body_Segmentation s;
    s.Method = Pose;
    EXPECT_TRUE(s.Segment_Points(Sensor_Type_RealSense, scene.points.data(), kWidth, kHeight, large.ptr<uint8_t>(),
                                 large.cols, large.rows, false, {}, {}, uvs.data()));
    EXPECT_GT(Measure(s).person, 0.97);
    ASSERT_NE(s.Pose_Engine, nullptr);
    // The engine saw the registered, grid-sized image.
    EXPECT_EQ(s.Pose_Engine->Input_Width, 8 * static_cast<int>(std::ceil(256.0f * kWidth / kHeight / 8.0f)));
}

TEST_F(PosePath, DebugImagesAreWrittenToTheDebugFolder) {
    tarnel_test::TempDir dir;
    Scripted_Network_Scope network(script);
    Body_Segmentation s;
    s.Method = Pose;
    s.Write_Debug_Images = true;
    s.Debug_Folder = dir.path() + "/";
    EXPECT_TRUE(Segment(s, {}));
    const cv::Mat body = cv::imread(dir.file("mask_body Intel RealSense.jpg"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.size(), cv::Size(kWidth, kHeight));
    EXPECT_EQ(body.channels(), 3);
    EXPECT_TRUE(std::filesystem::exists(dir.file("mask_floor Intel RealSense.jpg")));
}

// ---- Box path ----

TEST_F(SegmentationScene, FrameWithoutBoxesReusesTheLastSeedTenTimes) {
    Body_Segmentation s;
    s.Method = 7;  // no detector: only the last seed can help
    EXPECT_FALSE(Segment(s, {}));
    EXPECT_EQ(cv::countNonZero(cv::Mat(kHeight, kWidth, CV_8UC1, s.Body_Mask.data())), 0);

    const cv::Rect box = scene.Person_Box();
    s.Last_Seed = cv::Point2f(box.x + box.width * 0.5f, box.y + box.height * 0.3f);
    for (int frame = 1; frame <= 10; ++frame) {
        EXPECT_TRUE(Segment(s, {})) << frame;
        EXPECT_EQ(s.Reuse_Count, frame);
    }
    const Coverage coverage = Measure(s);
    EXPECT_GT(coverage.person, 0.97);
    EXPECT_EQ(coverage.wall, 0);
    EXPECT_FALSE(Segment(s, {}));
    EXPECT_EQ(cv::countNonZero(cv::Mat(kHeight, kWidth, CV_8UC1, s.Body_Mask.data())), 0);
}

TEST_F(SegmentationScene, SeedPointOfABoxLandsOnThePerson) {
    Body_Segmentation s;
    std::vector<float> normals(scene.points.size());
    Compute_Grid_Normals(scene.points.data(), normals.data(), kWidth, kHeight, 20, kHeight, false);
    const cv::Rect person = scene.Person_Box();
    // A detector box a little larger than the person, reaching onto the floor.
    const cv::Rect box(person.x - 6, person.y - 4, person.width + 12, person.height + 12);
    const cv::Point2f seed = s.Find_Seed_Point(box, scene.points.data(), normals.data(), kWidth, kHeight,
                                               cml::vector3f(0, 1, 0));
    EXPECT_TRUE(scene.Is_Person(static_cast<int>(seed.x), static_cast<int>(seed.y))) << seed;

    // A box on the floor alone has no upright pixels: its upper-third centre.
    const cv::Rect floor_box(10, kHeight - 12, 20, 10);
    const cv::Point2f floor_seed = s.Find_Seed_Point(floor_box, scene.points.data(), normals.data(), kWidth, kHeight,
                                                     cml::vector3f(0, 1, 0));
    EXPECT_FLOAT_EQ(floor_seed.x, 20.0f);
    EXPECT_FLOAT_EQ(floor_seed.y, kHeight - 12 + 10 * 0.33333334f);
}

TEST_F(SegmentationScene, HogMethodSegmentsAFrameWithoutError) {
    Body_Segmentation s;
    s.Method = Boxes_HOG;
    s.Report_Errors = false;
    bool result = true;
    ASSERT_NO_THROW(result = Segment(s, {}));
    if (!result) {
        EXPECT_EQ(cv::countNonZero(cv::Mat(kHeight, kWidth, CV_8UC1, s.Body_Mask.data())), 0);
    }
}

}  // namespace
