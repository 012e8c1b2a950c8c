/*
 * Builds the JSON for one simulated Kinect v2, waits on frame handles, and keeps the default
 * sensor open for a test's duration.
 */
#include "Kinect2_Fixture.h"

namespace kinect2_test {

std::string Device_Json(const std::string& extra) {
    return R"({"devices": [{"family": "kinect2", "serial": "K2SIM0042", "pose": {"position_mm": [0, 1000, 0], "pitch_deg": -8})" +
           extra + "}]}";
}

bool Signalled(WAITABLE_HANDLE handle, DWORD timeout_ms) {
    return WaitForSingleObject(reinterpret_cast<HANDLE>(handle), timeout_ms) == WAIT_OBJECT_0;
}

Open_Sensor::Open_Sensor() {
    EXPECT_EQ(GetDefaultKinectSensor(&sensor), S_OK);
    // Without a sensor, open_result keeps its initial E_FAIL.
    if (sensor) open_result = sensor->Open();
}

Open_Sensor::~Open_Sensor() {
    if (!sensor) return;
    sensor->Close();
    sensor->Release();
}

}  // namespace kinect2_test
