// The reader's one-pass point loop against the separate passes it replaces: widening,
// rays times distances, depth image, validity test.
#include "Half_Float.h"
#include "TVX_Point_Kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

struct Passes_Result {
    std::vector<float> points, depth;
};

// The passes one after the other, as the reader ran them before.
Passes_Result Separate_Passes(const std::vector<float>& d, const std::vector<float>& rays, bool flip) {
    const size_t cells = d.size();
    const float sx = flip ? 1.0f : -1.0f;
    Passes_Result r{std::vector<float>(cells * 3), std::vector<float>(cells)};
    for (size_t i = 0; i < cells; ++i) {
        r.points[i * 3 + 0] = sx * rays[i * 3 + 0] * d[i];
        r.points[i * 3 + 1] = rays[i * 3 + 1] * d[i];
        r.points[i * 3 + 2] = sx * rays[i * 3 + 2] * d[i];
    }
    for (size_t i = 0; i < cells; ++i) r.depth[i] = std::fabs(r.points[i * 3 + 2]);
    for (size_t i = 0; i < cells; ++i) {
        float* p = &r.points[i * 3];
        float squared = p[2] * p[2];
        squared += p[1] * p[1];
        squared += p[0] * p[0];
        const bool valid = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && double(squared) >= 3e-6;
        if (!valid) p[0] = p[1] = p[2] = 0.0f;
    }
    return r;
}

}  // namespace

TEST(TVXPointKernels, EveryHalfWidensToTheSameFloat) {
    for (uint32_t h = 0; h <= 0xFFFF; ++h)
        ASSERT_EQ(Bits(Half_To_Float(uint16_t(h))), Bits(TVX_Point_Kernels::Half_Bits_To_Float(uint16_t(h))))
            << std::hex << h;
}

TEST(TVXPointKernels, OnePassGivesTheSeparatePassesResult) {
    // Every binary16 value once (zeros, subnormals, values near the length limit, infinities,
    // NaNs) along rays of every direction, some of them zero or huge, in grids whose cell
    // counts do and do not fill the last group of eight or four.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (size_t cells : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(7), size_t(8), size_t(15),
                         size_t(0x10000 + 3), size_t(0x10000 + 7)}) {
        std::vector<uint16_t> halves(cells);
        std::vector<float> d(cells), rays(cells * 3);
        for (size_t i = 0; i < cells; ++i) {
            halves[i] = uint16_t(i * 40503u);  // an odd step visits every value
            d[i] = Half_To_Float(halves[i]);
            for (int k = 0; k < 3; ++k) rays[i * 3 + size_t(k)] = unit(rng);
            if (i % 97 == 0) rays[i * 3] = rays[i * 3 + 1] = rays[i * 3 + 2] = 0.0f;
            if (i % 89 == 0) rays[i * 3 + 1] = 3e38f;
        }
        for (bool flip : {false, true}) {
            const Passes_Result expected = Separate_Passes(d, rays, flip);
            for (bool from_halves : {true, false}) {
                for (bool with_depth : {true, false}) {
                    // outputs on 32-byte boundaries (streaming stores) and one float past them
                    for (size_t shift : {size_t(0), size_t(1)}) {
                        std::vector<float> points_store(cells * 3 + 8, 7.0f), depth_store(cells + 8, 7.0f);
                        float* points = points_store.data();
                        float* depth = depth_store.data();
                        while (reinterpret_cast<uintptr_t>(points) % 32 != 0) ++points;
                        while (reinterpret_cast<uintptr_t>(depth) % 32 != 0) ++depth;
                        points += shift;
                        depth += shift;
                        TVX_Point_Kernels::Rays_To_Valid_Points(from_halves ? halves.data() : nullptr, d.data(),
                                                                rays.data(), flip, cells, points,
                                                                with_depth ? depth : nullptr);
                        for (size_t i = 0; i < cells * 3; ++i)
                            ASSERT_EQ(Bits(expected.points[i]), Bits(points[i]))
                                << "cells " << cells << " flip " << flip << " halves " << from_halves << " shift "
                                << shift << " at " << i;
                        for (size_t i = 0; i < cells; ++i)
                            ASSERT_EQ(with_depth ? Bits(expected.depth[i]) : Bits(7.0f), Bits(depth[i]))
                                << "cells " << cells << " flip " << flip << " halves " << from_halves << " shift "
                                << shift << " at " << i;
                    }
                }
            }
        }
    }
}

