// The row body of the point-grid edge filter, and the vector loads and stores of grid rows.
#include "Edge_Filter_Row.h"
#include "Grid_Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// Vector values stay inside the functions that use them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

constexpr float kThreshold = 0.001f;

// A width x height grid with z = -1 everywhere except the listed cells.
struct Grid {
    int width, height;
    std::vector<float> values;

    Grid(int w, int h) : width(w), height(h), values(size_t(w) * h * 3) {
        for (size_t i = 0; i < values.size(); i += 3) {
            values[i] = 0.1f * float(i % 7);
            values[i + 1] = 0.2f;
            values[i + 2] = -1.0f;
        }
    }
    float* Cell(int row, int column) { return &values[(size_t(row) * width + column) * 3]; }
    void Set_Z(int row, int column, float z) { Cell(row, column)[2] = z; }
    bool Cleared(int row, int column) {
        const float* p = Cell(row, column);
        return p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f;
    }
};

struct Four_Neighbours {
    int offsets[4];
    explicit Four_Neighbours(int width) : offsets{-3, 3, -3 * width, 3 * width} {}
};

Edge_Filter_Context Context(int width, const float* input, float* output, const int* neighbours, int count,
                            int minimum) {
    Edge_Filter_Context c;
    c.width = width;
    c.input = input;
    c.threshold = kThreshold;
    c.neighbours = neighbours;
    c.neighbour_count = count;
    c.minimum_count = minimum;
    c.output = output;
    return c;
}

// The rule written out cell by cell, reading `input` as it is when the cell is tested.
void Reference_Row(const Edge_Filter_Context& c, int row) {
    for (int x = 1; x < c.width - 1; ++x) {
        const ptrdiff_t p = (ptrdiff_t(row) * c.width + x) * 3;
        if (!(std::fabs(c.input[p + 2]) > c.threshold)) continue;
        int invalid = 0;
        for (int i = 0; i < c.neighbour_count; ++i)
            if (std::fabs(c.input[p + c.neighbours[i] + 2]) < c.threshold) ++invalid;
        if (invalid < c.minimum_count) continue;
        for (int k = 0; k < 3; ++k) c.output[p + k] = 0.0f;
        for (int i = 0; i < c.neighbour_count; ++i)
            for (int k = 0; k < 3; ++k) c.output[p + c.neighbours[i] + k] = 0.0f;
    }
}

}  // namespace

TEST(EdgeFilterRow, ExactlyTheMinimumOfInvalidNeighboursErasesThePointAndAllItsNeighbours) {
    // Row 2 of a 5 x 5 grid. Cell (2, 2) has invalid left and upper neighbours: erased with
    // all four neighbours. Cell (2, 3) then sees one invalid neighbour in the copy only.
    Grid grid(5, 5);
    grid.Set_Z(2, 1, 0.0f);
    grid.Set_Z(1, 2, 0.0f);
    const std::vector<float> copy = grid.values;
    const Four_Neighbours n(5);
    Edge_Filter_Row(Context(5, copy.data(), grid.values.data(), n.offsets, 4, 2), 2);
    for (auto cell : {std::pair<int, int>{2, 2}, {2, 1}, {2, 3}, {1, 2}, {3, 2}})
        EXPECT_TRUE(grid.Cleared(cell.first, cell.second)) << cell.first << "," << cell.second;
    EXPECT_FALSE(grid.Cleared(2, 0));
    EXPECT_FALSE(grid.Cleared(3, 3));
    EXPECT_FALSE(grid.Cleared(1, 1));
}

TEST(EdgeFilterRow, OneInvalidNeighbourTooFewKeepsThePoint) {
    Grid grid(5, 5);
    grid.Set_Z(2, 1, 0.0f);
    const std::vector<float> before = grid.values;
    const Four_Neighbours n(5);
    Edge_Filter_Row(Context(5, before.data(), grid.values.data(), n.offsets, 4, 2), 2);
    EXPECT_EQ(before, grid.values);
}

TEST(EdgeFilterRow, DepthEqualToTheThresholdIsNeitherTestedNorCounted) {
    // (2, 2) sits exactly at the threshold: not tested although both its left neighbours
    // are empty; (2, 3) has (2, 2) as a neighbour at the threshold: not counted as invalid.
    Grid grid(6, 5);
    grid.Set_Z(2, 2, kThreshold);
    grid.Set_Z(2, 1, 0.0f);
    grid.Set_Z(1, 2, 0.0f);
    grid.Set_Z(1, 3, 0.0f);
    const std::vector<float> before = grid.values;
    const Four_Neighbours n(6);
    Edge_Filter_Row(Context(6, before.data(), grid.values.data(), n.offsets, 4, 2), 2);
    EXPECT_EQ(before, grid.values);
}

