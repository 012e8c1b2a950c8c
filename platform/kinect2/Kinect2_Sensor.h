// The default sensor: one per process while referenced. Its sources, readers and mapper
// hold references on it; the last Release closes it, which stops and joins every producer.
#pragma once

#include <atomic>
#include <memory>

#include "Kinect2_Camera.h"
#include "Kinect2_Frames.h"

namespace kinect2 {

class Sensor final : public IKinectSensor {
public:
    // The sensor while one is referenced, with a new reference; else a new one.
    static Sensor* Acquire_Default();

    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Open() override;
    HRESULT Close() override;
    HRESULT get_IsOpen(BOOLEAN* open) override;
    HRESULT get_IsAvailable(BOOLEAN* available) override;
    HRESULT get_ColorFrameSource(IColorFrameSource** source) override;
    HRESULT get_DepthFrameSource(IDepthFrameSource** source) override;
    HRESULT get_BodyFrameSource(IBodyFrameSource** source) override;
    HRESULT get_BodyIndexFrameSource(IBodyIndexFrameSource** source) override;
    HRESULT get_InfraredFrameSource(IInfraredFrameSource** source) override;
    HRESULT OpenMultiSourceFrameReader(DWORD enabled_frame_source_types, IMultiSourceFrameReader** reader) override;
    HRESULT get_UniqueKinectId(UINT buffer_size, WCHAR* unique_kinect_id) override;
    HRESULT get_CoordinateMapper(ICoordinateMapper** mapper) override;

private:
    Sensor();
    ~Sensor() override;

    template <class Source, class Interface>
    HRESULT Make_Source(Interface** source);

    std::atomic<ULONG> m_references{1};
    std::shared_ptr<Camera> m_camera;
    Info_Ptr m_info;
};

}  // namespace kinect2
