/*
 * Supplies the stream-specific answers that the shared source template leaves open: image
 * descriptions, the reliable depth range and the body count. Descriptions are built on request
 * from the sensor's lens data, while colour also takes its raw format from the camera setup.
 */
#include "Kinect2_Sources.h"

#include "Kinect2_Frame_Description.h"

namespace kinect2 {
HRESULT Color_Source::get_FrameDescription(IFrameDescription** description) {
    return Hand_Out_Description(Describe_Color(m_info->color_lens, m_camera->Setup().raw_color_format), description);
}

// Describes the format the caller picks, not the camera's raw one; None names no pixel layout and
// is refused.
HRESULT Color_Source::CreateFrameDescription(ColorImageFormat format, IFrameDescription** description) {
    if (format == ColorImageFormat_None) return E_INVALIDARG;
    return Hand_Out_Description(Describe_Color(m_info->color_lens, format), description);
}

HRESULT Depth_Source::get_FrameDescription(IFrameDescription** description) {
    return Hand_Out_Description(Describe_Depth_Stream(m_info->depth_lens, 2), description);
}

HRESULT Depth_Source::get_DepthMinReliableDistance(USHORT* millimetres) { return Put_Value(m_info->min_reliable_mm, millimetres); }
HRESULT Depth_Source::get_DepthMaxReliableDistance(USHORT* millimetres) { return Put_Value(m_info->max_reliable_mm, millimetres); }

HRESULT Infrared_Source::get_FrameDescription(IFrameDescription** description) {
    return Hand_Out_Description(Describe_Depth_Stream(m_info->depth_lens, 2), description);
}

// Shares the depth lens, with 1 byte per pixel where depth and infrared have 2.
HRESULT Body_Index_Source::get_FrameDescription(IFrameDescription** description) {
    return Hand_Out_Description(Describe_Depth_Stream(m_info->depth_lens, 1), description);
}

HRESULT Body_Source::get_BodyCount(INT* count) {
    if (!count) return E_POINTER;
    *count = BODY_COUNT;
    return S_OK;
}

}  // namespace kinect2
