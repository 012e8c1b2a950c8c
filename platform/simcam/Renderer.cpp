#include "Renderer.h"
#include "simcam/Floor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/core.hpp>

namespace simcam {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr std::uint8_t No_Hit = 255;
constexpr double Hole_Rate = 0.002;        // isolated missing depth pixels
constexpr double Edge_Jump_Mm = 150.0;     // depth jump at a silhouette that loses pixels
constexpr double Ir_Scale = 3.0e6;         // IR = reflectance x scale / depth in mm
// Samples per pixel side for the printed texture in IR. Infrared views are gamma-compressed, which
// turns a coverage error at a print's edge into a larger edge shift than in colour.
constexpr int Ir_Samples = 4;

// Nearest integer of a value that is not negative (no library call in the pixel loops).
inline int Round_Positive(double x) { return int(x + 0.5); }

using Matrix3 = std::array<double, 9>;

Matrix3 Multiply(const Matrix3& a, const Matrix3& b)
{
    Matrix3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
    return m;
}

Matrix3 Transpose(const Matrix3& a)
{
    return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]};
}

Vec3 Apply(const Matrix3& m, const Vec3& v)
{
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// Camera to world rotation of a device pose: camera y points down, z forward.
Matrix3 Pose_Rotation(const Device_Pose& pose)
{
    const double yaw = pose.yaw_deg * Pi / 180.0;
    const double pitch = -pose.pitch_deg * Pi / 180.0;
    const double roll = pose.roll_deg * Pi / 180.0;
    const Matrix3 ry{std::cos(yaw), 0, std::sin(yaw), 0, 1, 0, -std::sin(yaw), 0, std::cos(yaw)};
    const Matrix3 rx{1, 0, 0, 0, std::cos(pitch), -std::sin(pitch), 0, std::sin(pitch), std::cos(pitch)};
    const Matrix3 rz{std::cos(roll), -std::sin(roll), 0, std::sin(roll), std::cos(roll), 0, 0, 0, 1};
    const Matrix3 flip{1, 0, 0, 0, -1, 0, 0, 0, 1};
    return Multiply(Multiply(Multiply(ry, rx), rz), flip);
}

// Uniform in [0, 1) from a pixel, a frame and a seed.
double Hash01(std::uint64_t pixel, std::uint64_t frame, std::uint32_t seed)
{
    std::uint64_t z = pixel * 0x9E3779B97F4A7C15ull ^ (frame + 1) * 0xC2B2AE3D27D4EB4Full ^ seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return double(z >> 11) / double(1ull << 53);
}

void Fill_Rays(Renderer::View& view)
{
    view.ray_x.resize(std::size_t(view.lens.width));
    view.ray_y.resize(std::size_t(view.lens.height));
    for (int u = 0; u < view.lens.width; ++u) view.ray_x[u] = float((u - view.lens.cx) / view.lens.fx);
    for (int v = 0; v < view.lens.height; ++v) view.ray_y[v] = float((v - view.lens.cy) / view.lens.fy);
}

// Pixel bounds of a sphere; false when it is wholly behind the camera. A sphere reaching
// behind the near plane covers the whole image.
bool Sphere_Bounds(const Lens& lens, const Vec3& centre, double r, double& umin, double& umax, double& vmin,
                   double& vmax)
{
    if (centre[2] + r <= 1.0) return false;
    const double near_z = centre[2] - r;
    if (near_z <= 1.0) {
        umin = vmin = -1e30;
        umax = vmax = 1e30;
        return true;
    }
    // The sphere lies inside the box [centre - r, centre + r]; its projection inside the box's.
    for (double dx : {-r, r})
        for (double dy : {-r, r})
            for (double z : {near_z, centre[2] + r}) {
                const double u = lens.fx * (centre[0] + dx) / z + lens.cx;
                const double v = lens.fy * (centre[1] + dy) / z + lens.cy;
                umin = std::min(umin, u);
                umax = std::max(umax, u);
                vmin = std::min(vmin, v);
                vmax = std::max(vmax, v);
            }
    return true;
}

// Pixel bounds of a capsule: the bounds of its two end spheres together hold its projection.
bool Capsule_Bounds(const Lens& lens, const Capsule& c, int& u0, int& u1, int& v0, int& v1)
{
    double umin = 1e30, umax = -1e30, vmin = 1e30, vmax = -1e30;
    const bool a = Sphere_Bounds(lens, c.a, c.radius, umin, umax, vmin, vmax);
    const bool b = Sphere_Bounds(lens, c.b, c.radius, umin, umax, vmin, vmax);
    if (!a && !b) return false;
    u0 = int(std::max(0.0, std::floor(umin)));
    v0 = int(std::max(0.0, std::floor(vmin)));
    u1 = int(std::min(double(lens.width - 1), std::ceil(umax)));
    v1 = int(std::min(double(lens.height - 1), std::ceil(vmax)));
    return u0 <= u1 && v0 <= v1;
}

// Rays from the camera origin against one capsule, with what does not depend on the ray
// worked out once.
struct Capsule_Test {
    explicit Capsule_Test(const Capsule& c)
        : a(c.a), b(c.b), ba(c.b - c.a), baba(Dot(ba, ba)), baoa(-Dot(ba, c.a)), oaoa(Dot(c.a, c.a)),
          obob(Dot(c.b, c.b)), r2(c.radius * c.radius), qc(baba * oaoa - baoa * baoa - r2 * baba)
    {
    }
    // Smallest t > 0 with the point t d on the surface, or -1.
    double Hit(const Vec3& d) const
    {
        const double bard = Dot(ba, d);
        const double rdoa = -Dot(d, a);
        const double dd = Dot(d, d);
        const double qa = baba * dd - bard * bard;
        const double qb = baba * rdoa - baoa * bard;
        const double h = qb * qb - qa * qc;
        if (h < 0.0) return -1.0;
        double y = baoa;
        if (qa > 1e-12) {
            const double t = (-qb - std::sqrt(h)) / qa;
            y = baoa + t * bard;
            if (y > 0.0 && y < baba) return t > 0.0 ? t : -1.0;
        }
        // End cap: the sphere at the nearer end (origin minus its centre is -centre).
        const bool at_a = y <= 0.0;
        const double cb = at_a ? rdoa : -Dot(d, b);
        const double cc = (at_a ? oaoa : obob) - r2;
        const double ch = cb * cb - dd * cc;
        if (ch <= 0.0) return -1.0;
        const double t = (-cb - std::sqrt(ch)) / dd;
        return t > 0.0 ? t : -1.0;
    }
    Vec3 a, b, ba;
    double baba, baoa, oaoa, obob, r2, qc;
};

double Lambert(const Capsule& c, const Vec3& direction, double t)
{
    const Vec3 p = direction * t;
    const Vec3 n = Capsule_Normal(p, c.a, c.b, c.radius);
    const double length = std::sqrt(Dot(direction, direction));
    return std::max(0.25, -Dot(n, direction) / length);
}

}  // namespace

