// The point functions of the clip filters on small grids and a capture-sized one.
#include "TVX_Filter_Kernels.h"
#include "TVX_Frame_Filters.h"
#include "TVX_Grid_Fixture.h"
#include "zGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

using namespace tvx_test;
using namespace TVX_Filters;

namespace {

// A plane of width x height cells at depth 1 m.
TVX_Frame_Data Plane(int width, int height) {
    TVX_Frame_Data f = Grid_Frame(width, height);
    Fill_Depth(f, [](int, int) { return 1.0f; });
    return f;
}

std::vector<float> Points_Of(const TVX_Frame_Data& f) {
    return std::vector<float>(f.points.data(), f.points.data() + f.points.size());
}

// The smoothing rule written out: in place, row-major, means of the cell and its close
// non-empty neighbours.
void Reference_Smooth(std::vector<float>& p, int w, int h, int passes) {
    for (int pass = 0; pass < passes; ++pass)
        for (int r = 1; r < h - 1; ++r)
            for (int c = 1; c < w - 1; ++c) {
                float* cell = &p[(size_t(r) * w + c) * 3];
                const float z = cell[2];
                if (z == 0.0f) continue;
                double sum[3] = {cell[0], cell[1], cell[2]};
                int n = 1;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        if (dr == 0 && dc == 0) continue;
                        const float* q = &p[(size_t(r + dr) * w + c + dc) * 3];
                        if (q[2] == 0.0f || !(std::fabs(q[2] - z) < 0.04f)) continue;
                        for (int k = 0; k < 3; ++k) sum[k] += q[k];
                        ++n;
                    }
                for (int k = 0; k < 3; ++k) cell[k] = float(sum[k] / n);
            }
}

void Expect_Near(const std::vector<float>& expected, const std::vector<float>& actual, float tolerance) {
    ASSERT_EQ(expected.size(), actual.size());
    size_t worst = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        if (std::fabs(expected[i] - actual[i]) > std::fabs(expected[worst] - actual[worst])) worst = i;
    EXPECT_NEAR(expected[worst], actual[worst], tolerance) << "value " << worst << " (cell " << worst / 3 << ")";
}

cml::matrix44f_c Pose(float angle, float tx, float ty, float tz) {
    cml::matrix44f_c m;
    m.identity();
    m.data()[0] = std::cos(angle);
    m.data()[8] = std::sin(angle);
    m.data()[2] = -std::sin(angle);
    m.data()[10] = std::cos(angle);
    m.data()[12] = tx;
    m.data()[13] = ty;
    m.data()[14] = tz;
    return m;
}

}  // namespace

// ---- Edge filter ---------------------------------------------------------------------

TEST(EdgeFilter, ClearsPointsWithTwoEmptyDirectNeighboursTogetherWithTheirNeighbours) {
    // 5 x 5 plane, holes at (1, 2) and (2, 1): (1, 1) and (2, 2) each see two holes.
    TVX_Frame_Data f = Plane(5, 5);
    Set_Cell(f, 1, 2, 0, 0, 0);
    Set_Cell(f, 2, 1, 0, 0, 0);
    Edge_Filter(f.points.data(), 5, 5, 1);
    const std::vector<std::pair<int, int>> cleared = {{1, 2}, {2, 1}, {1, 1}, {0, 1}, {1, 0}, {2, 2}, {3, 2}, {2, 3}};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            const bool expect = std::find(cleared.begin(), cleared.end(), std::make_pair(r, c)) != cleared.end();
            EXPECT_EQ(expect, Cell_Empty(f, r, c)) << r << "," << c;
        }
}

