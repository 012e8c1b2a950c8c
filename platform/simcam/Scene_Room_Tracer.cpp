#include "Scene_Room_Tracer.h"

#include <algorithm>
#include <cmath>

namespace simcam {

namespace {
// Corners this close to the edge between two surfaces (relative to the ray's scale) are left
// undecided, so rounding never puts a sub-sample on the other side.
constexpr double Edge_Margin = 1e-9;
// Slack around a pixel's footprint for the rounding of its sub-sample points, and the largest
// footprint coordinate worth testing (millimetres).
constexpr double Footprint_Slack_Mm = 1e-3;
constexpr double Footprint_Limit_Mm = 1e7;
}  // namespace

Room_Tracer::Room_Tracer(const Scene::Impl& scene, double wall_distance, const std::array<double, 9>& rotation,
                         const Vec3& position, const Lens& lens)
    : m_scene(scene), m_wall(wall_distance), m_rotation(rotation), m_position(position), m_lens(lens),
      m_inside(position[1] > 0.0 && position[2] < wall_distance)
{
}

Vec3 Room_Tracer::Direction(double x, double y) const
{
    const std::array<double, 9>& m = m_rotation;
    const double z = 1.0;
    return {m[0] * x + m[1] * y + m[2] * z, m[3] * x + m[4] * y + m[5] * z, m[6] * x + m[7] * y + m[8] * z};
}

void Room_Tracer::Corner_Row(int v, std::vector<Corner>& out) const
{
    const int w = m_lens.width;
    out.resize(std::size_t(w) + 1);
    if (!m_inside) {
        std::fill(out.begin(), out.end(), Corner{});
        return;
    }
    const double height = m_position[1], depth = m_wall - m_position[2];
    const double margin = Edge_Margin * (height + depth);
    const double y = (v - 0.5 - m_lens.cy) / m_lens.fy;
    for (int u = 0; u <= w; ++u) {
        const Vec3 d = Direction((u - 0.5 - m_lens.cx) / m_lens.fx, y);
        // Positive where the wall is nearer than the floor (or the floor is not ahead).
        const double wall_first = height * d[2] + depth * d[1];
        Corner& c = out[std::size_t(u)];
        c.which = -1;
        if (d[2] > Edge_Margin && wall_first > margin) {
            const double t = depth / d[2];
            c = {0, m_position[0] + d[0] * t, m_position[1] + d[1] * t};
        } else if (d[1] < -Edge_Margin && wall_first < -margin) {
            const double t = height / -d[1];
            c = {1, m_position[0] + d[0] * t, m_position[2] + d[2] * t};
        }
    }
}

bool Room_Tracer::Uniform(const std::vector<Corner>& upper, const std::vector<Corner>& lower, int u, int which,
                          Material& out) const
{
    const Corner* corners[4] = {&upper[std::size_t(u)], &upper[std::size_t(u) + 1], &lower[std::size_t(u)],
                                &lower[std::size_t(u) + 1]};
    double a0 = corners[0]->a, a1 = a0, b0 = corners[0]->b, b1 = b0;
    for (const Corner* c : corners) {
        if (c->which != which) return false;
        a0 = std::min(a0, c->a);
        a1 = std::max(a1, c->a);
        b0 = std::min(b0, c->b);
        b1 = std::max(b1, c->b);
    }
    // The pixel's rays meet the plane inside the corners' quadrilateral (a plane's image is
    // projective), so inside their bounding box.
    if (std::max({-a0, a1, -b0, b1}) > Footprint_Limit_Mm) return false;
    a0 -= Footprint_Slack_Mm;
    b0 -= Footprint_Slack_Mm;
    a1 += Footprint_Slack_Mm;
    b1 += Footprint_Slack_Mm;
    return which == 0 ? m_scene.Uniform_Wall_Material(a0, b0, a1, b1, out)
                      : m_scene.Uniform_Floor_Material(a0, b0, a1, b1, out);
}

Material Room_Tracer::Sample(double x, double y, int which) const
{
    const Vec3 d = Direction((x - m_lens.cx) / m_lens.fx, (y - m_lens.cy) / m_lens.fy);
    const double t = Intersect_Room(m_position, d, m_wall);
    const Vec3 p = m_position + d * t;
    return which == 0 ? m_scene.Wall_Material(p[0], p[1]) : m_scene.Floor_Material(p[0], p[2]);
}

}  // namespace simcam
