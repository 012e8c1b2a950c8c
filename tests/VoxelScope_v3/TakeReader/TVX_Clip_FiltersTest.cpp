// The clip filter chain: each filter's effect through the chain on small and
// capture-sized grids, the order of the filters, and the chain inside the reader.
#include "TVX_Clip_Filters.h"
#include "TVX_Color_Filters.h"
#include "TVX_Frame_Filters.h"
#include "TVX_Grid_Fixture.h"
#include "TVX_Grid_Mesh.h"
#include "TVX_Reader_Test_Util.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace tvx_test;
using namespace TVX_Filters;

namespace {

std::vector<float> Values(const TVX_Buffer<float>& buffer) {
    return std::vector<float>(buffer.data(), buffer.data() + buffer.size());
}

TVX_Frame_Data Plane(int width, int height, float depth = 1.0f) {
    TVX_Frame_Data f = Grid_Frame(width, height);
    Fill_Depth(f, [depth](int, int) { return depth; });
    return f;
}

// A tilted plane with 1 cm cells (x = -0.01 column, y = 0.01 row, z = -1 + 0.005 column).
TVX_Frame_Data Tilted_Plane(int width, int height) {
    TVX_Frame_Data f = Grid_Frame(width, height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) Set_Cell(f, r, c, -0.01f * c, 0.01f * r, -1.0f + 0.005f * c);
    return f;
}

cml::matrix44f_c Identity() {
    cml::matrix44f_c m;
    m.identity();
    return m;
}

cml::matrix44f_c Translation(float x, float y, float z) {
    cml::matrix44f_c m = Identity();
    m.data()[12] = x;
    m.data()[13] = y;
    m.data()[14] = z;
    return m;
}

// A quarter turn about the y axis: (x, y, z) -> (z, y, -x).
cml::matrix44f_c Quarter_Turn() {
    cml::matrix44f_c m = Identity();
    m.data()[0] = 0.0f;
    m.data()[2] = -1.0f;
    m.data()[8] = 1.0f;
    m.data()[10] = 0.0f;
    return m;
}

// Everything the defaults switch on switched off, so that a case shows one filter.
void Quiet(TVX_Load_Options&, Clip_Processing_Settings& s) {
    s.dark_pixel_removal_on = 0;
    s.edge_filter_passes = 0;
    s.smoothing_passes = 0;
}

struct Chain_Case {
    std::string name;
    std::function<TVX_Frame_Data()> fixture;
    std::function<void(TVX_Load_Options&, Clip_Processing_Settings&, cml::matrix44f_c& sensor)> setup;
    std::function<void(const std::vector<float>& before, const TVX_Frame_Data& after)> check;
    int sensor_code = 20;
};

std::string Case_Name(const testing::TestParamInfo<Chain_Case>& info) {
    return info.param.name;
}

class Chain_Table : public testing::TestWithParam<Chain_Case> {};

const float* At(const std::vector<float>& points, int width, int r, int c) {
    return &points[(size_t(r) * width + c) * 3];
}

std::vector<Chain_Case> Chain_Cases() {
    std::vector<Chain_Case> cases;

    cases.push_back({"DefaultsOnACaptureSizedScene", [] { return Scene_Frame(640, 576); },
                     [](TVX_Load_Options&, Clip_Processing_Settings&, cml::matrix44f_c&) {},
                     [](const std::vector<float>& before, const TVX_Frame_Data& f) {
                         // black pixels in the colour image's border band clear their cells,
                         // those in the middle do not
                         EXPECT_NE(0.0f, At(before, 640, 45, 320)[2]);
                         EXPECT_TRUE(Cell_Empty(f, 45, 320));
                         EXPECT_FALSE(Cell_Empty(f, 290, 322));
                         // edge filter: the octagon's stair-step corners and the patch's edges
                         size_t empty_before = 0;
                         for (size_t i = 0; i < f.cell_count(); ++i) empty_before += before[i * 3 + 2] == 0.0f;
                         EXPECT_GT(Empty_Cells(f), empty_before + 440 + 900);
                         // smoothing: the 2 mm noise of the wall is averaged out
                         double noise_before = 0, noise_after = 0;
                         for (int c = 400; c < 560; ++c) {
                             noise_before += std::fabs(At(before, 640, 150, c)[2] - At(before, 640, 150, c - 1)[2]);
                             noise_after += std::fabs(Cell(f, 150, c)[2] - Cell(f, 150, c - 1)[2]);
                         }
                         EXPECT_LT(noise_after, noise_before * 0.5);
                         // no normals or mesh by default
                         EXPECT_TRUE(f.mesh_faces.empty());
                         EXPECT_EQ(0.0f, f.normals[(size_t(200) * 640 + 300) * 3 + 2]);
                     }});

    cases.push_back({"GreenScreenKey",
                     [] {
                         TVX_Frame_Data f = Plane(8, 8);
                         uint8_t* key = Pixel(f, 3, 4);
                         key[0] = 0, key[1] = 255, key[2] = 0;
                         return f;
                     },
                     [](TVX_Load_Options& o, Clip_Processing_Settings& s, cml::matrix44f_c&) {
                         Quiet(o, s);
                         s.green_screen_on = 1;
                         s.mask_erosion = 0;
                     },
                     [](const std::vector<float>&, const TVX_Frame_Data& f) {
                         EXPECT_TRUE(Cell_Empty(f, 3, 4));
                         EXPECT_EQ(1u, Empty_Cells(f));
                     }});

    cases.push_back({"DarkPixelsInTheBorderBand",
                     [] {
                         TVX_Frame_Data f = Plane(8, 8);
                         for (auto rc : {std::pair<int, int>{0, 3}, {4, 4}}) {
                             uint8_t* p = Pixel(f, rc.first, rc.second);
                             p[0] = p[1] = p[2] = 0;
                         }
                         return f;
                     },
                     [](TVX_Load_Options& o, Clip_Processing_Settings& s, cml::matrix44f_c&) {
                         Quiet(o, s);
                         s.dark_pixel_removal_on = 1;
                     },
                     [](const std::vector<float>&, const TVX_Frame_Data& f) {
                         EXPECT_TRUE(Cell_Empty(f, 0, 3));
                         EXPECT_FALSE(Cell_Empty(f, 4, 4));  // outside the band of an 8 x 8 grid
                     }});

    cases.push_back({"EdgeFilterAroundADiagonalHole",
                     [] {
                         TVX_Frame_Data f = Plane(5, 5);
                         Set_Cell(f, 1, 2, 0, 0, 0);
                         Set_Cell(f, 2, 1, 0, 0, 0);
                         return f;
                     },
                     [](TVX_Load_Options& o, Clip_Processing_Settings& s, cml::matrix44f_c&) {
                         Quiet(o, s);
                         s.edge_filter_passes = 1;
                     },
                     [](const std::vector<float>&, const TVX_Frame_Data& f) {
                         EXPECT_EQ(8u, Empty_Cells(f));
                         EXPECT_TRUE(Cell_Empty(f, 1, 1) && Cell_Empty(f, 2, 2) && Cell_Empty(f, 0, 1));
                     }});

    cases.push_back({"SmoothingPullsABumpIn",
                     [] {
                         TVX_Frame_Data f = Plane(5, 5);
                         Cell(f, 2, 2)[2] = -0.97f;
                         return f;
                     },
                     [](TVX_Load_Options& o, Clip_Processing_Settings& s, cml::matrix44f_c&) {
                         Quiet(o, s);
                         s.smoothing_passes = 2;
                     },
                     [](const std::vector<float>&, const TVX_Frame_Data& f) {
                         EXPECT_LT(Cell(f, 2, 2)[2], -0.99f);
                         EXPECT_GT(Cell(f, 2, 2)[2], -1.0f);
                         EXPECT_EQ(-1.0f, Cell(f, 0, 2)[2]);
                     }});

    cases.push_back({"CropBoxBeforeTheTransform", [] { return Tilted_Plane(5, 5); },
                     [](TVX_Load_Options& o, Clip_Processing_Settings& s, cml::matrix44f_c& sensor) {
                         Quiet(o, s);
                         s.crop_box_on = 1;
                         const float minimum[3] = {-0.025f, -1, -2}, maximum[3] = {1, 1, 0};
                         std::copy(minimum, minimum + 3, s.crop_box_min);
                         std::copy(maximum, maximum + 3, s.crop_box_max);
                         sensor = Translation(5, 0, 0);  // the box applies before this
                     },
                     [](const std::vector<float>&, const TVX_Frame_Data& f) {
                         for (int r = 0; r < 5; ++r)
                             for (int c = 0; c < 5; ++c) EXPECT_EQ(c > 2, Cell_Empty(f, r, c)) << r << "," << c;
                         EXPECT_FLOAT_EQ(5.0f - 0.02f, Cell(f, 1, 2)[0]);
                     }});

    cases.push_back({"SensorAndOffsetTransform", [] { return Tilted_Plane(5, 5); },
                     [](TVX_Load_Options& o, Clip_Processing_Settings& s, cml::matrix44f_c& sensor) {
                         Quiet(o, s);
                         sensor = Quarter_Turn();
                         s.offset_transform_on = 1;
                         s.offset_transform = Translation(1, 0, 0);  // applied to the points first
                     },
                     [](const std::vector<float>& before, const TVX_Frame_Data& f) {
                         for (int r = 0; r < 5; ++r)
                             for (int c = 0; c < 5; ++c) {
                                 const float* p = At(before, 5, r, c);
                                 EXPECT_NEAR(p[2], Cell(f, r, c)[0], 1e-6f);
                                 EXPECT_NEAR(p[1], Cell(f, r, c)[1], 1e-6f);
                                 EXPECT_NEAR(-(p[0] + 1.0f), Cell(f, r, c)[2], 1e-6f);
                             }
                     }});

    cases.push_back({"WorldCropBoxAfterTheTransform", [] { return Tilted_Plane(5, 5); },
                     [](TVX_Load_Options& o, Clip_Processing_Settings& s, cml::matrix44f_c& sensor) {
                         Quiet(o, s);
                         sensor = Translation(0, 10, 0);
                         s.world_crop_box_on = 1;
                         const float minimum[3] = {-1, 10.015f, -2}, maximum[3] = {1, 11, 0};
                         std::copy(minimum, minimum + 3, s.world_crop_box_min);
                         std::copy(maximum, maximum + 3, s.world_crop_box_max);
                     },
                     [](const std::vector<float>&, const TVX_Frame_Data& f) {
                         for (int r = 0; r < 5; ++r) EXPECT_EQ(r < 2, Cell_Empty(f, r, 0)) << r;
                         EXPECT_FLOAT_EQ(10.02f, Cell(f, 2, 0)[1]);
                     }});

    cases.push_back({"CylinderCrop", [] { return Tilted_Plane(8, 8); },
                     [](TVX_Load_Options& o, Clip_Processing_Settings& s, cml::matrix44f_c&) {
                         Quiet(o, s);
                         s.cylinder_crop_on = 1;
                         const float a[3] = {-0.035f, 0.0f, -0.9825f}, b[3] = {-0.035f, 0.045f, -0.9825f};
                         std::copy(a, a + 3, s.cylinder_a);
                         std::copy(b, b + 3, s.cylinder_b);
                         s.cylinder_radius = 0.025f;  // vertical, around column 3.5, rows 0 to 4.5
                     },
                     [](const std::vector<float>&, const TVX_Frame_Data& f) {
                         for (int r = 0; r < 8; ++r)
                             for (int c = 0; c < 8; ++c)
                                 EXPECT_EQ(!(r <= 4 && c >= 2 && c <= 5), Cell_Empty(f, r, c)) << r << "," << c;
                     }});

    cases.push_back({"JitterKeepsEmptyCellsEmpty",
                     [] {
                         TVX_Frame_Data f = Plane(8, 8);
                         Set_Cell(f, 4, 4, 0, 0, 0);
                         std::srand(5);
                         return f;
                     },
                     [](TVX_Load_Options& o, Clip_Processing_Settings& s, cml::matrix44f_c&) {
                         Quiet(o, s);
                         s.jitter_on = 1;
                         s.jitter_amplitude[0] = s.jitter_amplitude[1] = s.jitter_amplitude[2] = 0.01f;
                     },
                     [](const std::vector<float>& before, const TVX_Frame_Data& f) {
                         EXPECT_TRUE(Cell_Empty(f, 4, 4));
                         size_t moved = 0;
                         for (size_t i = 0; i < before.size(); ++i) {
                             EXPECT_LE(std::fabs(f.points[i] - before[i]), 0.0100001f);
                             moved += f.points[i] != before[i];
                         }
                         EXPECT_GT(moved, 150u);
                     }});

    cases.push_back({"ScaleAfterTheTransform", [] { return Tilted_Plane(5, 5); },
                     [](TVX_Load_Options& o, Clip_Processing_Settings& s, cml::matrix44f_c& sensor) {
                         Quiet(o, s);
                         o.scale = 2.0f;
                         sensor = Translation(0, 1, 0);
                     },
                     [](const std::vector<float>& before, const TVX_Frame_Data& f) {
                         EXPECT_FLOAT_EQ(2.0f * (At(before, 5, 3, 2)[1] + 1.0f), Cell(f, 3, 2)[1]);
                         EXPECT_FLOAT_EQ(2.0f * At(before, 5, 3, 2)[2], Cell(f, 3, 2)[2]);
                     }});

    cases.push_back({"NormalsOfAPlane", [] { return Tilted_Plane(8, 8); },
                     [](TVX_Load_Options& o, Clip_Processing_Settings& s, cml::matrix44f_c&) {
                         Quiet(o, s);
                         o.normals = 1;
                     },
                     [](const std::vector<float>&, const TVX_Frame_Data& f) {
                         const float* n = f.normals.data() + (5 * 8 + 5) * 3;
                         EXPECT_NEAR(0.4472136f, n[0], 1e-4f);
                         EXPECT_NEAR(0.0f, n[1], 1e-4f);
                         EXPECT_NEAR(0.8944272f, n[2], 1e-4f);
                         EXPECT_TRUE(f.mesh_faces.empty());
                     }});

    cases.push_back({"QuadMesh", [] { return Tilted_Plane(5, 5); },
                     [](TVX_Load_Options& o, Clip_Processing_Settings& s, cml::matrix44f_c&) {
                         Quiet(o, s);
                         o.grid_mesh = 1;
                     },
                     [](const std::vector<float>&, const TVX_Frame_Data& f) {
                         EXPECT_TRUE(f.quads);
                         EXPECT_EQ(64u, f.mesh_faces.size());
                         EXPECT_EQ(25u, f.mesh_vertices.size());
                         EXPECT_NEAR(0.8944272f, f.mesh_normals[2][2], 1e-4f);  // normals come with the mesh
                         EXPECT_EQ(1, f.mesh_faces[1]);                         // TL, TR, BR, BL
                     }});

    cases.push_back({"TriangleMesh", [] { return Tilted_Plane(5, 5); },
                     [](TVX_Load_Options& o, Clip_Processing_Settings& s, cml::matrix44f_c&) {
                         Quiet(o, s);
                         o.grid_mesh = 1;
                         o.quads = 0;
                     },
                     [](const std::vector<float>&, const TVX_Frame_Data& f) {
                         EXPECT_FALSE(f.quads);
                         EXPECT_EQ(96u, f.mesh_faces.size());
                     }});

    cases.push_back({"MeshEdgeLimitAfterScaling", [] { return Tilted_Plane(5, 5); },
                     [](TVX_Load_Options& o, Clip_Processing_Settings& s, cml::matrix44f_c&) {
                         Quiet(o, s);
                         o.grid_mesh = 1;
                         o.scale = 10.0f;  // 1.1 cm edges become 11 cm: above 7.5 cm
                     },
                     [](const std::vector<float>&, const TVX_Frame_Data& f) { EXPECT_TRUE(f.mesh_faces.empty()); }});

    Chain_Case mirrored{"MirroredSensorTurnsTheQuadWinding", [] { return Tilted_Plane(5, 5); },
                        [](TVX_Load_Options& o, Clip_Processing_Settings& s, cml::matrix44f_c&) {
                            Quiet(o, s);
                            o.grid_mesh = 1;
                        },
                        [](const std::vector<float>&, const TVX_Frame_Data& f) {
                            ASSERT_EQ(64u, f.mesh_faces.size());
                            // TL, BL, BR, TR: vertex 1 is the cell below the first
                            EXPECT_FLOAT_EQ(0.01f, f.mesh_vertices[1][1]);
                            EXPECT_FLOAT_EQ(0.0f, f.mesh_vertices[1][0]);
                        }};
    mirrored.sensor_code = 30;
    cases.push_back(mirrored);

    cases.push_back({"FiltersOffLeaveTheBlockOut",
                     [] {
                         TVX_Frame_Data f = Plane(5, 5);
                         Cell(f, 2, 2)[2] = -0.97f;
                         uint8_t* p = Pixel(f, 0, 2);
                         p[0] = p[1] = p[2] = 0;
                         return f;
                     },
                     [](TVX_Load_Options& o, Clip_Processing_Settings&, cml::matrix44f_c& sensor) {
                         o.filters_on = 0;
                         o.normals = 1;
                         sensor = Translation(1, 1, 1);
                     },
                     [](const std::vector<float>& before, const TVX_Frame_Data& f) {
                         EXPECT_EQ(before, Values(f.points));
                         EXPECT_NE(0.0f, f.normals[(2 * 5 + 2) * 3 + 2]);
                     }});
    return cases;
}

}  // namespace

