#pragma once
// Simulated RealSense devices for tests: writes a configuration file and points SIMCAM_CONFIG
// at it for the object's life.

#include <string>

#include "Simulated_Devices_File.h"

namespace realsense_test {

// Lenses are given at the first mode of each stream.
#define REALSENSE_TEST_LENSES                                                                         \
    "\"depth_lens\": {\"width\": 424, \"height\": 240, \"fx\": 213, \"fy\": 213, \"cx\": 211.5, "   \
    "\"cy\": 119.5}, \"color_lens\": {\"width\": 424, \"height\": 240, \"fx\": 308, \"fy\": 308, "  \
    "\"cx\": 211.5, \"cy\": 119.5}, \"depth_to_color\": {\"rotation\": [1,0,0, 0,1,0, 0,0,1], "     \
    "\"translation_mm\": [15, 0, 0]}, \"clock\": {\"unit\": \"ms\", \"offset_s\": 500.0}"

#define REALSENSE_TEST_MODES                                                                          \
    "\"depth_modes\": [[424, 240, 30], [848, 480, 30], [1280, 720, 30], [640, 480, 60], [480, 640, 30]], " \
    "\"ir_modes\": [[424, 240, 30]], "                                                                \
    "\"color_modes\": [[424, 240, 30], [1920, 1080, 30], [640, 480, 30], [1280, 720, 30], [424, 240, 60]]"

// A D435 (serial 111), a D415 (222), a T265 (333) and a platform camera (444), all on USB 3.2.
inline const char* Four_Devices() {
    return "{ \"devices\": ["
           "{ \"family\": \"realsense\", \"name\": \"Intel RealSense D435\", \"serial\": \"111\", \"usb\": \"3.2\", "
           REALSENSE_TEST_MODES ", " REALSENSE_TEST_LENSES ", \"seed\": 1 },"
           "{ \"family\": \"realsense\", \"name\": \"Intel RealSense D415\", \"serial\": \"222\", \"usb\": \"3.2\", "
           REALSENSE_TEST_MODES ", " REALSENSE_TEST_LENSES ", \"seed\": 2, "
           "\"pose\": {\"position_mm\": [400, 1000, 0], \"yaw_deg\": -10} },"
           "{ \"family\": \"realsense\", \"name\": \"Intel RealSense T265\", \"serial\": \"333\", \"usb\": \"3.2\", "
           "\"depth_modes\": [], \"color_modes\": [], \"ir_modes\": [] },"
           "{ \"family\": \"realsense\", \"name\": \"Platform Camera\", \"serial\": \"444\", \"usb\": \"3.2\", "
           "\"depth_modes\": [], \"ir_modes\": [], \"color_modes\": [[640, 480, 30]] } ] }";
}

// The D435 of Four_Devices alone.
inline const char* One_D435() {
    return "{ \"devices\": ["
           "{ \"family\": \"realsense\", \"name\": \"Intel RealSense D435\", \"serial\": \"111\", \"usb\": \"3.2\", "
           REALSENSE_TEST_MODES ", " REALSENSE_TEST_LENSES ", \"seed\": 1 } ] }";
}

// One D435 (serial 555) on a USB 2.1 port.
inline const char* Usb2_Device() {
    return "{ \"devices\": ["
           "{ \"family\": \"realsense\", \"name\": \"Intel RealSense D435\", \"serial\": \"555\", \"usb\": \"2.1\", "
           REALSENSE_TEST_MODES ", " REALSENSE_TEST_LENSES " } ] }";
}

class Simulated_Devices : public tarnel_test::Simulated_Devices_File {
public:
    explicit Simulated_Devices(const std::string& json) : Simulated_Devices_File("realsense.json", json) {}
};

}  // namespace realsense_test
