#include "Kinect2_Sensor.h"

#include <mutex>

#include "Kinect2_Coordinate_Mapper.h"
#include "Kinect2_Multi_Source.h"
#include "Kinect2_Simulation.h"
#include "Kinect2_Sources.h"

namespace kinect2 {
namespace {

std::atomic<std::size_t> g_live_objects{0};

// Guards the default sensor's existence: a Release to 0 and a new GetDefaultKinectSensor
// never interleave.
std::mutex& Default_Mutex() {
    static std::mutex mutex;
    return mutex;
}
Sensor* g_default = nullptr;

constexpr DWORD Readable_Types = FrameSourceTypes_Color | FrameSourceTypes_Infrared | FrameSourceTypes_Depth |
                                 FrameSourceTypes_BodyIndex | FrameSourceTypes_Body;

Info_Ptr Info_Of(const Camera& camera) {
    auto info = std::make_shared<Stream_Info>();
    info->depth_lens = camera.Geometry().Depth_Lens();
    info->color_lens = camera.Geometry().Color_Lens();
    return info;
}

}  // namespace

void Count_Object_Created() { ++g_live_objects; }
void Count_Object_Destroyed() { --g_live_objects; }
std::size_t Live_Object_Count() { return g_live_objects.load(); }

Sensor* Sensor::Acquire_Default() {
    std::lock_guard<std::mutex> lock(Default_Mutex());
    if (g_default)
        g_default->m_references++;
    else
        g_default = new Sensor();
    return g_default;
}

Sensor::Sensor() : m_camera(std::make_shared<Camera>(Find_Default_Device())), m_info(Info_Of(*m_camera)) {
    Count_Object_Created();
}

Sensor::~Sensor() {
    m_camera->Close();
    Count_Object_Destroyed();
}

ULONG Sensor::AddRef() { return ++m_references; }

ULONG Sensor::Release() {
    ULONG left;
    {
        std::lock_guard<std::mutex> lock(Default_Mutex());
        left = --m_references;
        if (left == 0 && g_default == this) g_default = nullptr;
    }
    if (left == 0) delete this;
    return left;
}

HRESULT Sensor::Open() { return m_camera->Open(); }

HRESULT Sensor::Close() {
    m_camera->Close();
    return S_OK;
}

HRESULT Sensor::get_IsOpen(BOOLEAN* open) {
    if (!open) return E_POINTER;
    *open = m_camera->Is_Open() ? 1 : 0;
    return S_OK;
}

HRESULT Sensor::get_IsAvailable(BOOLEAN* available) {
    if (!available) return E_POINTER;
    *available = m_camera->Is_Available() ? 1 : 0;
    return S_OK;
}

template <class Source, class Interface>
HRESULT Sensor::Make_Source(Interface** source) {
    if (!source) return E_POINTER;
    *source = new Source(this, m_camera, m_info);
    return S_OK;
}

HRESULT Sensor::get_ColorFrameSource(IColorFrameSource** source) { return Make_Source<Color_Source>(source); }
HRESULT Sensor::get_DepthFrameSource(IDepthFrameSource** source) { return Make_Source<Depth_Source>(source); }
HRESULT Sensor::get_BodyFrameSource(IBodyFrameSource** source) { return Make_Source<Body_Source>(source); }
HRESULT Sensor::get_BodyIndexFrameSource(IBodyIndexFrameSource** source) {
    return Make_Source<Body_Index_Source>(source);
}
HRESULT Sensor::get_InfraredFrameSource(IInfraredFrameSource** source) { return Make_Source<Infrared_Source>(source); }

HRESULT Sensor::OpenMultiSourceFrameReader(DWORD enabled_frame_source_types, IMultiSourceFrameReader** reader) {
    if (!reader) return E_POINTER;
    *reader = nullptr;
    const DWORD types = enabled_frame_source_types & Readable_Types;
    if (types == 0 || types != enabled_frame_source_types) return E_INVALIDARG;
    *reader = new Multi_Source_Reader(this, m_camera, types, m_info);
    return S_OK;
}

HRESULT Sensor::get_UniqueKinectId(UINT buffer_size, WCHAR* unique_kinect_id) {
    if (!unique_kinect_id) return E_POINTER;
    if (!m_camera->Is_Available()) return E_FAIL;
    const std::wstring id = m_camera->Unique_Id();
    if (buffer_size < id.size() + 1) return E_INVALIDARG;
    std::copy(id.begin(), id.end(), unique_kinect_id);
    unique_kinect_id[id.size()] = L'\0';
    return S_OK;
}

HRESULT Sensor::get_CoordinateMapper(ICoordinateMapper** mapper) {
    if (!mapper) return E_POINTER;
    *mapper = new Coordinate_Mapper(m_camera);
    return S_OK;
}

}  // namespace kinect2

HRESULT GetDefaultKinectSensor(IKinectSensor** sensor) {
    if (!sensor) return E_POINTER;
    *sensor = kinect2::Sensor::Acquire_Default();
    return S_OK;
}
