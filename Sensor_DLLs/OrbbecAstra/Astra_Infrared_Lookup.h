#pragma once
// The point of an infrared pixel on a points grid that depth registration put into the colour
// camera. The infrared image is the depth camera's own: its pixel and the grid cell of the same
// index see different surfaces, 25 mm apart at the cameras' baseline. The cell is found by moving
// along the grid until the cell's point, seen from the depth camera through its lens, falls on
// the pixel.

#include <cml/cml.h>

#include "zCalibration.h"

struct Astra_Registered_Grid {
    const float* xyz = nullptr;  // x, y, z per cell, metres, the plug-in's point axes (x right, z towards the viewer)
    int width = 0;
    int height = 0;
    bool mirrored = true;        // the grid is a mirror image (its first column is the camera's right edge)
};

struct Astra_Infrared_View {
    int width = 0;
    bool mirrored = true;        // the infrared pixels are a mirror image's
};

// `calibration`'s depth lens is the infrared camera's; `color_to_depth` takes a point of the colour
// camera into the depth camera (x right, y down, z forward, metres). (0, 0, 0) where the pixel's
// surface has no point in the grid.
cml::vector3f Astra_Registered_Point_Of_Infrared_Pixel(const Astra_Registered_Grid& grid,
                                                       const Astra_Infrared_View& view,
                                                       const Sensor_Calibration_Data& calibration,
                                                       const cml::matrix44f_c& color_to_depth, cml::vector2f pixel);
