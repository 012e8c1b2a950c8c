// Point-based marker-length refinement on a synthetic colour image and point frame.
#include "Detector_Fixture.h"
#include "Marker_Length.h"

#include <opencv2/calib3d.hpp>

using namespace marker_test;

namespace {

// Points (sensor space: camera coordinates negated) of a wall through the marker's plane in
// front of a far background, on a coarser grid with the same field of view.
std::vector<float> Wall_Points(const Camera& camera, const Pose& pose, int width, int height) {
    cv::Matx33d rotation;
    cv::Rodrigues(pose.r, rotation);
    // Third column of the rotation: the marker's z axis in camera coordinates, which is the normal
    // of the wall.
    const cv::Vec3d normal(rotation(0, 2), rotation(1, 2), rotation(2, 2));
    // Grid columns and rows are divided by this to get colour pixels: 240 columns for a 1280-pixel
    // image give 0.1875, so column 120 looks along the ray of pixel 640.
    const double scale = static_cast<double>(width) / camera.size.width;
    std::vector<float> points(static_cast<size_t>(width) * height * 3);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const cv::Vec3d ray((c / scale - camera.K(0, 2)) / camera.K(0, 0),
                                (r / scale - camera.K(1, 2)) / camera.K(1, 1), 1.0);
            // The ray's z is 1, so s is the depth at which it meets the plane normal.p = normal.t.
            // A hit behind the camera (s <= 0) or beyond 3 m is replaced by the background at 3 m.
            double s = normal.dot(pose.t) / normal.dot(ray);
            if (s <= 0 || s > 3.0) s = 3.0;
            const cv::Vec3d p = ray * s;
            float* out = &points[(static_cast<size_t>(r) * width + c) * 3];
            for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(-p[i]);
        }
    return points;
}

class Marker_Length_Refinement : public Detector_Test {};

}  // namespace

TEST_F(Marker_Length_Refinement, ConvergesOnTheMeasuredDistance) {
    const double true_length = 0.18;
    const Pose pose = Facing_Pose(15, -10, {0.1, -0.05, 1.1});
    // One start below and one above the true 180 mm, so the length has to be corrected in both
    // directions.
    for (float start_mm : {150.0f, 215.0f}) {
        SCOPED_TRACE(start_mm);
        Make_Detector(false);
        cv::Mat image = Marker_Image(false, pose, true_length);
        const int w = 240, h = 135;
        const std::vector<float> points = Wall_Points(camera, pose, w, h);
        detector->Set_Marker_Length(start_mm);
        detector->Length_Refinement_Requested = true;
        // A single request has to carry the refinement to its end, as Done is expected right after
        // it.
        const QVector<zAruco_Marker> markers = Detect_RGB(image, 1.0, points.data(), w, h);
        EXPECT_TRUE(detector->Length_Refinement_Done);
        EXPECT_FALSE(detector->Length_Refinement_Requested);
        EXPECT_NEAR(detector->Marker_Length, true_length, 0.002);
        ASSERT_EQ(markers.size(), 1);
        // Distance scales with the assumed length: at 150 mm the marker would seem to be about
        // 0.92 m away instead of 1.1 m. The returned pose must therefore already use the refined
        // length.
        EXPECT_NEAR(markers[0].tvec[2], pose.t[2], 0.015);
        ASSERT_FALSE(log.markers.empty());
        EXPECT_EQ(log.markers.back().size(), 1);
    }
}

TEST_F(Marker_Length_Refinement, WithoutPointsTheRequestStaysPending) {
    Make_Detector(false);
    cv::Mat image = Marker_Image(false, Facing_Pose(0, 0, {0.0, 0.0, 1.0}), 0.18);
    detector->Length_Refinement_Requested = true;
    Detect_RGB(image);
    EXPECT_TRUE(detector->Length_Refinement_Requested);
    EXPECT_FALSE(detector->Length_Refinement_Done);
}

TEST(MarkerLengthStep, FirstStepNeverConvergesAndEmptySelectionsChangeNothing) {
    Marker_Detector_Aruco detector;
    detector.Marker_Length = 0.2f;
    cml::matrix44f_c transform;
    transform.identity();
    cml::matrix_set_translation(transform, 0.0f, 0.0f, -1.0f);
    // The measured surface lies 10 cm beyond the marker: the marker is larger than assumed.
    const std::vector<float> beyond(3 * 16, 0.0f);
    std::vector<float> wall(beyond);
    // Sixteen points on the optical axis at 1.1 m, against a marker pose at 1.0 m.
    for (size_t i = 0; i < 16; ++i) wall[3 * i + 2] = -1.1f;
    EXPECT_FALSE(Marker_Length_Step(detector, transform, wall.data(), 4, 4));
    // The distance ratio alone would give 0.2 * 1.1 / 1.0 = 0.22; one step goes half of the way,
    // to 0.21.
    EXPECT_NEAR(detector.Marker_Length, 0.21f, 1e-6f);
    EXPECT_FALSE(Marker_Length_Step(detector, transform, beyond.data(), 4, 4));   // nothing measured
    EXPECT_NEAR(detector.Marker_Length, 0.21f, 1e-6f);
    EXPECT_TRUE(Marker_Length_Step(detector, transform, wall.data(), 4, 4));      // same step again
}