TEST(EdgeFilter, EachPassTestsTheGridAsThePreviousPassLeftIt) {
    // One hole in an 8 x 8 plane: a single empty neighbour never clears anything.
    TVX_Frame_Data f = Plane(8, 8);
    Set_Cell(f, 4, 4, 0, 0, 0);
    Edge_Filter(f.points.data(), 8, 8, 3);
    EXPECT_EQ(1u, Empty_Cells(f));
    // A 2-cell diagonal hole grows with every pass.
    size_t previous = 0;
    TVX_Frame_Data g = Plane(8, 8);
    Set_Cell(g, 3, 4, 0, 0, 0);
    Set_Cell(g, 4, 3, 0, 0, 0);
    for (int pass = 0; pass < 2; ++pass) {
        Edge_Filter(g.points.data(), 8, 8, 1);
        EXPECT_GT(Empty_Cells(g), previous);
        previous = Empty_Cells(g);
    }
}

TEST(EdgeFilter, GridsWithFewerThanThreeRowsStay) {
    TVX_Frame_Data f = Plane(5, 2);
    Set_Cell(f, 0, 1, 0, 0, 0);
    Set_Cell(f, 1, 2, 0, 0, 0);
    const std::vector<float> before = Points_Of(f);
    Edge_Filter(f.points.data(), 5, 2, 1);
    Smooth_Points(f.points.data(), 5, 2, 2);
    EXPECT_EQ(before, Points_Of(f));
}

// ---- Smoothing -----------------------------------------------------------------------

TEST(SmoothPoints, ACellBecomesTheMeanOfItselfAndItsCloseNeighbours) {
    // 5 x 5 at depth 1 m: the centre 2 cm nearer, one neighbour 5 cm farther (not close),
    // one neighbour empty. One pass.
    TVX_Frame_Data f = Plane(5, 5);
    float* centre = Cell(f, 2, 2);
    centre[2] = -0.98f;
    Cell(f, 1, 1)[2] = -1.05f;
    Set_Cell(f, 3, 3, 0, 0, 0);
    std::vector<float> expected = Points_Of(f);
    Reference_Smooth(expected, 5, 5, 1);
    Smooth_Points(f.points.data(), 5, 5, 1);
    Expect_Near(expected, Points_Of(f), 1e-6f);
    // The centre: itself and six neighbours, one of them already smoothed in this pass.
    EXPECT_NE(-0.98f, Cell(f, 2, 2)[2]);
    EXPECT_TRUE(Cell_Empty(f, 3, 3));
    // The border never changes.
    EXPECT_FLOAT_EQ(-1.0f, Cell(f, 0, 2)[2]);
}

TEST(SmoothPoints, CellsSmoothedEarlierInThePassFeedLaterOnes) {
    // A single raised cell at (1, 1): in row-major order in place, (1, 2) sees the already
    // smoothed (1, 1), which a two-copy smoothing would not.
    TVX_Frame_Data f = Plane(4, 3);
    Cell(f, 1, 1)[2] = -0.97f;
    std::vector<float> two_copy = Points_Of(f);
    {
        const std::vector<float> copy = two_copy;
        float* cell = &two_copy[(size_t(1) * 4 + 2) * 3];
        double z = 0;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) z += copy[(size_t(1 + dr) * 4 + 2 + dc) * 3 + 2];
        cell[2] = float(z / 9.0);
    }
    std::vector<float> expected = Points_Of(f);
    Reference_Smooth(expected, 4, 3, 1);
    Smooth_Points(f.points.data(), 4, 3, 1);
    Expect_Near(expected, Points_Of(f), 1e-6f);
    EXPECT_GT(std::fabs(Cell(f, 1, 2)[2] - two_copy[(size_t(1) * 4 + 2) * 3 + 2]), 1e-4f);
}

TEST(SmoothPoints, EveryWidthMatchesTheRuleOnRoughSurfacesWithHoles) {
    // Widths around the eight-cell blocks; depths jump by up to 6 cm, every fifth cell empty.
    for (int width = 3; width <= 21; ++width) {
        TVX_Frame_Data f = Grid_Frame(width, 7);
        uint32_t seed = uint32_t(width);
        Fill_Depth(f, [&seed](int, int) {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 24) % 5 == 0 ? 0.0f : 1.0f + 0.06f * float(seed >> 8) / float(1 << 24);
        });
        std::vector<float> expected = Points_Of(f);
        Reference_Smooth(expected, width, 7, 2);
        Smooth_Points(f.points.data(), width, 7, 2);
        SCOPED_TRACE(width);
        Expect_Near(expected, Points_Of(f), 2e-6f);
    }
}

