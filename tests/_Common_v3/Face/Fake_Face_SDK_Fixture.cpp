/*
 * Lets tests steer a fake face library and read back what it recorded. The constructor places the
 * library in the fake SDK's folder, and most methods then look up a control function by name
 * through the loader and call it. A test typically scripts a face first, runs the code under test
 * and then asks for calls, transfers or live objects.
 */
#include "Fake_Face_SDK_Fixture.h"

#include <nvar/NvAR_Loader.h>

#include <filesystem>
#include <stdexcept>

namespace {

// Function is the full pointer type and the cast cannot check it, so each caller must spell out
// exactly the signature the library exports.
template <typename Function>
Function Control(const char *name)
{
    auto function = reinterpret_cast<Function>(nvar::Find_Function(name));
    // A missing name ends the test with a message instead of a call through a null pointer.
    if (!function)
        throw std::runtime_error(std::string("face SDK control function missing: ") + name);
    return function;
}

} // namespace

Fake_Face_SDK::Fake_Face_SDK()
{
    std::filesystem::create_directories(sdk.Folder() + "/models");
    // The link carries the file name of the pose library and must exist before a lookup needs it.
    // Closing the libraries afterwards drops handles opened earlier, so the next lookup loads
    // afresh.
    std::filesystem::create_symlink(FAKE_FACE_SDK_LIBRARY, sdk.Folder() + "/libnvARPose.so");
    nvar::Close_Libraries();
    sdk.Reset();
}

void Fake_Face_SDK::Set_Counts(uint32_t landmarks, uint32_t expressions)
{
    Control<void (*)(uint32_t, uint32_t)>("Fake_Face_Set_Counts")(landmarks, expressions);
}

void Fake_Face_SDK::Script(const Face &face)
{
    // One count covers both points and confidences, so landmarks must hold two floats for each
    // confidence.
    Control<void (*)(int, const float *, const float *, const float *, int, const float *, const float *,
                     const float *, int)>("Fake_Face_Script")(
        face.boxes, face.rect, face.landmarks.data(), face.confidences.data(), int(face.confidences.size()),
        face.rotation, face.translation, face.coefficients.data(), int(face.coefficients.size()));
}

int Fake_Face_SDK::Count(const std::string &call) const
{
    int count = 0;
    // Counts exact matches: an entry that merely contains the text adds nothing.
    for (const std::string &entry : Calls())
        count += entry == call;
    return count;
}

std::vector<float> Fake_Face_SDK::Intrinsics_At_Run() const
{
    std::vector<float> values(3);
    Control<void (*)(float *)>("Fake_Face_Intrinsics")(values.data());
    return values;
}

uint32_t Fake_Face_SDK::U32(const std::string &key) const
{
    return Control<uint32_t (*)(const char *)>("Fake_Face_U32")(key.c_str());
}

int32_t Fake_Face_SDK::Transfer_Format() const
{
    return Control<int32_t (*)()>("Fake_Face_Transfer_Format")();
}

void Fake_Face_SDK::Last_Transfer(uint32_t &width, uint32_t &height, std::vector<uint8_t> &pixels) const
{
    sdk.Last_Transfer(width, height, pixels);
}

int Fake_Face_SDK::Live_Images() const
{
    // One control function reports both counts, so the other is fetched and dropped.
    int images = 0, features = 0;
    Control<void (*)(int *, int *)>("Fake_Face_Live_Objects")(&images, &features);
    return images;
}

int Fake_Face_SDK::Live_Features() const
{
    int images = 0, features = 0;
    Control<void (*)(int *, int *)>("Fake_Face_Live_Objects")(&images, &features);
    return features;
}

Fake_Face_SDK::Face Fake_Face_SDK::Default_Face(int landmarks, int expressions)
{
    Face face;
    for (int i = 0; i < landmarks; ++i) {
        // Points are stored as x, y pairs with distinct values, so mixed-up entries show: landmark
        // 3 is (203, 103) and coefficient 52 is 0.52. Box, rotation and translation keep the
        // defaults of Face.
        face.landmarks.push_back(float(200 + i));
        face.landmarks.push_back(float(100 + i));
    }
    face.confidences.assign(landmarks, 1.0f);
    for (int i = 0; i < expressions; ++i)
        face.coefficients.push_back(i / 100.0f);
    return face;
}
