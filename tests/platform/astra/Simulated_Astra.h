#pragma once
// Simulated Astra devices for tests: a configuration file that SIMCAM_CONFIG names for the object's life.

#include <string>

#include "Simulated_Devices_File.h"
#include "astra_core/capi/astra_core.h"

namespace astra_test {

#define ASTRA_TEST_LENSES                                                                                \
    "\"depth_lens\": {\"width\": 160, \"height\": 120, \"fx\": 130, \"fy\": 130, \"cx\": 79.5, "       \
    "\"cy\": 59.5}, \"color_lens\": {\"width\": 320, \"height\": 240, \"fx\": 280, \"fy\": 280, "      \
    "\"cx\": 159.5, \"cy\": 119.5}"

#define ASTRA_TEST_MODES                                                                                 \
    "\"depth_modes\": [[160, 120, 30], [320, 240, 30], [640, 400, 60], [640, 480, 30]], "                \
    "\"ir_modes\": [[160, 120, 30], [640, 400, 60], [640, 480, 30]], "                                                 \
    "\"color_modes\": [[320, 240, 30], [640, 480, 30], [1280, 720, 30]]"

// An Astra with body tracking (serial AS1), a device of another family in between, and a later model
// without colour or body tracking (serial AS2, chip 2, product 1291).
inline std::string Two_Devices() {
    return "{ \"devices\": ["
           "{ \"family\": \"astra\", \"name\": \"Astra\", \"serial\": \"AS1\", \"chip_id\": 1, "
           "\"usb_product_id\": 1281, \"body_tracking\": true, " ASTRA_TEST_MODES ", " ASTRA_TEST_LENSES
           ", \"seed\": 1 },"
           "{ \"family\": \"orbbec\", \"serial\": \"OTHER\" },"
           "{ \"family\": \"astra\", \"name\": \"Astra Pro\", \"serial\": \"AS2\", \"chip_id\": 2, "
           "\"usb_product_id\": 1291, \"depth_modes\": [[160, 120, 30], [640, 400, 60]], "
           "\"ir_modes\": [[160, 120, 30], [640, 400, 60]], \"color_modes\": [], " ASTRA_TEST_LENSES
           ", \"seed\": 2 } ] }";
}

// One Astra device object with extra fields (a JSON object body without braces).
inline std::string One_Device(const std::string& fields) {
    return "{ \"devices\": [ { \"family\": \"astra\", " ASTRA_TEST_MODES ", " ASTRA_TEST_LENSES ", " + fields +
           " } ] }";
}

class Simulated_Devices : public tarnel_test::Simulated_Devices_File {
public:
    explicit Simulated_Devices(const std::string& json) : Simulated_Devices_File("astra.json", json) {}
};

// Holds the SDK up for a test's life.
class Sdk_Up {
public:
    Sdk_Up() { status = astra_initialize(); }
    ~Sdk_Up() {
        if (status == ASTRA_STATUS_SUCCESS) astra_terminate();
    }
    Sdk_Up(const Sdk_Up&) = delete;
    Sdk_Up& operator=(const Sdk_Up&) = delete;
    astra_status_t status;
};

}  // namespace astra_test
