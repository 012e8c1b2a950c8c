// Large frame buffers come back from released storage: what a reused buffer shows must not
// depend on the frame that used the storage before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "TVX_Buffer.h"

namespace {

constexpr size_t Large = TVX_Page_Memory::Threshold / sizeof(float) * 3 + 5;  // above the threshold

bool All_Zero(const TVX_Buffer<float>& buffer) {
    return std::all_of(buffer.data(), buffer.data() + buffer.size(), [](float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return bits == 0;
    });
}

// A buffer of `count` floats filled with a pattern, then given back.
void Fill_And_Release(size_t count) {
    TVX_Buffer<float> used;
    used.allocate(count);
    std::fill(used.data(), used.data() + count, 7.5f);
}

TEST(TVXBuffer, ZeroedBuffersAreZeroWhateverTheirStorageHeldBefore) {
    for (size_t count : {Large, TVX_Page_Memory::Threshold / sizeof(float) - 1}) {
        SCOPED_TRACE(count);
        for (int round = 0; round < 3; ++round) {
            Fill_And_Release(count);
            TVX_Buffer<float> buffer;
            buffer.allocate_zeroed(count);
            ASSERT_EQ(buffer.size(), count);
            EXPECT_TRUE(All_Zero(buffer));
        }
    }
}

TEST(TVXBuffer, ReleasedStorageServesTheNextBufferOfItsSizeAndCopiesKeepTheirOwn) {
    TVX_Buffer<float> owner;
    owner.allocate(Large);
    std::fill(owner.data(), owner.data() + Large, 1.0f);
    const TVX_Buffer<float> copy = owner;  // a frame record handed out
    owner.detach();
    ASSERT_NE(owner.data(), copy.data());
    std::fill(owner.data(), owner.data() + Large, 2.0f);

    // Released storage is handed to the next buffer of the same size, not to a copy's.
    const float* released = owner.data();
    owner.reset();
    TVX_Buffer<float> next;
    next.allocate(Large);
    EXPECT_EQ(next.data(), released);
    EXPECT_TRUE(std::all_of(copy.data(), copy.data() + Large, [](float v) { return v == 1.0f; }));
}

}  // namespace
