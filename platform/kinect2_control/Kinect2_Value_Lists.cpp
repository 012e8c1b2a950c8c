/*
 * Turns value lists from the driver and from the device into one form, an array of 16-byte
 * records. Kind 1 comes from the driver through an I/O control, kinds 0, 4 and 5 from the device
 * through command 73. Kinect2_Read_Value_List does the whole job in one call; alternatively
 * Kinect2_Request_Value_List starts an overlapped request inside the caller's block, and
 * Kinect2_Convert_Value_List makes records from the block once the request has completed. The
 * block's header carries the kind and data capacity from one to the other.
 */
#include "Kinect2_Device_Context.h"
#include "Kinect2_Device_Operations.h"
#include "Kinect2_Last_Error.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace k2;

namespace {

constexpr uint32_t IOCTL_DRIVER_VALUES = 0x220020;
constexpr uint32_t DRIVER_VALUE_BYTES = 224;
// Room for 27 records of 16 bytes: a 224-byte answer holds an 8-byte head and 27 values of 8
// bytes.
constexpr uint32_t DRIVER_VALUE_CAPACITY = 432;
constexpr uint32_t RECORD_BYTES = 16;
constexpr uint32_t BLOCK_DATA_OFFSET = 544;
constexpr uint32_t BLOCK_REQUEST_OFFSET = 12;
constexpr uint32_t DEVICE_VALUE_COMMAND = 73;
constexpr char BLOCK_TAG[4] = {'i', 'n', 's', 't'};

uint32_t Get_Word(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}
uint64_t Get_Long(const uint8_t* at) {
    uint64_t value;
    std::memcpy(&value, at, 8);
    return value;
}

// The id goes to bytes 0 to 3, kind to 4, width to 5 and the value to 8 to 15; bytes 6 and 7 stay
// zero. A 4-byte device value is widened with zeros.
void Put_Record(uint8_t* out, uint32_t id, uint8_t kind, uint8_t width, uint64_t value) {
    std::memset(out, 0, RECORD_BYTES);
    std::memcpy(out, &id, 4);
    out[4] = kind;
    out[5] = width;
    std::memcpy(out + 8, &value, 8);
}

uint32_t Group_Of(uint32_t kind) {
    if (kind == 4) return 0x40000;
    if (kind == 5) return 0x100000;
    return 0x20000;
}

bool Is_Device_Kind(uint32_t kind) { return kind == 0 || kind == 4 || kind == 5; }

// Driver values: {count, unused, 64-bit values...}; bounded by the bytes received and the output.
uint32_t Driver_Records(const uint8_t* data, uint32_t bytes, uint8_t* out, uint32_t capacity) {
    // Without this test, bytes - 8 would wrap around to a huge unsigned number.
    if (bytes < 8) return 0;
    // The smallest limit wins: a stated count of 30 in 224 bytes, with room for 432, gives 27
    // records.
    const uint32_t count = std::min({Get_Word(data), (bytes - 8) / 8, capacity / RECORD_BYTES});
    for (uint32_t i = 0; i < count; ++i) Put_Record(out + RECORD_BYTES * i, i, 1, 8, Get_Long(data + 8 + 8 * i));
    return count;
}

// Device values: {id, value} pairs; stop_at_zero ends the list at the first id 0.
uint32_t Device_Records(const uint8_t* data, uint32_t pairs, uint32_t kind, bool stop_at_zero, uint8_t* out) {
    uint32_t n = 0;
    for (; n < pairs; ++n) {
        const uint32_t id = Get_Word(data + 8 * n);
        if (stop_at_zero && id == 0) break;
        Put_Record(out + RECORD_BYTES * n, id, static_cast<uint8_t>(kind), 4, Get_Word(data + 8 * n + 4));
    }
    return n;
}

}  // namespace

