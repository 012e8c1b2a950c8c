#include "Capsule_Tracer.h"

#include <algorithm>
#include <cmath>

namespace simcam {

namespace {

// Added to the radius and to the columns of a row span so that rounding never drops a pixel.
constexpr double Reach_Margin_Mm = 1.0;
constexpr int Column_Margin = 2;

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

}  // namespace

Capsule_Tracer::Capsule_Tracer(const Capsule& c, const Lens& lens)
    : m_a(c.a), m_b(c.b), m_ba(c.b - c.a), m_radius(c.radius), m_inv_radius(1.0 / c.radius),
      m_baba(Dot(m_ba, m_ba)), m_baoa(-Dot(m_ba, c.a)), m_oaoa_r2(Dot(c.a, c.a) - c.radius * c.radius),
      m_obob_r2(Dot(c.b, c.b) - c.radius * c.radius),
      m_qc(m_baba * Dot(c.a, c.a) - m_baoa * m_baoa - c.radius * c.radius * m_baba),
      m_lens(lens)
{
    // The bounds of the two end spheres together hold the capsule's projection.
    double umin = 1e30, umax = -1e30, vmin = 1e30, vmax = -1e30;
    const bool a = Sphere_Bounds(lens, c.a, c.radius, umin, umax, vmin, vmax);
    const bool b = Sphere_Bounds(lens, c.b, c.radius, umin, umax, vmin, vmax);
    if (!a && !b) return;
    m_u0 = int(std::max(0.0, std::floor(umin)));
    m_v0 = int(std::max(0.0, std::floor(vmin)));
    m_u1 = int(std::min(double(lens.width - 1), std::ceil(umax)));
    m_v1 = int(std::min(double(lens.height - 1), std::ceil(vmax)));
    m_visible = m_u0 <= m_u1 && m_v0 <= m_v1;
}

// The row's rays span the plane through the origin with normal (0, 1, -y). A ray that hits
// passes within the radius of the part of the segment that lies that close to the plane, so the
// hit points lie in the hull of two discs around the plane projections of that part's ends.
// In the plane's axes (x, w), w = (y py + pz) / |(0, y, 1)|, the ray (x, y, 1) is the line x = m w
// with m = x / |(0, y, 1)|; the tangents from the origin bound each disc's slopes.
bool Capsule_Tracer::Row_Span(double y, int& from, int& to) const
{
    const double length = std::sqrt(1.0 + y * y);
    const double reach = m_radius + Reach_Margin_Mm;
    const double da = (m_a[1] - y * m_a[2]) / length;
    const double db = (m_b[1] - y * m_b[2]) / length;
    double s0 = 0.0, s1 = 1.0;
    if (da != db) {
        const double sa = (-reach - da) / (db - da), sb = (reach - da) / (db - da);
        s0 = std::max(0.0, std::min(sa, sb));
        s1 = std::min(1.0, std::max(sa, sb));
        if (s0 > s1) return false;
    } else if (std::fabs(da) > reach) {
        return false;
    }
    double mmin = 1e30, mmax = -1e30;
    for (double s : {s0, s1}) {
        const Vec3 p = m_a + m_ba * s;
        const double x = p[0], w = (y * p[1] + p[2]) / length;
        const double q = w * w - reach * reach;
        if (w <= reach || q < 1.0) {  // the disc reaches the camera: the whole row of the bounds
            from = m_u0;
            to = m_u1;
            return true;
        }
        const double root = reach * std::sqrt(x * x + q);
        mmin = std::min(mmin, (x * w - root) / q);
        mmax = std::max(mmax, (x * w + root) / q);
    }
    const double left = std::floor(m_lens.fx * mmin * length + m_lens.cx) - Column_Margin;
    const double right = std::ceil(m_lens.fx * mmax * length + m_lens.cx) + Column_Margin;
    from = left <= m_u0 ? m_u0 : int(left);
    to = right >= m_u1 ? m_u1 : int(right);
    return from <= to;
}

// Ray p = t d against the capsule (origin minus a is -a): the infinite cylinder first, then the
// sphere at the nearer end where the cylinder's hit lies beyond the segment.
void Capsule_Tracer::Hit_Row(double y, const float* x, int n, double* t) const
{
    const double ba_y = m_ba[1] * y, a_y = y * m_a[1], b_y = y * m_b[1], yy = y * y;
    for (int i = 0; i < n; ++i) {
        const double dx = x[i];
        const double bard = (m_ba[0] * dx + ba_y) + m_ba[2];
        const double rdoa = -((dx * m_a[0] + a_y) + m_a[2]);
        const double dd = (dx * dx + yy) + 1.0;
        const double qa = m_baba * dd - bard * bard;
        const double qb = m_baba * rdoa - m_baoa * bard;
        const double h = qb * qb - qa * m_qc;
        const bool slanted = qa > 1e-12;
        const double t_side = (-qb - std::sqrt(std::max(h, 0.0))) / (slanted ? qa : 1.0);
        const double along_side = m_baoa + t_side * bard;
        const double along = slanted ? along_side : m_baoa;
        const bool side = slanted & (along > 0.0) & (along < m_baba);
        const bool at_a = along <= 0.0;
        const double rdob = -((dx * m_b[0] + b_y) + m_b[2]);
        const double cb = at_a ? rdoa : rdob;
        const double ch = cb * cb - dd * (at_a ? m_oaoa_r2 : m_obob_r2);
        const double t_end = (-cb - std::sqrt(std::max(ch, 0.0))) / dd;
        const double hit = side ? t_side : ch <= 0.0 ? -1.0 : t_end;
        t[i] = (h < 0.0) | !(hit > 0.0) ? -1.0 : hit;
    }
}

void Capsule_Tracer::Shade_Row(double y, const float* x, const float* t, int n, double* shade) const
{
    const double yy = y * y;
    const bool segment = m_baba > 0.0;
    const double divisor = segment ? m_baba : 1.0;
    for (int i = 0; i < n; ++i) {
        const double dx = x[i], dt = t[i];
        const double p0 = dx * dt, p1 = y * dt, p2 = dt;
        // Nearest point of the segment, then the normal through it.
        const double along = (((p0 - m_a[0]) * m_ba[0] + (p1 - m_a[1]) * m_ba[1]) + (p2 - m_a[2]) * m_ba[2]) / divisor;
        const double s = !segment ? 0.0 : along < 0.0 ? 0.0 : 1.0 < along ? 1.0 : along;
        const double n0 = (p0 - (m_a[0] + m_ba[0] * s)) * m_inv_radius;
        const double n1 = (p1 - (m_a[1] + m_ba[1] * s)) * m_inv_radius;
        const double n2 = (p2 - (m_a[2] + m_ba[2] * s)) * m_inv_radius;
        const double lambert = -((n0 * dx + n1 * y) + n2) / std::sqrt((dx * dx + yy) + 1.0);
        shade[i] = 0.25 < lambert ? lambert : 0.25;
    }
}

}  // namespace simcam
