#include "OpenNI2_Views.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float Two_To_23 = 8388608.0f;
constexpr float Log_Bias = 126.94269504f;
constexpr float Exp_Bias = 1064872512.0f;  // Log_Bias x 2^23 in single precision

uint8_t Low_Byte(double value)
{
    return static_cast<uint8_t>(static_cast<int64_t>(value) & 0xFF);
}

void Put_Grey(uint8_t* rgb, int index, uint8_t grey)
{
    rgb[3 * index] = rgb[3 * index + 1] = rgb[3 * index + 2] = grey;
}

}  // namespace

float OpenNI2_Fast_Pow(float x, float p)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const float log2_x = static_cast<float>(bits) / Two_To_23 - Log_Bias;
    const float y = std::max(p * log2_x, -126.0f);
    // Integer part, kept to 32 bits so a large argument wraps instead of overflowing.
    const auto out_bits = static_cast<uint32_t>(static_cast<int64_t>(y * Two_To_23 + Exp_Bias));
    float out = 0.0f;
    std::memcpy(&out, &out_bits, sizeof out);
    return out;
}

void OpenNI2_IR_View(const uint16_t* samples, int count, float gamma, uint8_t* rgb)
{
    const float exponent = gamma == 1.0f ? 1.0f : 1.0f / gamma;
    for (int i = 0; i < count; ++i) {
        const uint16_t v = samples[i];
        const uint8_t grey = gamma == 1.0f ? Low_Byte(v * 0.0038910506)
                                           : Low_Byte(OpenNI2_Fast_Pow(v / 65535.0f, exponent) * 255.0f);
        Put_Grey(rgb, i, grey);
    }
}

void OpenNI2_Depth_View(const uint16_t* depth, int count, float min_mm, float max_mm, float gamma, uint8_t* rgb)
{
    const float min = static_cast<float>(static_cast<int>(min_mm));
    float step = static_cast<float>(static_cast<int>(max_mm) - static_cast<int>(min_mm)) * 0.00390625f;
    if (step == 0.0f) step = 1.0f;
    const float exponent = gamma == 1.0f ? 1.0f : 1.0f / gamma;
    for (int i = 0; i < count; ++i) {
        const uint16_t d = depth[i];
        const float level = d != 0 ? 255.0f - (static_cast<float>(d) - min) / step : 0.0f;
        const uint8_t grey = gamma == 1.0f ? Low_Byte(level)
                                           : Low_Byte(OpenNI2_Fast_Pow(level * 0.003921569f, exponent) * 255.0f);
        Put_Grey(rgb, i, grey);
    }
}
