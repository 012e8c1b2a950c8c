// Turns a simulated frame set into the parts of a payload: raw colour, depth, infrared,
// body index and the six body slots with the floor plane, in the sensor's units and axes.
#pragma once

#include "Kinect2_Device_Setup.h"
#include "Kinect2_Payload.h"
#include "simcam/Types.h"

namespace kinect2 {

// Simulated camera axes (x right, y down, z forward, mm) to camera space (metres).
CameraSpacePoint To_Camera_Space(const float point_mm[3]);
void From_Camera_Space(const CameraSpacePoint& point, float point_mm[3]);

class Payload_Builder {
public:
    explicit Payload_Builder(const Device_Setup& setup);

    // Fills the parts named by types (FrameSourceTypes bits) and the time of the frame set into
    // a new or recycled payload; the parts not built are left empty.
    void Build(DWORD types, const simcam::Frame_Set& frames, Payload& out) const;

private:
    static void Empty_Unbuilt(Payload& out);
    void Build_Color(const simcam::Frame_Set& frames, Payload& out) const;
    void Build_Body_Index(const simcam::Frame_Set& frames, Payload& out) const;
    void Build_Bodies(const simcam::Frame_Set& frames, Payload& out) const;

    Device_Setup m_setup;
    Vector4 m_floor{};
};

}  // namespace kinect2
