#include "Kinect2_Frames.h"

#include <algorithm>
#include <cstring>

#include "Kinect2_Color_Convert.h"
#include "Kinect2_Frame_Description.h"

namespace kinect2 {
// ---- colour ----

HRESULT Color_Frame::get_RawColorImageFormat(ColorImageFormat* format) { return Put_Value(m_payload->color_format, format); }

HRESULT Color_Frame::get_FrameDescription(IFrameDescription** description) {
    return Hand_Out_Description(Describe_Color(m_info->color_lens, m_payload->color_format), description);
}

HRESULT Color_Frame::CreateFrameDescription(ColorImageFormat format, IFrameDescription** description) {
    if (format == ColorImageFormat_None) return E_INVALIDARG;
    return Hand_Out_Description(Describe_Color(m_info->color_lens, format), description);
}

HRESULT Color_Frame::CopyRawFrameDataToArray(UINT capacity, BYTE* buffer) {
    if (!buffer) return E_POINTER;
    if (capacity < m_payload->color.size()) return E_INVALIDARG;
    std::memcpy(buffer, m_payload->color.data(), m_payload->color.size());
    return S_OK;
}

HRESULT Color_Frame::AccessRawUnderlyingBuffer(UINT* capacity, BYTE** buffer) {
    if (!capacity || !buffer) return E_POINTER;
    *capacity = UINT(m_payload->color.size());
    *buffer = const_cast<BYTE*>(m_payload->color.data());
    return S_OK;
}

HRESULT Color_Frame::CopyConvertedFrameDataToArray(UINT capacity, BYTE* buffer, ColorImageFormat format) {
    if (!buffer) return E_POINTER;
    const ColorImageFormat raw = m_payload->color_format;
    const BYTE* source = m_payload->color.data();
    if (format == raw) return CopyRawFrameDataToArray(capacity, buffer);
    if (format != ColorImageFormat_Bgra && format != ColorImageFormat_Rgba && format != ColorImageFormat_Yuy2)
        return E_INVALIDARG;
    const UINT needed = Color_Pixels * (format == ColorImageFormat_Yuy2 ? 2u : 4u);
    if (capacity < needed) return E_INVALIDARG;
    if (raw == ColorImageFormat_Yuy2) {
        Yuy2_To_Bgra(source, Color_Width, Color_Height, buffer, format == ColorImageFormat_Rgba);
    } else if (format == ColorImageFormat_Rgba) {
        Swap_Red_Blue(source, int(Color_Pixels), buffer);
    } else {
        Bgra_To_Yuy2(source, Color_Width, Color_Height, buffer);
    }
    return S_OK;
}

// ---- depth, infrared, body index ----

template <class Interface, class Element, std::vector<Element> Payload::*Data>
HRESULT Image_Frame<Interface, Element, Data>::get_FrameDescription(IFrameDescription** description) {
    return Hand_Out_Description(Describe_Depth_Stream(this->m_info->depth_lens, unsigned(sizeof(Element))), description);
}

template class Image_Frame<IDepthFrame, UINT16, &Payload::depth>;
template class Image_Frame<IInfraredFrame, UINT16, &Payload::infrared>;
template class Image_Frame<IBodyIndexFrame, BYTE, &Payload::body_index>;

HRESULT Depth_Frame::get_DepthMinReliableDistance(USHORT* millimetres) {
    return Put_Value(m_info->min_reliable_mm, millimetres);
}

HRESULT Depth_Frame::get_DepthMaxReliableDistance(USHORT* millimetres) {
    return Put_Value(m_info->max_reliable_mm, millimetres);
}

// ---- bodies ----

HRESULT Body::GetJoints(UINT capacity, Joint* joints) {
    if (!joints) return E_POINTER;
    if (capacity < UINT(JointType_Count)) return E_INVALIDARG;
    std::copy(m_slot.joints.begin(), m_slot.joints.end(), joints);
    return S_OK;
}

HRESULT Body::GetJointOrientations(UINT capacity, JointOrientation* orientations) {
    if (!orientations) return E_POINTER;
    if (capacity < UINT(JointType_Count)) return E_INVALIDARG;
    std::copy(m_slot.orientations.begin(), m_slot.orientations.end(), orientations);
    return S_OK;
}

HRESULT Body::get_HandLeftState(HandState* state) { return Put_Value(m_slot.hand_left, state); }
HRESULT Body::get_HandLeftConfidence(TrackingConfidence* c) { return Put_Value(m_slot.hand_left_confidence, c); }
HRESULT Body::get_HandRightState(HandState* state) { return Put_Value(m_slot.hand_right, state); }
HRESULT Body::get_HandRightConfidence(TrackingConfidence* c) { return Put_Value(m_slot.hand_right_confidence, c); }
HRESULT Body::get_TrackingId(UINT64* tracking_id) { return Put_Value(m_slot.tracking_id, tracking_id); }
HRESULT Body::get_IsTracked(BOOLEAN* tracked) { return Put_Value(BOOLEAN(m_slot.tracked ? 1 : 0), tracked); }

HRESULT Body_Frame::GetAndRefreshBodyData(UINT capacity, IBody** bodies) {
    if (!bodies) return E_POINTER;
    if (capacity < UINT(BODY_COUNT)) return E_INVALIDARG;
    for (int i = 0; i < BODY_COUNT; ++i) {
        const Body_Slot& slot = m_payload->bodies[std::size_t(i)];
        if (!bodies[i]) {
            bodies[i] = new Body(slot);
            continue;
        }
        Body* ours = dynamic_cast<Body*>(bodies[i]);
        if (!ours) return E_INVALIDARG;
        ours->Refresh(slot);
    }
    return S_OK;
}

HRESULT Body_Frame::get_FloorClipPlane(Vector4* floor_clip_plane) {
    return Put_Value(m_payload->floor_clip_plane, floor_clip_plane);
}

}  // namespace kinect2