TEST_P(Chain_Table, ShowsTheFiltersEffect) {
    const Chain_Case& c = GetParam();
    TVX_Frame_Data frame = c.fixture();
    TVX_Load_Options options;
    Clip_Processing_Settings settings;
    cml::matrix44f_c sensor = Identity();
    c.setup(options, settings, sensor);
    const std::vector<float> before = Values(frame.points);
    Run_Clip_Filters(frame, Clip_Filter_Context{options, settings, sensor, c.sensor_code, false});
    c.check(before, frame);
}

INSTANTIATE_TEST_SUITE_P(ClipFilters, Chain_Table, testing::ValuesIn(Chain_Cases()), Case_Name);

namespace {

// Every filter switched on.
void Everything(TVX_Load_Options& o, Clip_Processing_Settings& s) {
    s.green_screen_on = 1;
    s.key_color[0] = 40;
    s.key_color[1] = 60;
    s.key_color[2] = 20;
    s.key_tolerance = 40;
    s.dark_pixel_border_only = 1;
    s.hole_fill_passes = 1;
    s.edge_filter_passes = 2;
    s.smoothing_passes = 2;
    s.crop_box_on = 1;
    const float box_min[3] = {-1.5f, -1.0f, -3.5f}, box_max[3] = {1.5f, 1.2f, 0.0f};
    std::copy(box_min, box_min + 3, s.crop_box_min);
    std::copy(box_max, box_max + 3, s.crop_box_max);
    s.offset_transform_on = 1;
    s.offset_transform = Translation(0.1f, 0.0f, 0.2f);
    s.world_crop_box_on = 1;
    const float world_min[3] = {-3.0f, -1.0f, -3.0f}, world_max[3] = {3.0f, 2.0f, 3.0f};
    std::copy(world_min, world_min + 3, s.world_crop_box_min);
    std::copy(world_max, world_max + 3, s.world_crop_box_max);
    s.cylinder_crop_on = 1;
    const float a[3] = {0.0f, -1.0f, 0.0f}, b[3] = {0.0f, 2.0f, 0.0f};
    std::copy(a, a + 3, s.cylinder_a);
    std::copy(b, b + 3, s.cylinder_b);
    s.cylinder_radius = 2.6f;
    s.jitter_on = 1;
    s.jitter_amplitude[0] = s.jitter_amplitude[1] = s.jitter_amplitude[2] = 0.002f;
    o.scale = 1.5f;
    o.grid_mesh = 1;
}

}  // namespace

