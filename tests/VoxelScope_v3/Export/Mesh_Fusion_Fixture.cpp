/*
 * Ray-casts depth and colour frames of a checkered sphere around the origin and measures how
 * closely a fused mesh or baked texture reproduces it. Sphere_Sensor builds one frame, colouring
 * each hit through Checker_Color, and the sensor lists combine such frames into views of the
 * sphere. Surface_Distance and Check_Texture judge results against the same radius and checker
 * function, so input and expectation cannot drift apart. The remaining helpers hold OpenMP at one
 * thread for a scope and search captured log lines.
 */
#include "Mesh_Fusion_Fixture.h"

#include <algorithm>
#include <cmath>
#include <omp.h>

namespace mesh_test {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Gives 6 bands from pole to pole and 12 sectors around. The even sector count lets the pattern
// close: azimuth 360 falls in sector 12, which has the same parity as sector 0.
constexpr double kCellDegrees = 30.0;

cml::vector3d Cross(const cml::vector3d& a, const cml::vector3d& b) {
    return cml::vector3d(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}
double Dot(const cml::vector3d& a, const cml::vector3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
cml::vector3d Unit(const cml::vector3d& a) {
    const double n = std::sqrt(Dot(a, a));
    return cml::vector3d(a[0] / n, a[1] / n, a[2] / n);
}

void Angles(const cml::vector3d& dir, double& polar, double& azimuth) {
    const cml::vector3d d = Unit(dir);
    // Rounding can leave the component just outside -1 to 1, where acos would return NaN.
    polar = std::acos(std::clamp(d[1], -1.0, 1.0)) * 180.0 / kPi;
    azimuth = (std::atan2(d[2], d[0]) + kPi) * 180.0 / kPi;
}

cml::vector3d Sensor_Position(const TVX_Frame_Data& f) {
    return cml::vector3d(f.transform(0, 3), f.transform(1, 3), f.transform(2, 3));
}

}  // namespace

std::array<uint8_t, 3> Checker_Color(const cml::vector3d& dir) {
    double polar, azimuth;
    Angles(dir, polar, azimuth);
    // Polar 45 and azimuth 200 give 1 + 6 = 7, which is odd and picks the first colour.
    const int cell = int(polar / kCellDegrees) + int(azimuth / kCellDegrees);
    return cell % 2 ? std::array<uint8_t, 3>{220, 60, 40} : std::array<uint8_t, 3>{40, 90, 220};
}

bool Near_Checker_Edge(const cml::vector3d& dir, double margin) {
    double polar, azimuth;
    Angles(dir, polar, azimuth);
    auto off = [](double a) {
        const double r = std::fmod(a, kCellDegrees);
        return std::min(r, kCellDegrees - r);
    };
    const double s = std::sin(polar * kPi / 180.0);
    // Sectors narrow towards the poles, so the azimuth offset is scaled by the sine to compare
    // real angles with the margin. Directions within about 17 degrees of a pole are treated as
    // edges outright.
    return s < 0.3 || off(polar) < margin || off(azimuth) * s < margin;
}

TVX_Frame_Data Sphere_Sensor(double azimuth, double elevation, double distance, const Lens& lens) {
    const double az = azimuth * kPi / 180.0, el = elevation * kPi / 180.0;
    const cml::vector3d position(distance * std::cos(el) * std::cos(az), distance * std::sin(el),
                                 distance * std::cos(el) * std::sin(az));
    // Device axes in the world: x right, y down, z forward (towards the origin).
    const cml::vector3d forward = Unit(cml::vector3d(-position[0], -position[1], -position[2]));
    // An elevation of 90 or -90 would make forward parallel to the y axis and leave the cross
    // product without a usable length to normalise.
    const cml::vector3d right = Unit(Cross(cml::vector3d(0, -1, 0), forward));
    const cml::vector3d down = Cross(forward, right);

    TVX_Frame_Data f;
    // Sensor space is the device frame with x and z negated.
    f.transform.identity();
    // Negating two axes keeps the matrix a proper rotation. The last column is the sensor
    // position, which Sensor_Position reads back.
    for (int r = 0; r < 3; ++r) {
        f.transform(r, 0) = float(-right[r]);
        f.transform(r, 1) = float(down[r]);
        f.transform(r, 2) = float(-forward[r]);
        f.transform(r, 3) = float(position[r]);
    }
    f.calibration.depth_valid = true;
    f.calibration.depth_fx = f.calibration.depth_fy = lens.focal;
    f.calibration.depth_cx = lens.cx;
    f.calibration.depth_cy = lens.cy;

    const int w = lens.width, h = lens.height;
    f.grid_width = uint16_t(w);
    f.grid_height = uint16_t(h);
    f.color_width = uint16_t(w);
    f.color_height = uint16_t(h);
    // Zeroed buffers matter: a cell whose ray misses the sphere is never written and stays at (0,
    // 0, 0), the mark of a missing point.
    f.points.allocate_zeroed(size_t(w) * h * 3);
    f.uvs.allocate_zeroed(size_t(w) * h * 2);
    f.color_rgb.allocate_zeroed(size_t(w) * h * 3);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            // Rays pass through pixel centres, hence the 0.5, and have a forward component of 1
            // instead of unit length.
            const double dx = (col + 0.5 - lens.cx) / lens.focal, dy = (row + 0.5 - lens.cy) / lens.focal;
            const cml::vector3d ray(right[0] * dx + down[0] * dy + forward[0], right[1] * dx + down[1] * dy + forward[1],
                                    right[2] * dx + down[2] * dy + forward[2]);
            // |position + t ray| = radius
            const double a = Dot(ray, ray), b = 2.0 * Dot(position, ray), c = Dot(position, position) - kRadius * kRadius;
            const double disc = b * b - 4 * a * c;
            if (disc < 0.0)
                continue;
            // The smaller root is the near side of the sphere, provided the sensor stands outside
            // it.
            const double t = (-b - std::sqrt(disc)) / (2 * a);
            const cml::vector3d hit(position[0] + t * ray[0], position[1] + t * ray[1], position[2] + t * ray[2]);
            const size_t cell = size_t(row) * size_t(w) + size_t(col);
            for (int k = 0; k < 3; ++k)
                f.points[3 * cell + size_t(k)] = float(hit[k]);
            f.uvs[2 * cell] = float((col + 0.5) / w);
            f.uvs[2 * cell + 1] = float((row + 0.5) / h);
            const std::array<uint8_t, 3> rgb = Checker_Color(hit);
            for (int k = 0; k < 3; ++k)
                f.color_rgb[3 * cell + size_t(k)] = rgb[size_t(k)];
        }
    return f;
}

std::vector<TVX_Frame_Data> Three_Sensors() {
    return {Sphere_Sensor(0.0, 35.0), Sphere_Sensor(120.0, -30.0), Sphere_Sensor(240.0, 10.0)};
}

std::vector<TVX_Frame_Data> Six_Sensors() {
    // The two polar sensors stop at 89 degrees because Sphere_Sensor cannot orient itself at
    // exactly 90.
    return {Sphere_Sensor(0.0, 0.0),  Sphere_Sensor(90.0, 0.0),  Sphere_Sensor(180.0, 0.0),
            Sphere_Sensor(270.0, 0.0), Sphere_Sensor(45.0, 89.0), Sphere_Sensor(45.0, -89.0)};
}

Meshing_Settings Small_Settings(int method, int texture_method) {
    Meshing_Settings s;
    s.Mesh_Fusion_Algorithm = method;
    s.Mesh_Fusion_Texture_Method = texture_method;
    s.TSDF_Volume_Extent = 1.0f;
    s.TSDF_Resolution = 64;
    s.TSDF_SDF_Trunc = 0.05f;
    s.Poisson_Depth = 5;
    s.Poisson_Voxel_Size = 0.015f;
    s.Mesh_Fusion_Atlas_Resolution = 512;
    return s;
}

double Surface_Distance(const cml::vector3f& p) {
    return std::fabs(std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]) - kRadius);
}

