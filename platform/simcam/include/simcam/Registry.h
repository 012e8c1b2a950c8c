#pragma once
// The simulated devices of this process, read from the JSON file that the environment
// variable SIMCAM_CONFIG names. Without the variable or the file there are no devices.

#include <string>
#include <vector>

#include "simcam/Types.h"

namespace simcam {

constexpr const char* Config_Variable = "SIMCAM_CONFIG";

// Reads a configuration file; false with a message in `error` when it cannot be read or
// parsed (devices is then empty).
bool Read_Config(const std::string& path, std::vector<Device_Description>& devices, std::string* error = nullptr);
// Parses configuration text.
bool Parse_Config(const std::string& text, std::vector<Device_Description>& devices, std::string* error = nullptr);

// Every configured device (empty without a configuration).
std::vector<Device_Description> Devices();
// The configured devices of one family.
std::vector<Device_Description> Devices_Of_Family(const std::string& family);

// A device with every field at a plausible default (640x576 depth, 1280x720 colour, 30 fps).
Device_Description Default_Device(const std::string& family, const std::string& serial);

}  // namespace simcam
