// Colour layouts: full-range BT.601 YUY2 from BGRA and back, and the BGRA/RGBA swap; the
// converters match the fixed-point arithmetic written out pixel by pixel, for every U, V pair and
// every image length around their eight-pair steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Kinect2_Color_Convert.h"

namespace {

// Fixed-point full-range BT.601 (factors x 2^16, rounded half up with an arithmetic shift), clamped.
int Scaled(int sum) { return (sum + 32768) >> 16; }
std::uint8_t Byte(int value) { return std::uint8_t(value < 0 ? 0 : value > 255 ? 255 : value); }

// The pairs of `bgra` as Y0 U Y1 V: luma per pixel, chroma of the pair's mean rounded up.
std::vector<std::uint8_t> Expected_Yuy2(const std::vector<std::uint8_t>& bgra) {
    std::vector<std::uint8_t> out;
    for (std::size_t p = 0; p + 8 <= bgra.size(); p += 8) {
        const std::uint8_t* a = &bgra[p];
        const int b = (a[0] + a[4] + 1) / 2, g = (a[1] + a[5] + 1) / 2, r = (a[2] + a[6] + 1) / 2;
        out.push_back(Byte(Scaled(19595 * a[2] + 38470 * a[1] + 7471 * a[0])));
        out.push_back(Byte(Scaled(-11059 * r - 21709 * g + 32768 * b) + 128));
        out.push_back(Byte(Scaled(19595 * a[6] + 38470 * a[5] + 7471 * a[4])));
        out.push_back(Byte(Scaled(32768 * r - 27439 * g - 5329 * b) + 128));
    }
    return out;
}

// Two B, G, R, A (or R, G, B, A) pixels per Y0 U Y1 V group.
std::vector<std::uint8_t> Expected_Pixels(const std::vector<std::uint8_t>& yuy2, bool rgba) {
    std::vector<std::uint8_t> out;
    for (std::size_t p = 0; p + 4 <= yuy2.size(); p += 4) {
        const int d = yuy2[p + 1] - 128, e = yuy2[p + 3] - 128;
        const int red = Scaled(91881 * e), green = -Scaled(22554 * d + 46802 * e), blue = Scaled(116130 * d);
        for (const int y : {yuy2[p], yuy2[p + 2]}) {
            out.push_back(Byte(y + (rgba ? red : blue)));
            out.push_back(Byte(y + green));
            out.push_back(Byte(y + (rgba ? blue : red)));
            out.push_back(255);
        }
    }
    return out;
}

// Deterministic bytes.
struct Noise {
    std::uint32_t state = 12345;
    std::uint8_t operator()() {
        state = state * 1664525u + 1013904223u;
        return std::uint8_t(state >> 24);
    }
};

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

TEST(Kinect2ColorConvert, EveryChromaPairAndLumaExtremeConvertsToBgraAndRgbaExactly) {
    // Every U, V pair, once with each luma at 0 and 255 and once with noise, plus a tail of 3.
    Noise noise;
    std::vector<std::uint8_t> yuy2;
    for (int pass = 0; pass < 3; ++pass) {
        for (int uv = 0; uv < 65536; ++uv) {
            const std::uint8_t y0 = pass == 0 ? 0 : pass == 1 ? 255 : noise(), y1 = pass == 0 ? 255 : pass == 1 ? 0 : noise();
            yuy2.insert(yuy2.end(), {y0, std::uint8_t(uv >> 8), y1, std::uint8_t(uv)});
        }
    }
    for (int k = 0; k < 12; ++k) yuy2.push_back(noise());
    const int width = int(yuy2.size() / 2);
    for (const bool rgba : {false, true}) {
        SCOPED_TRACE(rgba ? "RGBA" : "BGRA");
        std::vector<std::uint8_t> out(std::size_t(width) * 4);
        kinect2::Yuy2_To_Bgra(yuy2.data(), width, 1, out.data(), rgba);
        const std::vector<std::uint8_t> expected = Expected_Pixels(yuy2, rgba);
        ASSERT_EQ(expected.size(), out.size());
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(int(expected[i]), int(out[i])) << "byte " << i;
    }
}

TEST(Kinect2ColorConvert, BgraToYuy2MatchesTheArithmeticForEveryLengthAndExtremeColours) {
    Noise noise;
    // Pairs of the eight extreme colours (U and V reach 256 and are clamped), then noise.
    std::vector<std::uint8_t> pixels;
    for (int a = 0; a < 8; ++a) {
        for (int b = 0; b < 8; ++b) {
            for (const int c : {a, b}) {
                pixels.insert(pixels.end(), {std::uint8_t(c & 1 ? 255 : 0), std::uint8_t(c & 2 ? 255 : 0),
                                             std::uint8_t(c & 4 ? 255 : 0), 255});
            }
        }
    }
    for (int k = 0; k < 4 * 2 * 4000; ++k) pixels.push_back(noise());
    for (const int pairs : {0, 1, 7, 8, 9, 15, 16, 17, 64, 4064}) {
        SCOPED_TRACE(pairs);
        const std::vector<std::uint8_t> bgra(pixels.begin(), pixels.begin() + pairs * 8);
        std::vector<std::uint8_t> yuy2(std::size_t(pairs) * 4 + 16, 0xA5);
        kinect2::Bgra_To_Yuy2(bgra.data(), pairs * 2, 1, yuy2.data());
        const std::vector<std::uint8_t> expected = Expected_Yuy2(bgra);
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(int(expected[i]), int(yuy2[i])) << "byte " << i;
        for (std::size_t i = expected.size(); i < yuy2.size(); ++i) ASSERT_EQ(0xA5, yuy2[i]) << "written past the end";
    }
}

}  // namespace
