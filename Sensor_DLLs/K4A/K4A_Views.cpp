#include "K4A_Views.h"

#include <algorithm>
#include <cstring>

float K4A_Fast_Pow(float x, float p) {
    uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof(bits));
    const float log2 = float(bits) * 1.1920928955078125e-7f - 126.94269504f;
    const float q = std::max(p * log2, -126.0f);
    const uint32_t out = uint32_t(q * 8388608.0f + 1064872512.0f);
    float result = 0.0f;
    std::memcpy(&result, &out, sizeof(result));
    return result;
}

float K4A_IR_View_Value(uint16_t value, float scale, bool power, float exponent) {
    float d = std::min(float(value) * scale, 255.0f);
    if (power && d > 0.0f) d = 255.0f * K4A_Fast_Pow(d * 0.003921569f, exponent);
    return std::min(d, 255.0f);
}

std::array<uint8_t, 256> K4A_Depth_Gamma_Table(float gamma) {
    std::array<uint8_t, 256> table{};
    const float g = gamma == 0.0f ? 1.0f : gamma;
    for (int i = 0; i < 256; ++i) {
        const float v = g == 1.0f || i == 0 ? float(i) : 255.0f * K4A_Fast_Pow(float(i) * 0.003921569f, 1.0f / g);
        table[size_t(i)] = uint8_t(std::min(std::max(v, 0.0f), 255.0f));
    }
    return table;
}

int K4A_Depth_View_Value(uint16_t depth_mm, int near_mm, int far_mm) {
    if (depth_mm == 0 || far_mm <= near_mm) return 0;
    const int n = 255 + (near_mm - int(depth_mm)) * 255 / (far_mm - near_mm);
    return std::min(std::max(n, 0), 255);
}
