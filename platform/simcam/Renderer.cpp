#include "Renderer.h"
#include "Capsule_Tracer.h"
#include "Scene_Room_Tracer.h"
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
    return double(std::int64_t(z >> 11)) / double(1ull << 53);  // 53 bits: exact as a signed value
}

void Fill_Rays(Renderer::View& view)
{
    view.ray_x.resize(std::size_t(view.lens.width));
    view.ray_y.resize(std::size_t(view.lens.height));
    for (int u = 0; u < view.lens.width; ++u) view.ray_x[u] = float((u - view.lens.cx) / view.lens.fx);
    for (int v = 0; v < view.lens.height; ++v) view.ray_y[v] = float((v - view.lens.cy) / view.lens.fy);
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

namespace {

Room_Key Room_Key_Of(const Renderer::View& view, bool depth, double min_mm, double max_mm)
{
    Room_Key key;
    key.depth = depth;
    key.rotation = view.rotation;
    key.position = view.position;
    key.lens = view.lens;
    key.min_mm = depth ? min_mm : 0.0;
    key.max_mm = depth ? max_mm : 0.0;
    return key;
}

}  // namespace

// The room is traced once per view and shared through the scene's prepared rooms.
void Renderer::Prepare_Depth_Background()
{
    View& view = m_depth_view;
    const double min_mm = m_description.min_depth_mm, max_mm = m_description.max_depth_mm;
    const Room_Tracer tracer(m_scene.Internals(), m_scene.Settings().wall_distance_mm, view.rotation, view.position,
                             view.lens);
    m_depth_room = m_scene.Internals().rooms.Get(Room_Key_Of(view, true, min_mm, max_mm), [&](Room_Image& room) {
        tracer.Trace_Depth(view.ray_x.data(), view.ray_y.data(), min_mm, max_mm, Ir_Samples, Ir_Scale, room);
    });
    view.background_z = m_depth_room->z.data();
    m_background_ir = m_depth_room->ir.data();
    m_background_mm = m_depth_room->mm.data();
}

void Renderer::Prepare_Color_Background()
{
    View& view = m_color_view;
    const Room_Tracer tracer(m_scene.Internals(), m_scene.Settings().wall_distance_mm, view.rotation, view.position,
                             view.lens);
    m_color_room = m_scene.Internals().rooms.Get(Room_Key_Of(view, false, 0.0, 0.0), [&](Room_Image& room) {
        tracer.Trace_Color(view.ray_x.data(), view.ray_y.data(), room);
    });
    view.background_z = m_color_room->z.data();
    m_background_color = m_color_room->color.data();
}

void Renderer::To_Camera(const View& view, const std::vector<Capsule>& world, std::vector<Capsule>& camera,
                         std::vector<Capsule_Tracer>& tracers)
{
    camera = world;
    tracers.clear();
    for (Capsule& c : camera) {
        c.a = view.To_Camera(c.a);
        c.b = view.To_Camera(c.b);
        tracers.emplace_back(c, view.lens);
    }
}

void Renderer::Restore_Room(const View& view, Person_Hits& hits)
{
    const int w = view.lens.width, h = view.lens.height;
    if (!hits.filled) {
        hits.z.assign(view.background_z, view.background_z + std::size_t(w) * h);
        hits.capsule.assign(std::size_t(w) * h, No_Hit);
        hits.filled = true;
    }
    for (int v = hits.v0; v <= hits.v1; ++v) {
        const std::size_t row = std::size_t(v) * w;
        std::copy(view.background_z + row + hits.u0, view.background_z + row + hits.u1 + 1,
                  hits.z.begin() + long(row + hits.u0));
        std::fill(hits.capsule.begin() + long(row + hits.u0), hits.capsule.begin() + long(row + hits.u1 + 1), No_Hit);
    }
    hits.u0 = hits.v0 = 0;
    hits.u1 = hits.v1 = -1;
}

void Renderer::Begin_Person(const View& view, const std::vector<Capsule_Tracer>& tracers, Person_Hits& hits)
{
    Restore_Room(view, hits);
    int rows_from = view.lens.height, rows_to = -1, cols_from = view.lens.width, cols_to = -1;
    for (const Capsule_Tracer& c : tracers) {
        if (!c.Visible()) continue;
        rows_from = std::min(rows_from, c.V0());
        rows_to = std::max(rows_to, c.V1());
        cols_from = std::min(cols_from, c.U0());
        cols_to = std::max(cols_to, c.U1());
    }
    if (rows_to < rows_from) return;
    hits.u0 = cols_from;
    hits.u1 = cols_to;
    hits.v0 = rows_from;
    hits.v1 = rows_to;
}

void Renderer::Trace_Row(const View& view, const std::vector<Capsule_Tracer>& tracers, int v, Person_Hits& hits)
{
    const double y = view.ray_y[v];
    const std::size_t row = std::size_t(v) * view.lens.width;
    float* z = &hits.z[row];
    std::uint8_t* label = &hits.capsule[row];
    m_row.resize(std::size_t(view.lens.width));
    for (std::size_t k = 0; k < tracers.size(); ++k) {
        const Capsule_Tracer& c = tracers[k];
        int from = 0, to = -1;
        if (!c.Visible() || v < c.V0() || v > c.V1() || !c.Row_Span(y, from, to)) continue;
        c.Hit_Row(y, &view.ray_x[from], to - from + 1, &m_row[from]);
        for (int u = from; u <= to; ++u) {
            const double t = m_row[u];
            const bool nearer = (t > 0.0) & ((z[u] <= 0.0f) | (t < z[u]));
            z[u] = nearer ? float(t) : z[u];
            label[u] = nearer ? std::uint8_t(k) : label[u];
        }
    }
}

void Renderer::Shade_Row(const View& view, const std::vector<Capsule_Tracer>& tracers, int v, int from, int to,
                         const Person_Hits& hits)
{
    const double y = view.ray_y[v];
    const std::size_t row = std::size_t(v) * view.lens.width;
    const std::uint8_t* label = &hits.capsule[row];
    m_row.resize(std::size_t(view.lens.width));
    // The person's pixels come in runs of one capsule.
    for (int u = from; u <= to;) {
        const std::uint8_t k = label[u];
        int end = u + 1;
        while (end <= to && label[end] == k) ++end;
        if (k != No_Hit) tracers[k].Shade_Row(y, &view.ray_x[u], &hits.z[row + u], end - u, &m_row[u]);
        u = end;
    }
}

void Renderer::Write_Depth_Streams(const std::vector<Capsule>& capsules, const std::vector<Capsule_Tracer>& tracers,
                                   std::uint64_t index, Frame_Set& out)
{
    const View& view = m_depth_view;
    const int w = view.lens.width, h = view.lens.height;
    const std::size_t n = std::size_t(w) * h;
    Begin_Person(view, tracers, m_depth_hits);
    for (int v = m_depth_hits.v0; v <= m_depth_hits.v1; ++v) Trace_Row(view, tracers, v, m_depth_hits);
    out.depth_width = w;
    out.depth_height = h;
    out.depth.resize(n);
    out.ir.resize(m_selection.ir ? n : 0);
    out.points.resize(m_selection.points ? n * 3 : 0);
    out.body_index.resize(n);
    const Person_Hits& hits = m_depth_hits;
    for (int v = 0; v < h; ++v) {
        // A silhouette edge compares a pixel with its right and lower neighbours: only pixels
        // next to or inside the person's rectangle can be on one; the others show the room.
        int from = w, to = w - 1;
        if (v >= hits.v0 - 1 && v <= hits.v1) {
            from = std::max(0, hits.u0 - 1);
            to = hits.u1;
        }
        Write_Depth_Row(v, from, to, index, out);
        if (m_selection.ir) Write_Ir_Row(v, from, to, capsules, tracers, out);
        if (m_selection.points) Write_Points_Row(v, out);
    }
}

void Renderer::Write_Depth_Row(int v, int person_from, int person_to, std::uint64_t index, Frame_Set& out) const
{
    const int w = m_depth_view.lens.width, h = m_depth_view.lens.height;
    const std::size_t row = std::size_t(v) * w;
    const float* z = &m_depth_hits.z[row];
    const std::uint8_t* label = &m_depth_hits.capsule[row];
    const std::uint16_t* room = &m_background_mm[row];
    std::uint16_t* depth = &out.depth[row];
    std::uint8_t* body = &out.body_index[row];
    const std::uint32_t seed = m_description.seed;
    const double min_mm = m_description.min_depth_mm, max_mm = m_description.max_depth_mm;
    const auto room_pixels = [&](int from, int to) {
        for (int u = from; u < to; ++u) depth[u] = Hash01(row + u, index, seed) < Hole_Rate ? 0 : room[u];
        std::memset(body + from, 255, std::size_t(std::max(0, to - from)));
    };
    room_pixels(0, std::min(person_from, w));
    room_pixels(person_to + 1, w);
    for (int u = person_from; u <= person_to; ++u) {
        const double noise = Hash01(row + u, index, seed);
        const double mm = z[u];
        bool hole = !(mm >= min_mm && mm <= max_mm) || noise < Hole_Rate;
        // Silhouette pixels next to a large depth jump lose their depth half the time.
        if (!hole && u + 1 < w && v + 1 < h) {
            const bool edge = (label[u + 1] != label[u] && std::fabs(z[u + 1] - z[u]) > Edge_Jump_Mm) ||
                              (label[u + w] != label[u] && std::fabs(z[u + w] - z[u]) > Edge_Jump_Mm);
            hole = edge && noise > 0.5;
        }
        depth[u] = hole ? 0 : std::uint16_t(Round_Positive(mm));
        body[u] = (label[u] != No_Hit && depth[u] != 0) ? 0 : 255;
    }
}

void Renderer::Write_Ir_Row(int v, int person_from, int person_to, const std::vector<Capsule>& capsules,
                            const std::vector<Capsule_Tracer>& tracers, Frame_Set& out)
{
    const int w = m_depth_view.lens.width;
    const std::size_t row = std::size_t(v) * w;
    std::uint16_t* ir = &out.ir[row];
    std::memcpy(ir, &m_background_ir[row], std::size_t(w) * sizeof(std::uint16_t));
    if (v < m_depth_hits.v0 || v > m_depth_hits.v1) return;
    const int from = std::max(person_from, m_depth_hits.u0), to = person_to;
    Shade_Row(m_depth_view, tracers, v, from, to, m_depth_hits);
    for (int u = from; u <= to; ++u) {
        const std::uint8_t k = m_depth_hits.capsule[row + u];
        if (k == No_Hit) continue;
        const double depth = m_depth_hits.z[row + u];
        ir[u] = std::uint16_t(std::min(65535.0, capsules[k].material.ir * m_row[u] * Ir_Scale / std::max(depth, 1.0)));
    }
}

void Renderer::Write_Points_Row(int v, Frame_Set& out) const
{
    const View& view = m_depth_view;
    const int w = view.lens.width;
    const std::size_t row = std::size_t(v) * w;
    const std::uint16_t* depth = &out.depth[row];
    float* p = &out.points[row * 3];
    const float y = view.ray_y[v];
    for (int u = 0; u < w; ++u, p += 3) {
        const std::uint16_t mm = depth[u];
        p[0] = view.ray_x[u] * mm;
        p[1] = y * mm;
        p[2] = mm;
    }
}

void Renderer::Write_Color(const std::vector<Capsule>& capsules, const std::vector<Capsule_Tracer>& tracers,
                           Frame_Set& out)
{
    const View& view = m_color_view;
    const int w = view.lens.width, h = view.lens.height;
    const std::size_t row_bytes = std::size_t(w) * 4;
    Person_Hits& hits = m_color_hits;
    Begin_Person(view, tracers, hits);
    out.color_width = w;
    out.color_height = h;
    out.color.resize(row_bytes * h);
    // Row by row, so the person is traced and drawn over the room while the row is in the cache.
    for (int v = 0; v < h; ++v) {
        const std::size_t row = std::size_t(v) * w;
        std::uint8_t* px = &out.color[row * 4];
        std::memcpy(px, &m_background_color[row * 4], row_bytes);
        if (v < hits.v0 || v > hits.v1) continue;
        Trace_Row(view, tracers, v, hits);
        Shade_Row(view, tracers, v, hits.u0, hits.u1, hits);
        for (int u = hits.u0; u <= hits.u1; ++u) {
            const std::uint8_t k = hits.capsule[row + u];
            if (k == No_Hit) continue;
            const Material& m = capsules[k].material;
            for (int c = 0; c < 3; ++c) px[u * 4 + c] = std::uint8_t(Round_Positive(m.bgr[c] * m_row[u]));
        }
    }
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
    m_world.clear();
    if (person) m_world = Person_Capsules(pose);
    if (m_depth) {
        To_Camera(m_depth_view, m_world, m_camera, m_tracers);
        Write_Depth_Streams(m_camera, m_tracers, index, out);
    } else {
        out.depth_width = out.depth_height = 0;
        out.depth.clear();
        out.ir.clear();
        out.points.clear();
        out.body_index.clear();
    }
    if (m_color) {
        To_Camera(m_color_view, m_world, m_camera, m_tracers);
        Write_Color(m_camera, m_tracers, out);
    } else {
        out.color_width = out.color_height = 0;
        out.color.clear();
    }
    out.bodies.clear();
    if (person && m_depth && m_selection.bodies && m_description.body_tracking) Write_Bodies(pose, out);
}

}  // namespace simcam