TEST(ClipFilterChain, RunsTheFiltersInTheirOrderInOneSweep) {
    // The chain gives exactly what the whole-grid functions give one after the other.
    for (int size : {0, 1}) {
        const int width = size ? 640 : 64, height = size ? 576 : 48;
        TVX_Frame_Data chained = Scene_Frame(width, height);
        TVX_Frame_Data stepped = Scene_Frame(width, height);
        TVX_Load_Options o;
        Clip_Processing_Settings s;
        Everything(o, s);
        const cml::matrix44f_c sensor = Quarter_Turn() * Translation(0.0f, 0.3f, 2.0f);
        std::srand(3);
        Run_Clip_Filters(chained, Clip_Filter_Context{o, s, sensor, 20, false});

        std::srand(3);
        float* p = stepped.points.data();
        const int cells = width * height;
        Apply_Green_Screen(stepped, s);
        Remove_Dark_Pixels(stepped, true, false);
        Fill_Holes(p, stepped.uvs.data(), width, height, 1);
        Edge_Filter(p, width, height, 2);
        Smooth_Points(p, width, height, 2);
        Crop_Points_Box(p, cells, s.crop_box_min, s.crop_box_max);
        Transform_Points(p, cells, sensor * s.offset_transform);
        Crop_Points_Box(p, cells, s.world_crop_box_min, s.world_crop_box_max);
        Crop_Points_Cylinder(p, cells, s.cylinder_a, s.cylinder_b, s.cylinder_radius);
        Jitter_Points(p, cells, s.jitter_amplitude);
        Scale_Points(p, cells, 1.5f);
        Compute_Grid_Normals(p, stepped.normals.data(), width, height, 0, height, true);
        Build_Grid_Quads({p, stepped.normals.data(), stepped.uvs.data(), width, height, 1, 0.075f}, true,
                         {stepped.mesh_vertices, stepped.mesh_uvs, stepped.mesh_faces, stepped.mesh_normals});

        SCOPED_TRACE(width);
        EXPECT_EQ(Values(stepped.points), Values(chained.points));
        EXPECT_EQ(Values(stepped.uvs), Values(chained.uvs));
        EXPECT_EQ(Values(stepped.normals), Values(chained.normals));
        EXPECT_EQ(stepped.mesh_faces, chained.mesh_faces);
        // every step had something to do
        EXPECT_GT(Empty_Cells(chained), size_t(cells) / 10);
        EXPECT_LT(Empty_Cells(chained), size_t(cells));
        EXPECT_FALSE(chained.mesh_faces.empty());
    }
}

