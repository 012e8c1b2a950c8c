// Marker poses in the sensor's frame: rendered markers turned by known angles through both
// back-ends under several host Euler orders, and views that are mirror images of the camera's.
#include "Detector_Fixture.h"
#include "Plugin_Globals.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <string>

using namespace marker_test;

namespace {

class Marker_Pose_Frame : public Detector_Test {};

constexpr double kMip16h3Length = 0.1772;
constexpr double kVisionLength = 0.2656;

double Length_Of(bool standalone) { return standalone ? kMip16h3Length : kVisionLength; }

cv::Matx33d Rotation_Of(const zAruco_Marker& m) {
    cv::Matx33d r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r(i, j) = m.transform(i, j);
    return r;
}

cv::Vec3d Position_Of(const zAruco_Marker& m) { return cv::Vec3d(m.transform(0, 3), m.transform(1, 3), m.transform(2, 3)); }

double Angle_Degrees(const cv::Matx33d& a, const cv::Matx33d& b) {
    cv::Vec3d r;
    cv::Rodrigues(a.t() * b, r);
    return cv::norm(r) * 180.0 / CV_PI;
}

// The marker's transform worked out from its camera pose (x right, y down, z forward): the sensor
// frame has every camera axis negated, the marker's y axis is its outward normal, its x axis runs
// along the print's rows (reversed for the standalone back-end) and z = x cross y. A mirrored view
// shows the marker with the camera's x and the print's x reflected.
struct Expected_Pose {
    cv::Vec3d position;
    cv::Matx33d rotation;
};

Expected_Pose Expected(const Pose& pose, bool standalone, bool mirrored_view) {
    cv::Matx33d r;
    cv::Rodrigues(pose.r, r);
    cv::Vec3d t = pose.t;
    if (mirrored_view) {
        const cv::Matx33d s(-1, 0, 0, 0, 1, 0, 0, 0, 1);
        r = s * r * s;
        t = s * t;
    }
    const cv::Vec3d rows_x(r(0, 0), r(1, 0), r(2, 0)), normal(r(0, 2), r(1, 2), r(2, 2));
    const cv::Vec3d x = standalone ? rows_x : -rows_x, y = -normal, z = x.cross(y);
    return {-t, cv::Matx33d(x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2])};
}

// The layout points' largest distance from the plane through the marker's position with the
// transform's y axis as normal.
double Layout_Off_Plane(const zAruco_Marker& m) {
    const cml::vector3f centre = cml::matrix_get_translation(m.transform);
    cml::vector3f normal = cml::matrix_get_y_basis_vector(m.transform);
    normal.normalize();
    double worst = 0.0;
    for (const cml::vector3f& p : m.sample_points_3D) worst = std::max(worst, double(std::fabs(cml::dot(p - centre, normal))));
    return worst;
}

}  // namespace

TEST_F(Marker_Pose_Frame, TurnedMarkersGetTheirTurnAsViewAngleWhateverTheHostsEulerOrder) {
    const struct {
        double tilt_x, tilt_y, view_angle;
    } turns[] = {{0, 0, 0}, {0, 30, 30}, {0, -60, 60}, {45, 0, 45}, {-60, 0, 60}, {20, -25, 31.6}};
    const cml::EulerOrder orders[] = {cml::euler_order_xyz, cml::euler_order_zyx, cml::euler_order_yzx,
                                      cml::euler_order_zxz};
    for (cml::EulerOrder order : orders) {
        Host_Euler_Order = order;
        for (bool standalone : {true, false}) {
            for (const auto& turn : turns) {
                SCOPED_TRACE(std::string(standalone ? "standalone" : "OpenCV") + " order " +
                             std::to_string(int(order)) + " turn " + std::to_string(turn.tilt_x) + ", " +
                             std::to_string(turn.tilt_y));
                Make_Detector(standalone);
                detector->Set_Marker_Length(float(Length_Of(standalone) * 1000.0));
                detector->Settings_Changed = false;
                const Pose pose = Facing_Pose(turn.tilt_x, turn.tilt_y, {0.05, -0.03, 0.6});
                cv::Mat image = Marker_Image(standalone, pose, Length_Of(standalone));
                const QVector<zAruco_Marker> markers = Detect_RGB(image, 1.0);
                ASSERT_EQ(markers.size(), 1);
                const zAruco_Marker& m = markers[0];
                EXPECT_TRUE(m.valid);
                EXPECT_NEAR(m.view_angle, turn.view_angle, 1.0);
                const Expected_Pose truth = Expected(pose, standalone, false);
                EXPECT_LT(cv::norm(Position_Of(m) - truth.position), 0.005);
                EXPECT_LT(Angle_Degrees(Rotation_Of(m), truth.rotation), 1.5);
                ASSERT_FALSE(m.sample_points_3D.empty());
                EXPECT_LT(Layout_Off_Plane(m), 0.002);
            }
        }
    }
}

