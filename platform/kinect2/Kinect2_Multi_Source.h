// The several-source reader: one frame-arrived event for frames of the selected sources
// taken at the same instant, reached through per-source frame references.
#pragma once

#include "Kinect2_Readers.h"

namespace kinect2 {

class Multi_Source_Frame final : public Ref_Counted<IMultiSourceFrame> {
public:
    // types: what the reader selected; references to other sources are refused.
    Multi_Source_Frame(Payload_Ptr payload, Info_Ptr info, DWORD types);

    HRESULT get_ColorFrameReference(IColorFrameReference** reference) override;
    HRESULT get_DepthFrameReference(IDepthFrameReference** reference) override;
    HRESULT get_BodyFrameReference(IBodyFrameReference** reference) override;
    HRESULT get_BodyIndexFrameReference(IBodyIndexFrameReference** reference) override;
    HRESULT get_InfraredFrameReference(IInfraredFrameReference** reference) override;

private:
    template <class Reference, class Interface>
    HRESULT Reference_To(DWORD type, Interface** reference);

    Payload_Ptr m_payload;
    Info_Ptr m_info;
    DWORD m_types;
};

class Multi_Source_Reference final : public Ref_Counted<IMultiSourceFrameReference> {
public:
    Multi_Source_Reference(Payload_Ptr payload, Info_Ptr info, DWORD types);
    HRESULT AcquireFrame(IMultiSourceFrame** frame) override;

private:
    Payload_Ptr m_payload;
    Info_Ptr m_info;
    DWORD m_types;
};

class Multi_Source_Event_Args final : public Ref_Counted<IMultiSourceFrameArrivedEventArgs> {
public:
    Multi_Source_Event_Args(Payload_Ptr payload, Info_Ptr info, DWORD types);
    HRESULT get_FrameReference(IMultiSourceFrameReference** reference) override;

private:
    Payload_Ptr m_payload;
    Info_Ptr m_info;
    DWORD m_types;
};

class Multi_Source_Reader final : public Reader_Base<IMultiSourceFrameReader> {
public:
    Multi_Source_Reader(IKinectSensor* sensor, std::shared_ptr<Camera> camera, DWORD types, Info_Ptr info);

    HRESULT SubscribeMultiSourceFrameArrived(WAITABLE_HANDLE* handle) override;
    HRESULT UnsubscribeMultiSourceFrameArrived(WAITABLE_HANDLE handle) override;
    HRESULT GetMultiSourceFrameArrivedEventData(WAITABLE_HANDLE handle, IMultiSourceFrameArrivedEventArgs** args) override;
    HRESULT AcquireLatestFrame(IMultiSourceFrame** frame) override;
    HRESULT get_FrameSourceTypes(DWORD* types) override;
};

}  // namespace kinect2
