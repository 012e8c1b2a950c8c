#pragma once
// Shared state behind the Orbbec SDK stand-in's handles.

#include <map>
#include <memory>
#include <mutex>
#include <string>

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

// The state of the device with this description's serial, created on first use.
std::shared_ptr<Device_State> Device_State_Of(const simcam::Device_Description& description);

struct Pipeline_State {
    std::shared_ptr<Device> device;
    std::unique_ptr<simcam::Device> camera;
    std::shared_ptr<Config> config;
};

// Sensor profiles of a device in the order of its configured modes.
std::vector<std::shared_ptr<VideoStreamProfile>> Profiles_Of(const simcam::Device_Description& description,
                                                             OBSensorType sensor);

}  // namespace ob
