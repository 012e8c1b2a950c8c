/*
 * Turns raw camera frames into the buffers used for display and measurement. Colour and infrared
 * are flipped left to right, and depth is scaled to millimetres, flipped, unflipped or both. The
 * depth view then looks up a grey level for each millimetre value in a table kept per thread.
 * Callers supply output buffers large enough for the frame, as no size is checked here.
 */
#include "Realsense_Conversion.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace {

size_t Mirrored_Index(int x, int y, int width) {
    return static_cast<size_t>(y) * width + (width - 1 - x);
}

// Millimetres per grey level; an empty or reversed range falls back to 1, so Depth_Grey never
// divides by zero.
float Step_Of(float min_depth, float max_depth) {
    const float step = (max_depth - min_depth) * 1000.0f / 255.0f;
    return step > 0.0f ? step : 1.0f;
}

}  // namespace

// Source and target must be separate buffers, since a flipped pixel would overwrite one not yet
// read.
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

// Accepts one or three whole bytes per pixel; any other depth, such as 16 bits, returns false with
// both outputs untouched. raw receives only the first byte, unscaled.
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

// Either output may be null. The mirrored one must not be the source, whose right half would be
// overwritten before it is read.
void Depth_To_Millimetres(const uint16_t* source, int width, int height, float units, uint16_t* mirrored,
                          uint16_t* plain) {
    const float per_unit = units * 1000.0f;
    const bool exact = units == 0.001f;
    for (int y = 0; y < height; ++y) {
        const uint16_t* row = source + static_cast<size_t>(y) * width;
        uint16_t* plain_row = plain != nullptr ? plain + static_cast<size_t>(y) * width : nullptr;
        uint16_t* mirrored_row = mirrored != nullptr ? mirrored + static_cast<size_t>(y) * width : nullptr;
        for (int x = 0; x < width; ++x) {
            uint16_t value = row[x];
            if (!exact) {
                // Adding 0.5 makes the cast round to nearest: with units 0.0001, 12347 becomes
                // 1234.7, then 1235. The clamp keeps large values within 16 bits.
                const float mm = static_cast<float>(value) * per_unit + 0.5f;
                value = static_cast<uint16_t>(mm > 65535.0f ? 65535.0f : mm);
            }
            if (mirrored_row != nullptr) mirrored_row[width - 1 - x] = value;
            if (plain_row != nullptr) plain_row[x] = value;
        }
    }
}

// Near is bright: for 0.5 to 5.6 m a level spans about 20 mm, so 500 mm gives 255 and 2540 mm
// about 153. Zero depth, meaning no reading, stays black.
float Depth_Grey(uint16_t depth_mm, float min_depth, float max_depth) {
    if (depth_mm == 0) return 0.0f;
    const float near = static_cast<float>(static_cast<int>(min_depth * 1000.0f + 0.5f));
    return 255.0f - (static_cast<float>(depth_mm) - near) / Step_Of(min_depth, max_depth);
}

namespace {

uint8_t Depth_View_Value(uint16_t depth_mm, float min_depth, float max_depth, float gamma) {
    const float g = Depth_Grey(depth_mm, min_depth, max_depth);
    if (gamma == 1.0f) return static_cast<uint8_t>(static_cast<int>(g) & 0xFF);
    // Leaves before pow, which yields NaN for a negative base and a fractional exponent.
    if (g <= 0.0f) return 0;
    return static_cast<uint8_t>(static_cast<int>(255.0f * std::pow(g / 255.0f, 1.0f / gamma)) & 0xFF);
}

// View value of every millimetre depth for one range and gamma, rebuilt when they change.
struct Depth_View_Table {
    float min_depth = -1.0f;
    float max_depth = -1.0f;
    float gamma = -1.0f;
    std::vector<uint8_t> values;

    // One entry for each 16-bit depth means lookups need no bounds check. The returned pointer
    // stays owned by the table, and a call with other settings rewrites its contents.
    const uint8_t* For(float min_d, float max_d, float g) {
        if (values.empty() || min_d != min_depth || max_d != max_depth || g != gamma) {
            values.resize(65536);
            for (int d = 0; d < 65536; ++d) values[d] = Depth_View_Value(static_cast<uint16_t>(d), min_d, max_d, g);
            min_depth = min_d;
            max_depth = max_d;
            gamma = g;
        }
        return values.data();
    }
};

}  // namespace

void Render_Depth_View(const uint16_t* depth_mm, int count, float min_depth, float max_depth, float gamma,
                       uint8_t* rgb) {
    // Each thread has its own table, so no lock is needed; alternating settings on one thread
    // rebuilds all 65536 entries every time.
    thread_local Depth_View_Table table;
    const uint8_t* values = table.For(min_depth, max_depth, gamma);
    for (int i = 0; i < count; ++i) {
        const uint8_t b = values[depth_mm[i]];
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = b;
    }
}
