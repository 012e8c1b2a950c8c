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
      m_baba(Dot(m_ba, m_ba)), m_lens(lens)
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

// Ray p = t d against the capsule: the infinite cylinder first, then the sphere at the nearer end
// where the cylinder's hit lies beyond the segment. The quadratics are solved from the ray's point
// o = s d at the capsule's middle depth s rather than from the camera: their terms then scale with
// the capsule's size instead of its distance, which keeps single precision exact enough at the
// silhouette. e = o - a and f = o - b; t = s + the root.
template <typename Real>
void Capsule_Tracer::Nearest_Row(double row_y, const float* x, int n, std::uint8_t self, float* z,
                                 std::uint8_t* label) const
{
    const double mid = 0.5 * (m_a[2] + m_b[2]), r2 = m_radius * m_radius;
    const double e1 = mid * row_y - m_a[1], e2 = mid - m_a[2], f1 = mid * row_y - m_b[1], f2 = mid - m_b[2];
    const Real s = Real(mid), a0 = Real(m_a[0]), b0 = Real(m_b[0]);
    const Real ba0 = Real(m_ba[0]), baba = Real(m_baba);
    const Real bard_c = Real(m_ba[1] * row_y + m_ba[2]), dd_c = Real(row_y * row_y + 1.0);
    const Real baoa_c = Real(m_ba[1] * e1 + m_ba[2] * e2);
    const Real rdoa_c = Real(row_y * e1 + e2), rdob_c = Real(row_y * f1 + f2);
    const Real oaoa_c = Real(e1 * e1 + e2 * e2 - r2), obob_c = Real(f1 * f1 + f2 * f2 - r2);
    const Real zero = 0, flat = Real(1e-12);
    for (int i = 0; i < n; ++i) {
        const Real dx = x[i];
        const Real e0 = s * dx - a0, f0 = s * dx - b0;
        const Real bard = ba0 * dx + bard_c;
        const Real dd = dx * dx + dd_c;
        const Real baoa = ba0 * e0 + baoa_c;
        const Real rdoa = dx * e0 + rdoa_c;
        const Real oaoa_r2 = e0 * e0 + oaoa_c;
        const Real qa = baba * dd - bard * bard;
        const Real qb = baba * rdoa - baoa * bard;
        const Real qc = baba * oaoa_r2 - baoa * baoa;
        const Real h = qb * qb - qa * qc;
        const bool slanted = qa > flat;
        const Real side_root = -qb - std::sqrt(std::max(h, zero));
        // Where along the axis the cylinder's hit lies, times qa (> 0 when slanted).
        const Real along_qa = baoa * qa + side_root * bard;
        const bool side = slanted & (along_qa > zero) & (along_qa < baba * qa);
        // A ray along the axis meets the end nearer the camera.
        const bool at_a = slanted ? along_qa <= zero : baoa - s * bard <= zero;
        const Real cb = at_a ? rdoa : dx * f0 + rdob_c;
        const Real cc = at_a ? oaoa_r2 : f0 * f0 + obob_c;
        const Real ch = cb * cb - dd * cc;
        const Real end_root = -cb - std::sqrt(std::max(ch, zero));
        const Real t = s + (side ? side_root : end_root) / (side ? qa : dd);
        const bool hit = (h >= zero) & (side | (ch > zero)) & (t > zero);
        const float old_z = z[i];
        const std::uint8_t old_label = label[i];
        const bool nearer = hit & ((old_z <= 0.0f) | (t < old_z));
        z[i] = nearer ? float(t) : old_z;
        // The label as arithmetic rather than a select, which the vectoriser takes.
        label[i] = std::uint8_t(old_label ^ ((old_label ^ self) & -std::uint8_t(nearer)));
    }
}

template <typename Real>
void Capsule_Tracer::Shade_Row(double row_y, const float* x, const float* t, int n, Real* shade) const
{
    const Real y = Real(row_y);
    const Real ba0 = Real(m_ba[0]), ba1 = Real(m_ba[1]), ba2 = Real(m_ba[2]);
    const Real a0 = Real(m_a[0]), a1 = Real(m_a[1]), a2 = Real(m_a[2]);
    const Real inv_radius = Real(m_inv_radius);
    const Real yy = y * y, zero = 0, one = 1, least = Real(0.25);
    const bool segment = m_baba > 0.0;
    const Real divisor = segment ? Real(m_baba) : one;
    for (int i = 0; i < n; ++i) {
        const Real dx = x[i], dt = t[i];
        const Real p0 = dx * dt, p1 = y * dt, p2 = dt;
        // Nearest point of the segment, then the normal through it.
        const Real along = (((p0 - a0) * ba0 + (p1 - a1) * ba1) + (p2 - a2) * ba2) / divisor;
        const Real s = !segment ? zero : along < zero ? zero : one < along ? one : along;
        const Real n0 = (p0 - (a0 + ba0 * s)) * inv_radius;
        const Real n1 = (p1 - (a1 + ba1 * s)) * inv_radius;
        const Real n2 = (p2 - (a2 + ba2 * s)) * inv_radius;
        const Real lambert = -((n0 * dx + n1 * y) + n2) / std::sqrt((dx * dx + yy) + one);
        shade[i] = least < lambert ? lambert : least;
    }
}

template void Capsule_Tracer::Nearest_Row<double>(double, const float*, int, std::uint8_t, float*, std::uint8_t*) const;
template void Capsule_Tracer::Nearest_Row<float>(double, const float*, int, std::uint8_t, float*, std::uint8_t*) const;
template void Capsule_Tracer::Shade_Row<double>(double, const float*, const float*, int, double*) const;
template void Capsule_Tracer::Shade_Row<float>(double, const float*, const float*, int, float*) const;

}  // namespace simcam
