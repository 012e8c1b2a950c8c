// Shared helpers of the Kinect v2 interface tests: a simulated device configuration, the
// default sensor opened for the test, and waits for frames on subscribed handles.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Kinect.h"
#include "Simulated_Devices_File.h"

namespace kinect2_test {

// One "kinect2" device; extra: further JSON members of the device entry (", \"k\": v").
std::string Device_Json(const std::string& extra = "");

// Releases an interface when it leaves scope.
template <class T>
struct Held {
    T* p = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { Reset(); }
    void Reset() {
        if (p) p->Release();
        p = nullptr;
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    T* get() const { return p; }
};

// A source of the sensor and one reader of it, for the life of the object.
template <class Source, class Reader>
struct Source_Reader {
    Held<Source> source;
    Held<Reader> reader;
};

// Gets the source through `get_source` and opens a reader of it (wrap in ASSERT_NO_FATAL_FAILURE).
template <class Source, class Reader>
void Open_Reader(HRESULT (IKinectSensor::*get_source)(Source**), IKinectSensor* sensor,
                 Source_Reader<Source, Reader>& opened) {
    ASSERT_EQ((sensor->*get_source)(&opened.source), S_OK);
    ASSERT_EQ(opened.source->OpenReader(&opened.reader), S_OK);
}

// Waits up to timeout_ms for the subscribed handle (the default only guards against a hang).
bool Signalled(WAITABLE_HANDLE handle, DWORD timeout_ms = 60000);

// Waits for the handle and acquires the reader's newest frame (null on time-out or failure).
template <class Reader, class Frame>
bool Next_Frame(Reader* reader, WAITABLE_HANDLE handle, Frame** frame, DWORD timeout_ms = 60000) {
    for (DWORD waited = 0; waited < timeout_ms; waited += 100) {
        if (!Signalled(handle, 100)) continue;
        if (SUCCEEDED(reader->AcquireLatestFrame(frame))) return true;
    }
    return false;
}

// The default sensor, opened, for the life of the object.
class Open_Sensor {
public:
    Open_Sensor();
    ~Open_Sensor();
    IKinectSensor* operator->() const { return sensor; }
    IKinectSensor* get() const { return sensor; }
    HRESULT open_result = E_FAIL;

private:
    IKinectSensor* sensor = nullptr;
};

}  // namespace kinect2_test
