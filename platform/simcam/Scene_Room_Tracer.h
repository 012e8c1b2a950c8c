#pragma once
// Where the rays of one camera meet the room (floor and back wall), and the room images of a
// depth or colour view. A pixel's look is averaged over sub-samples only where its footprint
// crosses a change of look (a print's edge, a tile seam); elsewhere the one look is taken.

#include <array>
#include <vector>

#include "Scene_Internals.h"
#include "simcam/Types.h"

namespace simcam {

class Room_Tracer {
public:
    Room_Tracer(const Scene::Impl& scene, double wall_distance, const std::array<double, 9>& rotation,
                const Vec3& position, const Lens& lens);

    // The room image of a depth view whose centre rays (camera x and y at z = 1) are given per
    // column and row: depth along each centre ray, the rounded depth inside [min_mm, max_mm] (0
    // outside), and infrared ir_scale x reflectance / depth, the reflectance averaged over
    // `ir_samples` x `ir_samples` sub-samples.
    void Trace_Depth(const float* ray_x, const float* ray_y, double min_mm, double max_mm, int ir_samples,
                     double ir_scale, Room_Image& out) const;
    // The room image of a colour view: depth along each centre ray and the colour averaged over
    // 2 x 2 sub-samples (B, G, R, A).
    void Trace_Color(const float* ray_x, const float* ray_y, Room_Image& out) const;

    // The ray through a pixel corner: the surface it meets (0 wall, 1 floor, -1 when it is too
    // close to call) and where on it (wall x, y; floor x, z).
    struct Corner {
        int which = -1;
        double a = 0.0;
        double b = 0.0;
    };
    // The w + 1 corners on the upper edge of pixel row v (image y = v - 0.5).
    void Corner_Row(int v, std::vector<Corner>& out) const;
    // True when every ray through pixel u, whose upper and lower corner rows are given, meets
    // surface `which` where it has one look; that look in `out`.
    bool Uniform(const std::vector<Corner>& upper, const std::vector<Corner>& lower, int u, int which,
                 Material& out) const;
    // The look the ray through image point (x, y) sees, taken from surface `which` at the
    // point where the ray meets the room.
    Material Sample(double x, double y, int which) const;

private:
    Vec3 Direction(double x, double y) const;
    // The surface the centre ray of pixel (u, v) meets (`which`) and its distance (0 for none).
    double Centre(const float* ray_x, const float* ray_y, int u, int v, int& which) const;
    // Calls `pixel(u, v, upper, lower)` for every pixel, rows spread over threads, with the
    // corner rows above and below the pixel's row.
    template <class Pixel>
    void For_Each_Pixel(const Pixel& pixel) const;

    const Scene::Impl& m_scene;
    double m_wall;
    std::array<double, 9> m_rotation;
    Vec3 m_position;
    Lens m_lens;
    // A camera above the floor and in front of the wall: the rays meeting the wall first form a
    // convex cone, as do those meeting the floor first, so a pixel whose corners all meet one
    // surface meets it everywhere.
    bool m_inside = false;
};

}  // namespace simcam