// World y of a camera point p is (R p).y + height: the floor plane is R's second row and the height.
std::array<double, 4> Floor_Plane_In_Camera(const Device_Pose& pose)
{
    const Matrix3 r = Pose_Rotation(pose);
    return {r[3], r[4], r[5], pose.position_mm[1]};
}

Vec3 Renderer::View::To_Camera(const Vec3& world) const
{
    return Apply(Transpose(rotation), world - position);
}

Vec3 Renderer::View::To_World_Direction(double x, double y, double z) const { return Apply(rotation, {x, y, z}); }

Renderer::Renderer(const Scene& scene, const Device_Description& description, const Pinhole_Geometry& geometry,
                   const Stream_Selection& selection)
    : m_scene(scene), m_description(description), m_geometry(geometry), m_selection(selection)
{
    m_depth = selection.depth.width > 0 && selection.depth.height > 0;
    m_color = selection.color.width > 0 && selection.color.height > 0;
    m_depth_view.lens = geometry.Depth_Lens();
    m_depth_view.rotation = Pose_Rotation(description.pose);
    m_depth_view.position = description.pose.position_mm;
    Fill_Rays(m_depth_view);
    // Colour camera pose: p_depth = R^T (p_colour - t).
    const Rigid_Transform& dc = description.depth_to_color;
    const Matrix3 rt = Transpose(dc.rotation);
    m_color_view.lens = geometry.Color_Lens();
    m_color_view.rotation = Multiply(m_depth_view.rotation, rt);
    m_color_view.position = m_depth_view.position - Apply(m_color_view.rotation, dc.translation);
    Fill_Rays(m_color_view);
    if (m_depth) Prepare_Depth_Background();
    if (m_color) Prepare_Color_Background();
}

