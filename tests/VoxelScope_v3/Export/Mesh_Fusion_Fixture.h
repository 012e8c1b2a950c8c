#pragma once
// An analytic sphere with a checkerboard, seen by virtual pinhole sensors as point grids with
// colour images, for the mesh fusion solver tests.
#include <QString>
#include <array>
#include <vector>

#include <cml/cml.h>

#include "Fused_Data.h"
#include "Log_Capture.h"
#include "Output_Settings.h"
#include "TVX_Frame_Data.h"

namespace mesh_test {

constexpr double kRadius = 0.3;  // sphere at the origin

struct Lens {
    int width = 120, height = 100;
    double focal = 100.0, cx = 60.0, cy = 50.0;  // device pixels, y down
};

// A sensor at the given azimuth and elevation (degrees) and distance, looking at the origin:
// world-space points where the rays through its pixel centres hit the sphere ((0, 0, 0) where
// they miss), the checker colours as a colour image of the grid's size, per-cell texture
// coordinates (none for misses) and valid depth intrinsics.
TVX_Frame_Data Sphere_Sensor(double azimuth, double elevation, double distance = 1.0, const Lens& lens = Lens());
// Three sensors around the sphere at different heights.
std::vector<TVX_Frame_Data> Three_Sensors();
// Six sensors on the axes: every part of the sphere is seen.
std::vector<TVX_Frame_Data> Six_Sensors();

// Checker colour of the sphere point in direction dir (30-degree cells of latitude and
// longitude); Near_Checker_Edge: within margin degrees of a cell border or near a pole.
std::array<uint8_t, 3> Checker_Color(const cml::vector3d& dir);
bool Near_Checker_Edge(const cml::vector3d& dir, double margin_degrees);

// Coarse volume (1.5625 cm voxels), Poisson depth 5 on 1.5 cm voxels, a 512-texel atlas.
Meshing_Settings Small_Settings(int method, int texture_method);

// Texels whose centres lie on triangles of the fused mesh that some sensor faces squarely,
// how many of them are painted, and how many of those away from checker borders carry the
// checker colour of their surface point.
struct Texture_Check {
    size_t under = 0, filled = 0, compared = 0, matching = 0;
    double Filled() const { return under ? double(filled) / double(under) : 0.0; }
    double Matching() const { return compared ? double(matching) / double(compared) : 0.0; }
};
Texture_Check Check_Texture(const Fused_Data& fused, const std::vector<TVX_Frame_Data>& frames);

// Distance of a point from the sphere's surface.
double Surface_Distance(const cml::vector3f& p);

// OpenMP on one thread while it lives: Poisson reconstruction runs many short parallel loops
// that crawl when the test machine's cores are oversubscribed.
class One_Thread {
public:
    One_Thread();
    ~One_Thread();
    One_Thread(const One_Thread&) = delete;
    One_Thread& operator=(const One_Thread&) = delete;

private:
    int m_saved;
};

// The shared log capture, whose Contains also checks line ends.
class Log_Capture : public tarnel_test::Log_Capture {
public:
    // A text ending in a line feed must end a line; other texts may lie anywhere in one.
    bool Contains(const QString& text) const;
};

}  // namespace mesh_test
