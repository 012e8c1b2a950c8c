#include "simcam/Geometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace simcam {

Lens Scale_Lens(const Lens& lens, int width, int height)
{
    if (lens.width <= 0 || lens.height <= 0) return lens;
    const double sx = double(width) / lens.width;
    const double sy = double(height) / lens.height;
    Lens out = lens;  // the distortion is of normalised rays: it scales with the image
    out.width = width;
    out.height = height;
    out.fx = lens.fx * sx;
    out.fy = lens.fy * sy;
    // Pixel centres stay centres: (c + 0.5) scales.
    out.cx = (lens.cx + 0.5) * sx - 0.5;
    out.cy = (lens.cy + 0.5) * sy - 0.5;
    return out;
}

Lens Color_Lens_For(const Device_Description& description, const Stream_Mode& mode)
{
    if (mode.width <= 0) return description.color_lens;
    for (const Lens& lens : description.other_color_lenses)
        if (lens.width == mode.width && lens.height == mode.height) return lens;
    return Scale_Lens(description.color_lens, mode.width, mode.height);
}

namespace {

// A source pixel's surface point in the target camera and where it lands there.
struct Landed {
    float pixel[2];
    float z;  // millimetres; 0 when it does not land in front of the target camera
};

Landed Land(const Lens& depth_lens, const std::uint16_t* depth, const Rigid_Transform& depth_to_target,
            const Lens& target, int u, int v)
{
    Landed out{{0.0f, 0.0f}, 0.0f};
    const std::uint16_t mm = depth[std::size_t(v) * std::size_t(depth_lens.width) + std::size_t(u)];
    if (mm == 0) return out;
    float p[3], q[3];
    Pinhole_Geometry::Deproject(depth_lens, float(u), float(v), float(mm), p);
    Pinhole_Geometry::Apply(depth_to_target, p, q);
    if (Pinhole_Geometry::Project(target, q, out.pixel) && q[2] < 65535.5f) out.z = q[2];
    return out;
}

// The target pixels whose centres lie in the triangle a, b, c get the depth of the plane
// through its corners: 1 / z is affine in the image of a plane, so it is interpolated.
void Fill_Triangle(const Landed& a, const Landed& b, const Landed& c, const Lens& target, std::uint16_t* out)
{
    const float area = (b.pixel[0] - a.pixel[0]) * (c.pixel[1] - a.pixel[1]) -
                       (c.pixel[0] - a.pixel[0]) * (b.pixel[1] - a.pixel[1]);
    if (std::fabs(area) < 1e-6f) return;
    const int x0 = std::max(0, int(std::ceil(std::min({a.pixel[0], b.pixel[0], c.pixel[0]}))));
    const int x1 = std::min(target.width - 1, int(std::floor(std::max({a.pixel[0], b.pixel[0], c.pixel[0]}))));
    const int y0 = std::max(0, int(std::ceil(std::min({a.pixel[1], b.pixel[1], c.pixel[1]}))));
    const int y1 = std::min(target.height - 1, int(std::floor(std::max({a.pixel[1], b.pixel[1], c.pixel[1]}))));
    const float eps = -1e-4f;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const float px = float(x), py = float(y);
            const float wa = ((b.pixel[0] - px) * (c.pixel[1] - py) - (c.pixel[0] - px) * (b.pixel[1] - py)) / area;
            const float wb = ((c.pixel[0] - px) * (a.pixel[1] - py) - (a.pixel[0] - px) * (c.pixel[1] - py)) / area;
            const float wc = 1.0f - wa - wb;
            if (wa < eps || wb < eps || wc < eps) continue;
            const float z = 1.0f / (wa / a.z + wb / b.z + wc / c.z);
            std::uint16_t& cell = out[std::size_t(y) * std::size_t(target.width) + std::size_t(x)];
            // The same surface (or a nearer one) as the splat put there: the plane's depth.
            if (cell == 0 || z <= float(cell) + 0.05f * z) cell = std::uint16_t(std::lround(z));
        }
}

