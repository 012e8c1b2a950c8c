// Corner refinement by lines: each side of a marker is located at sub-pixel precision along
// its normal, a line is fitted to each side and the corners become the intersections of
// neighbouring lines.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace aruco {
namespace detail {

// corners: four corners in boundary order, refined in place when all four sides were found.
// image: 8-bit single channel. Returns whether the corners were changed.
bool Refine_Corners_By_Lines(const cv::Mat& image, std::vector<cv::Point2f>& corners);

}  // namespace detail
}  // namespace aruco