int Kinect2_Read_Driver_Values(Kinect2_Device* device, uint8_t* out, uint32_t capacity, uint32_t* size_out) {
    if (device == nullptr || out == nullptr || size_out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (capacity < DRIVER_VALUE_CAPACITY) {
        *size_out = DRIVER_VALUE_CAPACITY;
        return Fail(ERROR_BUFFER_OVERFLOW);
    }
    const uint32_t input = 0;
    uint8_t answer[DRIVER_VALUE_BYTES] = {};
    uint32_t bytes = 0;
    if (!Kinect2_Io_Wait(device->device, IOCTL_DRIVER_VALUES, &input, 4, answer, sizeof(answer), &bytes)) return 0;
    *size_out = RECORD_BYTES * Driver_Records(answer, bytes, out, capacity);
    return 1;
}

int Kinect2_Read_Device_Values(Kinect2_Device* device, uint32_t kind, uint8_t* out, uint32_t capacity,
                               uint32_t* size_out) {
    if (device == nullptr || out == nullptr || size_out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const uint32_t parameters[3] = {1, Group_Of(kind), 0};
    // Asks for no more pairs than the output can hold as records: a capacity of 100 gives 6
    // records, so 48 bytes are read.
    const uint32_t read_length = capacity / RECORD_BYTES * 8;
    std::vector<uint8_t> pairs(read_length);
    uint32_t bytes = 0;
    if (!Kinect2_Device_Transfer_Wait(device, DEVICE_VALUE_COMMAND, parameters, sizeof(parameters), nullptr, 0,
                                      pairs.data(), read_length, &bytes))
        return 0;
    // A length that is not a multiple of 8 would end in half a pair, so the whole answer is
    // refused.
    if (bytes % 8 != 0) return Fail(ERROR_INVALID_DATA);
    *size_out = RECORD_BYTES * Device_Records(pairs.data(), bytes / 8, kind, false, out);
    return 1;
}

// The size is zeroed before the kind is examined, so an unknown kind reports 0. A driver read with
// too little room reports the 432 bytes it needs instead.
int Kinect2_Read_Value_List(Kinect2_Device* device, uint32_t kind, uint8_t* out, uint32_t capacity,
                            uint32_t* size_out) {
    if (size_out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *size_out = 0;
    if (kind == 1) return Kinect2_Read_Driver_Values(device, out, capacity, size_out);
    if (Is_Device_Kind(kind)) return Kinect2_Read_Device_Values(device, kind, out, capacity, size_out);
    return Fail(ERROR_INVALID_PARAMETER);
}

// The answer is written into the block, so block and overlapped record must stay valid until the
// request completes. For kind 1 a result of 0 also covers a queued request; the last error is then
// ERROR_IO_PENDING.
int Kinect2_Request_Value_List(Kinect2_Device* device, uint32_t kind, uint8_t* block, uint32_t length,
                               Overlapped* overlapped) {
    if (device == nullptr || block == nullptr || overlapped == nullptr || length < BLOCK_DATA_OFFSET ||
        (kind != 1 && !Is_Device_Kind(kind)))
        return Fail(ERROR_INVALID_PARAMETER);
    // This also zeroes the four bytes at offset 12 that serve as the driver's input word for kind
    // 1.
    std::memset(block, 0, BLOCK_DATA_OFFSET);
    std::memcpy(block, BLOCK_TAG, 4);
    std::memcpy(block + 4, &kind, 4);
    const uint32_t data_capacity = length - BLOCK_DATA_OFFSET;
    std::memcpy(block + 8, &data_capacity, 4);
    uint8_t* data = block + BLOCK_DATA_OFFSET;
    if (kind == 1) {
        const bool done = Current_Transport().Io_Control(device->device, IOCTL_DRIVER_VALUES, block + BLOCK_REQUEST_OFFSET,
                                                         4, data, data_capacity, nullptr, overlapped);
        return done ? 1 : 0;
    }
    const uint32_t parameters[3] = {1, Group_Of(kind), 0};
    return Kinect2_Device_Transfer(device, block + BLOCK_REQUEST_OFFSET, KINECT2_MIN_HEADER_BUFFER, DEVICE_VALUE_COMMAND,
                                   parameters, sizeof(parameters), nullptr, 0, data, data_capacity, nullptr,
                                   overlapped);
}

int Kinect2_Convert_Value_List(Kinect2_Device* device, const uint8_t* block, uint32_t length, uint8_t* out,
                               uint32_t capacity, uint32_t* size_out) {
    if (device == nullptr || block == nullptr || out == nullptr || size_out == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (length < BLOCK_DATA_OFFSET || std::memcmp(block, BLOCK_TAG, 4) != 0) return Fail(ERROR_INVALID_PARAMETER);
    const uint32_t kind = Get_Word(block + 4);
    // Takes the smaller of the stored capacity and the space really behind the header, so a
    // shortened block is not read past its end.
    const uint32_t data_bytes = std::min(Get_Word(block + 8), length - BLOCK_DATA_OFFSET);
    const uint8_t* data = block + BLOCK_DATA_OFFSET;
    uint32_t records = 0;
    if (kind == 1) {
        records = Driver_Records(data, data_bytes, out, capacity);
    } else {
        const uint32_t pairs = std::min(capacity / RECORD_BYTES, data_bytes / 8);
        // The block stores the capacity of its data area, not the number of bytes received, so the
        // list ends at the first id 0 or when the pairs run out.
        records = Device_Records(data, pairs, kind, true, out);
    }
    *size_out = RECORD_BYTES * records;
    return 1;
}
