// BGRA to RGB against the byte order written out pixel by pixel, for every length around the
// converter's four-pixel steps, at unaligned starts, never writing past the output's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pixels/Pixels.h"

TEST(Pixels, BgraToRgbKeepsRedGreenBlueOfEveryPixelAndWritesNothingMore) {
    for (std::size_t pixels : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 13u, 64u, 1001u}) {
        for (std::size_t offset : {0u, 1u, 3u}) {
            std::vector<std::uint8_t> bgra(offset + 4 * pixels);
            for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = std::uint8_t(i * 37 + 11);
            const std::uint8_t guard = 0xA5;
            std::vector<std::uint8_t> rgb(offset + 3 * pixels + 16, guard);
            pixels::Bgra_To_Rgb(bgra.data() + offset, pixels, rgb.data() + offset);
            for (std::size_t p = 0; p < pixels; ++p) {
                const std::uint8_t* in = &bgra[offset + 4 * p];
                const std::uint8_t* out = &rgb[offset + 3 * p];
                ASSERT_EQ(out[0], in[2]) << pixels << " pixels, pixel " << p;
                ASSERT_EQ(out[1], in[1]) << pixels << " pixels, pixel " << p;
                ASSERT_EQ(out[2], in[0]) << pixels << " pixels, pixel " << p;
            }
            for (std::size_t i = 0; i < offset; ++i) EXPECT_EQ(rgb[i], guard);
            for (std::size_t i = offset + 3 * pixels; i < rgb.size(); ++i) EXPECT_EQ(rgb[i], guard) << pixels;
        }
    }
}
