#pragma once

#include "Face_Result_Buffer.h"

#include <opencv2/core/types.hpp>

#include <array>

namespace facedetect {

// Mean positions of the 68 landmarks (iBUG order) in a frontal face box, as fractions of
// the box width and height from its top-left corner.
const std::array<cv::Point2f, Landmark_Count> &Mean_Face_Shape();

// The mean shape scaled into a box, rounded to whole pixels.
void Fit_Mean_Face_Shape(const cv::Rect &box, int16_t landmarks[Landmark_Count][2]);

} // namespace facedetect
