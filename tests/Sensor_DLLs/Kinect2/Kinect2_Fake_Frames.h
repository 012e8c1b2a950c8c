// Hand-made SDK frames for driving the Kinect v2 device class's conversions directly: a depth
// frame, bodies and a body frame. Reference counts are only counted; the objects live on the
// test's stack.
#pragma once

#include <cstring>
#include <vector>

#include <Kinect.h>

namespace kinect2_test {

template <class Interface>
class Counted : public Interface {
public:
    ULONG AddRef() override { return static_cast<ULONG>(++references); }
    ULONG Release() override { return static_cast<ULONG>(--references); }
    int references = 1;
};

class Fake_Depth_Frame : public Counted<IDepthFrame> {
public:
    std::vector<UINT16> data = std::vector<UINT16>(512 * 424, 1500);
    TIMESPAN relative_time = 0;

    HRESULT CopyFrameDataToArray(UINT capacity, UINT16* buffer) override {
        if (capacity < data.size()) return E_INVALIDARG;
        std::memcpy(buffer, data.data(), data.size() * sizeof(UINT16));
        return S_OK;
    }
    HRESULT AccessUnderlyingBuffer(UINT* capacity, UINT16** buffer) override {
        *capacity = static_cast<UINT>(data.size());
        *buffer = data.data();
        return S_OK;
    }
    HRESULT get_FrameDescription(IFrameDescription**) override { return E_NOTIMPL; }
    HRESULT get_RelativeTime(TIMESPAN* time) override {
        *time = relative_time;
        return S_OK;
    }
    HRESULT get_DepthMinReliableDistance(USHORT* mm) override {
        *mm = 500;
        return S_OK;
    }
    HRESULT get_DepthMaxReliableDistance(USHORT* mm) override {
        *mm = 4500;
        return S_OK;
    }
};

class Fake_Body : public Counted<IBody> {
public:
    bool tracked = false;
    UINT64 id = 0;
    HandState left = HandState_Unknown;
    HandState right = HandState_Unknown;
    Joint joints[JointType_Count];
    JointOrientation orientations[JointType_Count];

    Fake_Body() {
        for (int j = 0; j < JointType_Count; ++j) {
            joints[j] = Joint{static_cast<JointType>(j), CameraSpacePoint{0.0f, 0.5f - 0.05f * j, 2.0f},
                              TrackingState_Tracked};
            orientations[j] = JointOrientation{static_cast<JointType>(j), Vector4{0.0f, 0.0f, 0.0f, 1.0f}};
        }
    }
    HRESULT GetJoints(UINT capacity, Joint* out) override {
        if (capacity < JointType_Count) return E_INVALIDARG;
        std::memcpy(out, joints, sizeof(joints));
        return S_OK;
    }
    HRESULT GetJointOrientations(UINT capacity, JointOrientation* out) override {
        if (capacity < JointType_Count) return E_INVALIDARG;
        std::memcpy(out, orientations, sizeof(orientations));
        return S_OK;
    }
    HRESULT get_HandLeftState(HandState* state) override {
        *state = left;
        return S_OK;
    }
    HRESULT get_HandLeftConfidence(TrackingConfidence* c) override {
        *c = TrackingConfidence_High;
        return S_OK;
    }
    HRESULT get_HandRightState(HandState* state) override {
        *state = right;
        return S_OK;
    }
    HRESULT get_HandRightConfidence(TrackingConfidence* c) override {
        *c = TrackingConfidence_High;
        return S_OK;
    }
    HRESULT get_TrackingId(UINT64* tracking_id) override {
        *tracking_id = id;
        return S_OK;
    }
    HRESULT get_IsTracked(BOOLEAN* is_tracked) override {
        *is_tracked = tracked ? 1 : 0;
        return S_OK;
    }
};

class Fake_Body_Frame : public Counted<IBodyFrame> {
public:
    Fake_Body bodies[BODY_COUNT];
    Vector4 floor{0.0f, 1.0f, 0.0f, 0.8f};
    HRESULT floor_result = S_OK;
    HRESULT time_result = S_OK;
    TIMESPAN relative_time = 0;

    HRESULT GetAndRefreshBodyData(UINT capacity, IBody** out) override {
        if (capacity < BODY_COUNT) return E_INVALIDARG;
        for (int i = 0; i < BODY_COUNT; ++i) {
            if (out[i] == nullptr) {
                bodies[i].AddRef();
                out[i] = &bodies[i];
            }
        }
        return S_OK;
    }
    HRESULT get_FloorClipPlane(Vector4* plane) override {
        if (FAILED(floor_result)) return floor_result;
        *plane = floor;
        return S_OK;
    }
    HRESULT get_RelativeTime(TIMESPAN* time) override {
        if (FAILED(time_result)) return time_result;
        *time = relative_time;
        return S_OK;
    }
};

}  // namespace kinect2_test
