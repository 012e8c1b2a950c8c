// The stand-in's measures of a hand-made frame set, pixel by pixel, against the values worked
// out here from the units, the coordinate system and the B, G, R, A colour bytes.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Measures.h"

namespace {

// A width x 2 frame set: pixel i at (10 + i, -20 - 2i, 500 + 3i) mm, depth 0 on every fifth
// pixel, colour bytes B = i, G = 100 + i, R = 200 - i, A = 7.
simcam::Frame_Set Frame(int width, bool with_color) {
    simcam::Frame_Set frame;
    frame.depth_width = frame.color_width = width;
    frame.depth_height = frame.color_height = 2;
    const int n = 2 * width;
    for (int i = 0; i < n; ++i) {
        const bool hole = i % 5 == 2;
        frame.depth.push_back(hole ? 0 : static_cast<std::uint16_t>(500 + 3 * i));
        const float point[3] = {10.0f + i, -20.0f - 2.0f * i, 500.0f + 3.0f * i};
        frame.points.insert(frame.points.end(), point, point + 3);
        if (with_color) {
            const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(100 + i),
                                          static_cast<std::uint8_t>(200 - i), 7};
            frame.color.insert(frame.color.end(), bgra, bgra + 4);
        }
    }
    return frame;
}

std::uint32_t Bits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

// Widths around the four pixels done at a time, in every unit and coordinate system.
TEST(ZedMeasures, CloudAndDepthPixelByPixel) {
    struct System {
        sl::COORDINATE_SYSTEM system;
        float y_sign;
        float z_sign;
    };
    const System systems[] = {{sl::COORDINATE_SYSTEM::IMAGE, 1.0f, 1.0f},
                              {sl::COORDINATE_SYSTEM::LEFT_HANDED_Y_UP, -1.0f, 1.0f},
                              {sl::COORDINATE_SYSTEM::RIGHT_HANDED_Y_UP, -1.0f, -1.0f}};
    const std::pair<sl::UNIT, float> units[] = {
        {sl::UNIT::MILLIMETER, 1.0f}, {sl::UNIT::CENTIMETER, 0.1f}, {sl::UNIT::METER, 0.001f}};
    for (const int width : {1, 3, 4, 5, 9}) {
        for (const bool with_color : {true, false}) {
            const simcam::Frame_Set frame = Frame(width, with_color);
            for (const auto& unit : units) {
                for (const System& s : systems) {
                    sl::Mat cloud, depth;
                    sl_sim::Fill_Cloud_Measure(frame, unit.first, s.system, cloud);
                    sl_sim::Fill_Depth_Measure(frame, unit.first, depth);
                    ASSERT_EQ(static_cast<std::size_t>(width), cloud.getWidth());
                    ASSERT_EQ(2u, cloud.getHeight());
                    const float* c = cloud.getPtr<float>();
                    const float* d = depth.getPtr<float>();
                    for (int i = 0; i < 2 * width; ++i) {
                        const float* v = c + 4 * i;
                        // R lowest, then G and B, alpha 255; black without colour.
                        const std::uint32_t rgb = static_cast<std::uint32_t>(200 - i) |
                                                  static_cast<std::uint32_t>(100 + i) << 8 |
                                                  static_cast<std::uint32_t>(i) << 16;
                        const std::uint32_t color = (with_color ? rgb : 0u) | 0xFF000000u;
                        ASSERT_EQ(color, Bits(v[3])) << width << ":" << i;
                        if (i % 5 == 2) {
                            ASSERT_TRUE(std::isnan(v[0]) && std::isnan(v[1]) && std::isnan(v[2])) << width << ":" << i;
                            ASSERT_TRUE(std::isnan(d[i]));
                            continue;
                        }
                        ASSERT_EQ((10.0f + i) * unit.second, v[0]) << width << ":" << i;
                        ASSERT_EQ((-20.0f - 2.0f * i) * (unit.second * s.y_sign), v[1]) << width << ":" << i;
                        ASSERT_EQ((500.0f + 3.0f * i) * (unit.second * s.z_sign), v[2]) << width << ":" << i;
                        ASSERT_EQ((500.0f + 3.0f * i) * unit.second, d[i]) << width << ":" << i;
                    }
                }
            }
        }
    }
}
