#pragma once

#include <Fake_NvAR_Control.h>

#include <cstdint>
#include <string>
#include <vector>

// An SDK folder holding the face-feature stand-in library (as the AR SDK's library, with
// version 0.8.2), and its control functions.
class Fake_Face_SDK
{
public:
    struct Face
    {
        int boxes = 1;
        float rect[4] = {10, 5, 31, 21};
        std::vector<float> landmarks;    // x, y per landmark
        std::vector<float> confidences;
        float rotation[4] = {0, 0, 0, 1};
        float translation[3] = {0, 0, 50};
        std::vector<float> coefficients;
    };

    Fake_Face_SDK();

    std::string Folder() const { return sdk.Folder(); }
    std::string Model_Path() const { return sdk.Folder() + "/models/face_model3.nvf"; }

    void Set_Counts(uint32_t landmarks, uint32_t expressions);
    void Script(const Face &face);
    void Refuse(const std::string &call) { sdk.Refuse(call); }
    std::vector<std::string> Calls() const { return sdk.Calls(); }
    int Count(const std::string &call) const;
    void Clear_Calls() { sdk.Reset(); }
    std::vector<float> Intrinsics_At_Run() const;
    uint32_t U32(const std::string &key) const;
    int32_t Transfer_Format() const;
    void Last_Transfer(uint32_t &width, uint32_t &height, std::vector<uint8_t> &pixels) const;
    int Live_Images() const;
    int Live_Features() const;

    // A face with every landmark at confidence 1, coefficient i = i / 100.
    static Face Default_Face(int landmarks = 126, int expressions = 53);

private:
    fake_nvar::Fake_SDK sdk{false};
};
