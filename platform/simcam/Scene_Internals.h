#pragma once
// Shapes and materials of the scene, shared by the scene and the renderer.

#include <array>
#include <cstdint>
#include <vector>

#include "Scene_Room_Cache.h"
#include "simcam/Scene.h"

namespace simcam {

using Vec3 = std::array<double, 3>;

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 operator*(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Surface look: colour (B, G, R) and infrared reflectance 0..1.
struct Material {
    std::array<std::uint8_t, 3> bgr{{128, 128, 128}};
    double ir = 0.5;
};

// A capsule of the person: the segment a-b swept by a sphere of `radius`.
struct Capsule {
    Vec3 a{};
    Vec3 b{};
    double radius = 0.0;
    Material material;
};

// Ray p = o + t d (d need not be unit length) against a capsule; smallest t > 0 or -1.
double Intersect_Capsule(const Vec3& o, const Vec3& d, const Vec3& a, const Vec3& b, double radius);

struct Scene::Impl {
    // Wall print: grey texels over [x0, x0 + width x texel] x [y0, y0 + height x texel].
    std::vector<std::uint8_t> wall_texture;
    int texture_width = 0;
    int texture_height = 0;
    double texture_x0 = 0.0;
    double texture_y0 = 0.0;
    double texel_mm = 1.0;

    // Per block of Wall_Block x Wall_Block texels: their grey when they all have it, else -1.
    static constexpr int Wall_Block = 8;
    std::vector<std::int16_t> wall_blocks;
    int block_columns = 0;
    int block_rows = 0;

    // Prepared room images of the views the renderers use (about 16 MB for a 1920 x 1080 view).
    mutable Room_Cache rooms{std::size_t(256) << 20};

    // Wall and floor looks at a world point on them.
    Material Wall_Material(double x, double y) const;
    Material Floor_Material(double x, double z) const;
    // True when every point of the rectangle [x0, x1] x [y0, y1] on the wall (or [x0, x1] x
    // [z0, z1] on the floor) has one look; that look in `out`. May say false for a uniform one.
    bool Uniform_Wall_Material(double x0, double y0, double x1, double y1, Material& out) const;
    bool Uniform_Floor_Material(double x0, double z0, double x1, double z1, Material& out) const;
    // Fills wall_blocks from the texture.
    void Index_Wall_Blocks();

private:
    // Texel column (or row) of a wall coordinate as Wall_Material finds it; -1 or `count` outside.
    int Texel_Index(double coordinate, double origin, int count) const;
    // True when the texels [tx0, tx1] x [ty0, ty1], all inside the texture, have one grey.
    bool Uniform_Texels(int tx0, int ty0, int tx1, int ty1, std::uint8_t& grey) const;
};

// The person's capsules for a pose (world millimetres).
std::vector<Capsule> Person_Capsules(const Pose& pose);

// Nearest hit of the static room (floor y = 0, wall z = wall_distance); -1 when none. `which`
// tells which was hit (1 floor, 0 wall). Inline: the room is traced per pixel.
inline double Intersect_Room(const Vec3& o, const Vec3& d, double wall_distance, int* which = nullptr)
{
    double best = -1.0;
    int hit = -1;
    if (d[1] < 0.0) {
        const double t = -o[1] / d[1];
        if (t > 0.0) {
            best = t;
            hit = 1;
        }
    }
    if (d[2] > 0.0) {
        const double t = (wall_distance - o[2]) / d[2];
        if (t > 0.0 && (best < 0.0 || t < best)) {
            best = t;
            hit = 0;
        }
    }
    if (which) *which = hit;
    return best;
}

// The look of surface `which` (0 wall, 1 floor) where the ray from o along d meets the room.
inline Material Room_Look(const Scene::Impl& scene, const Vec3& o, const Vec3& d, double wall_distance, int which)
{
    const Vec3 p = o + d * Intersect_Room(o, d, wall_distance);
    return which == 0 ? scene.Wall_Material(p[0], p[1]) : scene.Floor_Material(p[0], p[2]);
}

}  // namespace simcam