TEST(ClipFilterChain, DefaultsRunOneEdgeFilterPassAndTwoSmoothingPasses) {
    for (int size : {0, 1}) {
        const int width = size ? 640 : 64, height = size ? 576 : 48;
        TVX_Frame_Data chained = Scene_Frame(width, height);
        TVX_Frame_Data stepped = Scene_Frame(width, height);
        const TVX_Load_Options o;
        const Clip_Processing_Settings s;
        const cml::matrix44f_c sensor = Quarter_Turn() * Translation(0.0f, 1.0f, 0.0f);
        Run_Clip_Filters(chained, Clip_Filter_Context{o, s, sensor, 20, false});
        float* p = stepped.points.data();
        Remove_Dark_Pixels(stepped, true, false);
        Edge_Filter(p, width, height, 1);
        Smooth_Points(p, width, height, 2);
        Transform_Points(p, width * height, sensor);
        SCOPED_TRACE(width);
        EXPECT_EQ(Values(stepped.points), Values(chained.points));
        EXPECT_EQ(Values(stepped.uvs), Values(chained.uvs));
    }
}

// ---- The chain inside the reader --------------------------------------------------

namespace {

constexpr int TW = 16, TH = 12;

// A version-9 take of two frames: colour of the grid's size with a black first row, a
// plane 1.5 m away with a box 1 m away in the middle and a few holes.
std::vector<uint8_t> Scene_Take(const float (&transform)[16]) {
    Take_Header header;
    header.grid_width = TW;
    header.grid_height = TH;
    Take_Builder take(header);
    for (int f = 0; f < 2; ++f) {
        take.Begin_Frame(f, transform);
        std::vector<uint8_t> rgba(size_t(TW) * TH * 4, 200);
        for (int c = 0; c < TW; ++c) rgba[size_t(c) * 4] = rgba[size_t(c) * 4 + 1] = rgba[size_t(c) * 4 + 2] = 0;
        take.Color_Raw(1.0 + f, TW, TH, rgba, false);
        std::vector<float> distances(size_t(TW) * TH, 1.5f);
        for (int r = 4; r < 8; ++r)
            for (int c = 5; c < 11; ++c) distances[size_t(r) * TW + c] = 1.0f + 0.01f * float(c % 2);
        distances[3 * TW + 3] = distances[3 * TW + 4] = distances[4 * TW + 3] = 0.0f;
        take.Points_v6(1.0 + f, TW, TH, distances, false, nullptr, nullptr);
        take.Empty_Records();
        take.End_Frame();
    }
    return take.Finish();
}

const float kFrameTransform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, -0.25f, 1};

