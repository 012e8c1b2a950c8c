/*
 * Estimates a square marker's pose from its four corners and remembers the last accepted pose to
 * settle ambiguous views. A flat square can fit two poses almost equally well, so estimatePose()
 * gets the candidates from OpenCV, picks one by error or by closeness to the remembered rotation,
 * and refines it iteratively. The result goes into the marker, and into the tracker once a
 * trustworthy reference exists.
 */
#include "aruco/aruco.h"

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <stdexcept>

namespace aruco {

namespace {

constexpr double kAgreeingCandidatesRadians = 2.0 * CV_PI / 180.0;

std::vector<cv::Point3f> Square_Points(float size) {
    const float h = size * 0.5f;
    // SOLVEPNP_IPPE_SQUARE requires exactly this corner order, and the marker's corners must
    // follow it.
    return {{-h, h, 0.0f}, {h, h, 0.0f}, {h, -h, 0.0f}, {-h, -h, 0.0f}};
}

// Angle of the rotation between two rotation vectors.
double Rotation_Difference(const cv::Vec3d& a, const cv::Vec3d& b) {
    cv::Matx33d ra, rb;
    cv::Rodrigues(a, ra);
    cv::Rodrigues(b, rb);
    cv::Vec3d difference;
    // The rotation vector of the relative rotation has the angle, 0 to pi radians, as its length.
    cv::Rodrigues(ra.t() * rb, difference);
    return cv::norm(difference);
}

void Set_Pose(Marker& marker, const cv::Vec3d& r, const cv::Vec3d& t, float size) {
    cv::Mat(r).convertTo(marker.Rvec, CV_32F);
    cv::Mat(t).convertTo(marker.Tvec, CV_32F);
    marker.ssize = size;
}

}  // namespace

bool MarkerPoseTracker::estimatePose(Marker& marker, const CameraParameters& camera, float marker_size,
                                     float min_error_ratio) {
    if (!camera.isValid()) throw std::invalid_argument("MarkerPoseTracker::estimatePose: invalid camera parameters");
    // Written as a negation so that NaN is rejected too.
    if (!(marker_size > 0.0f)) throw std::invalid_argument("MarkerPoseTracker::estimatePose: marker size not positive");
    // Cleared before the first false return, so a failed estimate leaves no earlier pose in the
    // marker.
    marker.Rvec.release();
    marker.Tvec.release();
    if (marker.size() != 4) return false;

    const std::vector<cv::Point3f> object = Square_Points(marker_size);
    const std::vector<cv::Point2f> image(marker.begin(), marker.end());
    std::vector<cv::Mat> rvecs, tvecs;
    cv::Mat errors;
    const int found = cv::solvePnPGeneric(object, image, camera.CameraMatrix, camera.Distorsion, rvecs, tvecs, false,
                                          cv::SOLVEPNP_IPPE_SQUARE, cv::noArray(), cv::noArray(), errors);
    if (found < 1) return false;
    errors.convertTo(errors, CV_64F);

    std::vector<cv::Vec3d> r(found), t(found);
    std::vector<double> e(found);
    for (int i = 0; i < found; ++i) {
        r[i] = cv::Vec3d(rvecs[i]);
        t[i] = cv::Vec3d(tvecs[i]);
        e[i] = errors.at<double>(i);
    }
    int chosen = 0;
    if (found > 1 && e[1] < e[0]) chosen = 1;

    // An unambiguous pose becomes the reference that later ambiguous views are matched with.
    bool reference = true;
    if (found > 1) {
        const int other = 1 - chosen;
        // With ratio 3 and errors 0.2 and 0.7 the views are distinct, since 0.7 >= 0.6; 0.2 and
        // 0.5 are ambiguous.
        const bool distinct = e[other] >= e[chosen] * min_error_ratio;
        const bool agreeing = Rotation_Difference(r[0], r[1]) < kAgreeingCandidatesRadians;
        reference = distinct || agreeing;
        if (!reference && Has_Pose)
            chosen = Rotation_Difference(r[0], Rvec) <= Rotation_Difference(r[1], Rvec) ? 0 : 1;
    }

    cv::Vec3d rvec = r[chosen], tvec = t[chosen];
    cv::solvePnP(object, image, camera.CameraMatrix, camera.Distorsion, rvec, tvec, true, cv::SOLVEPNP_ITERATIVE);
    if (!std::isfinite(cv::norm(rvec)) || !std::isfinite(cv::norm(tvec))) return false;
    // An ambiguous first view still gives the marker a pose, but does not become the reference.
    if (reference || Has_Pose) {
        Rvec = rvec;
        Tvec = tvec;
        Has_Pose = true;
    }
    Set_Pose(marker, rvec, tvec, marker_size);
    return true;
}

}  // namespace aruco
