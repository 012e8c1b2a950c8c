// Detection core: both back-ends on rendered markers, pose conversion, tracking and weights.
#include "Detector_Fixture.h"
#include "Plugin_Globals.h"

#include <cmath>

using namespace marker_test;

namespace {

class Marker_Detection : public Detector_Test {};

std::vector<cv::Point2f> Corners_Of(const zAruco_Marker& m) {
    std::vector<cv::Point2f> corners;
    for (const cml::vector2f& c : m.corners) corners.emplace_back(c[0], c[1]);
    return corners;
}

zAruco_Marker Tracked(int id, double timestamp, float x, int count = 0) {
    zAruco_Marker m;
    m.id = id;
    m.valid = true;
    m.timestamp = timestamp;
    m.consecutive_detections = count;
    m.transform.identity();
    m.transform(0, 3) = x;
    return m;
}

}  // namespace

TEST_F(Marker_Detection, BothBackEndsFindIdsCornersAndPoseAtOneMetre) {
    const struct {
        bool standalone;
        int id;
        double length;
        Pose pose;
    } cases[] = {
        {true, kMip16h3Id, 0.1772, Facing_Pose(0, 0, {0.03, -0.02, 1.0})},
        {true, kMip16h3Id, 0.1772, Facing_Pose(20, -25, {-0.15, 0.05, 1.0})},
        {false, 3, 0.2656, Facing_Pose(0, 0, {0.03, -0.02, 1.0})},
        {false, 3, 0.2656, Facing_Pose(-20, 25, {0.1, 0.05, 1.0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standalone ? "standalone" : "OpenCV");
        Make_Detector(c.standalone);
        detector->Set_Marker_Length(static_cast<float>(c.length * 1000.0));
        detector->Settings_Changed = false;
        cv::Mat image = Marker_Image(c.standalone, c.pose, c.length);
        const QVector<zAruco_Marker> markers = Detect_RGB(image, 1.0);
        ASSERT_EQ(markers.size(), 1);
        const zAruco_Marker& m = markers[0];
        EXPECT_TRUE(m.valid);
        EXPECT_LT(m.view_angle, 35.0f);
        EXPECT_EQ(m.id, c.id);
        EXPECT_LT(Max_Corner_Error(Corners_Of(m), Project_Corners(c.length, c.pose, camera)), 0.5);
        const cv::Vec3d t(m.tvec[0], m.tvec[1], m.tvec[2]), r(m.rvec[0], m.rvec[1], m.rvec[2]);
        EXPECT_LT(cv::norm(t - c.pose.t), 0.002);
        EXPECT_LT(Rotation_Error_Degrees(r, c.pose.r), 0.5);
        // Sensor space: the marker position is the camera translation negated.
        const cml::vector3f position = cml::matrix_get_translation(m.transform);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(position[i], -c.pose.t[i], 0.002);
        EXPECT_NEAR(m.marker_length, c.length, 1e-6);
        EXPECT_GT(m.value_C, 0.0f);
        EXPECT_EQ(m.projected_points.size(), 4u);
        EXPECT_EQ(m.sample_points_3D.size(), 20u);
        EXPECT_EQ(m.sample_points.size(), 20u);
    }
}

// An infrared pose is in the depth camera already: the colour camera's offset is composed into
// colour poses only.
TEST_F(Marker_Detection, InfraredImagesUseTheDepthLensAndStayInTheDepthCamera) {
    Make_Detector(false);
    Sensor_Calibration calibration = Calibration_For(camera);
    calibration.Data.color_to_depth.identity();
    cml::matrix_set_translation(calibration.Data.color_to_depth, 0.032f, 0.0f, 0.0f);
    detector->Set_Calibration(calibration);
    detector->Set_Marker_Length(265.6f);
    detector->Settings_Changed = false;
    const Pose pose = Facing_Pose(10, 0, {0.0, 0.0, 1.0});
    cv::Mat colour = Marker_Image(false, pose, 0.2656);
    std::vector<uint16_t> raw(colour.total());
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint16_t>(colour.data[3 * i] * 200);
    const QVector<zAruco_Marker> markers =
        detector->Detect_Markers_IR(raw.data(), colour.cols, colour.rows, 2.0, 0.3f, false, true);
    ASSERT_EQ(markers.size(), 1);
    EXPECT_EQ(markers[0].id, 3);
    EXPECT_NEAR(markers[0].tvec[2], 1.0, 0.01);
    EXPECT_DOUBLE_EQ(markers[0].timestamp, 2.0);
    const cml::vector3f infrared = cml::matrix_get_translation(markers[0].transform);
    EXPECT_NEAR(infrared[0], -markers[0].tvec[0], 1e-4);
    const QVector<zAruco_Marker> seen_in_colour = Detect_RGB(colour, 3.0);
    ASSERT_EQ(seen_in_colour.size(), 1);
    const cml::vector3f shifted = cml::matrix_get_translation(seen_in_colour[0].transform);
    EXPECT_NEAR(shifted[0], -seen_in_colour[0].tvec[0] + 0.032, 1e-4);
}

TEST_F(Marker_Detection, MissingCalibrationEndsTheOpenCVDetection) {
    detector.reset(new Marker_Detector_Aruco());
    detector->Standalone_Mode = false;
    cv::Mat image = Marker_Image(false, Facing_Pose(0, 0, {0.0, 0.0, 1.0}), 0.2656);
    EXPECT_TRUE(Detect_RGB(image).isEmpty());
    // The standalone back-end still lists the marker, without a pose and invalid.
    detector->Standalone_Mode = true;
    cv::Mat standalone_image = Marker_Image(true, Facing_Pose(0, 0, {0.0, 0.0, 1.0}), 0.1772);
    const QVector<zAruco_Marker> markers = Detect_RGB(standalone_image);
    ASSERT_EQ(markers.size(), 1);
    EXPECT_FALSE(markers[0].valid);
}

TEST(MarkerTransform, FacingMarkerAtOneMetre) {
    const cml::EulerOrder saved = Host_Euler_Order;
    Host_Euler_Order = cml::euler_order_zyx;
    Marker_Detector_Aruco detector;
    Host_Euler_Order = saved;
    const struct {
        bool standalone;
        float rows[3][3];
    } cases[] = {{false, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}}, {true, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}}};
    for (const auto& c : cases) {
        detector.Standalone_Mode = c.standalone;
        const cml::matrix44f_c m = detector.Aruco_to_transform(cv::Vec3d(0, 0, 1), cv::Vec3d(CV_PI, 0, 0));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(m(i, j), c.rows[i][j], 1e-6) << i << "," << j;
        EXPECT_NEAR(m(0, 3), 0.0f, 1e-6);
        EXPECT_NEAR(m(1, 3), 0.0f, 1e-6);
        EXPECT_NEAR(m(2, 3), -1.0f, 1e-6);
    }
    detector.Translation_Scale = 2.0f;
    EXPECT_NEAR(detector.Aruco_to_transform(cv::Vec3d(0, 0, 1), cv::Vec3d(CV_PI, 0, 0))(2, 3), -2.0f, 1e-6);
}

