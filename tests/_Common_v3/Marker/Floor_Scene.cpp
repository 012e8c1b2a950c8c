#include "Floor_Scene.h"

#include <cmath>

namespace marker_test {

namespace {

constexpr float kWallDistance = 4.0f;

struct Rotation {
    float m[3][3];
    cml::vector3f Apply(const cml::vector3f& v) const {
        return cml::vector3f(m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
                             m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
                             m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]);
    }
};

// Camera to world (world: x right, y down, z ahead), pitch about x then roll about z.
Rotation Camera_To_World(float pitch_deg, float roll_deg) {
    const float p = pitch_deg * 3.14159265f / 180.0f, r = roll_deg * 3.14159265f / 180.0f;
    const float cp = std::cos(p), sp = std::sin(p), cr = std::cos(r), sr = std::sin(r);
    // Rx(-p) (looking down turns the forward axis towards +y) then Rz(r).
    const float rx[3][3] = {{1, 0, 0}, {0, cp, sp}, {0, -sp, cp}};
    const float rz[3][3] = {{cr, -sr, 0}, {sr, cr, 0}, {0, 0, 1}};
    Rotation out;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            out.m[i][j] = 0;
            for (int k = 0; k < 3; ++k) out.m[i][j] += rx[i][k] * rz[k][j];
        }
    return out;
}

Floor_Scene Render(int width, int height, float height_m, float pitch_deg, float roll_deg, int step_column,
                   float step_m, bool with_floor) {
    Floor_Scene scene;
    scene.width = width;
    scene.height = height;
    scene.grid.assign(static_cast<size_t>(width) * height * 3, 0.0f);
    scene.on_floor.assign(static_cast<size_t>(width) * height, false);
    const Rotation to_world = Camera_To_World(pitch_deg, roll_deg);
    const float focal = 0.8f * width;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const cml::vector3f ray((c - 0.5f * (width - 1)) / focal, (r - 0.5f * (height - 1)) / focal, 1.0f);
            const cml::vector3f d = to_world.Apply(ray);
            float s = d[2] > 0 ? kWallDistance / d[2] : 1e9f;
            bool floor = false;
            const float floor_y = (step_column >= 0 && c >= step_column) ? height_m - step_m : height_m;
            if (with_floor && d[1] > 0 && floor_y / d[1] < s) {
                s = floor_y / d[1];
                floor = true;
            }
            if (s > 1e8f) continue;
            const size_t i = static_cast<size_t>(r) * width + c;
            for (int k = 0; k < 3; ++k) scene.grid[3 * i + k] = -s * ray[k];
            scene.on_floor[i] = floor;
        }
    return scene;
}

}  // namespace

Floor_Scene Make_Floor_Scene(int width, int height, float height_m, float pitch_deg, float roll_deg, int step_column,
                             float step_m) {
    return Render(width, height, height_m, pitch_deg, roll_deg, step_column, step_m, true);
}

Floor_Scene Make_Wall_Scene(int width, int height) { return Render(width, height, 1.0f, 0.0f, 0.0f, -1, 0.0f, false); }

}  // namespace marker_test