// Source pixel quads whose four depths belong to one surface, drawn as two triangles each.
void Fill_Surfaces(const Lens& depth_lens, const std::uint16_t* depth, const Rigid_Transform& depth_to_target,
                   const Lens& target, std::uint16_t* out)
{
    for (int v = 0; v + 1 < depth_lens.height; ++v)
        for (int u = 0; u + 1 < depth_lens.width; ++u) {
            const Landed a = Land(depth_lens, depth, depth_to_target, target, u, v);
            const Landed b = Land(depth_lens, depth, depth_to_target, target, u + 1, v);
            const Landed c = Land(depth_lens, depth, depth_to_target, target, u + 1, v + 1);
            const Landed d = Land(depth_lens, depth, depth_to_target, target, u, v + 1);
            if (a.z <= 0.0f || b.z <= 0.0f || c.z <= 0.0f || d.z <= 0.0f) continue;
            const float nearest = std::min({a.z, b.z, c.z, d.z}), farthest = std::max({a.z, b.z, c.z, d.z});
            if (farthest - nearest > 0.05f * nearest) continue;  // an edge between surfaces
            Fill_Triangle(a, b, c, target, out);
            Fill_Triangle(a, c, d, target, out);
        }
}

}  // namespace

void Register_Depth(const Lens& depth_lens, const std::uint16_t* depth, const Rigid_Transform& depth_to_target,
                    const Lens& target, std::uint16_t* out)
{
    const int tw = target.width, th = target.height;
    const std::size_t cells = std::size_t(tw) * std::size_t(th);
    std::fill(out, out + cells, std::uint16_t(0));
    // Squared distance from each target pixel's centre to the projection that filled it.
    thread_local std::vector<float> distance;
    distance.assign(cells, 0.0f);
    // Half the footprint of a source pixel in target pixels, a little more so that neighbours
    // overlap and no cracks open where the target's pixels are smaller.
    const double scale_x = depth_lens.fx > 0.0 ? target.fx / depth_lens.fx : 1.0;
    const double scale_y = depth_lens.fy > 0.0 ? target.fy / depth_lens.fy : 1.0;
    const float half_x = float(0.5 * std::max(1.0, scale_x) + 0.1);
    const float half_y = float(0.5 * std::max(1.0, scale_y) + 0.1);
    for (int v = 0; v < depth_lens.height; ++v)
        for (int u = 0; u < depth_lens.width; ++u) {
            const std::uint16_t mm = depth[std::size_t(v) * std::size_t(depth_lens.width) + std::size_t(u)];
            if (mm == 0) continue;
            float p[3], q[3], pixel[2];
            Pinhole_Geometry::Deproject(depth_lens, float(u), float(v), float(mm), p);
            Pinhole_Geometry::Apply(depth_to_target, p, q);
            if (!Pinhole_Geometry::Project(target, q, pixel) || q[2] >= 65535.5f) continue;
            const std::uint16_t z = std::uint16_t(std::lround(q[2]));
            // Surfaces this much nearer hide what lies behind; within it the projection nearest
            // to the pixel's centre gives the depth, so sloping surfaces keep their depth.
            const float occluding = 0.05f * q[2];
            const int x0 = std::max(0, int(std::ceil(pixel[0] - half_x)));
            const int x1 = std::min(tw - 1, int(std::floor(pixel[0] + half_x)));
            const int y0 = std::max(0, int(std::ceil(pixel[1] - half_y)));
            const int y1 = std::min(th - 1, int(std::floor(pixel[1] + half_y)));
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    const std::size_t i = std::size_t(y) * std::size_t(tw) + std::size_t(x);
                    const float dx = pixel[0] - float(x), dy = pixel[1] - float(y);
                    const float d2 = dx * dx + dy * dy;
                    const float cell = float(out[i]);
                    const bool replaces = out[i] == 0 || float(z) < cell - occluding ||
                                          (float(z) <= cell + occluding && d2 < distance[i]);
                    if (!replaces) continue;
                    out[i] = z;
                    distance[i] = d2;
                }
        }
    // Within surfaces each pixel gets the depth along its own ray, not its nearest neighbour's.
    Fill_Surfaces(depth_lens, depth, depth_to_target, target, out);
}

Pinhole_Geometry::Pinhole_Geometry(const Lens& depth, const Lens& color, const Rigid_Transform& depth_to_color)
    : m_depth(depth), m_color(color), m_depth_to_color(depth_to_color), m_color_to_depth(Inverse(depth_to_color))
{
}

bool Pinhole_Geometry::Project(const Lens& lens, const float point[3], float pixel[2])
{
    if (!(point[2] > 0.0f)) return false;
    pixel[0] = float(lens.fx * point[0] / point[2] + lens.cx);
    pixel[1] = float(lens.fy * point[1] / point[2] + lens.cy);
    return true;
}

