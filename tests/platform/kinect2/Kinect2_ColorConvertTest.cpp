// Colour layouts: full-range BT.601 YUY2 from BGRA and back, and the BGRA/RGBA swap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Kinect2_Color_Convert.h"

namespace {

struct Colour_Case {
    const char* name;
    std::uint8_t b, g, r;
    std::uint8_t y, u, v;  // expected YUY2 of a pixel pair of this colour
};

TEST(Kinect2ColorConvert, UniformPairsRoundTripThroughYuy2) {
    const Colour_Case cases[] = {
        {"black", 0, 0, 0, 0, 128, 128},       {"white", 255, 255, 255, 255, 128, 128},
        {"red", 0, 0, 255, 76, 85, 255},       {"green", 0, 255, 0, 150, 44, 21},
        {"blue", 255, 0, 0, 29, 255, 107},     {"wall grey", 200, 200, 200, 200, 128, 128},
        {"skin", 140, 170, 215, 180, 105, 153}};
    for (const Colour_Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bgra = {c.b, c.g, c.r, 255, c.b, c.g, c.r, 255};
        std::vector<std::uint8_t> yuy2(4), back(8), rgba(8);
        kinect2::Bgra_To_Yuy2(bgra.data(), 2, 1, yuy2.data());
        EXPECT_NEAR(yuy2[0], c.y, 1);
        EXPECT_NEAR(yuy2[1], c.u, 1);
        EXPECT_EQ(yuy2[2], yuy2[0]);
        EXPECT_NEAR(yuy2[3], c.v, 1);
        kinect2::Yuy2_To_Bgra(yuy2.data(), 2, 1, back.data(), false);
        kinect2::Yuy2_To_Bgra(yuy2.data(), 2, 1, rgba.data(), true);
        for (int k = 0; k < 8; ++k) EXPECT_NEAR(back[std::size_t(k)], bgra[std::size_t(k)], 2) << k;
        EXPECT_EQ(rgba[0], back[2]);
        EXPECT_EQ(rgba[2], back[0]);
    }
}

TEST(Kinect2ColorConvert, PairsShareTheirChromaButKeepTheirOwnLuma) {
    // A black and a white pixel in one pair: grey chroma, each its own brightness.
    const std::vector<std::uint8_t> bgra = {0, 0, 0, 255, 255, 255, 255, 255};
    std::vector<std::uint8_t> yuy2(4), back(8);
    kinect2::Bgra_To_Yuy2(bgra.data(), 2, 1, yuy2.data());
    kinect2::Yuy2_To_Bgra(yuy2.data(), 2, 1, back.data(), false);
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[4], 255);

    std::vector<std::uint8_t> swapped(8);
    const std::vector<std::uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    kinect2::Swap_Red_Blue(pixels.data(), 2, swapped.data());
    EXPECT_EQ(swapped, (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
}

}  // namespace