Texture_Check Check_Texture(const Fused_Data& fused, const std::vector<TVX_Frame_Data>& frames) {
    Texture_Check check;
    const int W = fused.Texture_Width, H = fused.Texture_Height;
    // Without a texture or with one UV per vertex missing, the counters are returned as
    // constructed, so callers must also check that texels were compared.
    if (!fused.Texture || W == 0 || H == 0 || fused.Mesh_UVs.size() != fused.Mesh_Vertices.size())
        return check;
    for (size_t t = 0; t + 2 < fused.Face_Indices.size(); t += 3) {
        cml::vector3d p[3];
        double x[3], y[3];
        for (int k = 0; k < 3; ++k) {
            const size_t v = size_t(fused.Face_Indices[t + size_t(k)]);
            p[k] = cml::vector3d(fused.Mesh_Vertices[v][0], fused.Mesh_Vertices[v][1], fused.Mesh_Vertices[v][2]);
            x[k] = double(fused.Mesh_UVs[v][0]) * W;
            y[k] = double(fused.Mesh_UVs[v][1]) * H;
        }
        const cml::vector3d centre((p[0][0] + p[1][0] + p[2][0]) / 3, (p[0][1] + p[1][1] + p[2][1]) / 3,
                                   (p[0][2] + p[1][2] + p[2][2]) / 3);
        bool seen = false;
        for (const TVX_Frame_Data& f : frames) {
            const cml::vector3d s = Sensor_Position(f);
            // A face counts as seen when at least one sensor lies within about 69.5 degrees of its
            // outward direction; occlusion is not tested.
            seen |= Dot(Unit(centre), Unit(cml::vector3d(s[0] - centre[0], s[1] - centre[1], s[2] - centre[2]))) > 0.35;
        }
        // Twice the signed area in texels. The sign cancels in the divisions below, so both
        // windings work, and near-zero faces are skipped before dividing.
        const double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
        if (!seen || std::fabs(area) < 1e-12)
            continue;
        const int i0 = std::max(0, int(std::floor(std::min({x[0], x[1], x[2]})))),
                  i1 = std::min(W - 1, int(std::ceil(std::max({x[0], x[1], x[2]}))));
        const int j0 = std::max(0, int(std::floor(std::min({y[0], y[1], y[2]})))),
                  j1 = std::min(H - 1, int(std::ceil(std::max({y[0], y[1], y[2]}))));
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i) {
                const double px = i + 0.5, py = j + 0.5;
                // Barycentric weights of the texel centre. For corners (0,0), (4,0), (0,4) the
                // area is 16, and the centre (0.5, 0.5) gives b1 = b2 = 0.125 and b0 = 0.75.
                const double b1 = ((px - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (py - y[0])) / area;
                const double b2 = ((x[1] - x[0]) * (py - y[0]) - (px - x[0]) * (y[1] - y[0])) / area;
                const double b0 = 1.0 - b1 - b2;
                if (b0 < 0.0 || b1 < 0.0 || b2 < 0.0)
                    continue;
                ++check.under;
                const uint8_t* texel = fused.Texture + (size_t(j) * size_t(W) + size_t(i)) * 3;
                // Black is read as unfilled, which works because neither checker colour is black.
                if (texel[0] == 0 && texel[1] == 0 && texel[2] == 0)
                    continue;
                ++check.filled;
                cml::vector3d point;
                for (int k = 0; k < 3; ++k)
                    point[k] = b0 * p[0][k] + b1 * p[1][k] + b2 * p[2][k];
                if (Near_Checker_Edge(point, 4.0))
                    continue;
                ++check.compared;
                const std::array<uint8_t, 3> expected = Checker_Color(point);
                bool same = true;
                // The two colours differ by 180, 30 and 180, so a texel of the wrong one fails on
                // red and blue although green is within 40.
                for (int k = 0; k < 3; ++k)
                    same &= std::abs(int(texel[k]) - int(expected[size_t(k)])) <= 40;
                check.matching += same;
            }
    }
    return check;
}

// The old limit is read in the initialiser, before the body changes it, so the destructor can
// restore it.
One_Thread::One_Thread() : m_saved(omp_get_max_threads()) { omp_set_num_threads(1); }
One_Thread::~One_Thread() { omp_set_num_threads(m_saved); }

bool Log_Capture::Contains(const QString& text) const {
    // The logger hands complete lines over without their line feed.
    const bool whole = text.endsWith('\n');
    // With a trailing line feed the text must end a line, though anything may precede it; without
    // one it may occur anywhere.
    const QString part = whole ? text.chopped(1) : text;
    for (const QString& line : Lines())
        if (whole ? line.endsWith(part) : line.contains(part))
            return true;
    return false;
}

}  // namespace mesh_test
