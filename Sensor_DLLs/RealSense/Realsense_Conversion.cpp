#include "Realsense_Conversion.h"

#include <cmath>
#include <cstddef>

namespace {

size_t Mirrored_Index(int x, int y, int width) {
    return static_cast<size_t>(y) * width + (width - 1 - x);
}

float Step_Of(float min_depth, float max_depth) {
    const float step = (max_depth - min_depth) * 1000.0f / 255.0f;
    return step > 0.0f ? step : 1.0f;
}

}  // namespace

void Mirror_Color(const uint8_t* source, int width, int height, bool swap_red_blue, uint8_t* rgb) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* s = source + 3 * (static_cast<size_t>(y) * width + x);
            uint8_t* d = rgb + 3 * Mirrored_Index(x, y, width);
            d[0] = swap_red_blue ? s[2] : s[0];
            d[1] = s[1];
            d[2] = swap_red_blue ? s[0] : s[2];
        }
    }
}

bool Mirror_IR(const uint8_t* source, int bits_per_pixel, int width, int height, uint16_t* raw, uint8_t* rgb) {
    int bytes = 0;
    if (bits_per_pixel >= 8 && bits_per_pixel <= 15) bytes = 1;
    if (bits_per_pixel >= 24 && bits_per_pixel <= 31) bytes = 3;
    if (bytes == 0) return false;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* s = source + bytes * (static_cast<size_t>(y) * width + x);
            const size_t d = Mirrored_Index(x, y, width);
            raw[d] = s[0];
            rgb[3 * d] = s[0];
            rgb[3 * d + 1] = s[bytes == 3 ? 1 : 0];
            rgb[3 * d + 2] = s[bytes == 3 ? 2 : 0];
        }
    }
    return true;
}

void Depth_To_Millimetres(const uint16_t* source, int width, int height, float units, uint16_t* mirrored,
                          uint16_t* plain) {
    const double per_unit = static_cast<double>(units) * 1000.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            const double mm = std::round(source[i] * per_unit);
            const uint16_t value = static_cast<uint16_t>(mm > 65535.0 ? 65535.0 : mm);
            if (mirrored != nullptr) mirrored[Mirrored_Index(x, y, width)] = value;
            if (plain != nullptr) plain[i] = value;
        }
    }
}

float Depth_Grey(uint16_t depth_mm, float min_depth, float max_depth) {
    if (depth_mm == 0) return 0.0f;
    const float near = static_cast<float>(static_cast<int>(min_depth * 1000.0f + 0.5f));
    return 255.0f - (static_cast<float>(depth_mm) - near) / Step_Of(min_depth, max_depth);
}

void Render_Depth_View(const uint16_t* depth_mm, int count, float min_depth, float max_depth, float gamma,
                       uint8_t* rgb) {
    for (int i = 0; i < count; ++i) {
        const float g = Depth_Grey(depth_mm[i], min_depth, max_depth);
        uint8_t b = 0;
        if (gamma == 1.0f) {
            b = static_cast<uint8_t>(static_cast<int>(g) & 0xFF);
        } else if (g > 0.0f) {
            b = static_cast<uint8_t>(static_cast<int>(255.0f * std::pow(g / 255.0f, 1.0f / gamma)) & 0xFF);
        }
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = b;
    }
}