TEST(EdgeFilterRow, GridsTwoCellsWideAreLeftAlone) {
    for (int width : {1, 2}) {
        Grid grid(width, 3);
        grid.Set_Z(1, 0, 0.0f);
        const std::vector<float> before = grid.values;
        const int offsets[2] = {-3 * width, 3 * width};
        Edge_Filter_Row(Context(width, before.data(), grid.values.data(), offsets, 2, 0), 1);
        EXPECT_EQ(before, grid.values) << width;
    }
}

TEST(EdgeFilterRow, WideRowsMatchTheRuleCellByCellWithACopyAndInPlace) {
    // 37 cells wide: the eight-cell blocks and the tail both run. Random holes, 8
    // neighbours, minimum 3; in place the erasures of a cell are seen by later cells.
    const int width = 37, height = 9;
    const int offsets[8] = {-3, 3, -3 * width, 3 * width, -3 * width - 3, -3 * width + 3, 3 * width - 3, 3 * width + 3};
    uint32_t seed = 7;
    Grid grid(width, height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            seed = seed * 1664525u + 1013904223u;
            if ((seed >> 28) < 4) grid.Set_Z(r, c, 0.0f);
        }
    for (bool in_place : {false, true}) {
        std::vector<float> expected = grid.values, actual = grid.values;
        const std::vector<float> copy = grid.values;
        for (int row = 1; row < height - 1; ++row) {
            Reference_Row(Context(width, in_place ? expected.data() : copy.data(), expected.data(), offsets, 8, 3),
                          row);
            Edge_Filter_Row(Context(width, in_place ? actual.data() : copy.data(), actual.data(), offsets, 8, 3), row);
        }
        EXPECT_EQ(expected, actual) << (in_place ? "in place" : "copy");
        EXPECT_NE(grid.values, actual);
    }
}

TEST(EdgeFilterDepthRow, MatchesTheFourNeighbourRowAtEveryWidthAroundTheBlocks) {
    // Random holes, depths at the threshold, NaNs and negative and positive depths; each
    // width from 3 to 40 so that blocks of eight and tails both run.
    for (int width = 3; width <= 40; ++width) {
        const int height = 6;
        Grid grid(width, height);
        uint32_t seed = uint32_t(width) * 31u;
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const uint32_t kind = seed >> 28;
                if (kind < 5) grid.Set_Z(r, c, 0.0f);
                if (kind == 5) grid.Set_Z(r, c, kThreshold);
                if (kind == 6) grid.Set_Z(r, c, -kThreshold);
                if (kind == 7) grid.Set_Z(r, c, std::nanf(""));
                if (kind == 8) grid.Set_Z(r, c, 0.5f);
            }
        const std::vector<float> before = grid.values;
        std::vector<float> expected = before, actual = before;
        std::vector<float> depths(size_t(width) * height);
        Copy_Depths(before.data(), size_t(width) * height, depths.data());
        for (size_t i = 0; i < depths.size(); ++i)
            ASSERT_EQ(0, std::memcmp(&before[i * 3 + 2], &depths[i], sizeof(float))) << i;
        const Four_Neighbours n(width);
        for (int row = 1; row < height - 1; ++row) {
            Reference_Row(Context(width, before.data(), expected.data(), n.offsets, 4, 2), row);
            Edge_Depth_Rows rows;
            rows.z_above = &depths[size_t(row - 1) * width];
            rows.z_row = &depths[size_t(row) * width];
            rows.z_below = &depths[size_t(row + 1) * width];
            rows.width = width;
            rows.threshold = kThreshold;
            rows.minimum_count = 2;
            Edge_Filter_Depth_Row(rows, &actual[size_t(row) * width * 3]);
        }
        SCOPED_TRACE(width);
        EXPECT_EQ(0, std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)));
        if (width >= 10) {
            EXPECT_NE(0, std::memcmp(before.data(), actual.data(), before.size() * sizeof(float)));
        }
    }
}

TEST(GridVector, CellsLoadAndStoreInBothWidths) {
    std::vector<float> cells(24), out(24, -1.0f), out4(24, -1.0f);
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = float(i);
    Grid_Vector::F8 x, y, z;
    Grid_Vector::Load_Cells(cells.data(), x, y, z);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(float(3 * k), x[k]);
        EXPECT_EQ(float(3 * k + 1), y[k]);
        EXPECT_EQ(float(3 * k + 2), z[k]);
    }
    EXPECT_EQ(float(3 * 5 + 2), Grid_Vector::Load_Z(cells.data())[5]);
    Grid_Vector::Store_Cells(out.data(), x, y, z);
    EXPECT_EQ(cells, out);

    for (int half = 0; half < 2; ++half) {
        Grid_Vector::F4 x4, y4, z4;
        Grid_Vector::Load_Cells(cells.data() + half * 12, x4, y4, z4);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(float(half * 12 + 3 * k + 1), y4[k]);
        Grid_Vector::Store_Cells(out4.data() + half * 12, x4, y4, z4);
    }
    EXPECT_EQ(cells, out4);
}
