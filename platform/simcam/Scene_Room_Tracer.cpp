#include "Scene_Room_Tracer.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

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

double Room_Tracer::Centre(const float* ray_x, const float* ray_y, int u, int v, int& which) const
{
    which = -1;
    const double t = Intersect_Room(m_position, Direction(ray_x[u], ray_y[v]), m_wall, &which);
    return t > 0.0 ? t : 0.0;
}

template <class Pixel>
void Room_Tracer::For_Each_Pixel(const Pixel& pixel) const
{
    cv::parallel_for_(cv::Range(0, m_lens.height), [&](const cv::Range& rows) {
        std::vector<Corner> upper, lower;
        Corner_Row(rows.start, upper);
        for (int v = rows.start; v < rows.end; ++v, std::swap(upper, lower)) {
            Corner_Row(v + 1, lower);
            for (int u = 0; u < m_lens.width; ++u) pixel(u, v, upper, lower);
        }
    });
}

void Room_Tracer::Trace_Depth(const float* ray_x, const float* ray_y, double min_mm, double max_mm, int ir_samples,
                              double ir_scale, Room_Image& out) const
{
    const std::size_t n = std::size_t(m_lens.width) * m_lens.height;
    out.z.assign(n, 0.0f);
    out.ir.assign(n, 0);
    out.mm.assign(n, 0);
    const int samples = ir_samples * ir_samples;
    For_Each_Pixel([&](int u, int v, const std::vector<Corner>& upper, const std::vector<Corner>& lower) {
        const std::size_t i = std::size_t(v) * m_lens.width + u;
        int which = -1;
        const double t = Centre(ray_x, ray_y, u, v, which);
        if (t <= 0.0) return;
        out.z[i] = float(t);
        const double mm = out.z[i];
        if (mm >= min_mm && mm <= max_mm) out.mm[i] = std::uint16_t(int(mm + 0.5));
        double reflectance = 0.0;
        Material look;
        if (Uniform(upper, lower, u, which, look)) {
            for (int k = 0; k < samples; ++k) reflectance += look.ir;
        } else {
            for (int a = 0; a < ir_samples; ++a)
                for (int b = 0; b < ir_samples; ++b) {
                    const double du = (a + 0.5) / ir_samples - 0.5, dv = (b + 0.5) / ir_samples - 0.5;
                    reflectance += Sample(u + du, v + dv, which).ir;
                }
        }
        out.ir[i] = std::uint16_t(std::min(65535.0, reflectance / samples * ir_scale / t));
    });
}

void Room_Tracer::Trace_Color(const float* ray_x, const float* ray_y, Room_Image& out) const
{
    const std::size_t n = std::size_t(m_lens.width) * m_lens.height;
    out.z.assign(n, 0.0f);
    out.color.assign(n * 4, 0);
    For_Each_Pixel([&](int u, int v, const std::vector<Corner>& upper, const std::vector<Corner>& lower) {
        const std::size_t i = std::size_t(v) * m_lens.width + u;
        std::uint8_t* px = &out.color[i * 4];
        px[3] = 255;
        int which = -1;
        const double t = Centre(ray_x, ray_y, u, v, which);
        if (t <= 0.0) return;
        out.z[i] = float(t);
        Material look;
        if (Uniform(upper, lower, u, which, look)) {
            for (int k = 0; k < 3; ++k) px[k] = look.bgr[k];
            return;
        }
        double sum[3] = {0, 0, 0};
        for (double du : {-0.25, 0.25})
            for (double dv : {-0.25, 0.25}) {
                const Material m = Sample(u + du, v + dv, which);
                for (int k = 0; k < 3; ++k) sum[k] += m.bgr[k];
            }
        for (int k = 0; k < 3; ++k) px[k] = std::uint8_t(std::lround(sum[k] * 0.25));
    });
}

Material Room_Tracer::Sample(double x, double y, int which) const
{
    return Room_Look(m_scene, m_position, Direction((x - m_lens.cx) / m_lens.fx, (y - m_lens.cy) / m_lens.fy), m_wall,
                     which);
}

}  // namespace simcam
