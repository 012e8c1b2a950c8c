#include "Lens_Distortion.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace simcam {

namespace {

constexpr int Work_Margin = 2;     // work pixels beyond the farthest ray of the output
constexpr int Border_Step = 8;     // output pixels between the rays that bound the work lens
constexpr int Rect_Samples = 16;   // points per side of a person's rectangle
constexpr int Rect_Margin = 2;     // output pixels around what those points reach
constexpr int Newton_Steps = 20;

using Coefficients = std::array<double, 5>;

// Distorted normalised position of the normalised ray (x, y).
void Distort_Normalised(const Coefficients& k, double x, double y, double& xd, double& yd)
{
    const double r2 = x * x + y * y;
    const double radial = 1.0 + r2 * (k[0] + r2 * (k[1] + r2 * k[4]));
    xd = x * radial + 2.0 * k[2] * x * y + k[3] * (r2 + 2.0 * x * x);
    yd = y * radial + k[2] * (r2 + 2.0 * y * y) + 2.0 * k[3] * x * y;
}

// One Newton step towards the ray whose distorted position is (xd, yd); false once there.
bool Newton_Step(const Coefficients& k, double xd, double yd, double& x, double& y)
{
    double ex, ey;
    Distort_Normalised(k, x, y, ex, ey);
    ex -= xd;
    ey -= yd;
    if (ex * ex + ey * ey < 1e-26) return false;
    const double r2 = x * x + y * y;
    const double radial = 1.0 + r2 * (k[0] + r2 * (k[1] + r2 * k[4]));
    const double slope = k[0] + r2 * (2.0 * k[1] + 3.0 * r2 * k[4]);  // d radial / d r2
    const double jxx = radial + 2.0 * x * x * slope + 2.0 * k[2] * y + 6.0 * k[3] * x;
    const double jxy = 2.0 * x * y * slope + 2.0 * k[2] * x + 2.0 * k[3] * y;
    const double jyy = radial + 2.0 * y * y * slope + 6.0 * k[2] * y + 2.0 * k[3] * x;
    const double det = jxx * jyy - jxy * jxy;
    if (det == 0.0) return false;
    x -= (jyy * ex - jxy * ey) / det;
    y -= (jxx * ey - jxy * ex) / det;
    return true;
}

}  // namespace

bool Lens_Distortion::Has_Distortion(const Lens& lens)
{
    return std::any_of(lens.distortion.begin(), lens.distortion.end(), [](double c) { return c != 0.0; });
}

void Lens_Distortion::Distort(const Lens& lens, double x, double y, double& u, double& v)
{
    double xd, yd;
    Distort_Normalised(lens.distortion, x, y, xd, yd);
    u = lens.fx * xd + lens.cx;
    v = lens.fy * yd + lens.cy;
}

void Lens_Distortion::Undistort(const Lens& lens, double u, double v, double& x, double& y)
{
    const double xd = (u - lens.cx) / lens.fx, yd = (v - lens.cy) / lens.fy;
    x = xd;
    y = yd;
    for (int i = 0; i < Newton_Steps && Newton_Step(lens.distortion, xd, yd, x, y); ++i) {
    }
}

Lens_Distortion::Lens_Distortion(const Lens& lens) : m_lens(lens)
{
    const int w = lens.width, h = lens.height;
    // Rays of the pixel centres, one pixel beyond each border.
    const int tw = w + 2, th = h + 2;
    m_ray_x.resize(std::size_t(tw) * th);
    m_ray_y.resize(m_ray_x.size());
    cv::parallel_for_(cv::Range(0, th), [&](const cv::Range& rows) {
        for (int j = rows.start; j < rows.end; ++j)
            for (int i = 0; i < tw; ++i) {
                double x, y;
                Undistort(lens, i - 1, j - 1, x, y);
                m_ray_x[std::size_t(j) * tw + i] = float(x);
                m_ray_y[std::size_t(j) * tw + i] = float(y);
            }
    });

    // The work lens reaches the rays of the output's outer pixel edges.
    double x0 = 0.0, x1 = 0.0, y0 = 0.0, y1 = 0.0;
    bool first = true;
    const auto reach = [&](double u, double v) {
        double x, y;
        Undistort(lens, u, v, x, y);
        x0 = first ? x : std::min(x0, x);
        x1 = first ? x : std::max(x1, x);
        y0 = first ? y : std::min(y0, y);
        y1 = first ? y : std::max(y1, y);
        first = false;
    };
    for (int u = 0; u <= w; u += Border_Step)
        for (double v : {-0.5, h - 0.5}) reach(std::min(u, w) - 0.5, v);
    for (int v = 0; v <= h; v += Border_Step)
        for (double u : {-0.5, w - 0.5}) reach(u, std::min(v, h) - 0.5);
    reach(w - 0.5, h - 0.5);
    const int left = std::max(0, int(std::ceil(-(lens.fx * x0 + lens.cx)))) + Work_Margin;
    const int right = std::max(0, int(std::ceil(lens.fx * x1 + lens.cx - (w - 1)))) + Work_Margin;
    const int top = std::max(0, int(std::ceil(-(lens.fy * y0 + lens.cy)))) + Work_Margin;
    const int bottom = std::max(0, int(std::ceil(lens.fy * y1 + lens.cy - (h - 1)))) + Work_Margin;
    m_work = lens;
    m_work.distortion = {};
    m_work.width = w + left + right;
    m_work.height = h + top + bottom;
    m_work.cx = lens.cx + left;
    m_work.cy = lens.cy + top;

    m_map_x.create(h, w, CV_32F);
    m_map_y.create(h, w, CV_32F);
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u) {
            const std::size_t i = std::size_t(v + 1) * tw + std::size_t(u + 1);
            m_map_x.at<float>(v, u) = float(m_work.fx * m_ray_x[i] + m_work.cx);
            m_map_y.at<float>(v, u) = float(m_work.fy * m_ray_y[i] + m_work.cy);
        }
}

