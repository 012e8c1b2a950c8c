#pragma once
// A simulated-device configuration written to a temporary file; SIMCAM_CONFIG points at it for
// the object's life.

#include <cstdlib>
#include <fstream>
#include <string>

#include "TempDir.h"

namespace tarnel_test {

class Simulated_Devices_File {
public:
    Simulated_Devices_File(const std::string& file_name, const std::string& json) : path(dir.file(file_name)) {
        std::ofstream(path) << json;
        setenv("SIMCAM_CONFIG", path.c_str(), 1);
    }
    ~Simulated_Devices_File() { unsetenv("SIMCAM_CONFIG"); }
    Simulated_Devices_File(const Simulated_Devices_File&) = delete;
    Simulated_Devices_File& operator=(const Simulated_Devices_File&) = delete;
    const std::string& Path() const { return path; }

private:
    TempDir dir;
    std::string path;
};

}  // namespace tarnel_test
