#pragma once

#include <cml/cml.h>

#include "Valid_Point.h"
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

// Not all zero, all finite, squared length at least 3e-6.
bool Is_Valid_Point_2D(const cml::vector2f &point);
bool Is_Valid_Point_3D(const cml::vector3f &point);

// Draws the four edges (thickness 2, anti-aliased); nothing on an empty image.
void Draw_Rotated_Rect(cv::Mat &image, const cv::RotatedRect &rect, const cv::Scalar &color);

// The rectangle shrunk to 0.75 of its size around its centre; clamped to the image
// when width and height are both above 0.
cv::RotatedRect Shrink_Rotated_Rect(const cv::RotatedRect &rect, int width, int height);

// Keeps the rectangle inside a width x height image (changed in place).
void Clamp_Rect_To_Image(cv::Rect &rect, int width, int height);

// Stretches the grey range of an 8-bit 1, 3 or 4 channel image to 0..255; alpha is kept.
void Stretch_Contrast(const cv::Mat &source, cv::Mat &destination);

// Pinhole focal length in pixels of an image size and its field of view in degrees.
float Focal_Length_From_FoV(int size, float fov_degrees);

// Projects a point onto the plane through plane_point; plane_normal is normalised in place.
cml::vector3f Project_Point_On_Plane(const cml::vector3f &point, const cml::vector3f &plane_point,
                                     cml::vector3f &plane_normal);

// True when rotation angles and translation are all below 1e-5; scale is ignored.
bool Is_Identity_Transform(const cml::matrix44f_c &transform);