// A copy of a loaded frame with buffers of its own.
TVX_Frame_Data Own_Copy(const TVX_Frame_Data& slot) {
    TVX_Frame_Data copy = slot;
    copy.Detach_Buffers();
    return copy;
}

}  // namespace

TEST(ReaderClipFilters, LoadedFramesAreFilteredWithTheComposedSensorTransform) {
    const std::vector<uint8_t> bytes = Scene_Take(kFrameTransform);
    TVX_Reader raw;
    ASSERT_EQ(0, Open(raw, bytes));  // filters off
    TVX_Frame_Data expected = Own_Copy(Load(raw, 1));

    TVX_Reader reader;
    reader.base_transform_on = true;
    reader.base_transform = Translation(0, 2, 0);
    reader.clip_settings.clip_transform = Quarter_Turn();
    reader.clip_settings.offset_transform_on = 1;
    reader.clip_settings.offset_transform = Translation(0, 0, 0.1f);
    reader.load_options.grid_mesh = 1;
    int frames = 0;
    ASSERT_EQ(0, reader.Open_Memory(bytes, "take.tvx", frames, false));
    const TVX_Frame_Data& loaded = Load(reader, 1);

    cml::matrix44f_c frame_transform;
    std::copy(kFrameTransform, kFrameTransform + 16, frame_transform.data());
    const cml::matrix44f_c sensor = Translation(0, 2, 0) * frame_transform * Quarter_Turn();
    Run_Clip_Filters(expected, Clip_Filter_Context{reader.load_options, reader.clip_settings, sensor, 20, false});
    EXPECT_EQ(Values(expected.points), Values(loaded.points));
    EXPECT_EQ(expected.mesh_faces, loaded.mesh_faces);
    EXPECT_FALSE(loaded.mesh_faces.empty());
    // row 0: black in the colour image, and v = 0 (outside it): emptied
    for (int c = 0; c < TW; ++c) EXPECT_EQ(0.0f, loaded.points[size_t(c) * 3 + 2]) << c;
}

