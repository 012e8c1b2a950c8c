// Body index, floor plane and body frames of the Kinect v2.

#include <algorithm>
#include <cstring>

#include "Kinect2_Body_Convert.h"
#include "Kinect2_Tables.h"
#include "Sensor_Kinect2.h"

namespace {

// The 25 joints of one tracked SDK body, with their image positions when a mapper exists.
kinect2::Body_Input Read_Body(IBody* body, ICoordinateMapper* mapper) {
    kinect2::Body_Input input;
    UINT64 id = 0;
    body->get_TrackingId(&id);
    input.tracking_id = id;
    HandState left = HandState_Unknown, right = HandState_Unknown;
    body->get_HandLeftState(&left);
    body->get_HandRightState(&right);
    input.hand_left = left;
    input.hand_right = right;
    Joint joints[JointType_Count];
    JointOrientation orientations[JointType_Count];
    // The results of the two SDK calls below are not checked, so the arrays are cleared first.
    // After a failed call the joints then read as position 0 and tracking state 0 (not tracked)
    // instead of leftover stack contents.
    std::memset(joints, 0, sizeof(joints));
    std::memset(orientations, 0, sizeof(orientations));
    body->GetJoints(JointType_Count, joints);
    body->GetJointOrientations(JointType_Count, orientations);
    for (int j = 0; j < JointType_Count; ++j) {
        kinect2::Body_Joint_Input& out = input.joints[j];
        const Joint& joint = joints[j];
        out.position[0] = joint.Position.X;
        out.position[1] = joint.Position.Y;
        out.position[2] = joint.Position.Z;
        out.tracking_state = joint.TrackingState;
        const Vector4& q = orientations[j].Orientation;
        out.orientation[0] = q.x;
        out.orientation[1] = q.y;
        out.orientation[2] = q.z;
        out.orientation[3] = q.w;
        // `mapped` is what tells projected joints from unprojected ones: without a mapper it is
        // not set here and the image positions are not written.
        if (mapper != nullptr) {
            DepthSpacePoint depth{0.0f, 0.0f};
            ColorSpacePoint color{0.0f, 0.0f};
            mapper->MapCameraPointToDepthSpace(joint.Position, &depth);
            mapper->MapCameraPointToColorSpace(joint.Position, &color);
            out.mapped = true;
            out.depth_xy[0] = depth.X;
            out.depth_xy[1] = depth.Y;
            out.color_xy[0] = color.X;
            out.color_xy[1] = color.Y;
        }
    }
    return input;
}

// A null slot, a failed query and a body the sensor does not track all count as untracked. The
// null test has to stay first, because it keeps the call from going through a null pointer.
bool Is_Tracked(IBody* body) {
    BOOLEAN tracked = 0;
    return body != nullptr && SUCCEEDED(body->get_IsTracked(&tracked)) && tracked != 0;
}

}  // namespace

// Refreshes the table that the infrared, depth, points and body conversions share. An early return
// leaves the indices of the previous frame in place.
void Sensor_Kinect2::Copy_Body_Index(IBodyIndexFrame* frame) {
    UINT size = 0;
    BYTE* data = nullptr;
    if (FAILED(frame->AccessUnderlyingBuffer(&size, &data)) || data == nullptr) return;
    if (Body_Index.empty() || !Body_IDs_Running) return;
    // One byte per pixel, so byte size and element count agree; the smaller of the two keeps the
    // copy inside both buffers.
    std::memcpy(Body_Index.data(), data, std::min<size_t>(size, Body_Index.size()));
}

void Sensor_Kinect2::Read_Floor_Plane(IBodyFrame* frame) {
    Vector4 plane{0.0f, 0.0f, 0.0f, 0.0f};
    if (FAILED(frame->get_FloorClipPlane(&plane))) return;
    Floor_Plane[0] = plane.x;
    Floor_Plane[1] = plane.y;
    Floor_Plane[2] = plane.z;
    Floor_Plane[3] = plane.w;
    // The SDK reports an all-zero plane while it sees no floor. w is the height of the camera
    // above the floor, so 0 serves as the mark for "not found". A failed query keeps both the last
    // plane and the last flag.
    Floor_Detected = plane.w != 0.0f;
}

void Sensor_Kinect2::Process_Body_Frame(IBodyFrame* frame) {
    const double start = Timer.Get_Time(Perf_Timer::Milliseconds);
    // The SDK creates a body object where a slot is null and refreshes the existing one otherwise,
    // which is why the slots outlive this call.
    if (FAILED(frame->GetAndRefreshBodyData(BODY_COUNT, Body_Slots))) return;
    // Bodies carry the device time once the clock is mapped; until then their arrival time.
    const double arrival = Body_Block.Timer.Get_Time();
    TIMESPAN relative = 0;
    Bodies.Timestamp = SUCCEEDED(frame->get_RelativeTime(&relative)) ? Device_Time(Kinect2_Clock::Bodies, relative, arrival) : arrival;

    const int width = Depth.Width, height = Depth.Height;
    const int pixels = width * height;
    // Stays null while Depth has no size; the bodies are then still converted, just without a
    // pixel map.
    uint8_t* map = nullptr;
    if (pixels > 0) {
        // The map shows this frame's bodies only: cleared at every frame.
        if (Bodies.Image.empty() || Bodies.Image.cols != width || Bodies.Image.rows != height)
            Bodies.Image.create(height, width, CV_8UC1);
        Bodies.Image.setTo(kinect2::No_Body);
        map = Bodies.Image.data;
    }

    QVector<zBody_raw> list;
    const kinect2::Image_Sizes sizes{width, height, Color.Width, Color.Height};
    for (int slot = 0; slot < BODY_COUNT; ++slot) {
        IBody* body = Body_Slots[slot];
        if (!Is_Tracked(body)) continue;
        // Position in the outgoing list, not the SDK slot: with people in slots 1 and 4, slot 1
        // gets record 0 and slot 4 gets record 1. It must be taken before the append below, which
        // makes the list one longer.
        const uint8_t record = static_cast<uint8_t>(list.size());
        if (map != nullptr && Body_IDs_Running && Body_Index.size() >= static_cast<size_t>(pixels))
            kinect2::Mark_Body_Pixels(Body_Index.data(), pixels, slot, record, map);
        list.append(zBody_raw());
        kinect2::Convert_Body(Read_Body(body, Mapper), Bodies.Timestamp, sizes, list.back());
        list.back().sensor_id = Sensor_ID;
    }
    if (!list.isEmpty()) Bodies.Processing_Time = static_cast<float>(Timer.Get_Time(Perf_Timer::Milliseconds) - start);
    // The list is captured by reference, so the handler has to finish before this function
    // returns. An empty list is passed on too.
    Run_Handler([this, &list] { Internal_On_Bodies(list); });
}
