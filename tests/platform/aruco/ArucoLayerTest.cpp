#include <aruco/aruco.h>

#include <gtest/gtest.h>

#include "Marker_Test_Scene.h"

#include <stdexcept>

using namespace marker_test;

namespace {

// Codes of the published table, rendered from the hex values themselves (not from the layer).
struct Printed_Marker {
    int id;
    uint32_t code;
};
const Printed_Marker kPrinted[] = {{0, 0x5867}, {7, 0x859b}, {123, 0x565f}, {249, 0xf4b}};

cv::Mat Black_Image(const Camera& camera, int channels) {
    return cv::Mat(camera.size, channels == 3 ? CV_8UC3 : CV_8UC1, cv::Scalar::all(90));
}

aruco::MarkerDetector Configured_Detector() {
    aruco::MarkerDetector detector;
    detector.setDictionary(aruco::Dictionary::ARUCO_MIP_16h3, 0.0f);
    aruco::MarkerDetector::Params p;
    p.setDetectionMode(aruco::MarkerDetector::DM_FAST, 0.02f);
    p.dictionary = "ARUCO_MIP_16h3";
    p.cornerRefinementM = aruco::MarkerDetector::CORNER_LINES;
    detector.setParameters(p);
    return detector;
}

}  // namespace

TEST(ArucoLayer, DictionaryByNameAndType) {
    const aruco::Dictionary byName = aruco::Dictionary::load("ARUCO_MIP_16h3");
    EXPECT_EQ(byName.getType(), 4);
    EXPECT_EQ(byName.getName(), "ARUCO_MIP_16h3");
    EXPECT_EQ(byName.size(), 250);
    EXPECT_EQ(byName.bits(), 4);
    EXPECT_EQ(byName.maxCorrectionBits(), 1);
    EXPECT_EQ(aruco::Dictionary::loadPredefined(4).openCV(), byName.openCV());
    EXPECT_THROW(aruco::Dictionary::load("ARUCO_MIP_36h12"), std::invalid_argument);
    EXPECT_THROW(aruco::Dictionary::loadPredefined(99), std::invalid_argument);
}

TEST(ArucoLayer, FindsPrintedMarkersWithTheirIdsAndCorners) {
    const Camera camera = Make_Camera();
    for (int channels : {1, 3}) {
        cv::Mat image = Black_Image(camera, channels);
        std::vector<std::vector<cv::Point2f>> expected;
        const double length = 0.12;
        for (size_t i = 0; i < 4; ++i) {
            const Pose pose = Facing_Pose(15.0 * i - 20, 10.0 - 8.0 * i, {-0.45 + 0.3 * i, 0.1 * (i % 2), 1.3});
            Render_Square(image, Cells_From_Code(kPrinted[i].code, 4), length, 1, pose, camera);
            expected.push_back(Project_Corners(length, pose, camera));
        }
        aruco::MarkerDetector detector = Configured_Detector();
        const std::vector<aruco::Marker> found = detector.detect(image);
        ASSERT_EQ(found.size(), 4u) << channels << " channels";
        for (size_t i = 0; i < 4; ++i) {
            const auto match = std::find_if(found.begin(), found.end(),
                                            [&](const aruco::Marker& m) { return m.id == kPrinted[i].id; });
            ASSERT_NE(match, found.end()) << "id " << kPrinted[i].id;
            const std::vector<cv::Point2f> corners(match->begin(), match->end());
            EXPECT_LT(Max_Corner_Error(corners, expected[i]), 0.5) << "id " << kPrinted[i].id;
        }
    }
}

TEST(ArucoLayer, RejectsImagesItCannotRead) {
    aruco::MarkerDetector without_dictionary;
    EXPECT_THROW(without_dictionary.detect(cv::Mat(10, 10, CV_8UC1)), std::runtime_error);
    aruco::MarkerDetector detector = Configured_Detector();
    EXPECT_THROW(detector.detect(cv::Mat(10, 10, CV_16UC1)), std::invalid_argument);
    EXPECT_TRUE(detector.detect(cv::Mat()).empty());
}

TEST(ArucoLayer, PoseOfAMarkerAtOneMetre) {
    const Camera camera = Make_Camera();
    const aruco::CameraParameters parameters(cv::Mat(camera.K), cv::Mat::zeros(1, 5, CV_64F), camera.size);
    ASSERT_TRUE(parameters.isValid());
    const double length = 0.18;
    for (const Pose& pose : {Facing_Pose(0, 0, {0.05, -0.03, 1.0}), Facing_Pose(25, -15, {-0.1, 0.05, 1.0})}) {
        cv::Mat image = Black_Image(camera, 1);
        Render_Square(image, Cells_From_Code(kPrinted[1].code, 4), length, 1, pose, camera);
        aruco::MarkerDetector detector = Configured_Detector();
        std::vector<aruco::Marker> found = detector.detect(image);
        ASSERT_EQ(found.size(), 1u);
        aruco::MarkerPoseTracker tracker;
        ASSERT_TRUE(tracker.estimatePose(found[0], parameters, static_cast<float>(length), 10));
        const cv::Vec3d t(found[0].Tvec.at<float>(0), found[0].Tvec.at<float>(1), found[0].Tvec.at<float>(2));
        const cv::Vec3d r(found[0].Rvec.at<float>(0), found[0].Rvec.at<float>(1), found[0].Rvec.at<float>(2));
        EXPECT_LT(cv::norm(t - pose.t), 0.002);
        EXPECT_LT(Rotation_Error_Degrees(r, pose.r), 0.5);
        EXPECT_FLOAT_EQ(found[0].ssize, static_cast<float>(length));
        EXPECT_TRUE(tracker.isValid());
    }
}

TEST(ArucoLayer, PoseTrackerRefusesBadInput) {
    aruco::MarkerPoseTracker tracker;
    aruco::Marker marker;
    marker.assign(4, cv::Point2f(1, 1));
    EXPECT_THROW(tracker.estimatePose(marker, aruco::CameraParameters(), 0.1f), std::invalid_argument);
    const Camera camera = Make_Camera();
    const aruco::CameraParameters parameters(cv::Mat(camera.K), cv::Mat::zeros(1, 5, CV_64F), camera.size);
    EXPECT_THROW(tracker.estimatePose(marker, parameters, 0.0f), std::invalid_argument);
    aruco::Marker three_corners;
    three_corners.assign(3, cv::Point2f(1, 1));
    EXPECT_FALSE(tracker.estimatePose(three_corners, parameters, 0.1f));
    EXPECT_FALSE(three_corners.isPoseValid());
}
