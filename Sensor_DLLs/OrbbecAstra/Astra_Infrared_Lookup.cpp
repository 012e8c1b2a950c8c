#include "Astra_Infrared_Lookup.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSteps = 12;
constexpr double kFoundPx = 0.5;     // the nearest cell
constexpr double kAcceptedPx = 1.0;  // a neighbour of it

struct Pixel {
    double u = 0.0, v = 0.0;
};

// The depth lens's pixel (the camera's own orientation) of a depth-camera point, distortion included.
bool Project_Through_Depth_Lens(const Sensor_Calibration_Data& c, const cml::vector3f& p, Pixel& out) {
    if (!(p[2] > 0.0f)) return false;
    const double x = p[0] / p[2], y = p[1] / p[2];
    const double r2 = x * x + y * y, r4 = r2 * r2;
    const double radial = 1.0 + c.depth_k1 * r2 + c.depth_k2 * r4 + c.depth_k3 * r4 * r2;
    const double xd = x * radial + 2.0 * c.depth_p1 * x * y + c.depth_p2 * (r2 + 2.0 * x * x);
    const double yd = y * radial + c.depth_p1 * (r2 + 2.0 * y * y) + 2.0 * c.depth_p2 * x * y;
    out = {c.depth_cx + c.depth_fx * xd, c.depth_cy + c.depth_fy * yd};
    return true;
}

// The cell's point in the colour camera's (x right, y down, z forward) axes; false without one.
bool Cell_Point(const Astra_Registered_Grid& grid, const Pixel& cell, cml::vector3f& points_axes,
                cml::vector3f& camera) {
    const int column = int(std::floor(cell.u)), row = int(std::floor(cell.v));
    if (column < 0 || column >= grid.width || row < 0 || row >= grid.height) return false;
    const int stored = grid.mirrored ? grid.width - 1 - column : column;
    const float* p = grid.xyz + 3 * (size_t(row) * size_t(grid.width) + size_t(stored));
    if (p[2] == 0.0f || !std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
    points_axes = cml::vector3f(p[0], p[1], p[2]);
    camera = cml::vector3f(p[0], -p[1], -p[2]);
    return true;
}

}  // namespace

cml::vector3f Astra_Registered_Point_Of_Infrared_Pixel(const Astra_Registered_Grid& grid,
                                                       const Astra_Infrared_View& view,
                                                       const Sensor_Calibration_Data& calibration,
                                                       const cml::matrix44f_c& color_to_depth, cml::vector2f pixel) {
    if (grid.xyz == nullptr || grid.width <= 0 || grid.height <= 0 || !calibration.depth_valid ||
        !std::isfinite(pixel[0]) || !std::isfinite(pixel[1]))
        return cml::vector3f(0.0f, 0.0f, 0.0f);
    // Both images in the cameras' own orientation (cells at their centres).
    const Pixel target{view.mirrored ? double(view.width - 1) - pixel[0] : double(pixel[0]), double(pixel[1])};
    Pixel cell{target.u + 0.5, target.v + 0.5};
    double miss = kAcceptedPx + 1.0;
    cml::vector3f found(0.0f, 0.0f, 0.0f);
    for (int step = 0; step < kSteps && miss > kFoundPx; ++step) {
        cml::vector3f point, camera;
        if (!Cell_Point(grid, cell, point, camera)) return cml::vector3f(0.0f, 0.0f, 0.0f);
        Pixel seen;
        if (!Project_Through_Depth_Lens(calibration, cml::transform_point(color_to_depth, camera), seen))
            return cml::vector3f(0.0f, 0.0f, 0.0f);
        // The grid's lens is close to the depth lens: a cell moves its point's infrared pixel by
        // about one pixel.
        const double du = target.u - seen.u, dv = target.v - seen.v;
        miss = std::hypot(du, dv);
        found = point;
        cell.u = std::clamp(cell.u + du, 0.0, double(grid.width) - 1e-3);
        cell.v = std::clamp(cell.v + dv, 0.0, double(grid.height) - 1e-3);
    }
    // A step that settles on no cell (an edge between surfaces) gives no point.
    return miss <= kAcceptedPx ? found : cml::vector3f(0.0f, 0.0f, 0.0f);
}
