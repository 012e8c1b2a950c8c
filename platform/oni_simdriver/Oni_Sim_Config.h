#pragma once
// The simulated OpenNI2 devices: the simulated camera core's devices of family "openni2",
// with the fields only this driver reads from the same configuration entries.

#include <cstdint>
#include <string>
#include <vector>

#include "simcam/Types.h"

struct Oni_Sim_Device_Config {
    simcam::Device_Description description;
    std::string uri;
    std::string vendor;
    std::uint16_t usb_vendor_id = 0;
    std::uint16_t usb_product_id = 0;
    bool registration = true;  // depth-to-colour registration supported
    bool frame_sync = true;    // depth-colour frame synchronisation supported
};

constexpr const char* Oni_Sim_Family = "openni2";

// Every "openni2" device of the configuration the simulated camera core reads, in file order.
std::vector<Oni_Sim_Device_Config> Oni_Sim_Devices();
