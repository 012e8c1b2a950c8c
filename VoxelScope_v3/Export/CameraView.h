#pragma once
// A sensor seen as a pinhole camera by the mesh fusion solver: the camera model of a frame
// record (world to camera, intrinsics fitted to its point grid) and the per-cell colours
// that TSDF integration and the texture bakes project into.
#include <cml/cml.h>

#include <cstdint>
#include <vector>

#include "TVX_Frame_Data.h"

struct CameraView {
    cml::matrix44d_c World_To_Camera;  // camera x, y, z = negated sensor-space x, y, z
    cml::vector3d Camera_Position;      // the translation of the sensor transform
    double fx = 0.0, fy = 0.0, cx = 0.0, cy = 0.0;  // in point-grid cells
    int32_t Width = 0, Height = 0;                  // point grid
    std::vector<uint8_t> Color;                     // three bytes per cell
    std::vector<bool> Valid;                        // the cell's colour is meaningful

    // Camera coordinates of a world point.
    cml::vector3d To_Camera(const cml::vector3d& p) const {
        const cml::matrix44d_c& m = World_To_Camera;
        return cml::vector3d(m(0, 0) * p[0] + m(0, 1) * p[1] + m(0, 2) * p[2] + m(0, 3),
                             m(1, 0) * p[0] + m(1, 1) * p[1] + m(1, 2) * p[2] + m(1, 3),
                             m(2, 0) * p[0] + m(2, 1) * p[1] + m(2, 2) * p[2] + m(2, 3));
    }
    // Pixel (x along a row, y down the rows) of a world point; false when it is not in front
    // (camera z <= 0), z = camera z.
    bool Project(const cml::vector3d& p, double& x, double& y, double& z) const {
        const cml::vector3d c = To_Camera(p);
        z = c[2];
        if (!(z > 0.0))
            return false;
        x = fx * c[0] / z + cx;
        y = fy * c[1] / z + cy;
        return true;
    }
    size_t Cell(int x, int y) const { return size_t(y) * size_t(Width) + size_t(x); }
};

// Pinhole intrinsics of a sensor and where they came from.
struct Pinhole_Intrinsics {
    double fx = 0.0, fy = 0.0, cx = 0.0, cy = 0.0;
    int64_t Cells = 0;    // grid cells in front of the camera
    bool Fitted = false;  // fitted to the grid (more than 100 cells), else the calibration's
};

// diag(-1, -1, -1, 1) x inverse(transform), in double precision; false when the transform
// cannot be inverted.
bool World_To_Camera(const cml::matrix44f_c& transform, cml::matrix44d_c& out);

// True when the frame can be seen as a camera: active, a point grid, a colour image and valid
// depth intrinsics.
bool Has_Camera_Data(const TVX_Frame_Data& frame);
// The same without the colour image: enough for depth (TSDF integration).
bool Has_Depth_Camera_Data(const TVX_Frame_Data& frame);

// Least-squares fit of column against x/z and row against y/z over the grid cells whose
// point is set and in front; the calibration's depth intrinsics with 100 cells or fewer (or
// a fit that does not give finite, non-zero focal lengths). With depth, it receives the
// camera z of every such cell and 0 elsewhere (grid width x height floats).
Pinhole_Intrinsics Fit_Intrinsics(const TVX_Frame_Data& frame, const cml::matrix44d_c& world_to_camera,
                                  float* depth = nullptr);

// Colour of each grid cell: the colour texel under the cell's texture coordinate when it lies
// strictly inside 0..1, else black; without texture coordinates the colour image is taken as
// registered to the grid. rgb has grid width x height x 3 bytes and is overwritten; valid,
// when given, is resized to the cell count.
void Cell_Colors(const TVX_Frame_Data& frame, uint8_t* rgb, std::vector<bool>* valid);

// One view per frame record that Has_Camera_Data, in order.
std::vector<CameraView> Build_Camera_Views(const std::vector<TVX_Frame_Data>& frames);
