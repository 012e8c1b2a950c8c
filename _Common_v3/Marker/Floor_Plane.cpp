#include "Floor_Plane.h"

#include "Grid_Normals.h"
#include "Marker_Geometry.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kNormalSmoothingPasses = 10;
constexpr float kSearchedRows = 0.65f;
constexpr int kErosionSize = 15;
constexpr int kMedianSize = 5;
constexpr double kUpThreshold = 0.6;

bool Finite(const cml::vector3f& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// 255 where the normal faces up enough; other normals are cleared.
cv::Mat Upward_Mask(cv::Mat& normals, const cml::vector3f& up) {
    cv::Mat mask(normals.rows, normals.cols, CV_8UC1);
    for (int r = 0; r < normals.rows; ++r) {
        cv::Vec3f* n = normals.ptr<cv::Vec3f>(r);
        uint8_t* m = mask.ptr<uint8_t>(r);
        for (int c = 0; c < normals.cols; ++c) {
            const double d = static_cast<double>(n[c][0]) * up[0] + static_cast<double>(n[c][1]) * up[1] +
                             static_cast<double>(n[c][2]) * up[2];
            m[c] = d >= kUpThreshold ? 255 : 0;
            if (!m[c]) n[c] = cv::Vec3f(0.0f, 0.0f, 0.0f);
        }
    }
    return mask;
}

// Cells strictly inside the contour: the filled polygon without its outline.
cv::Mat Inside_Of(const std::vector<cv::Point>& contour, const cv::Size& size) {
    cv::Mat inside = cv::Mat::zeros(size, CV_8UC1);
    const std::vector<std::vector<cv::Point>> contours{contour};
    cv::drawContours(inside, contours, 0, cv::Scalar(255), cv::FILLED);
    cv::drawContours(inside, contours, 0, cv::Scalar(0), 1);
    return inside;
}

// Compute_Floor_Normals on a grid that is already smoothed.
void Normals_Of_Smoothed_Grid(const float* smoothed, float* normals, int width, int height, int first_row,
                              int end_row, bool flip) {
    first_row = std::max(first_row, 1);
    if (end_row <= first_row) end_row = first_row + 1;
    end_row = std::min(end_row, height);
    Compute_Grid_Normals(smoothed, normals, width, height, 0, end_row, false);
    const size_t row_values = static_cast<size_t>(width) * 3;
    std::memset(normals, 0, std::min(first_row, height) * row_values * sizeof(float));
    if (flip) {
        float* n = normals + first_row * row_values;
        const size_t count = static_cast<size_t>(std::max(end_row - first_row, 0)) * row_values;
        for (size_t i = 0; i < count; ++i) n[i] = -n[i];
    }
}

}  // namespace

void Compute_Floor_Normals(const float* grid, float* normals, int width, int height, int first_row, int end_row,
                           bool flip) {
    if (!grid || !normals || width < 1 || height < 1) return;
    std::vector<float> smoothed(grid, grid + static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    Smooth_Point_Grid(smoothed.data(), width, height, kNormalSmoothingPasses);
    Normals_Of_Smoothed_Grid(smoothed.data(), normals, width, height, first_row, end_row, flip);
}

bool Find_Floor_Plane(const float* grid, int width, int height, const cml::matrix44f_c& transform, bool flip_normals,
                      Floor_Plane& plane, std::vector<cml::vector3f>& floor_points) {
    plane = Floor_Plane();
    floor_points.clear();
    if (!grid || width < 1 || height < 1) return false;

    const int first_row = static_cast<int>(height - height * kSearchedRows);
    const size_t values = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    // The normals and the floor points both come from the grid smoothed by 10 passes: one
    // smoothed copy serves both.
    std::vector<float> smoothed(grid, grid + values);
    Smooth_Point_Grid(smoothed.data(), width, height, kNormalSmoothingPasses);
    std::vector<float> normal_map(values, 0.0f);
    Normals_Of_Smoothed_Grid(smoothed.data(), normal_map.data(), width, height, first_row, height, flip_normals);

    cv::Mat normals(height, width, CV_32FC3, normal_map.data());
    const cv::Mat element =
        cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(kErosionSize, kErosionSize));
    cv::erode(normals, normals, element);
    cv::Mat filtered;
    cv::medianBlur(normals, filtered, kMedianSize);
    filtered.copyTo(normals);

    const cml::vector3f up(transform.data()[1], transform.data()[5], transform.data()[9]);
    const cv::Mat mask = Upward_Mask(normals, up);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty()) return false;
    const auto largest = std::max_element(contours.begin(), contours.end(), [](const auto& a, const auto& b) {
        return std::fabs(cv::contourArea(a)) < std::fabs(cv::contourArea(b));
    });

    const cv::Mat inside = Inside_Of(*largest, mask.size());
    for (int r = 0; r < height; ++r) {
        const uint8_t* in = inside.ptr<uint8_t>(r);
        for (int c = 0; c < width; ++c) {
            if (!in[c]) continue;
            const float* p = &smoothed[(static_cast<size_t>(r) * width + c) * 3];
            if (p[2] == 0.0f) continue;   // no measurement
            floor_points.push_back(cml::transform_point(transform, cml::vector3f(p[0], p[1], p[2])));
        }
    }
    if (!FindLLSQPlane(floor_points, &plane.Centre, &plane.Normal)) return false;
    float extent = 0.0f;
    for (const cml::vector3f& p : floor_points) extent = std::max(extent, (p - plane.Centre).length());
    plane.Extent = extent;
    return true;
}

bool Floor_Alignment_Transform(const Floor_Plane& plane, const cml::vector3f& sensor_position,
                               cml::matrix44f_c& pose) {
    cml::vector3f n = plane.Normal;
    n.normalize();
    const cml::vector3f p = plane.Centre;
    const cml::vector3f v = sensor_position - p;
    cml::vector3f a = cml::cross(n, v);
    if (!(a.length() > 1e-6f) || !Finite(n)) return false;
    a.normalize();
    const cml::vector3f c = cml::cross(a, n);
    cml::matrix44f_c frame(a[0], n[0], c[0], p[0],
                           a[1], n[1], c[1], p[1],
                           a[2], n[2], c[2], p[2],
                           0.0f, 0.0f, 0.0f, 1.0f);
    const cml::matrix44f_c inverse = cml::inverse(frame);
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(inverse.data()[i])) return false;
    pose = inverse;
    return true;
}
