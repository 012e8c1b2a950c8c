#pragma once
// Shared state behind the Orbbec SDK stand-in's handles.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libobsensor/ObSensor.hpp"
#include "simcam/Device.h"
#include "simcam/Types.h"

namespace ob {

struct Property {
    OBPermissionType permission = OB_PERMISSION_DENY;
    int value = 0;
};

// One simulated device; its properties outlive the handles, as on a real device.
struct Device_State {
    simcam::Device_Description description;
    std::mutex mutex;
    std::map<int, Property> properties;
};

// The views whose mirror property the configured device with this serial refuses to set
// (configuration key "mirror_refused"): the property reads off and is read-only.
std::vector<OBPropertyID> Refused_Mirrors(const std::string& serial);

// The state of the device with this description's serial, created on first use.
std::shared_ptr<Device_State> Device_State_Of(const simcam::Device_Description& description);

struct Pipeline_State {
    std::shared_ptr<Device> device;
    std::unique_ptr<simcam::Device> camera;
    std::shared_ptr<Config> config;
};

// Whether the device's mirror property of a stream (14 depth, 18 IR, 81 colour) is on.
bool Mirror_On(Device_State& state, OBPropertyID property);
// A frame's rows mirrored left to right in place; the frame is marked mirrored.
void Mirror_Frame(VideoFrame& frame, size_t pixel_bytes);

// Sensor profiles of a device in the order of its configured modes.
std::vector<std::shared_ptr<VideoStreamProfile>> Profiles_Of(const simcam::Device_Description& description,
                                                             OBSensorType sensor);

// The SDK's frames of one simulated frame set, stamped `time_us` (device microseconds).
uint64_t Microseconds(const simcam::Frame_Set& frames);
std::shared_ptr<ColorFrame> Color_Of(const simcam::Frame_Set& frames, uint64_t time_us);
std::shared_ptr<IRFrame> IR_Of(const simcam::Frame_Set& frames, uint64_t time_us);
std::shared_ptr<DepthFrame> Depth_Of(const simcam::Frame_Set& frames, uint64_t time_us);
// Depth aligned to the colour camera (D2C): resampled into the colour lens at the colour size.
std::shared_ptr<DepthFrame> Aligned_Depth_Of(const simcam::Frame_Set& frames, const simcam::Rigid_Transform& depth_to_color,
                                             const simcam::Lens& depth_lens, const simcam::Lens& color_lens,
                                             uint64_t time_us);

}  // namespace ob
