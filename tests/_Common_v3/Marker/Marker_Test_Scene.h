// Synthetic pinhole scenes for marker tests: square pictures (markers, boards) rendered at a
// pose, their projected corners, and point grids of planes.
#pragma once

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace marker_test {

struct Camera {
    cv::Matx33d K;
    cv::Size size;
};

// f pixels, principal point at the image centre.
Camera Make_Camera(cv::Size size = cv::Size(1280, 720), double focal = 900.0);

// OpenCV camera pose of a marker: a marker facing the camera (rotation pi about x) turned by
// the given degrees about its own x and y axes, at t metres.
struct Pose {
    cv::Vec3d r;
    cv::Vec3d t;
};
Pose Facing_Pose(double tilt_x_degrees, double tilt_y_degrees, const cv::Vec3d& t);

// Marker cells including the one-cell black border; 1 is white. The code's bits, most
// significant first, fill the inner bits x bits cells row by row.
cv::Mat Cells_From_Code(uint32_t code, int bits);
cv::Mat Cells_From_Dictionary(const cv::Ptr<cv::aruco::Dictionary>& dictionary, int id);

// Renders `picture` (8-bit grey, values kept; 0/1 cells are scaled to 0/255) `length` metres
// wide (its height in proportion) at the pose, with a white quiet zone of quiet_cells picture
// pixels (cells) around it, centred on the pose's origin, picture y down = object y down:
// a square picture's top-left corner is the object point (-L/2, L/2, 0).
void Render_Square(cv::Mat& image, const cv::Mat& picture, double length, double quiet_cells, const Pose& pose,
                   const Camera& camera);

// Image positions of the square's corners: top-left, top-right, bottom-right, bottom-left.
std::vector<cv::Point2f> Project_Corners(double length, const Pose& pose, const Camera& camera);

// Rotation angle in degrees between two rotation vectors.
double Rotation_Error_Degrees(const cv::Vec3d& a, const cv::Vec3d& b);

// Largest corner distance, in pixels, between two lists of equal size (infinity otherwise).
double Max_Corner_Error(const std::vector<cv::Point2f>& found, const std::vector<cv::Point2f>& expected);

}  // namespace marker_test
