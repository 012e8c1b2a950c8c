#pragma once

#include <opencv2/core/mat.hpp>

// Stretches the grey range of the source linearly to 0..255 into the destination (same
// type; may be the source). A flat image becomes 0; a 4-channel image keeps its alpha.
// Images other than 8-bit 1, 3 or 4 channels are left as they are.
void Normalize_Contrast(const cv::Mat &source, cv::Mat &destination);
