#pragma once
// Where the rays of one camera meet the room (floor and back wall): the surface under each pixel
// corner, whether one surface with one look covers a whole pixel (so its sub-samples would all
// agree), and the look a single sub-sample ray sees.

#include <array>
#include <vector>

#include "Scene_Internals.h"
#include "simcam/Types.h"

namespace simcam {

class Room_Tracer {
public:
    Room_Tracer(const Scene::Impl& scene, double wall_distance, const std::array<double, 9>& rotation,
                const Vec3& position, const Lens& lens);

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
