/*
 * Builds pinhole scenes with a known pose and measures how far a result is from it. A code or a
 * dictionary entry becomes a small 0/1 picture, which Render_Square warps into an image the caller
 * has allocated. Project_Corners uses the same pose, camera and object axes, so its points are the
 * expected places of the rendered corners.
 */
#include "Marker_Test_Scene.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace marker_test {

namespace {

constexpr int kPixelsPerCell = 32;

}  // namespace

Camera Make_Camera(cv::Size size, double focal) {
    Camera camera;
    // Pixel centres have whole coordinates, so the middle of 1280 columns is 639.5.
    camera.K = cv::Matx33d(focal, 0, (size.width - 1) * 0.5, 0, focal, (size.height - 1) * 0.5, 0, 0, 1);
    camera.size = size;
    return camera;
}

Pose Facing_Pose(double tilt_x_degrees, double tilt_y_degrees, const cv::Vec3d& t) {
    const double d = CV_PI / 180.0;
    cv::Matx33d facing, tilt_x, tilt_y;
    cv::Rodrigues(cv::Vec3d(CV_PI, 0, 0), facing);
    cv::Rodrigues(cv::Vec3d(tilt_x_degrees * d, 0, 0), tilt_x);
    cv::Rodrigues(cv::Vec3d(0, tilt_y_degrees * d, 0), tilt_y);
    Pose pose;
    // Applied right to left: y tilt, x tilt, then the half turn that points the marker's z axis at
    // the camera. Tilts of 20 and -25 degrees give acos(cos 20 * cos 25) = 31.6 degrees between
    // normal and view axis.
    cv::Rodrigues(facing * tilt_x * tilt_y, pose.r);
    pose.t = t;
    return pose;
}

cv::Mat Cells_From_Code(uint32_t code, int bits) {
    cv::Mat cells = cv::Mat::zeros(bits + 2, bits + 2, CV_8UC1);
    // With 4 bits, i = 5 puts bit 10 into cell (2, 2). The code has 32 bits, so bits may be at
    // most 5.
    for (int i = 0; i < bits * bits; ++i)
        cells.at<uint8_t>(1 + i / bits, 1 + i % bits) = (code >> (bits * bits - 1 - i)) & 1;
    return cells;
}

cv::Mat Cells_From_Dictionary(const cv::Ptr<cv::aruco::Dictionary>& dictionary, int id) {
    const cv::Mat inner = cv::aruco::Dictionary::getBitsFromByteList(dictionary->bytesList.rowRange(id, id + 1),
                                                                      dictionary->markerSize);
    cv::Mat cells = cv::Mat::zeros(dictionary->markerSize + 2, dictionary->markerSize + 2, CV_8UC1);
    inner.copyTo(cells(cv::Rect(1, 1, dictionary->markerSize, dictionary->markerSize)));
    return cells;
}

void Render_Square(cv::Mat& image, const cv::Mat& picture, double length, double quiet_cells, const Pose& pose,
                   const Camera& camera) {
    cv::Mat source = picture.clone();
    double max_value = 0;
    cv::minMaxLoc(source, nullptr, &max_value);
    if (max_value <= 1.0) source *= 255;
    // Small pictures (cells) are enlarged without blurring their edges.
    if (source.cols < 200) cv::resize(source, source, cv::Size(), kPixelsPerCell, kPixelsPerCell, cv::INTER_NEAREST);
    const double unit = length / source.cols;   // metres per source pixel
    // Quiet cells are converted to enlarged pixels: one cell becomes 32.
    const int margin = static_cast<int>(std::lround(quiet_cells * source.cols / picture.cols));
    cv::Mat canvas(source.rows + 2 * margin, source.cols + 2 * margin, CV_8UC1, cv::Scalar(255));
    source.copyTo(canvas(cv::Rect(margin, margin, source.cols, source.rows)));

    const double half_width = length * 0.5;
    const double half_height = unit * source.rows * 0.5;
    // Canvas pixel to metres on the marker's plane. The picture's first pixel, at margin, maps to
    // half a pixel inside the left and top edges, as its centre lies there.
    const cv::Matx33d to_plane(unit, 0, -half_width + (0.5 - margin) * unit, 0, -unit,
                               half_height - (0.5 - margin) * unit, 0, 0, 1);
    cv::Matx33d rotation;
    cv::Rodrigues(pose.r, rotation);
    // Plane points have z = 0, so the rotation's third column drops out.
    const cv::Matx33d plane_to_camera(rotation(0, 0), rotation(0, 1), pose.t[0], rotation(1, 0), rotation(1, 1),
                                      pose.t[1], rotation(2, 0), rotation(2, 1), pose.t[2]);
    const cv::Matx33d homography = camera.K * plane_to_camera * to_plane;

    cv::Mat grey_canvas = canvas;
    // The canvas needs the image's channel count, or warpPerspective would reallocate the image
    // and lose its background.
    if (image.channels() == 3) cv::cvtColor(canvas, grey_canvas, cv::COLOR_GRAY2RGB);
    cv::warpPerspective(grey_canvas, image, cv::Mat(homography), image.size(), cv::INTER_LINEAR,
                        cv::BORDER_TRANSPARENT);
}

std::vector<cv::Point2f> Project_Corners(double length, const Pose& pose, const Camera& camera) {
    const float h = static_cast<float>(length * 0.5);
    const std::vector<cv::Point3f> object = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
    std::vector<cv::Point2f> corners;
    cv::projectPoints(object, pose.r, pose.t, cv::Mat(camera.K), cv::noArray(), corners);
    return corners;
}

double Rotation_Error_Degrees(const cv::Vec3d& a, const cv::Vec3d& b) {
    cv::Matx33d ra, rb;
    cv::Rodrigues(a, ra);
    cv::Rodrigues(b, rb);
    cv::Vec3d d;
    // The angle of the relative rotation; subtracting the vectors would fail for (pi, 0, 0) and
    // (-pi, 0, 0), which are the same rotation.
    cv::Rodrigues(ra.t() * rb, d);
    return cv::norm(d) * 180.0 / CV_PI;
}

double Max_Corner_Error(const std::vector<cv::Point2f>& found, const std::vector<cv::Point2f>& expected) {
    if (found.size() != expected.size()) return std::numeric_limits<double>::infinity();
    double worst = 0;
    // Corners are compared by index, so the right corners in another order count as an error.
    for (size_t i = 0; i < found.size(); ++i) worst = std::max(worst, cv::norm(found[i] - expected[i]));
    return worst;
}

}  // namespace marker_test
