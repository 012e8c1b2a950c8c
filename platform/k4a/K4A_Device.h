#pragma once
// Handles of the device layer, backed by simcam devices of family "k4a".

#include <k4a/k4a.h>

#include <simcam/Device.h>

#include "K4A_Jpeg_Rows.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Device properties the simulated camera core does not describe, from the "k4a" object of a
// device in the simulated-device configuration.
struct K4A_Device_Extras
{
    uint32_t firmware_signature = K4A_FIRMWARE_SIGNATURE_MSFT;
    bool sync_in = false;
    bool sync_out = false;
    uint32_t body_id_offset = 0;  // added to the scripted bodies' ids
};

// Extras of the configured device with this serial number (defaults when absent).
K4A_Device_Extras K4A_Extras_For(const std::string &serial);

struct k4a_device_s
{
    std::unique_ptr<simcam::Device> device;
    K4A_Device_Extras extras;
    k4a_device_configuration_t config = K4A_DEVICE_CONFIG_INIT_DISABLE_ALL;
    bool started = false;
    std::mutex controls_mutex;
    std::map<int, std::pair<k4a_color_control_mode_t, int32_t>> controls;
    std::mutex capture_mutex;          // one capture built at a time
    K4A_Jpeg_Rows jpeg;                // MJPG colour, under capture_mutex
};

struct k4a_capture_s
{
    k4a_image_t color = nullptr;
    k4a_image_t ir = nullptr;
    k4a_image_t depth = nullptr;
    std::shared_ptr<const simcam::Frame_Set> frames;  // bodies and scene time for the body tracker
    uint32_t body_id_offset = 0;
    std::atomic<int> references{1};
};

// The raw calibration block (JSON) describing the device's lenses at its first modes.
std::string K4A_Raw_Calibration(const simcam::Device_Description &description);

// The capture of one frame set in the started configuration; null when out of memory.
k4a_capture_t K4A_Capture_From(k4a_device_s &device, const simcam::Frame_Set &frames);