void Renderer::Prepare_Depth_Background()
{
    View& view = m_depth_view;
    const int w = view.lens.width, h = view.lens.height;
    view.background_z.assign(std::size_t(w) * h, 0.0f);
    m_background_ir.assign(std::size_t(w) * h, 0);
    const double wall = m_scene.Settings().wall_distance_mm;
    const auto& impl = m_scene.Internals();
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int v = rows.start; v < rows.end; ++v)
            for (int u = 0; u < w; ++u) {
                const std::size_t i = std::size_t(v) * w + u;
                const Vec3 d = view.To_World_Direction(view.ray_x[u], view.ray_y[v], 1.0);
                int which = -1;
                const double t = Intersect_Room(view.position, d, wall, &which);
                if (t <= 0.0) continue;
                view.background_z[i] = float(t);
                // Ir_Samples x Ir_Samples samples per pixel for the printed texture.
                double reflectance = 0.0;
                for (int a = 0; a < Ir_Samples; ++a)
                    for (int b = 0; b < Ir_Samples; ++b) {
                        const double du = (a + 0.5) / Ir_Samples - 0.5, dv = (b + 0.5) / Ir_Samples - 0.5;
                        const Vec3 ds = view.To_World_Direction((u + du - view.lens.cx) / view.lens.fx,
                                                                (v + dv - view.lens.cy) / view.lens.fy, 1.0);
                        const double ts = Intersect_Room(view.position, ds, wall);
                        const Vec3 p = view.position + ds * ts;
                        reflectance += (which == 0 ? impl.Wall_Material(p[0], p[1]) : impl.Floor_Material(p[0], p[2])).ir;
                    }
                m_background_ir[i] = std::uint16_t(std::min(65535.0, reflectance / (Ir_Samples * Ir_Samples) * Ir_Scale / t));
            }
    });
}

void Renderer::Prepare_Color_Background()
{
    View& view = m_color_view;
    const int w = view.lens.width, h = view.lens.height;
    view.background_z.assign(std::size_t(w) * h, 0.0f);
    m_background_color.assign(std::size_t(w) * h * 4, 0);
    const double wall = m_scene.Settings().wall_distance_mm;
    const auto& impl = m_scene.Internals();
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int v = rows.start; v < rows.end; ++v)
            for (int u = 0; u < w; ++u) {
                const std::size_t i = std::size_t(v) * w + u;
                std::uint8_t* px = &m_background_color[i * 4];
                px[3] = 255;
                const Vec3 d = view.To_World_Direction(view.ray_x[u], view.ray_y[v], 1.0);
                int which = -1;
                const double t = Intersect_Room(view.position, d, wall, &which);
                if (t <= 0.0) continue;
                view.background_z[i] = float(t);
                double sum[3] = {0, 0, 0};
                for (double du : {-0.25, 0.25})
                    for (double dv : {-0.25, 0.25}) {
                        const Vec3 ds = view.To_World_Direction((u + du - view.lens.cx) / view.lens.fx,
                                                                (v + dv - view.lens.cy) / view.lens.fy, 1.0);
                        const double ts = Intersect_Room(view.position, ds, wall);
                        const Vec3 p = view.position + ds * ts;
                        const Material m = which == 0 ? impl.Wall_Material(p[0], p[1]) : impl.Floor_Material(p[0], p[2]);
                        for (int k = 0; k < 3; ++k) sum[k] += m.bgr[k];
                    }
                for (int k = 0; k < 3; ++k) px[k] = std::uint8_t(std::lround(sum[k] * 0.25));
            }
    });
}

std::vector<Capsule> Renderer::To_Camera(const View& view, const std::vector<Capsule>& world) const
{
    std::vector<Capsule> out = world;
    for (Capsule& c : out) {
        c.a = view.To_Camera(c.a);
        c.b = view.To_Camera(c.b);
    }
    return out;
}

