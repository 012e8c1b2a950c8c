// The SDK's version file: lines "<word> NAME VALUE" giving major, minor, release and a text.
#pragma once

#include <string>

namespace nvar {

struct SDK_Version {
    float version = 0.0f;  // major + minor x 0.1 + release x 0.01
    std::string text;      // the short version text, quotes removed
};

// False when the file cannot be opened.
bool Read_Version_File(const std::string& path, SDK_Version& result);

}  // namespace nvar
