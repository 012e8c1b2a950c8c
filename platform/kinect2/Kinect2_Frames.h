// Frame objects: each holds the payload it was made from (shared, read-only) and answers
// from it. Buffers handed out by Access...UnderlyingBuffer stay valid while the frame is held
// and must not be written.
#pragma once

#include <memory>
#include <vector>

#include "Kinect2_Payload.h"
#include "Kinect2_Ref.h"
#include "simcam/Types.h"

namespace kinect2 {

// What a frame needs besides its payload to describe itself.
struct Stream_Info {
    simcam::Lens depth_lens;
    simcam::Lens color_lens;
    USHORT min_reliable_mm = 500;
    USHORT max_reliable_mm = 4500;
};
using Info_Ptr = std::shared_ptr<const Stream_Info>;

template <class Interface>
class Frame_Base : public Ref_Counted<Interface> {
public:
    HRESULT get_RelativeTime(TIMESPAN* relative_time) override {
        if (!relative_time) return E_POINTER;
        *relative_time = m_payload->relative_time;
        return S_OK;
    }
    // Number of the device frame it was made from (not part of the SDK; for tests).
    std::uint64_t Index() const { return m_payload->index; }

protected:
    Frame_Base(Payload_Ptr payload, Info_Ptr info) : m_payload(std::move(payload)), m_info(std::move(info)) {}
    Payload_Ptr m_payload;
    Info_Ptr m_info;
};

class Color_Frame final : public Frame_Base<IColorFrame> {
public:
    Color_Frame(Payload_Ptr payload, Info_Ptr info) : Frame_Base(std::move(payload), std::move(info)) {}
    HRESULT get_RawColorImageFormat(ColorImageFormat* format) override;
    HRESULT get_FrameDescription(IFrameDescription** description) override;
    HRESULT CopyRawFrameDataToArray(UINT capacity, BYTE* buffer) override;
    HRESULT AccessRawUnderlyingBuffer(UINT* capacity, BYTE** buffer) override;
    HRESULT CopyConvertedFrameDataToArray(UINT capacity, BYTE* buffer, ColorImageFormat format) override;
    HRESULT CreateFrameDescription(ColorImageFormat format, IFrameDescription** description) override;
};

// Depth, infrared and body-index frames: one element per depth pixel.
template <class Interface, class Element, std::vector<Element> Payload::*Data>
class Image_Frame : public Frame_Base<Interface> {
public:
    Image_Frame(Payload_Ptr payload, Info_Ptr info) : Frame_Base<Interface>(std::move(payload), std::move(info)) {}

    HRESULT CopyFrameDataToArray(UINT capacity, Element* buffer) override {
        const std::vector<Element>& data = (*this->m_payload).*Data;
        if (!buffer) return E_POINTER;
        if (capacity < data.size()) return E_INVALIDARG;
        std::copy(data.begin(), data.end(), buffer);
        return S_OK;
    }
    HRESULT AccessUnderlyingBuffer(UINT* capacity, Element** buffer) override {
        const std::vector<Element>& data = (*this->m_payload).*Data;
        if (!capacity || !buffer) return E_POINTER;
        *capacity = UINT(data.size());
        *buffer = const_cast<Element*>(data.data());
        return S_OK;
    }
    HRESULT get_FrameDescription(IFrameDescription** description) override;
};

class Depth_Frame final : public Image_Frame<IDepthFrame, UINT16, &Payload::depth> {
public:
    Depth_Frame(Payload_Ptr payload, Info_Ptr info) : Image_Frame(std::move(payload), std::move(info)) {}
    HRESULT get_DepthMinReliableDistance(USHORT* millimetres) override;
    HRESULT get_DepthMaxReliableDistance(USHORT* millimetres) override;
};

class Infrared_Frame final : public Image_Frame<IInfraredFrame, UINT16, &Payload::infrared> {
public:
    using Image_Frame::Image_Frame;
};

class Body_Index_Frame final : public Image_Frame<IBodyIndexFrame, BYTE, &Payload::body_index> {
public:
    using Image_Frame::Image_Frame;
};

// One body slot; refreshed in place by GetAndRefreshBodyData.
class Body final : public Ref_Counted<IBody> {
public:
    explicit Body(const Body_Slot& slot) : m_slot(slot) {}
    void Refresh(const Body_Slot& slot) { m_slot = slot; }

    HRESULT GetJoints(UINT capacity, Joint* joints) override;
    HRESULT GetJointOrientations(UINT capacity, JointOrientation* orientations) override;
    HRESULT get_HandLeftState(HandState* state) override;
    HRESULT get_HandLeftConfidence(TrackingConfidence* confidence) override;
    HRESULT get_HandRightState(HandState* state) override;
    HRESULT get_HandRightConfidence(TrackingConfidence* confidence) override;
    HRESULT get_TrackingId(UINT64* tracking_id) override;
    HRESULT get_IsTracked(BOOLEAN* tracked) override;

private:
    Body_Slot m_slot;
};

class Body_Frame final : public Frame_Base<IBodyFrame> {
public:
    Body_Frame(Payload_Ptr payload, Info_Ptr info) : Frame_Base(std::move(payload), std::move(info)) {}
    HRESULT GetAndRefreshBodyData(UINT capacity, IBody** bodies) override;
    HRESULT get_FloorClipPlane(Vector4* floor_clip_plane) override;
};

}  // namespace kinect2