void Renderer::Restore_Room(const View& view, Person_Hits& hits)
{
    const int w = view.lens.width, h = view.lens.height;
    if (!hits.filled) {
        hits.z = view.background_z;
        hits.capsule.assign(std::size_t(w) * h, No_Hit);
        hits.filled = true;
    }
    for (int v = hits.v0; v <= hits.v1; ++v) {
        const std::size_t row = std::size_t(v) * w;
        std::copy(view.background_z.begin() + long(row + hits.u0), view.background_z.begin() + long(row + hits.u1 + 1),
                  hits.z.begin() + long(row + hits.u0));
        std::fill(hits.capsule.begin() + long(row + hits.u0), hits.capsule.begin() + long(row + hits.u1 + 1), No_Hit);
    }
    hits.u0 = hits.v0 = 0;
    hits.u1 = hits.v1 = -1;
}

void Renderer::Trace_Person(const View& view, const std::vector<Capsule>& capsules, Person_Hits& hits) const
{
    const int w = view.lens.width, h = view.lens.height;
    Restore_Room(view, hits);
    struct Bounds {
        int u0, u1, v0, v1;
        bool visible;
    };
    std::vector<Bounds> bounds(capsules.size());
    int rows_from = h, rows_to = -1, cols_from = w, cols_to = -1;
    for (std::size_t k = 0; k < capsules.size(); ++k) {
        Bounds& b = bounds[k];
        b.visible = Capsule_Bounds(view.lens, capsules[k], b.u0, b.u1, b.v0, b.v1);
        if (b.visible) {
            rows_from = std::min(rows_from, b.v0);
            rows_to = std::max(rows_to, b.v1);
            cols_from = std::min(cols_from, b.u0);
            cols_to = std::max(cols_to, b.u1);
        }
    }
    if (rows_to < rows_from) return;
    hits.u0 = cols_from;
    hits.u1 = cols_to;
    hits.v0 = rows_from;
    hits.v1 = rows_to;
    std::vector<Capsule_Test> tests;
    tests.reserve(capsules.size());
    for (const Capsule& c : capsules) tests.emplace_back(c);
    cv::parallel_for_(cv::Range(rows_from, rows_to + 1), [&](const cv::Range& rows) {
        for (int v = rows.start; v < rows.end; ++v)
            for (std::size_t k = 0; k < capsules.size(); ++k) {
                const Bounds& b = bounds[k];
                if (!b.visible || v < b.v0 || v > b.v1) continue;
                const Capsule_Test& test = tests[k];
                for (int u = b.u0; u <= b.u1; ++u) {
                    const Vec3 d{view.ray_x[u], view.ray_y[v], 1.0};
                    const double t = test.Hit(d);
                    const std::size_t i = std::size_t(v) * w + u;
                    if (t > 0.0 && (hits.z[i] <= 0.0f || t < hits.z[i])) {
                        hits.z[i] = float(t);
                        hits.capsule[i] = std::uint8_t(k);
                    }
                }
            }
    });
}

void Renderer::Write_Depth_Streams(const std::vector<Capsule>& capsules, std::uint64_t index, Frame_Set& out)
{
    const View& view = m_depth_view;
    const int w = view.lens.width, h = view.lens.height;
    const std::size_t n = std::size_t(w) * h;
    Trace_Person(view, capsules, m_depth_hits);
    out.depth_width = w;
    out.depth_height = h;
    out.depth.resize(n);
    out.ir.resize(m_selection.ir ? n : 0);
    out.points.resize(m_selection.points ? n * 3 : 0);
    out.body_index.resize(n);
    const double min_mm = m_description.min_depth_mm, max_mm = m_description.max_depth_mm;
    const auto& z = m_depth_hits.z;
    const auto& label = m_depth_hits.capsule;
    const std::uint32_t seed = m_description.seed;
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int v = rows.start; v < rows.end; ++v)
            for (int u = 0; u < w; ++u) {
                const std::size_t i = std::size_t(v) * w + u;
                const bool person = label[i] != No_Hit;
                double depth = z[i];
                const double noise = Hash01(i, index, seed);
                bool hole = !(depth >= min_mm && depth <= max_mm) || noise < Hole_Rate;
                // Silhouette pixels next to a large depth jump lose their depth half the time.
                if (!hole && u + 1 < w && v + 1 < h) {
                    const bool edge = (label[i + 1] != label[i] && std::fabs(z[i + 1] - z[i]) > Edge_Jump_Mm) ||
                                      (label[i + w] != label[i] && std::fabs(z[i + w] - z[i]) > Edge_Jump_Mm);
                    hole = edge && noise > 0.5;
                }
                const std::uint16_t mm = hole ? 0 : std::uint16_t(Round_Positive(depth));
                out.depth[i] = mm;
                out.body_index[i] = (person && mm != 0) ? 0 : 255;
                if (m_selection.ir) {
                    if (person) {
                        const Capsule& c = capsules[label[i]];
                        const Vec3 d{view.ray_x[u], view.ray_y[v], 1.0};
                        out.ir[i] = std::uint16_t(
                            std::min(65535.0, c.material.ir * Lambert(c, d, depth) * Ir_Scale / std::max(depth, 1.0)));
                    } else {
                        out.ir[i] = m_background_ir[i];
                    }
                }
                if (m_selection.points) {
                    float* p = &out.points[i * 3];
                    p[0] = view.ray_x[u] * mm;
                    p[1] = view.ray_y[v] * mm;
                    p[2] = mm;
                }
            }
    });
}