void Pinhole_Geometry::Deproject(const Lens& lens, float u, float v, float depth_mm, float point[3])
{
    point[0] = float((u - lens.cx) / lens.fx * depth_mm);
    point[1] = float((v - lens.cy) / lens.fy * depth_mm);
    point[2] = depth_mm;
}

void Pinhole_Geometry::Apply(const Rigid_Transform& t, const float in[3], float out[3])
{
    const auto& r = t.rotation;
    const double x = in[0], y = in[1], z = in[2];
    out[0] = float(r[0] * x + r[1] * y + r[2] * z + t.translation[0]);
    out[1] = float(r[3] * x + r[4] * y + r[5] * z + t.translation[1]);
    out[2] = float(r[6] * x + r[7] * y + r[8] * z + t.translation[2]);
}

Rigid_Transform Pinhole_Geometry::Inverse(const Rigid_Transform& t)
{
    Rigid_Transform out;
    const auto& r = t.rotation;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out.rotation[i * 3 + j] = r[j * 3 + i];
    for (int i = 0; i < 3; ++i) {
        out.translation[i] = -(out.rotation[i * 3] * t.translation[0] + out.rotation[i * 3 + 1] * t.translation[1] +
                               out.rotation[i * 3 + 2] * t.translation[2]);
    }
    return out;
}

void Pinhole_Geometry::Depth_Point_To_Color_Point(const float in[3], float out[3]) const
{
    Apply(m_depth_to_color, in, out);
}

void Pinhole_Geometry::Color_Point_To_Depth_Point(const float in[3], float out[3]) const
{
    Apply(m_color_to_depth, in, out);
}

bool Pinhole_Geometry::Depth_To_Color(float u, float v, float depth_mm, float color_pixel[2]) const
{
    if (!(depth_mm > 0.0f)) return false;
    float p[3], c[3];
    Deproject(m_depth, u, v, depth_mm, p);
    Depth_Point_To_Color_Point(p, c);
    return Project(m_color, c, color_pixel);
}

bool Pinhole_Geometry::Color_To_Depth(float u, float v, const std::uint16_t* depth, float min_depth_mm,
                                      float max_depth_mm, float depth_pixel[2]) const
{
    if (!depth || m_depth.width <= 0 || m_depth.height <= 0 || !(min_depth_mm > 0.0f) ||
        !(max_depth_mm > min_depth_mm))
        return false;
    // Walk the colour pixel's ray from the nearest to the farthest depth, evenly in inverse
    // depth (evenly along its image in the depth camera), and keep the depth pixel whose own
    // depth maps back closest to the colour pixel.
    float near_c[3], far_c[3], near_d[3], far_d[3], a[2], b[2];
    Deproject(m_color, u, v, min_depth_mm, near_c);
    Deproject(m_color, u, v, max_depth_mm, far_c);
    Color_Point_To_Depth_Point(near_c, near_d);
    Color_Point_To_Depth_Point(far_c, far_d);
    if (!Project(m_depth, near_d, a) || !Project(m_depth, far_d, b)) return false;
    const double length = std::hypot(double(b[0] - a[0]), double(b[1] - a[1]));
    const int steps = std::max(1, int(std::ceil(length * 4.0)));
    const double inverse_near = 1.0 / min_depth_mm, inverse_far = 1.0 / max_depth_mm;
    double best = 1e30;
    for (int s = 0; s <= steps; ++s) {
        const double z = 1.0 / (inverse_near + (inverse_far - inverse_near) * s / steps);
        float q_c[3], q_d[3], px[2], back[2];
        Deproject(m_color, u, v, float(z), q_c);
        Color_Point_To_Depth_Point(q_c, q_d);
        if (!Project(m_depth, q_d, px)) continue;
        const int col = int(std::lround(px[0])), row = int(std::lround(px[1]));
        if (col < 0 || row < 0 || col >= m_depth.width || row >= m_depth.height) continue;
        const std::uint16_t d = depth[std::size_t(row) * m_depth.width + col];
        if (d == 0 || !Depth_To_Color(px[0], px[1], d, back)) continue;
        const double error = std::hypot(double(back[0] - u), double(back[1] - v));
        if (error < best) {
            best = error;
            depth_pixel[0] = px[0];
            depth_pixel[1] = px[1];
        }
    }
    // A depth pixel spans fx_colour / fx_depth colour pixels; allow a little more than half of it.
    const double span = std::max(1.0, m_color.fx / m_depth.fx);
    return best <= 0.75 * span + 0.5;
}

}  // namespace simcam
