// Image preparation for marker detection.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

// 8-bit view of one 16-bit infrared value: trunc(255 * (raw / 65535)^gamma) with the
// bit-level log2 and power approximations.
uint8_t IR_Gamma_Value(uint16_t raw, float gamma);

// The whole height x width image (rows without gaps) as an 8-bit single-channel image.
cv::Mat IR_To_8Bit(const uint16_t* raw, int width, int height, float gamma);

// The first byte of each three-byte pixel as an 8-bit single-channel image (a copy).
cv::Mat First_Channel_Of_RGB(const uint8_t* rgb, int width, int height);

// A copy of the three-byte-per-pixel image.
cv::Mat Copy_Of_RGB(const uint8_t* rgb, int width, int height);
