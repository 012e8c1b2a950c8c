// The frame sources of a sensor. Each holds a reference on its sensor; OpenReader makes a
// reader fed by the sensor's producer for the source.
#pragma once

#include <memory>

#include "Kinect2_Readers.h"

namespace kinect2 {

// Common part of every source. A derived class fixes the stream kind and adds what only its stream
// can answer. Reader must be constructible from sensor, camera, kind and info, and convert to
// Reader_Interface.
template <class Interface, class Reader_Interface, class Reader>
class Source_Base : public Ref_Counted<Interface> {
public:
    HRESULT get_IsActive(BOOLEAN* active) override {
        // Follows the camera's availability alone, so it does not tell whether a reader is open.
        if (!active) return E_POINTER;
        *active = m_camera->Is_Available() ? 1 : 0;
        return S_OK;
    }
    HRESULT OpenReader(Reader_Interface** reader) override {
        // Tested before the allocation, so a null argument leaves no reader without an owner. Each
        // call makes a separate reader.
        if (!reader) return E_POINTER;
        *reader = new Reader(m_sensor, m_camera, m_kind, m_info);
        return S_OK;
    }
    HRESULT get_KinectSensor(IKinectSensor** sensor) override {
        if (!sensor) return E_POINTER;
        // This reference belongs to the caller; the source keeps its own.
        m_sensor->AddRef();
        *sensor = m_sensor;
        return S_OK;
    }

protected:
    // The sensor must not be null, since its count is raised at once.
    Source_Base(IKinectSensor* sensor, std::shared_ptr<Camera> camera, Source_Kind kind, Info_Ptr info)
        : m_sensor(sensor), m_camera(std::move(camera)), m_kind(kind), m_info(std::move(info)) {
        m_sensor->AddRef();
    }
    // Balances the constructor's AddRef. The camera and info members are still alive here, as
    // members are destroyed after this body.
    ~Source_Base() override { m_sensor->Release(); }

    // Counted by hand through AddRef and Release, which keeps the sensor alive as long as the
    // source.
    IKinectSensor* m_sensor;
    std::shared_ptr<Camera> m_camera;
    // Handed to each reader, together with the info, to say which stream it serves.
    Source_Kind m_kind;
    Info_Ptr m_info;
};

// The one source with a choice of format, hence the extra CreateFrameDescription.
class Color_Source final : public Source_Base<IColorFrameSource, IColorFrameReader, Color_Reader> {
public:
    Color_Source(IKinectSensor* sensor, std::shared_ptr<Camera> camera, Info_Ptr info)
        : Source_Base(sensor, std::move(camera), Source_Kind::Color, std::move(info)) {}
    HRESULT get_FrameDescription(IFrameDescription** description) override;
    HRESULT CreateFrameDescription(ColorImageFormat format, IFrameDescription** description) override;
};

class Depth_Source final : public Source_Base<IDepthFrameSource, IDepthFrameReader, Depth_Reader> {
public:
    Depth_Source(IKinectSensor* sensor, std::shared_ptr<Camera> camera, Info_Ptr info)
        : Source_Base(sensor, std::move(camera), Source_Kind::Depth, std::move(info)) {}
    HRESULT get_FrameDescription(IFrameDescription** description) override;
    HRESULT get_DepthMinReliableDistance(USHORT* millimetres) override;
    HRESULT get_DepthMaxReliableDistance(USHORT* millimetres) override;
};

class Infrared_Source final : public Source_Base<IInfraredFrameSource, IInfraredFrameReader, Infrared_Reader> {
public:
    Infrared_Source(IKinectSensor* sensor, std::shared_ptr<Camera> camera, Info_Ptr info)
        : Source_Base(sensor, std::move(camera), Source_Kind::Infrared, std::move(info)) {}
    HRESULT get_FrameDescription(IFrameDescription** description) override;
};

class Body_Index_Source final : public Source_Base<IBodyIndexFrameSource, IBodyIndexFrameReader, BodyIndex_Reader> {
public:
    Body_Index_Source(IKinectSensor* sensor, std::shared_ptr<Camera> camera, Info_Ptr info)
        : Source_Base(sensor, std::move(camera), Source_Kind::Body_Index, std::move(info)) {}
    HRESULT get_FrameDescription(IFrameDescription** description) override;
};

// Has no frame description, because its frames carry body slots and a floor plane, not an image.
class Body_Source final : public Source_Base<IBodyFrameSource, IBodyFrameReader, Body_Reader> {
public:
    Body_Source(IKinectSensor* sensor, std::shared_ptr<Camera> camera, Info_Ptr info)
        : Source_Base(sensor, std::move(camera), Source_Kind::Body, std::move(info)) {}
    HRESULT get_BodyCount(INT* count) override;
};

}  // namespace kinect2