void Renderer::Write_Color(const std::vector<Capsule>& capsules, Frame_Set& out)
{
    const View& view = m_color_view;
    const int w = view.lens.width, h = view.lens.height;
    Trace_Person(view, capsules, m_color_hits);
    out.color_width = w;
    out.color_height = h;
    out.color = m_background_color;
    const auto& label = m_color_hits.capsule;
    const int u0 = m_color_hits.u0, u1 = m_color_hits.u1;
    cv::parallel_for_(cv::Range(m_color_hits.v0, m_color_hits.v1 + 1), [&](const cv::Range& rows) {
        for (int v = rows.start; v < rows.end; ++v)
            for (int u = u0; u <= u1; ++u) {
                const std::size_t i = std::size_t(v) * w + u;
                if (label[i] == No_Hit) continue;
                const Capsule& c = capsules[label[i]];
                const Vec3 d{view.ray_x[u], view.ray_y[v], 1.0};
                const double shade = Lambert(c, d, m_color_hits.z[i]);
                std::uint8_t* px = &out.color[i * 4];
                for (int k = 0; k < 3; ++k) px[k] = std::uint8_t(Round_Positive(c.material.bgr[k] * shade));
            }
    });
}

void Renderer::Write_Bodies(const Pose& pose, Frame_Set& out) const
{
    out.bodies.clear();
    Body body;
    body.id = 0;
    bool seen = false;
    for (int j = 0; j < 31; ++j) {
        const Vec3 p = m_depth_view.To_Camera(pose[j]);
        Joint& joint = body.joints[j];
        joint.position_mm = {float(p[0]), float(p[1]), float(p[2])};
        float pixel[2];
        if (Pinhole_Geometry::Project(m_geometry.Depth_Lens(), joint.position_mm.data(), pixel)) {
            joint.depth_pixel = {pixel[0], pixel[1]};
            const bool inside = pixel[0] >= 0 && pixel[1] >= 0 && pixel[0] < m_geometry.Depth_Lens().width &&
                                pixel[1] < m_geometry.Depth_Lens().height;
            joint.confidence = inside ? 2 : 1;
            seen = seen || inside;
        }
        float colour_point[3];
        m_geometry.Depth_Point_To_Color_Point(joint.position_mm.data(), colour_point);
        if (Pinhole_Geometry::Project(m_geometry.Color_Lens(), colour_point, pixel)) joint.color_pixel = {pixel[0], pixel[1]};
    }
    if (seen) out.bodies.push_back(body);
}

void Renderer::Render(double scene_time, std::uint64_t index, Frame_Set& out)
{
    const bool person = m_scene.Settings().person;
    const Pose pose = person ? m_scene.Pose_At(scene_time) : Pose{};
    const std::vector<Capsule> world = person ? Person_Capsules(pose) : std::vector<Capsule>{};
    if (m_depth) {
        Write_Depth_Streams(To_Camera(m_depth_view, world), index, out);
    } else {
        out.depth_width = out.depth_height = 0;
        out.depth.clear();
        out.ir.clear();
        out.points.clear();
        out.body_index.clear();
    }
    if (m_color) {
        Write_Color(To_Camera(m_color_view, world), out);
    } else {
        out.color_width = out.color_height = 0;
        out.color.clear();
    }
    out.bodies.clear();
    if (person && m_depth && m_selection.bodies && m_description.body_tracking) Write_Bodies(pose, out);
}

}  // namespace simcam
