#pragma once

#include <k4a/k4a.h>

// Lens model and rigid transforms shared by the calibration and the transformation.
namespace k4a_lens
{
// Normalised undistorted (x, y) on the z = 1 plane to pixel; false outside the model.
bool Project(const k4a_calibration_intrinsics_t &in, double x, double y, double *u, double *v);

// Pixel to normalised undistorted (x, y); false when the lens model cannot invert it.
bool Unproject(const k4a_calibration_intrinsics_t &in, double u, double v, double *x, double *y);

void Apply(const k4a_calibration_extrinsics_t &e, const float p[3], float out[3]);
k4a_calibration_extrinsics_t Identity();
k4a_calibration_extrinsics_t Inverse(const k4a_calibration_extrinsics_t &e);
// a after b: p -> a(b(p))
k4a_calibration_extrinsics_t Compose(const k4a_calibration_extrinsics_t &a, const k4a_calibration_extrinsics_t &b);
// Read-out window of a depth mode on the 1024 x 1024 sensor; false for off or unknown modes.
bool Depth_Window(k4a_depth_mode_t mode, int *crop_x, int *crop_y, int *binning);
}  // namespace k4a_lens