namespace {

// Stand-ins for the components of the frame passes, recording their calls.
struct Pass_Log {
    int segmentations = 0, configurations = 0, markers = 0, poses = 0, preparations = 0;
    TVX_Segmentation_Settings settings;
    std::vector<float> points_seen;
    Sensor_Type sensor_type = Sensor_Type_None;
    int mask_width = 0, mask_height = 0;
    std::vector<uint8_t> mask;  // returned as the body mask

    static Pass_Log& Get() {
        static Pass_Log log;
        return log;
    }
};

class Fake_Segmenter : public TVX_Body_Segmenter {
  public:
    void Configure(const TVX_Segmentation_Settings& settings) override {
        Pass_Log::Get().settings = settings;
        ++Pass_Log::Get().configurations;
    }
    bool Segment_Points(Sensor_Type type, const float* points, int width, int height, const uint8_t*, int, int, int,
                        const QVector<zBody_raw>&, const std::vector<zBody_2D>&, const float*) override {
        Pass_Log& log = Pass_Log::Get();
        ++log.segmentations;
        log.sensor_type = type;
        log.points_seen.assign(points, points + size_t(width) * height * 3);
        return true;
    }
    const uint8_t* Body_Mask(int& width, int& height) const override {
        Pass_Log& log = Pass_Log::Get();
        width = log.mask_width;
        height = log.mask_height;
        return log.mask.empty() ? nullptr : log.mask.data();
    }
};

class Fake_Marker_Detector : public TVX_Marker_Detector {
  public:
    void Prepare(const Sensor_Calibration&) override { ++Pass_Log::Get().preparations; }
    QVector<zAruco_Marker> Detect_Markers_RGB(const uint8_t*, int, int, double, bool, bool, const float*, int,
                                              int) override {
        ++Pass_Log::Get().markers;
        QVector<zAruco_Marker> markers(1);
        markers[0].id = 42;
        return markers;
    }
};

class Fake_Pose_Estimator : public TVX_Pose_Estimator {
  public:
    void Set_Switches(bool, bool, bool) override {}
    void Add_Frame(int, Sensor_Type, double, const uint8_t*, int, int, int, const float*, const float*, int, int,
                   const cml::matrix44f_c&) override {
        ++Pass_Log::Get().poses;
    }
    QVector<zBody_raw> Result_Bodies() const override { return QVector<zBody_raw>(2); }
    std::vector<zBody_2D> Result_Bodies_2D() const override { return std::vector<zBody_2D>(2); }
};

// Registers the stand-ins while it lives.
class Fake_Passes {
  public:
    Fake_Passes() {
        Pass_Log::Get() = Pass_Log();
        TVX_Frame_Pass_Factories factories;
        factories.body_segmenter = [] { return std::unique_ptr<TVX_Body_Segmenter>(new Fake_Segmenter); };
        factories.marker_detector = [] { return std::unique_ptr<TVX_Marker_Detector>(new Fake_Marker_Detector); };
        factories.pose_estimator = [] { return std::unique_ptr<TVX_Pose_Estimator>(new Fake_Pose_Estimator); };
        Set_Frame_Pass_Factories(factories);
    }
    ~Fake_Passes() { Set_Frame_Pass_Factories(TVX_Frame_Pass_Factories()); }
};

}  // namespace