TEST(SmoothPoints, MorePassesThanRowsMatchTheRule) {
    // Each pass runs a row behind the one before; with few rows the last row flushes them.
    for (int height : {3, 4, 5})
        for (int passes : {1, 3, 6}) {
            TVX_Frame_Data f = Grid_Frame(11, height);
            uint32_t seed = uint32_t(height * 7 + passes);
            Fill_Depth(f, [&seed](int, int) {
                seed = seed * 1664525u + 1013904223u;
                return (seed >> 24) % 6 == 0 ? 0.0f : 1.0f + 0.05f * float(seed >> 8) / float(1 << 24);
            });
            std::vector<float> expected = Points_Of(f);
            Reference_Smooth(expected, 11, height, passes);
            Smooth_Points(f.points.data(), 11, height, passes);
            SCOPED_TRACE(testing::Message() << height << " rows, " << passes << " passes");
            Expect_Near(expected, Points_Of(f), 2e-6f);
        }
}

TEST(SmoothPoints, CaptureSizedSceneMatchesTheRuleIncludingDepthEdges) {
    // Octagonal field of view, a person in front of a wall, a floor, dropouts; and rows of
    // cells 3.9 to 4.1 cm apart, where the new left neighbour's closeness differs from the
    // old one's.
    TVX_Frame_Data f = Scene_Frame(640, 576);
    for (int c = 100; c < 540; ++c) Cell(f, 40, c)[2] = -2.0f - 0.0395f * float(c % 3);
    for (int c = 100; c < 540; ++c) Cell(f, 41, c)[2] = -2.0f + 0.0402f * float(c % 2);
    std::vector<float> expected = Points_Of(f);
    Reference_Smooth(expected, 640, 576, 2);
    Smooth_Points(f.points.data(), 640, 576, 2);
    Expect_Near(expected, Points_Of(f), 2e-5f);
}

// ---- Crops -----------------------------------------------------------------------------