TEST(TVXPointKernels, ValuesGoIntoOneAxisOfThePairs) {
    // Every binary16 value (NaN payloads too) into u or v of the pairs, the other axis kept,
    // for counts that do and do not fill the last group of four; widened by Imath as truth.
    const std::vector<float> rest = {-0.0f, 1.5f, std::numeric_limits<float>::quiet_NaN(), 3e38f};
    for (size_t count : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(5), size_t(0x10000 + 3)}) {
        std::vector<uint16_t> halves(count);
        std::vector<float> floats(count), source_pairs(count * 2);
        for (size_t i = 0; i < count; ++i) {
            halves[i] = uint16_t(i * 40503u);
            floats[i] = Half_To_Float(halves[i]);
            source_pairs[i * 2] = floats[i];
            source_pairs[i * 2 + 1] = -floats[i];
        }
        for (int axis : {0, 1}) {
            for (int form = 0; form < 3; ++form) {
                std::vector<float> pairs(count * 2);
                for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = rest[i % rest.size()];
                const std::vector<float> before = pairs;
                if (form == 0) TVX_Point_Kernels::Halves_To_Axis(halves.data(), pairs.data(), axis, count);
                if (form == 1) TVX_Point_Kernels::Floats_To_Axis(floats.data(), pairs.data(), axis, count);
                if (form == 2) TVX_Point_Kernels::Axis_Of_Pairs(source_pairs.data(), pairs.data(), axis, count);
                for (size_t i = 0; i < count; ++i) {
                    const float expected = form == 2 ? source_pairs[i * 2 + size_t(axis)] : floats[i];
                    ASSERT_EQ(Bits(expected), Bits(pairs[i * 2 + size_t(axis)]))
                        << "count " << count << " axis " << axis << " form " << form << " at " << i;
                    ASSERT_EQ(Bits(before[i * 2 + size_t(1 - axis)]), Bits(pairs[i * 2 + size_t(1 - axis)]))
                        << "count " << count << " axis " << axis << " form " << form << " at " << i;
                }
            }
        }
    }
}

TEST(TVXPointKernels, BothValuesGoIntoThePairsInOnePass) {
    // u and v of every pair from two binary16 or two float arrays, as Imath widens them,
    // for counts that do and do not fill the last group of four.
    for (size_t count : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(7), size_t(0x10000 + 2)}) {
        std::vector<uint16_t> u(count), v(count);
        std::vector<float> uf(count), vf(count);
        for (size_t i = 0; i < count; ++i) {
            u[i] = uint16_t(i * 40503u);
            v[i] = uint16_t(i * 9973u + 17u);
            uf[i] = Half_To_Float(u[i]);
            vf[i] = Half_To_Float(v[i]);
        }
        for (bool halves : {true, false}) {
            std::vector<float> pairs(count * 2, 7.0f);
            if (halves)
                TVX_Point_Kernels::Halves_To_Pairs(u.data(), v.data(), pairs.data(), count);
            else
                TVX_Point_Kernels::Floats_To_Pairs(uf.data(), vf.data(), pairs.data(), count);
            for (size_t i = 0; i < count; ++i) {
                ASSERT_EQ(Bits(uf[i]), Bits(pairs[i * 2])) << "count " << count << " halves " << halves << " at " << i;
                ASSERT_EQ(Bits(vf[i]), Bits(pairs[i * 2 + 1])) << "count " << count << " halves " << halves << " at " << i;
            }
        }
    }
}