TEST(ReaderClipFilters, SegmentationSeesTheFrameFirstAndItsErodedMaskClearsCells) {
    Fake_Passes passes;
    Pass_Log& log = Pass_Log::Get();
    log.mask_width = TW;
    log.mask_height = TH;
    log.mask.assign(size_t(TW) * TH, 255);
    for (int r = 3; r < 9; ++r)
        for (int c = 4; c < 12; ++c) log.mask[size_t(r) * TW + c] = 0;  // not a body

    const std::vector<uint8_t> bytes = Scene_Take(kFrameTransform);
    TVX_Reader raw;
    ASSERT_EQ(0, Open(raw, bytes));
    const std::vector<float> decoded = Values(Load(raw, 1).points);

    TVX_Reader reader;
    reader.load_options.body_segmentation_on = 1;
    reader.load_options.segmentation_detector = 0;
    reader.load_options.segmentation_erosion = 3;
    int frames = 0;
    ASSERT_EQ(0, reader.Open_Memory(bytes, "take.tvx", frames, false));
    const TVX_Frame_Data& loaded = Load(reader, 1);

    EXPECT_EQ(2, log.segmentations);      // frame 0 at opening, then frame 1
    EXPECT_EQ(decoded, log.points_seen);  // before any other filter
    EXPECT_EQ(Sensor_Type_Kinect_v2, log.sensor_type);
    EXPECT_EQ(1, log.settings.detector_mode);
    EXPECT_FLOAT_EQ(0.65f, log.settings.threshold);
    EXPECT_FLOAT_EQ(0.1f, log.settings.filter_values[1]);
    // cleared where the mask is 0 and one cell around it (3 x 3 elliptical erosion)
    auto empty = [&](int r, int c) { return loaded.points[(size_t(r) * TW + c) * 3 + 2] == 0.0f; };
    EXPECT_TRUE(empty(5, 7));
    EXPECT_TRUE(empty(2, 7));
    EXPECT_TRUE(empty(5, 3));
    EXPECT_TRUE(empty(5, 12));
    EXPECT_FALSE(empty(10, 7));
    EXPECT_FALSE(empty(5, 14));

    // a mask of another size is not applied
    log.mask_width = TW - 1;
    const TVX_Frame_Data& again = Load(reader, 1);
    EXPECT_NE(0.0f, again.points[(size_t(5) * TW + 7) * 3 + 2]);
}

