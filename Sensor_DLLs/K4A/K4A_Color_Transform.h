#pragma once
// The colour-to-depth transform of the sensor (metres, the sensor's axes) from the calibration's
// colour-camera-to-depth-camera extrinsics.

#include <cml/cml.h>
#include <k4a/k4a.h>

// A translation with a component of 0.01 mm or more in magnitude is taken as calibrated: the
// rotation is rebuilt in `order` with its second angle negated and the translation becomes
// (x, -y, -z) / 1000. Otherwise a fixed typical transform. Non-finite elements become 0.
cml::matrix44f_c K4A_Color_To_Depth_Transform(const k4a_calibration_extrinsics_t& color_to_depth,
                                              cml::EulerOrder order);
