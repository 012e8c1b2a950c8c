// The simulated device behind the default sensor: the first "kinect2" device of the
// simulated-camera configuration, with the sensor's fixed modes and its own settings.
#pragma once

#include <optional>
#include <string>

#include "Kinect.h"
#include "simcam/Types.h"

namespace kinect2 {

struct Device_Setup {
    simcam::Device_Description description;
    ColorImageFormat raw_color_format = ColorImageFormat_Yuy2;
    int intrinsics_after_frames = 5;  // GetDepthCameraIntrinsics reads 0 before this many frames
    int body_slot = 1;                // the slot the simulated person is tracked in
};

// The device as configured, or none without a configuration or "kinect2" device.
std::optional<Device_Setup> Find_Default_Device();

// Fixed Kinect v2 modes and lenses where the description carries the generic defaults.
Device_Setup Setup_From(const simcam::Device_Description& description);

// Reads this family's own keys ("color_raw_format": "bgra" | "yuy2",
// "intrinsics_after_frames": n, "body_slot": 0..5) of a device entry in JSON text.
void Read_Own_Settings(const std::string& device_json, Device_Setup& setup);

}  // namespace kinect2
