// Test side of the stand-in SDK library: a temporary SDK folder holding it, and its control
// functions found through the same loader the trackers use.
#pragma once

#include <TempDir.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fake_nvar {

class Fake_SDK {
public:
    // with_library: link the stand-in library into the folder; version "0.8.2" style or
    // empty for no version.h.
    explicit Fake_SDK(bool with_library = true, const std::string& version = "0.8.2");
    ~Fake_SDK();

    std::string Folder() const;
    void Write_Version(const std::string& major, const std::string& minor, const std::string& release);
    void Write_Version_File(const std::string& text);

    void Reset();
    // "Function key" of the call to refuse with a parameter error.
    void Refuse(const std::string& call);
    void Set_Keypoint_Count(uint32_t count);
    void Script(const std::vector<float>& keypoints, const std::vector<float>& keypoints_3D,
                const std::vector<float>& confidences, int tracked = 0, const std::vector<uint16_t>& ids = {},
                int reported_boxes = 1);
    // The answer of NvAR_GetU32 for a key.
    void Set_U32(const std::string& key, uint32_t value);
    // Floats each NvAR_Run writes into the output bound under the key (for the box output:
    // x, y, width, height per box).
    void Set_Floats(const std::string& key, const std::vector<float>& values);
    std::vector<std::string> Calls() const;
    void Last_Transfer(uint32_t& width, uint32_t& height, std::vector<uint8_t>& pixels) const;

private:
    tarnel_test::TempDir root;
};

}  // namespace fake_nvar
