// Texture bytes recycled between frames: a released texture's bytes go to the next texture of
// its size (zeroed when asked), never to one while it is held, and textures outlive their pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "Kinect1_Texture_Pool.h"

using namespace kinect1;

namespace {

std::uint8_t* Locked_Bits(Texture* texture, Locked_Rect& rect) {
    if (Failed(texture->Lock_Rect(0, &rect))) return nullptr;
    texture->Unlock_Rect(0);
    return rect.bits;
}

}  // namespace

TEST(Kinect1TexturePool, ReleasedBytesGoToTheNextTextureOfTheirSizeOnly) {
    Texture_Pool pool;
    Texture* first = pool.Make(4, 2, 4, false);
    Locked_Rect rect;
    std::uint8_t* bytes = Locked_Bits(first, rect);
    ASSERT_NE(nullptr, bytes);
    EXPECT_EQ(32, rect.size);
    EXPECT_EQ(16, rect.pitch);
    EXPECT_TRUE(std::all_of(bytes, bytes + 32, [](std::uint8_t b) { return b == 0; })) << "new bytes are zeroed";
    std::fill(bytes, bytes + 32, std::uint8_t(7));

    Texture* while_held = pool.Make(4, 2, 4, false);
    EXPECT_NE(bytes, while_held->Data());
    first->Release();
    Texture* other_size = pool.Make(4, 2, 2, false);
    EXPECT_NE(bytes, other_size->Data());

    Texture* again = pool.Make(8, 1, 4, false);  // the same number of bytes
    EXPECT_EQ(bytes, again->Data());
    EXPECT_EQ(7, again->Data()[31]) << "left as released when the caller writes every byte";
    again->Release();
    Texture* zeroed = pool.Make(4, 2, 4, true);
    EXPECT_EQ(bytes, zeroed->Data());
    EXPECT_TRUE(std::all_of(bytes, bytes + 32, [](std::uint8_t b) { return b == 0; }));
    zeroed->Release();
    while_held->Release();
    other_size->Release();

    Texture* empty = pool.Make(0, 0, 1, true);
    EXPECT_EQ(nullptr, Locked_Bits(empty, rect));
    EXPECT_EQ(0, rect.size);
    empty->Release();
}

TEST(Kinect1TexturePool, TexturesOutliveTheirPool) {
    Texture* texture = nullptr;
    {
        Texture_Pool pool;
        texture = pool.Make(640, 480, 2, true);
    }
    std::fill(texture->Data(), texture->Data() + 640 * 480 * 2, std::uint8_t(1));
    texture->Release();  // the sanitizers check the bytes are freed once, here
}
