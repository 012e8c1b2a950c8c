// Geometry of lifting engine bodies into the depth sensor's space: rigid body transforms,
// look-at frames, depth look-ups of key points in a point grid, left/right exchange.
#pragma once

#include "zBody.h"

#include <vector>

struct Depth_Grid {
    const float* points = nullptr;  // 3 floats per grid point
    const float* uvs = nullptr;     // 2 floats per grid point
    int width = 0;
    int height = 0;
};

namespace Body_Lifting {

constexpr int No_Joint = 31;

// Moves every confident joint (3D and second 3D position) by T; a transform within 1e-5 of
// identity leaves the body untouched.
void Transform_Body(const cml::matrix44f_c& transform, zBody_raw& body);
// Columns x, y, z and translation origin: z towards the target, x = up x z.
cml::matrix44f_c Build_Look_At_Frame(const cml::vector3f& origin, const cml::vector3f& target, const cml::vector3f& up);
cml::vector3f Centroid_Of_Points(const std::vector<cml::vector3f>& points);
// Sums of the products of the points' offsets from `centroid` (symmetric 3 x 3).
cml::matrix33f_c Scatter_Matrix(const std::vector<cml::vector3f>& points, const cml::vector3f& centroid);
// Least-squares plane: the centroid (for a non-empty list) and the unit normal (the direction of
// least spread), oriented as the power iteration from (1, 1, 1) leaves it. An exactly flat set
// gets its plane's normal; one point or points on a line leave the normal as given; no points
// print a message and write nothing. Either output may be null. Returns whether the normal
// was written.
bool FindLLSQPlane(const std::vector<cml::vector3f>& points, cml::vector3f* centroid, cml::vector3f* normal);
// Eigenvector of the eigenvalue of largest magnitude by power iteration on (M / max|m|)^8 from
// (1, 1, 1); (0, 0, 0) for a zero matrix.
cml::vector3f Dominant_Eigenvector(const cml::matrix33f_c& matrix);
// Mean of the grid points around a pixel with |z| in [0.0001, 10]; (0, 0, 0) outside the margins.
cml::vector3f Sample_Depth_Point(const Depth_Grid& grid, int x, int y, int radius, int margin_x, int margin_y);
// Grid pixel whose UV is nearest to the key point (pixels or normalised); false when none.
bool Find_Depth_Pixel(const Depth_Grid& grid, cml::vector2f keypoint, int image_width, int image_height, int& pixel_x,
                      int& pixel_y);
std::vector<cml::vector3f> Lift_Keypoints_With_Depth(const std::vector<cml::vector2f>& keypoints,
                                                     const Depth_Grid& grid, int image_width, int image_height);
// (anchor, limb) joints to compare the sides of two bodies; No_Joint for none.
void Pick_Side_Reference_Joints(const zBody_raw& a, const zBody_raw& b, int& anchor, int& limb);
void Swap_Left_Right(zBody_raw& body);

}  // namespace Body_Lifting
