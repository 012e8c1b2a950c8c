// Copying a points record into a ring slot: whatever the slot held before, it ends up holding
// the source's bytes, and its tables keep their storage while the grid size stays.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Sensor_Buffers.h"

namespace {

constexpr int W = 4;
constexpr int H = 3;
constexpr size_t Cells = size_t(W) * H;

// A points record of W x H cells whose UVs and direction vectors follow `seed`.
void Fill(Points_Buffer& record, float seed) {
    record.Resize(W, H);
    for (size_t i = 0; i < Cells * 3; ++i) record.XYZ[i] = seed + 0.5f * float(i);
    for (size_t i = 0; i < Cells * 2; ++i) record.UVs[i] = seed + 0.25f * float(i);
    record.Direction_Vectors.assign(Cells, cml::vector3f(seed, 0.0f, 1.0f));
}

bool Same_Bytes(const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

void Expect_Slot_Holds(const Points_Buffer& slot, const Points_Buffer& source) {
    ASSERT_EQ(slot.Width, source.Width);
    ASSERT_EQ(slot.Height, source.Height);
    const size_t cells = size_t(source.Width) * source.Height;
    EXPECT_TRUE(Same_Bytes(slot.XYZ, source.XYZ, cells * 3 * sizeof(float)));
    EXPECT_TRUE(Same_Bytes(slot.UVs, source.UVs, cells * 2 * sizeof(float)));
    ASSERT_EQ(slot.Direction_Vectors.size(), source.Direction_Vectors.size());
    if (!source.Direction_Vectors.empty()) {
        EXPECT_TRUE(Same_Bytes(slot.Direction_Vectors.data(), source.Direction_Vectors.data(),
                               source.Direction_Vectors.size() * sizeof(cml::vector3f)));
    }
}

}  // namespace

// The slot first holds frame A, then gets frame B: B differs from A only as each case says.
TEST(SensorBuffers, PointsSlotHoldsTheSourceBytesAfterEveryKindOfChange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        std::string name;
        std::function<void(Points_Buffer&)> change;  // turns a copy of A into B
    } cases[] = {
        {"nothing", [](Points_Buffer&) {}},
        {"last UV", [](Points_Buffer& b) { b.UVs[Cells * 2 - 1] += 1.0f; }},
        {"first UV", [](Points_Buffer& b) { b.UVs[0] = -1.0f; }},
        {"UV sign of zero", [](Points_Buffer& b) { b.UVs[3] = -0.0f; }},
        {"UV not a number", [nan](Points_Buffer& b) { b.UVs[5] = nan; }},
        {"last direction", [](Points_Buffer& b) { b.Direction_Vectors.back()[2] = 0.5f; }},
        {"direction sign of zero", [](Points_Buffer& b) { b.Direction_Vectors[2][1] = -0.0f; }},
        {"fewer directions", [](Points_Buffer& b) { b.Direction_Vectors.pop_back(); }},
        {"no directions", [](Points_Buffer& b) { b.Direction_Vectors.clear(); }},
        {"points only", [](Points_Buffer& b) { b.XYZ[7] = 9.0f; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Points_Buffer a;
        Fill(a, 1.0f);
        a.UVs[3] = 0.0f;  // a positive zero the "sign of zero" cases turn negative
        Points_Buffer b;
        ASSERT_TRUE(b.Copy_From(a));
        c.change(b);

        Points_Buffer slot;
        ASSERT_TRUE(slot.Copy_From(a));
        const float* uvs_storage = slot.UVs;
        ASSERT_TRUE(slot.Copy_From(b));
        Expect_Slot_Holds(slot, b);
        EXPECT_EQ(slot.UVs, uvs_storage);  // same grid: the storage stays
    }
}

TEST(SensorBuffers, PointsSlotFollowsAGridSizeChangeBothWays) {
    Points_Buffer small;
    Fill(small, 2.0f);
    Points_Buffer large;
    large.Resize(2 * W, 2 * H);
    for (size_t i = 0; i < Cells * 4 * 3; ++i) large.XYZ[i] = float(i);
    for (size_t i = 0; i < Cells * 4 * 2; ++i) large.UVs[i] = 0.5f;
    large.Direction_Vectors.assign(Cells * 4, cml::vector3f(0.0f, 0.0f, 1.0f));

    Points_Buffer slot;
    for (const Points_Buffer* source : {&small, &large, &small, &small}) {
        ASSERT_TRUE(slot.Copy_From(*source));
        Expect_Slot_Holds(slot, *source);
    }
}

TEST(SensorBuffers, SourceWithoutUVsLeavesTheSlotsUVsAlone) {
    Points_Buffer with_uvs;
    Fill(with_uvs, 3.0f);
    Points_Buffer without_uvs;
    Fill(without_uvs, 3.0f);
    delete[] without_uvs.UVs;
    without_uvs.UVs = nullptr;

    Points_Buffer slot;
    ASSERT_TRUE(slot.Copy_From(with_uvs));
    ASSERT_TRUE(slot.Copy_From(without_uvs));
    ASSERT_NE(slot.UVs, nullptr);
    EXPECT_TRUE(Same_Bytes(slot.UVs, with_uvs.UVs, Cells * 2 * sizeof(float)));
}
