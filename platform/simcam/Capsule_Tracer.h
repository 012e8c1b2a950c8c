#pragma once
// One capsule of the person seen from a camera at the origin: its pixel bounds, the columns of
// a row its silhouette can reach, ray hits and shading, with what does not depend on the ray
// worked out once. The row functions keep the arithmetic of one ray at a time, operation for
// operation, without branches, so the compiler can run several pixels at once; they come in
// double and in single precision (Real), the latter for views whose depth is not measured.

#include <cstdint>

#include "Scene_Internals.h"
#include "simcam/Types.h"

namespace simcam {

class Capsule_Tracer {
public:
    // `capsule` in camera coordinates.
    Capsule_Tracer(const Capsule& capsule, const Lens& lens);

    // Some pixel of the image may see the capsule; then [u0, u1] x [v0, v1] holds all of them.
    bool Visible() const { return m_visible; }
    int U0() const { return m_u0; }
    int U1() const { return m_u1; }
    int V0() const { return m_v0; }
    int V1() const { return m_v1; }

    // Columns [from, to] of the row whose rays are (x, y, 1) that hold every pixel of the row
    // seeing the capsule (a few more at most); false when none does.
    bool Row_Span(double y, int& from, int& to) const;
    // For the rays (x[i], y, 1), i < n: where the smallest t > 0 with t d on the surface lies in
    // front of z[i] (or z[i] <= 0: nothing there), z[i] becomes t and label[i] becomes `self`.
    template <typename Real>
    void Nearest_Row(double y, const float* x, int n, std::uint8_t self, float* z, std::uint8_t* label) const;
    // For the surface points t[i] (x[i], y, 1): Lambert shade, at least 0.25.
    template <typename Real>
    void Shade_Row(double y, const float* x, const float* t, int n, Real* shade) const;

private:
    Vec3 m_a, m_b, m_ba;
    double m_radius, m_inv_radius;
    double m_baba;
    Lens m_lens;
    bool m_visible = false;
    int m_u0 = 0, m_u1 = -1, m_v0 = 0, m_v1 = -1;
};

}  // namespace simcam
