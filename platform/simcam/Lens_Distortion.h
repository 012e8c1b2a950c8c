#pragma once
// Brown-Conrady distortion of a lens (k1, k2, p1, p2, k3 in OpenCV's order). The renderer draws
// the person through a pinhole work lens that sees every ray of the distorted image and the room
// through the distorted lens's own per-pixel rays; each frame, only the rectangle the person
// covers is resampled from the work image into the distorted one.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "simcam/Types.h"

namespace simcam {

class Lens_Distortion {
public:
    // `lens` must have distortion (Has_Distortion).
    explicit Lens_Distortion(const Lens& lens);

    static bool Has_Distortion(const Lens& lens);
    // Pixel of the normalised ray (x / z, y / z) in the distorted image.
    static void Distort(const Lens& lens, double x, double y, double& u, double& v);
    // Normalised ray of a distorted pixel (Newton's method on Distort).
    static void Undistort(const Lens& lens, double u, double v, double& x, double& y);

    const Lens& Output_Lens() const { return m_lens; }
    // Pinhole lens with the output's focal lengths whose image holds every ray of the output.
    const Lens& Work_Lens() const { return m_work; }
    // Normalised ray of an output pixel position (pixel centres at whole numbers; from the
    // per-pixel table, linear between pixel centres).
    void Ray(double u, double v, double& x, double& y) const;

    // Turns the work-lens frame in out.color into the output frame: `room` (the room as the
    // output lens sees it, B, G, R, A), and the work image resampled over the pixels that work
    // pixels [u0, u1] x [v0, v1] (the person) reach.
    void Distort_Frame(const std::vector<std::uint8_t>& room, int u0, int u1, int v0, int v1, Frame_Set& out);
    // A work-lens image of any pixel type resampled into `out` (output size, same type) over the
    // pixels that work pixels [u0, u1] x [v0, v1] reach; the rest of `out` stays.
    void Resample_Rect(const cv::Mat& work, int u0, int u1, int v0, int v1, cv::Mat& out) const;

private:
    // Output pixels that work pixels [u0, u1] x [v0, v1] can reach, clamped to the image.
    cv::Rect Output_Rect(int u0, int u1, int v0, int v1) const;

    Lens m_lens;
    Lens m_work;
    // Rays of the pixel centres, one pixel beyond each border: (width + 2) x (height + 2).
    std::vector<float> m_ray_x, m_ray_y;
    cv::Mat m_map_x, m_map_y;  // per output pixel: its position in the work image
    std::vector<std::uint8_t> m_work_frame;
};

}  // namespace simcam