TEST(ReaderClipFilters, MarkerAndPosePassesRunOnlyWhenSwitchedOnAndServeFromTheirCaches) {
    Fake_Passes passes;
    Pass_Log& log = Pass_Log::Get();
    const std::vector<uint8_t> bytes = Scene_Take(kFrameTransform);
    TVX_Reader reader;
    int frames = 0;
    ASSERT_EQ(0, reader.Open_Memory(bytes, "take.tvx", frames, false));
    EXPECT_EQ(1, log.preparations);  // the detector gets the take's calibration at opening
    Load(reader, 1);
    EXPECT_EQ(0, log.markers);
    EXPECT_EQ(0, log.poses);
    EXPECT_EQ(0, log.segmentations);

    reader.marker_pass_on = true;
    reader.body_pose_pass_on = true;
    const TVX_Frame_Data& first = Load(reader, 1);
    EXPECT_EQ(1, log.markers);
    EXPECT_EQ(1, log.poses);
    ASSERT_EQ(1, first.markers.size());
    EXPECT_EQ(42, first.markers[0].id);
    EXPECT_EQ(2, first.bodies.size());
    EXPECT_EQ(2u, first.bodies_2D.size());
    const TVX_Frame_Data& second = Load(reader, 1);
    EXPECT_EQ(1, log.markers);
    EXPECT_EQ(1, log.poses);
    EXPECT_EQ(42, second.markers[0].id);
    Load(reader, 0);
    EXPECT_EQ(2, log.markers);
}

TEST(ReaderClipFilters, BodySegmentationWithoutItsModelsLeavesTheFrameWhole) {
    const std::vector<uint8_t> bytes = Scene_Take(kFrameTransform);
    TVX_Reader plain, segmented;
    plain.load_options.filters_on = segmented.load_options.filters_on = 0;
    segmented.load_options.body_segmentation_on = 1;
    int frames = 0;
    ASSERT_EQ(0, plain.Open_Memory(bytes, "take.tvx", frames, false));
    ASSERT_EQ(0, segmented.Open_Memory(bytes, "take.tvx", frames, false));
    EXPECT_EQ(Values(Load(plain, 1).points), Values(Load(segmented, 1).points));
}

namespace {

// The largest OpenMP team a loader thread's clip filters could start, seen from the
// segmentation step (which runs on the loading thread); loads on the test's own thread (the
// first frame at opening) are left out.
struct Team_Log {
    std::thread::id test_thread = std::this_thread::get_id();
    std::atomic<int> largest{0};
    std::mutex mutex;
    std::condition_variable reported;
    int reports = 0;
    static Team_Log& Get() {
        static Team_Log log;
        return log;
    }
};

class Team_Segmenter : public TVX_Body_Segmenter {
  public:
    void Configure(const TVX_Segmentation_Settings&) override {}
    bool Segment_Points(Sensor_Type, const float*, int, int, const uint8_t*, int, int, int, const QVector<zBody_raw>&,
                        const std::vector<zBody_2D>&, const float*) override {
        Team_Log& log = Team_Log::Get();
        if (std::this_thread::get_id() == log.test_thread)
            return false;
        const int team = omp_get_max_threads();
        int seen = log.largest.load();
        while (team > seen && !log.largest.compare_exchange_weak(seen, team)) {
        }
        return false;
    }
    const uint8_t* Body_Mask(int& width, int& height) const override {
        width = height = 0;
        return nullptr;
    }
};

void Team_Report(int, int) {
    Team_Log& log = Team_Log::Get();
    std::lock_guard<std::mutex> lock(log.mutex);
    ++log.reports;
    log.reported.notify_all();
}

}  // namespace

// Readers loading at once share the processors: the loader threads of n open readers start
// filter teams of at most 1/n of what one thread would start alone (at least one thread).
TEST(ReaderClipFilters, LoaderThreadsShareTheProcessorsBetweenTheirFilterTeams) {
    TVX_Frame_Pass_Factories factories;
    factories.body_segmenter = [] { return std::unique_ptr<TVX_Body_Segmenter>(new Team_Segmenter); };
    Set_Frame_Pass_Factories(factories);
    Team_Log& log = Team_Log::Get();
    log.test_thread = std::this_thread::get_id();
    const int alone = omp_get_max_threads();
    const std::vector<uint8_t> bytes = Scene_Take(kFrameTransform);
    for (const int count : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(count) + " readers");
        log.largest = 0;
        {
            std::lock_guard<std::mutex> lock(log.mutex);
            log.reports = 0;
        }
        std::vector<std::unique_ptr<TVX_Reader>> readers;
        for (int r = 0; r < count; ++r) {
            readers.emplace_back(new TVX_Reader);
            readers.back()->load_options.body_segmentation_on = 1;
            int frames = 0;
            ASSERT_EQ(0, readers.back()->Open_Memory(bytes, "take.tvx", frames, true));
            readers.back()->callback = &Team_Report;
            readers.back()->reader_id = r;
        }
        for (auto& reader : readers) {
            int slot = -1;
            reader->Load_Frame(1, true, slot, false);
        }
        std::unique_lock<std::mutex> lock(log.mutex);
        log.reported.wait(lock, [&] { return log.reports == count; });
        lock.unlock();
        EXPECT_GE(log.largest.load(), 1);
        EXPECT_LE(log.largest.load(), std::max(1, alone / count));
    }
    Set_Frame_Pass_Factories(TVX_Frame_Pass_Factories());
}
