#include "Bodies.h"

#include <limits>

namespace sl_sim {

namespace {

// Joint (numbered as the simulated pose) behind each of the 34 key points.
constexpr int Key_Point_Joint_34[34] = {
    0,  1,  2,  3,  19, 20, 21, 22, 23, 23, 24,  // 0..10: waist to left thumb (8 and 9 both tips)
    25, 26, 27, 28, 29, 29, 30,                  // 11..17: right side
    11, 12, 13, 14, 15, 16, 17, 18,              // 18..25: legs
    4,  6,  7,  9,  8,  10,                      // 26..31: head, nose, eyes, ears
    13, 17};                                     // 32, 33: heels

// Joint behind each of the 18 key points of the short format.
constexpr int Key_Point_Joint_18[18] = {6, 3, 26, 27, 28, 20, 21, 22, 15, 16, 17, 11, 12, 13, 8, 7, 10, 9};

}  // namespace

sl::float3 To_Output_Axes(const float point_mm[3], sl::UNIT unit, sl::COORDINATE_SYSTEM system) {
    const float scale = unit == sl::UNIT::METER ? 0.001f : unit == sl::UNIT::CENTIMETER ? 0.1f : 1.0f;
    sl::float3 out{point_mm[0] * scale, point_mm[1] * scale, point_mm[2] * scale};
    if (system == sl::COORDINATE_SYSTEM::LEFT_HANDED_Y_UP || system == sl::COORDINATE_SYSTEM::RIGHT_HANDED_Y_UP) {
        out.y = -out.y;
    }
    if (system == sl::COORDINATE_SYSTEM::RIGHT_HANDED_Y_UP) out.z = -out.z;
    return out;
}

sl::BodyData Convert_Body(const simcam::Body& body, sl::BODY_FORMAT format, sl::UNIT unit,
                          sl::COORDINATE_SYSTEM system) {
    const bool long_format = format == sl::BODY_FORMAT::BODY_34;
    const int* joints = long_format ? Key_Point_Joint_34 : Key_Point_Joint_18;
    const int count = long_format ? 34 : 18;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    sl::BodyData data;
    data.id = body.id;
    data.tracking_state = sl::OBJECT_TRACKING_STATE::OK;
    data.confidence = 90.0f;
    data.keypoint.resize(count);
    data.keypoint_2d.resize(count);
    for (int k = 0; k < count; ++k) {
        const simcam::Joint& joint = body.joints[joints[k]];
        if (joint.confidence == 0) {
            data.keypoint[k] = sl::float3{nan, nan, nan};
            data.keypoint_2d[k] = sl::float2{-1.0f, -1.0f};
            continue;
        }
        data.keypoint[k] = To_Output_Axes(joint.position_mm.data(), unit, system);
        data.keypoint_2d[k] = sl::float2{joint.color_pixel[0], joint.color_pixel[1]};
    }
    return data;
}

}  // namespace sl_sim
