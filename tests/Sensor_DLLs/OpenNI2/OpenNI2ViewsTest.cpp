// Grey views of infrared and depth: linear and gamma mappings, the fast power's figures, and
// the depth range's step with the wrap of depths beyond the range.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "OpenNI2_Views.h"

namespace {

uint8_t IR_Grey(uint16_t sample, float gamma) {
    uint8_t rgb[3] = {1, 2, 3};
    OpenNI2_IR_View(&sample, 1, gamma, rgb);
    EXPECT_TRUE(rgb[0] == rgb[1] && rgb[1] == rgb[2]);
    return rgb[0];
}

uint8_t Depth_Grey(uint16_t depth, float min_mm, float max_mm, float gamma) {
    uint8_t rgb[3] = {1, 2, 3};
    OpenNI2_Depth_View(&depth, 1, min_mm, max_mm, gamma, rgb);
    EXPECT_TRUE(rgb[0] == rgb[1] && rgb[1] == rgb[2]);
    return rgb[0];
}

}  // namespace

TEST(OpenNI2Views, FastPowerKeepsZeroBelowOneGreyLevelAndApproximatesTheSquareRoot) {
    EXPECT_LT(OpenNI2_Fast_Pow(0.0f, 0.5f) * 255.0f, 1.0f);
    EXPECT_NEAR(OpenNI2_Fast_Pow(1.0f, 0.5f), 0.9857f, 0.001f);
    EXPECT_NEAR(OpenNI2_Fast_Pow(0.25f, 0.5f), 0.5f, 0.03f);
}

TEST(OpenNI2Views, InfraredGreyLevels) {
    struct Case {
        uint16_t sample;
        float gamma;
        int grey;
    };
    const Case cases[] = {
        {65535, 1.0f, 255}, {65535, 2.0f, 251}, {0, 1.0f, 0}, {0, 2.0f, 0}, {256, 1.0f, 0}, {257, 1.0f, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(IR_Grey(c.sample, c.gamma), c.grey) << c.sample << " gamma " << c.gamma;
}

TEST(OpenNI2Views, DepthGreyLevelsOverTheRange) {
    struct Case {
        uint16_t depth;
        float min_mm, max_mm, gamma;
        int grey;
    };
    const Case cases[] = {
        {0, 0, 10000, 1.0f, 0},        // hole
        {39, 0, 10000, 1.0f, 254},     // 255 - 39 / 39.0625
        {10000, 0, 10000, 1.0f, 255},  // level -1 keeps its low 8 bits
        {500, 500, 4500, 1.0f, 255},   // nearest is brightest
        {100, 100, 100, 1.0f, 255},    // empty range: step 1
        {101, 100, 100, 1.0f, 254},
        {0, 0, 10000, 2.0f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Depth_Grey(c.depth, c.min_mm, c.max_mm, c.gamma), c.grey)
            << c.depth << " in " << c.min_mm << ".." << c.max_mm << " gamma " << c.gamma;
    }
}
