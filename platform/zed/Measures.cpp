#include "Measures.h"

#include <cstring>
#include <limits>

#include "Bodies.h"

namespace sl_sim {

namespace {

constexpr float Nan = std::numeric_limits<float>::quiet_NaN();

// B, G, R, A bytes to the packed colour bits of the cloud (R lowest, alpha 255).
inline std::uint32_t Color_Bits(const std::uint8_t* bgra) {
    return static_cast<std::uint32_t>(bgra[2]) | static_cast<std::uint32_t>(bgra[1]) << 8 |
           static_cast<std::uint32_t>(bgra[0]) << 16 | 0xFF000000u;
}

constexpr std::uint32_t Black_Bits = 0xFF000000u;

float Unit_Scale(sl::UNIT unit) { return unit == sl::UNIT::METER ? 0.001f : unit == sl::UNIT::CENTIMETER ? 0.1f : 1.0f; }

}  // namespace

void Fill_Depth_Measure(const simcam::Frame_Set& frame, sl::UNIT unit, sl::Mat& mat) {
    mat.Allocate(static_cast<std::size_t>(frame.depth_width), static_cast<std::size_t>(frame.depth_height), 1);
    float* out = mat.getPtr<float>();
    const float scale = Unit_Scale(unit);
    const std::uint16_t* depth = frame.depth.data();
    for (std::size_t i = 0; i < frame.depth.size(); ++i) {
        const float value = depth[i] * scale;  // for every pixel, then chosen: no branch
        out[i] = depth[i] == 0 ? Nan : value;
    }
}

void Fill_Cloud_Measure(const simcam::Frame_Set& frame, sl::UNIT unit, sl::COORDINATE_SYSTEM system, sl::Mat& mat) {
    mat.Allocate(static_cast<std::size_t>(frame.depth_width), static_cast<std::size_t>(frame.depth_height), 4);
    float* out = mat.getPtr<float>();
    const std::size_t count = frame.depth.size();
    const bool has_color = frame.color.size() == 4 * count;
    // The axes of one point once: the per-axis factors of the opened units and system.
    const float unit_point[3] = {1.0f, 1.0f, 1.0f};
    const sl::float3 axes = To_Output_Axes(unit_point, unit, system);
    const std::uint16_t* depth = frame.depth.data();
    const float* points = frame.points.data();
    const std::uint8_t* color = frame.color.data();
    for (std::size_t i = 0; i < count; ++i) {
        // Every value is computed, then chosen: the loop has no branches and vectorises.
        const bool hole = depth[i] == 0;
        const float x = points[3 * i] * axes.x;
        const float y = points[3 * i + 1] * axes.y;
        const float z = points[3 * i + 2] * axes.z;
        float* v = out + 4 * i;
        v[0] = hole ? Nan : x;
        v[1] = hole ? Nan : y;
        v[2] = hole ? Nan : z;
        const std::uint32_t rgb = has_color ? Color_Bits(color + 4 * i) : Black_Bits;
        std::memcpy(&v[3], &rgb, sizeof rgb);
    }
}

}  // namespace sl_sim
