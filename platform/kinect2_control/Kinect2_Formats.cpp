#include "Kinect2_Device_Context.h"
#include "Kinect2_Device_Operations.h"
#include "Kinect2_Last_Error.h"

#include <algorithm>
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

constexpr uint32_t TABLE_BYTES = 512 * 424 * 2;
constexpr uint32_t TABLE_ENTRY_BYTES = 2 + TABLE_BYTES + 4 + 2;
constexpr uint32_t TABLES_OFFSET = 522;
constexpr uint32_t TRAILING_OFFSETS[3] = {1303074, 1303086, 1303372};
constexpr uint32_t TRAILING_LIMITS[3] = {12, 286, 8};
constexpr uint16_t FIXED_TABLE_NUMBERS[3] = {11200, 9800, 7000};

void Put_Half(uint8_t* at, uint16_t value) { std::memcpy(at, &value, 2); }
uint32_t Get_Word(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

void Put_Depth_Header(uint8_t* record) {
    std::memset(record, 0, KINECT2_DEPTH_TABLE_BYTES);
    Put_Word(record, 0x0065006A);
    const uint64_t copy_offset = 430;
    std::memcpy(record + 4, &copy_offset, 8);
    Put_Half(record + 280, 424);
    Put_Half(record + 282, 512);
    Put_Half(record + 288, 92);
    Put_Half(record + 290, 3);
    Put_Half(record + 292, 2);
    Put_Word(record + 294, TABLE_BYTES);
    Put_Half(record + 298, 2);
    Put_Half(record + 300, 2);
    Put_Word(record + 368, 12);
    Put_Half(record + 372, 2);
}

// Length an answer of page 2 must have for its header; 0 when no test applies.
uint64_t Required_Page_2_Length(const uint8_t* page) {
    const uint32_t h = Get_Word(page);
    const uint64_t sum = (uint64_t(Get_Word(page + 8)) + Get_Word(page + 12) + Get_Word(page + 16)) * Get_Word(page + 4) + 8;
    if (h <= 24) return 1302546;
    if (h == 28) return sum;
    if (h >= 32) return sum + 12;
    return 0;
}

// Reads page-2 data in order; every read is bounded by the answer's length.
class Page_Reader {
public:
    Page_Reader(const uint8_t* data, uint32_t length, uint32_t position)
        : m_data(data), m_length(length), m_position(position) {}
    bool Copy(uint8_t* out, uint32_t bytes, uint32_t skip_after = 0) {
        if (uint64_t(m_position) + bytes + skip_after > m_length) return false;
        std::memcpy(out, m_data + m_position, bytes);
        m_position += bytes + skip_after;
        return true;
    }

private:
    const uint8_t* m_data;
    uint32_t m_length;
    uint32_t m_position;
};

bool Fill_Depth_Tables(const uint8_t* page, uint32_t length, uint8_t* record) {
    const uint32_t h = Get_Word(page);
    Page_Reader reader(page, length, h & 0xFFFF);
    for (uint32_t t = 0; t < 3; ++t) {
        uint8_t* entry = record + TABLES_OFFSET + TABLE_ENTRY_BYTES * t;
        if (h == 20) Put_Half(entry, FIXED_TABLE_NUMBERS[t]);
        else if (!reader.Copy(entry, 2)) return false;
        if (!reader.Copy(entry + 2, TABLE_BYTES)) return false;
        Put_Word(entry + 2 + TABLE_BYTES, 0);
        if (!reader.Copy(entry + 6 + TABLE_BYTES, 2)) return false;
    }
    const uint32_t blocks = h >= 32 ? 3 : (h >= 28 ? 2 : 1);
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t declared = Get_Word(page + 20 + 4 * b);
        const uint32_t copied = std::min(declared, TRAILING_LIMITS[b]);
        if (!reader.Copy(record + TRAILING_OFFSETS[b], copied, declared - copied)) return false;
    }
    return true;
}

}  // namespace

int Kinect2_Read_Depth_Tables(Kinect2_Device* device, uint8_t* out, uint32_t* size) {
    if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (*size < KINECT2_DEPTH_TABLE_BYTES) {
        *size = KINECT2_DEPTH_TABLE_BYTES;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (device == nullptr || out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    Put_Depth_Header(out);
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[KINECT2_SCRATCH_BYTES]);
    if (!scratch) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    uint32_t length = KINECT2_SCRATCH_BYTES;
    if (!Kinect2_Read_Page(device, 3, 34, scratch.get(), 0, &length)) return 0;
    std::memcpy(out + 430, scratch.get(), 88);
    std::memcpy(out + 518, scratch.get() + 88, 4);
    length = KINECT2_SCRATCH_BYTES;
    if (!Kinect2_Read_Page(device, 2, 34, scratch.get(), 0, &length)) return 0;
    if (length < 32) return Fail(ERROR_BAD_LENGTH);
    if (length < Required_Page_2_Length(scratch.get())) return Fail(ERROR_BAD_LENGTH);
    if (!Fill_Depth_Tables(scratch.get(), length, out)) return Fail(ERROR_BAD_LENGTH);
    *size = KINECT2_DEPTH_TABLE_BYTES;
    return 1;
}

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
