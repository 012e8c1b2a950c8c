#include "Measures.h"

#include <limits>

#include "Bodies.h"

namespace sl_sim {

namespace {

float Unit_Scale(sl::UNIT unit) { return unit == sl::UNIT::METER ? 0.001f : unit == sl::UNIT::CENTIMETER ? 0.1f : 1.0f; }

}  // namespace

void Fill_Depth_Measure(const simcam::Frame_Set& frame, sl::UNIT unit, sl::Mat& mat) {
    mat.Allocate(static_cast<std::size_t>(frame.depth_width), static_cast<std::size_t>(frame.depth_height), 1);
    float* out = mat.getPtr<float>();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float scale = Unit_Scale(unit);
    const std::uint16_t* depth = frame.depth.data();
    for (std::size_t i = 0; i < frame.depth.size(); ++i) out[i] = depth[i] == 0 ? nan : depth[i] * scale;
}

void Fill_Cloud_Measure(const simcam::Frame_Set& frame, sl::UNIT unit, sl::COORDINATE_SYSTEM system, sl::Mat& mat) {
    mat.Allocate(static_cast<std::size_t>(frame.depth_width), static_cast<std::size_t>(frame.depth_height), 4);
    float* out = mat.getPtr<float>();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::size_t count = frame.depth.size();
    const bool has_color = frame.color.size() == 4 * count;
    // The axes of one point once: the per-axis factors of the opened units and system.
    const float unit_point[3] = {1.0f, 1.0f, 1.0f};
    const sl::float3 axes = To_Output_Axes(unit_point, unit, system);
    const float black = sl::Pack_Color(0, 0, 0, 255);
    const std::uint16_t* depth = frame.depth.data();
    const float* points = frame.points.data();
    const std::uint8_t* color = frame.color.data();
    for (std::size_t i = 0; i < count; ++i) {
        float* v = out + 4 * i;
        v[3] = has_color ? sl::Pack_Color(color[4 * i + 2], color[4 * i + 1], color[4 * i], 255) : black;
        if (depth[i] == 0) {
            v[0] = v[1] = v[2] = nan;
            continue;
        }
        v[0] = points[3 * i] * axes.x;
        v[1] = points[3 * i + 1] * axes.y;
        v[2] = points[3 * i + 2] * axes.z;
    }
}

}  // namespace sl_sim