TEST(MarkerTracking, MovedDistanceAndConsecutiveDetections) {
    Marker_Detector_Aruco detector;
    const QVector<zAruco_Marker> previous = {Tracked(1, 10.0, 0.0f, 4), Tracked(2, 10.0, 0.0f, 7)};
    QVector<zAruco_Marker> markers = {Tracked(1, 10.3, 0.02f), Tracked(2, 10.6, 0.01f), Tracked(3, 10.3, 0.0f, 5)};
    markers[2].moved_distance = 0.5f;
    detector.Track_Markers(markers, previous);
    EXPECT_EQ(markers[0].consecutive_detections, 5);
    EXPECT_NEAR(markers[0].moved_distance, 0.02f, 1e-6);
    EXPECT_EQ(markers[1].consecutive_detections, 0);   // seen again after 0.6 s
    EXPECT_NEAR(markers[1].moved_distance, 0.01f, 1e-6);
    EXPECT_EQ(markers[2].consecutive_detections, 0);   // new id
    EXPECT_FLOAT_EQ(markers[2].moved_distance, 0.5f);

    QVector<zAruco_Marker> untouched = {Tracked(1, 1.0, 0.0f, 3)};
    detector.Track_Markers(untouched, {});
    EXPECT_EQ(untouched[0].consecutive_detections, 3);
}

TEST(MarkerWeights, TermsAndValidity) {
    Marker_Detector_Aruco detector;
    auto marker = [](float moved, float angle, int count) {
        zAruco_Marker m;
        m.valid = true;
        m.corners = {cml::vector2f(0, 0), cml::vector2f(60, 80), cml::vector2f(0, 0), cml::vector2f(0, 0)};
        m.moved_distance = moved;
        m.view_angle = angle;
        m.consecutive_detections = count;
        return m;
    };
    QVector<zAruco_Marker> markers = {marker(0.0f, 0.0f, 0), marker(0.0f, 0.0f, 5), marker(0.0f, 0.0f, 50),
                                      marker(0.06f, 0.0f, 5), marker(0.05f, 45.0f, 5), marker(0.0f, 90.0f, 5)};
    detector.Weight_Markers(markers, 100, 100);
    const float size_term = 10000.0f / 100.0f;
    EXPECT_NEAR(markers[0].value_C, std::pow(0.5f * size_term, 0.2f), 1e-4);
    EXPECT_NEAR(markers[1].value_C, std::pow(2.0f * size_term, 0.2f), 1e-4);
    EXPECT_NEAR(markers[2].value_C, markers[1].value_C, 1e-6);
    EXPECT_FALSE(markers[3].valid);   // moved 6 cm
    EXPECT_TRUE(markers[4].valid);
    EXPECT_NEAR(markers[4].value_C, std::pow(2.0f * 0.5f * 0.5f * size_term, 0.2f), 1e-4);
    EXPECT_FALSE(markers[5].valid);   // weight 0
    EXPECT_FLOAT_EQ(markers[5].value_C, 0.0f);
}