TEST_F(Marker_Pose_Frame, MirroredViewsAreReportedAsTheViewShowsTheMarker) {
    // The view handed over is the mirror image of the camera's; the detector is told so (mirror),
    // finds out by itself (auto-mirror), or sees the camera's own image for comparison.
    enum class Hand_Over { Camera_Image, Mirror_Argument, Auto_Mirror };
    const struct {
        Hand_Over hand_over;
        double tilt_y;
        double x;
    } cases[] = {{Hand_Over::Camera_Image, 12, -0.2},   {Hand_Over::Mirror_Argument, 12, -0.2},
                 {Hand_Over::Mirror_Argument, -30, 0.15}, {Hand_Over::Auto_Mirror, 12, -0.2},
                 {Hand_Over::Auto_Mirror, -20, 0.1}};
    Host_Euler_Order = cml::euler_order_xyz;
    for (bool standalone : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(standalone ? "standalone" : "OpenCV") + " hand-over " +
                         std::to_string(int(c.hand_over)) + " turn " + std::to_string(c.tilt_y));
            Make_Detector(standalone);
            detector->Set_Marker_Length(float(Length_Of(standalone) * 1000.0));
            detector->Settings_Changed = false;
            const Pose pose = Facing_Pose(0, c.tilt_y, {c.x, 0.04, 0.8});
            cv::Mat image = Marker_Image(standalone, pose, Length_Of(standalone));
            const bool mirrored = c.hand_over != Hand_Over::Camera_Image;
            if (mirrored) cv::flip(image, image, 1);
            detector->Auto_Mirror = c.hand_over == Hand_Over::Auto_Mirror;
            const QVector<zAruco_Marker> markers = detector->Detect_Markers_RGB(
                image.data, image.cols, image.rows, 1.0, c.hand_over == Hand_Over::Mirror_Argument, true);
            ASSERT_EQ(markers.size(), 1);
            const zAruco_Marker& m = markers[0];
            EXPECT_TRUE(m.valid);
            EXPECT_NEAR(m.view_angle, std::fabs(c.tilt_y), 1.0);
            const Expected_Pose truth = Expected(pose, standalone, mirrored);
            EXPECT_LT(cv::norm(Position_Of(m) - truth.position), 0.005) << Position_Of(m) << " vs " << truth.position;
            EXPECT_LT(Angle_Degrees(Rotation_Of(m), truth.rotation), 1.5);
            EXPECT_NEAR(cv::determinant(Rotation_Of(m)), 1.0, 1e-4);
            EXPECT_LT(Layout_Off_Plane(m), 0.002);
            // Corners are positions in the view as handed over.
            std::vector<cv::Point2f> expected = Project_Corners(Length_Of(standalone), pose, camera);
            if (mirrored)
                for (cv::Point2f& p : expected) p.x = float(camera.size.width - 1) - p.x;
            std::vector<cv::Point2f> corners;
            for (const cml::vector2f& p : m.corners) corners.emplace_back(p[0], p[1]);
            std::vector<cv::Point2f> matched;
            for (const cv::Point2f& e : expected) {
                float best = 1e9f;
                cv::Point2f nearest;
                for (const cv::Point2f& p : corners)
                    if (cv::norm(p - e) < best) best = float(cv::norm(p - e)), nearest = p;
                matched.push_back(nearest);
            }
            EXPECT_LT(Max_Corner_Error(matched, expected), 0.5);
        }
    }
}
