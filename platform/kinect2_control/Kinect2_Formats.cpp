#include "Kinect2_Device_Context.h"
#include "Kinect2_Device_Operations.h"
#include "Kinect2_Last_Error.h"

#include <cstring>
#include <memory>
#include <new>

using namespace k2;

namespace {

constexpr float COLOR_DEFAULTS[5] = {1076.3636f, 959.5f, 539.5f, 863.0f, 52.0f};

void Put_Word(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }

void Put_Defaults(uint8_t* record) {
    Put_Word(record, 1);
    std::memcpy(record + 4, COLOR_DEFAULTS, sizeof(COLOR_DEFAULTS));
}

// Fills the colour record from a page-4 answer; false for a length the record does not know.
bool Fill_Color_Record(const uint8_t* answer, uint32_t length, uint8_t* record) {
    std::memset(record, 0, KINECT2_COLOR_PARAMETER_BYTES);
    switch (length) {
    case 80:
        Put_Defaults(record);
        std::memcpy(record + 24, answer, 80);
        return true;
    case 12964:
        Put_Defaults(record);
        std::memcpy(record + 16, answer, 4);
        std::memcpy(record + 24, answer + 4, 80);
        std::memcpy(record + 104, answer + 84, 5152);
        std::memcpy(record + 5256, answer + 5236, 5152);
        std::memcpy(record + 10408, answer + 10388, 2576);
        return true;
    case 12981:
        Put_Word(record, answer[0]);
        std::memcpy(record + 4, answer + 1, 12980);
        return true;
    default:
        return false;
    }
}

}  // namespace

int Kinect2_Read_Color_Parameters(Kinect2_Device* device, uint8_t* out, uint32_t* size) {
    if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (*size < KINECT2_COLOR_PARAMETER_BYTES) {
        *size = KINECT2_COLOR_PARAMETER_BYTES;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (device == nullptr || out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[KINECT2_SCRATCH_BYTES]);
    if (!scratch) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    uint32_t length = KINECT2_SCRATCH_BYTES;
    if (!Kinect2_Read_Page(device, 4, 34, scratch.get(), 0, &length)) return 0;
    if (!Fill_Color_Record(scratch.get(), length, out)) return Fail(ERROR_BAD_LENGTH);
    *size = KINECT2_COLOR_PARAMETER_BYTES;
    return 1;
}