TEST(CropPointsBox, KeepsPointsInsideTheClosedBoxAndClearsNaNs) {
    const float minimum[3] = {-1, -1, -3}, maximum[3] = {1, 1, -1};
    std::vector<float> p = {0, 0,  -2, 1, 1, -1, 1.001f, 0, -2, 0, 0, -0.5f, std::numeric_limits<float>::quiet_NaN(),
                            0, -2, 0,  0, 0};
    Crop_Points_Box(p.data(), 6, minimum, maximum);
    const std::vector<float> expected = {0, 0, -2, 1, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(expected, p);
}

TEST(CropPointsCylinder, KeepsPointsWithinTheRadiusBetweenTheEndPlanes) {
    const float a[3] = {0, 0, 0}, b[3] = {0, 2, 0};
    struct Case {
        float p[3];
        bool kept;
    } cases[] = {
        {{0.05f, 1.0f, 0.0f}, true},    // inside
        {{0.0f, 1.0f, 0.0f}, true},     // on the axis (squared distance rounds to 0 or a hair below)
        {{0.3f, 0.7f, 0.3f}, true},     // a hair inside the radius
        {{0.3f, 1.0f, 0.31f}, false},   // beyond the radius
        {{0.0f, -0.01f, 0.0f}, false},  // below end A
        {{0.0f, 2.01f, 0.0f}, false},   // above end B
        {{0.1f, 2.0f, 0.0f}, true},     // on end B's plane
    };
    for (const Case& c : cases) {
        float p[3] = {c.p[0], c.p[1], c.p[2]};
        Crop_Points_Cylinder(p, 1, a, b, std::sqrt(0.181f));
        EXPECT_EQ(c.kept, !(p[0] == 0 && p[1] == 0 && p[2] == 0)) << c.p[0] << "," << c.p[1] << "," << c.p[2];
    }
    // a degenerate cylinder keeps nothing
    float p[3] = {0, 0, 0.01f};
    Crop_Points_Cylinder(p, 1, a, a, 1.0f);
    EXPECT_EQ(0.0f, p[2]);
    EXPECT_EQ(-1.0f, Distance_To_Segment(cases[4].p, a, b));
}

// ---- Transform --------------------------------------------------------------------------

TEST(TransformPoints, MovesValidPointsOnlyAndSkipsIdentities) {
    TVX_Frame_Data f = Scene_Frame(64, 48);
    Set_Cell(f, 10, 10, 0.001f, 0.0f, 0.001f);  // too short to be valid
    Set_Cell(f, 10, 11, std::numeric_limits<float>::infinity(), 0, -1);
    const std::vector<float> before = Points_Of(f);

    cml::matrix44f_c translation;
    translation.identity();
    translation.data()[13] = 1e-6f;
    Transform_Points(f.points.data(), int(f.cell_count()), translation);
    EXPECT_EQ(before, Points_Of(f));

    const cml::matrix44f_c pose = Pose(0.5f, 0.4f, 1.2f, -2.0f);
    Transform_Points(f.points.data(), int(f.cell_count()), pose);
    for (size_t i = 0; i < f.cell_count(); ++i) {
        const float* p0 = &before[i * 3];
        const float* p = f.points.data() + i * 3;
        if (!Is_Valid_Point_3D(cml::vector3f(p0[0], p0[1], p0[2]))) {
            EXPECT_TRUE(p[0] == p0[0] || (std::isinf(p[0]) && std::isinf(p0[0]))) << i;
            EXPECT_EQ(p0[2], p[2]) << i;
            continue;
        }
        const float* m = pose.data();  // column-major
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(m[k] * p0[0] + m[4 + k] * p0[1] + m[8 + k] * p0[2] + m[12 + k], p[k], 1e-5f) << i;
    }
}

TEST(TransformPoints, InlineValidityTestAgreesWithTheSharedOne) {
    const float tiny = std::sqrt(3e-6f) * 0.5773f;
    const float cases[][3] = {{0, 0, 0},
                              {tiny, tiny, tiny},
                              {tiny * 1.001f, tiny, tiny},
                              {0, 0, -1},
                              {std::numeric_limits<float>::quiet_NaN(), 0, 1},
                              {1e30f, 1e30f, 1e30f},
                              {0.0f, 0.0f, 0.0017320508f},
                              {0.0f, 0.0f, 0.0017320509f}};
    for (const auto& c : cases)
        EXPECT_EQ(Is_Valid_Point_3D(cml::vector3f(c[0], c[1], c[2])), TVX_Kernels::Valid_Point(c))
            << c[0] << " " << c[1] << " " << c[2];
}

TEST(TransformPoints, BlocksOfCellsTestValidityLikeTheSingleCell) {
    // Every axis non-finite in turn, tiny lengths at the limit, overflowing squares, empty
    // cells; 41 cells so that blocks of four and the tail both run.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::sqrt(3e-6f) * 0.5773f;
    const float cases[][3] = {{0, 0, 0},        {-0.0f, 0, -0.0f}, {tiny, tiny, tiny}, {tiny * 1.001f, tiny, tiny},
                              {0, 0, -1},       {nan, 0, 1},       {0, nan, 1},        {0, 1, nan},
                              {inf, 0, 1},      {0, -inf, 1},      {0, 1, inf},        {1e30f, 1e30f, 1e30f},
                              {-2e19f, 0, 0},   {0.0f, 0.0f, 0.0017320508f},           {0.0f, 0.0f, 0.0017320509f}};
    const size_t count = sizeof(cases) / sizeof(cases[0]);
    std::vector<float> points;
    for (size_t i = 0; i < 41; ++i) points.insert(points.end(), cases[(i * 7) % count], cases[(i * 7) % count] + 3);
    std::vector<float> expected = points;
    const cml::matrix44f_c m = Pose(0.3f, 0.5f, -1.0f, 2.0f);
    for (size_t i = 0; i < 41; ++i) TVX_Kernels::Transform_Cell(&expected[i * 3], m.data());
    Transform_Points(points.data(), 41, m);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(0, std::memcmp(&expected[i], &points[i], sizeof(float))) << "value " << i;
}

// ---- Jitter and scale -------------------------------------------------------------------

TEST(JitterPoints, MovesNonEmptyCellsWithinTheAmplitudeOneRandomNumberPerAxis) {
    TVX_Frame_Data f = Plane(8, 8);
    Set_Cell(f, 3, 3, 0, 0, 0);
    const std::vector<float> before = Points_Of(f);
    const float amplitude[3] = {0.01f, 0.0f, 0.02f};
    std::srand(11);
    Jitter_Points(f.points.data(), 64, amplitude);
    EXPECT_TRUE(Cell_Empty(f, 3, 3));
    std::srand(11);
    for (size_t i = 0; i < 64; ++i) {
        if (i == 3 * 8 + 3) continue;
        for (int k = 0; k < 3; ++k) {
            const float offset = Random_In_Range(-amplitude[k], amplitude[k]);
            EXPECT_FLOAT_EQ(before[i * 3 + k] + offset, f.points[i * 3 + k]);
            EXPECT_LE(std::fabs(f.points[i * 3 + k] - before[i * 3 + k]), amplitude[k] * 1.0001f);
        }
    }
}

TEST(ScalePoints, MultipliesEveryValueUnlessTheScaleIsOneOrNaN) {
    std::vector<float> p = {1, 2, -3, 0, 0, 0};
    Scale_Points(p.data(), 2, 1.0f);
    Scale_Points(p.data(), 2, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ((std::vector<float>{1, 2, -3, 0, 0, 0}), p);
    Scale_Points(p.data(), 2, 2.5f);
    EXPECT_EQ((std::vector<float>{2.5f, 5, -7.5f, 0, 0, 0}), p);
}

// ---- Hole filling ---------------------------------------------------------------------

TEST(FillHoles, FillsHolesInASurfaceButNotAcrossDepthEdges) {
    TVX_Frame_Data f = Plane(8, 8);
    Set_Cell(f, 2, 2, 0, 0, 0);  // in the plane: filled
    for (int r = 0; r < 8; ++r)  // columns 5..7 are 30 cm farther
        for (int c = 5; c < 8; ++c) Cell(f, r, c)[2] = -1.3f;
    Set_Cell(f, 4, 5, 0, 0, 0);  // on the depth edge: stays empty
    Set_Cell(f, 6, 1, 0, 0, 0);  // three empty neighbours around (6, 1)...
    Set_Cell(f, 5, 0, 0, 0, 0);
    Set_Cell(f, 5, 1, 0, 0, 0);
    Set_Cell(f, 5, 2, 0, 0, 0);
    Set_Cell(f, 6, 0, 0, 0, 0);
    Set_Cell(f, 6, 2, 0, 0, 0);  // ...(6, 1) has only 3 of 8 left: filled
    const float uv_before[2] = {f.uvs[(2 * 8 + 2) * 2], f.uvs[(2 * 8 + 2) * 2 + 1]};
    f.uvs[(2 * 8 + 2) * 2] = f.uvs[(2 * 8 + 2) * 2 + 1] = 0.0f;
    Fill_Holes(f.points.data(), f.uvs.data(), 8, 8, 1);
    EXPECT_FLOAT_EQ(-1.0f, Cell(f, 2, 2)[2]);
    EXPECT_NEAR(uv_before[0], f.uvs[(2 * 8 + 2) * 2], 1e-6f);
    EXPECT_NEAR(uv_before[1], f.uvs[(2 * 8 + 2) * 2 + 1], 1e-6f);
    EXPECT_TRUE(Cell_Empty(f, 4, 5));
    EXPECT_FLOAT_EQ(-1.0f, Cell(f, 6, 1)[2]);
    // (5, 1) has 3 non-empty neighbours before the pass, all on the plane: filled; the pass
    // reads a copy, so the freshly filled (6, 1) does not count for it.
    EXPECT_FALSE(Cell_Empty(f, 5, 1));
    EXPECT_TRUE(Cell_Empty(f, 5, 0));  // border
}
