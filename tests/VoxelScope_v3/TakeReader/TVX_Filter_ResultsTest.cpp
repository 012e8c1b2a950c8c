// Pinned results of the point filters: fingerprints of the exact floats the chain and the
// smoothing give on capture-sized and rough grids, so that faster code keeps every bit.
#include "TVX_Clip_Filters.h"
#include "TVX_Frame_Filters.h"
#include "TVX_Grid_Fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace tvx_test;
using namespace TVX_Filters;

namespace {

// FNV-1a over the bytes of the values, as hex text for readable failures.
std::string Fingerprint(const void* data, size_t bytes) {
    // Each byte is XORed in before the multiplication, which wraps modulo 2^64 because the hash is
    // unsigned. The bytes are hashed, not the values, so even 0.0 and -0.0 give different
    // fingerprints.
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    // Sixteen hex digits plus the terminating zero; %016llx pads with leading zeros, so the text
    // length is fixed.
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Takes any buffer with data() and size(), where size() counts elements; the product turns that
// into bytes.
template <typename Buffer>
std::string Fingerprint_Of(const Buffer& buffer) {
    return Fingerprint(buffer.data(), buffer.size() * sizeof(buffer.data()[0]));
}

// Column-major pose: a turn of 0.5 rad about the y axis, then a shift by (0.4, 1.2, -2.0). The
// point (0, 0, -1) lands near (-0.08, 1.2, -2.88).
cml::matrix44f_c Sensor_Pose() {
    cml::matrix44f_c pose;
    pose.identity();
    float* m = pose.data();
    m[0] = std::cos(0.5f);
    m[8] = std::sin(0.5f);
    m[2] = -std::sin(0.5f);
    m[10] = std::cos(0.5f);
    m[12] = 0.4f;
    m[13] = 1.2f;
    m[14] = -2.0f;
    return pose;
}

// The scene with two rows whose cells lie 3.9 to 4.1 cm apart: there the smoothed left
// neighbour's closeness differs from the unsmoothed one's.
TVX_Frame_Data Scene_With_Close_Calls() {
    TVX_Frame_Data f = Scene_Frame(640, 576);
    // Depths step through 0, 3.95 and 7.9 cm, so neighbours in the row are either just within the
    // 4 cm smoothing limit or, from the third cell to the next first, well beyond it.
    for (int c = 100; c < 540; ++c) Cell(f, 40, c)[2] = -2.0f - 0.0395f * float(c % 3);
    // Neighbours in this row differ by 4.02 cm, just over the limit, until smoothing moves one of
    // them.
    for (int c = 100; c < 540; ++c) Cell(f, 41, c)[2] = -2.0f + 0.0402f * float(c % 2);
    return f;
}

}  // namespace

TEST(PinnedFilterResults, DefaultChainOnTheCaptureSizedScene) {
    TVX_Frame_Data f = Scene_Frame(640, 576);
    const TVX_Load_Options o;
    const Clip_Processing_Settings s;
    Run_Clip_Filters(f, Clip_Filter_Context{o, s, Sensor_Pose(), 20, false});
    // The count of empty cells shows whether a changed fingerprint comes with a different number
    // of cleared cells or only with different values.
    EXPECT_EQ(size_t(51338), Empty_Cells(f));
    EXPECT_EQ(std::string("69881a3b220a11e6"), Fingerprint_Of(f.points));
    EXPECT_EQ(std::string("7f8a643e7eef2399"), Fingerprint_Of(f.uvs));
}

TEST(PinnedFilterResults, DefaultChainWithMirroredColourAndQuadMesh) {
    TVX_Frame_Data f = Scene_With_Close_Calls();
    TVX_Load_Options o;
    o.grid_mesh = 1;
    Clip_Processing_Settings s;
    s.dark_pixel_border_only = 0;
    Run_Clip_Filters(f, Clip_Filter_Context{o, s, Sensor_Pose(), 30, false});
    EXPECT_EQ(std::string("a2d980404ea0d31b"), Fingerprint_Of(f.points));
    EXPECT_EQ(std::string("4ea970d24e55f62f"), Fingerprint_Of(f.normals));
    EXPECT_EQ(std::string("730c0feaf542a7a5"), Fingerprint_Of(f.mesh_faces));
}

// Runs the smoothing without the rest of the chain, so a failure here points to Smooth_Points
// itself.
TEST(PinnedFilterResults, SmoothingAcrossCloseCallsAndDepthEdges) {
    TVX_Frame_Data f = Scene_With_Close_Calls();
    Smooth_Points(f.points.data(), 640, 576, 2);
    EXPECT_EQ(std::string("8337bdb158a2c031"), Fingerprint_Of(f.points));
}

TEST(PinnedFilterResults, SmoothingOfRoughSurfacesAtEveryWidthAroundTheBlocks) {
    std::vector<float> all;
    // The border is not smoothed, so these widths leave 1 to 38 inner cells per row, covering each
    // possible remainder of an eight-cell block.
    for (int width = 3; width <= 40; ++width) {
        TVX_Frame_Data f = Grid_Frame(width, 9);
        uint32_t seed = uint32_t(width);
        Fill_Depth(f, [&seed](int, int) {
            // The generator wraps modulo 2^32 and keeps its state between cells, so the depths
            // depend on the order in which Fill_Depth calls it.
            seed = seed * 1664525u + 1013904223u;
            // A top byte divisible by 5 leaves the cell empty; otherwise the low-order bits of
            // seed >> 8 give a depth from 1 m to about 1.06 m, on both sides of the 4 cm limit.
            return (seed >> 24) % 5 == 0 ? 0.0f : 1.0f + 0.06f * float(seed >> 8) / float(1 << 24);
        });
        Smooth_Points(f.points.data(), width, 9, 3);
        all.insert(all.end(), f.points.data(), f.points.data() + f.points.size());
    }
    // One fingerprint covers the grids of all widths, so a mismatch does not tell which width
    // changed.
    EXPECT_EQ(std::string("e2077cd98be0840f"), Fingerprint_Of(all));
}

TEST(PinnedFilterResults, EdgeFilterAndTransformOnTheScene) {
    TVX_Frame_Data f = Scene_Frame(640, 576);
    Edge_Filter(f.points.data(), 640, 576, 2);
    EXPECT_EQ(std::string("64ca66cb60457f33"), Fingerprint_Of(f.points));
    // The transform works on the edge filter's output, so a change in the filter also changes the
    // second fingerprint.
    Transform_Points(f.points.data(), 640 * 576, Sensor_Pose());
    EXPECT_EQ(std::string("457a3626290da3e6"), Fingerprint_Of(f.points));
}