void Lens_Distortion::Ray(double u, double v, double& x, double& y) const
{
    const int tw = m_lens.width + 2, th = m_lens.height + 2;
    const double fu = std::min(std::max(u + 1.0, 0.0), tw - 1.0), fv = std::min(std::max(v + 1.0, 0.0), th - 1.0);
    const int i = std::min(int(fu), tw - 2), j = std::min(int(fv), th - 2);
    const double a = fu - i, b = fv - j;
    const std::size_t k = std::size_t(j) * tw + i;
    const auto mix = [&](const std::vector<float>& t) {
        return (1 - b) * ((1 - a) * t[k] + a * t[k + 1]) + b * ((1 - a) * t[k + tw] + a * t[k + tw + 1]);
    };
    x = mix(m_ray_x);
    y = mix(m_ray_y);
}

cv::Rect Lens_Distortion::Output_Rect(int u0, int u1, int v0, int v1) const
{
    double lo_u = 0.0, hi_u = -1.0, lo_v = 0.0, hi_v = -1.0;
    bool first = true;
    const auto reach = [&](double wu, double wv) {
        double u, v;
        Distort(m_lens, (wu - m_work.cx) / m_work.fx, (wv - m_work.cy) / m_work.fy, u, v);
        lo_u = first ? u : std::min(lo_u, u);
        hi_u = first ? u : std::max(hi_u, u);
        lo_v = first ? v : std::min(lo_v, v);
        hi_v = first ? v : std::max(hi_v, v);
        first = false;
    };
    const double a0 = u0 - 1.0, a1 = u1 + 1.0, b0 = v0 - 1.0, b1 = v1 + 1.0;
    for (int s = 0; s <= Rect_Samples; ++s) {
        const double t = double(s) / Rect_Samples;
        reach(a0 + (a1 - a0) * t, b0);
        reach(a0 + (a1 - a0) * t, b1);
        reach(a0, b0 + (b1 - b0) * t);
        reach(a1, b0 + (b1 - b0) * t);
    }
    const int x0 = std::max(0, int(std::floor(lo_u)) - Rect_Margin);
    const int y0 = std::max(0, int(std::floor(lo_v)) - Rect_Margin);
    const int x1 = std::min(m_lens.width - 1, int(std::ceil(hi_u)) + Rect_Margin);
    const int y1 = std::min(m_lens.height - 1, int(std::ceil(hi_v)) + Rect_Margin);
    if (x1 < x0 || y1 < y0) return cv::Rect();
    return cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

void Lens_Distortion::Distort_Frame(const std::vector<std::uint8_t>& room, int u0, int u1, int v0, int v1,
                                    Frame_Set& out)
{
    m_work_frame.swap(out.color);
    out.color_width = m_lens.width;
    out.color_height = m_lens.height;
    out.color.assign(room.begin(), room.end());
    if (m_work_frame.size() != std::size_t(m_work.width) * m_work.height * 4) return;
    const cv::Mat work(m_work.height, m_work.width, CV_8UC4, m_work_frame.data());
    cv::Mat frame(m_lens.height, m_lens.width, CV_8UC4, out.color.data());
    Resample_Rect(work, u0, u1, v0, v1, frame);
}

void Lens_Distortion::Resample_Rect(const cv::Mat& work, int u0, int u1, int v0, int v1, cv::Mat& out) const
{
    if (u1 < u0 || v1 < v0) return;
    const cv::Rect r = Output_Rect(u0, u1, v0, v1);
    if (r.empty()) return;
    cv::Mat region = out(r);
    cv::remap(work, region, m_map_x(r), m_map_y(r), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
}

}  // namespace simcam
