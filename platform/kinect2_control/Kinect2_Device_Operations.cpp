#include "Kinect2_Device_Operations.h"

#include "Kinect2_Device_Context.h"
#include "Kinect2_Last_Error.h"

#include <cstring>

using namespace k2;

namespace {

constexpr uint32_t IOCTL_READ_A = 0x22000A;
constexpr uint32_t IOCTL_CANCEL_A = 0x220048;
constexpr uint32_t IOCTL_READ_B = 0x22002E;
constexpr uint32_t IOCTL_READ_C = 0x220032;
constexpr uint32_t IOCTL_STREAM_MODE = 0x220038;
constexpr uint32_t IOCTL_SWITCH = 0x220034;
constexpr uint32_t IOCTL_REQUEST_DESCRIPTOR = 0x22000E;
constexpr uint32_t IOCTL_RETURN_DESCRIPTOR = 0x220011;
constexpr uint32_t DESCRIPTOR_COPY_OFFSET = KINECT2_FRAME_RECORD_BYTES - KINECT2_DESCRIPTOR_BYTES;
constexpr float VECTOR_SCALE = 0.0012210013f;

void Put_Word(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
uint32_t Get_Word(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}
int32_t Get_Int(const uint8_t* at) { return static_cast<int32_t>(Get_Word(at)); }

}  // namespace

int Kinect2_Io_Wait(Handle device, uint32_t code, const void* input, uint32_t input_length, void* output,
                    uint32_t output_length, uint32_t* bytes) {
    Kinect2_Transport& transport = Current_Transport();
    const Handle event = transport.Create_Event(false, false);
    if (event == 0) return 0;
    Overlapped overlapped;
    overlapped.event = event | 1;
    uint32_t local = 0;
    uint32_t* count = bytes ? bytes : &local;
    bool done = transport.Io_Control(device, code, input, input_length, output, output_length, count, &overlapped);
    if (!done && GetLastError() == ERROR_IO_PENDING)
        done = transport.Get_Overlapped_Result(device, &overlapped, count, true);
    const uint32_t error = GetLastError();
    transport.Close_Handle(event);
    SetLastError(error);
    return done ? 1 : 0;
}

namespace {

int Command_Wait(Kinect2_Device* device, uint32_t command, std::initializer_list<uint32_t> parameters,
                 void* read_buffer = nullptr, uint32_t read_length = 0, uint32_t* transferred = nullptr) {
    uint32_t words[8] = {};
    uint32_t n = 0;
    for (uint32_t word : parameters) words[n++] = word;
    return Kinect2_Device_Transfer_Wait(device, command, words, n * 4, nullptr, 0, read_buffer, read_length,
                                        transferred);
}

int Read_Fixed(Kinect2_Device* device, uint32_t command, uint8_t* out, uint32_t length) {
    if (device == nullptr || out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    return Command_Wait(device, command, {}, out, length);
}

// Queues a stream read on a slot; the slot's event stays open while the read is pending.
int Start_Slot_Read(Kinect2_Device* device, Read_Slot& slot, uint32_t code, void* buffer, uint64_t size) {
    // One request carries at most a 32-bit length: larger buffers are refused, not cut.
    if (size > UINT32_MAX) return Fail(ERROR_INVALID_PARAMETER);
    Kinect2_Transport& transport = Current_Transport();
    slot.overlapped = Overlapped();
    const Handle event = transport.Create_Event(false, false);
    if (event == 0) return Fail(ERROR_OPEN_FAILED);
    slot.overlapped.event = event | 1;
    const bool done = transport.Io_Control(device->device, code, nullptr, 0, buffer, static_cast<uint32_t>(size),
                                           nullptr, &slot.overlapped);
    if (done || GetLastError() != ERROR_IO_PENDING) {
        transport.Close_Handle(event);
        slot = Read_Slot();
        return Fail(ERROR_OPEN_FAILED);
    }
    slot.buffer = buffer;
    slot.size = size;
    return 1;
}

// Cancels a busy slot's read, waits for it to end and frees the slot; an aborted read counts as success.
int Stop_Slot_Read(Kinect2_Device* device, Read_Slot& slot) {
    Kinect2_Transport& transport = Current_Transport();
    int result = transport.Cancel_Io(device->device, &slot.overlapped) ? 1 : 0;
    const uint32_t cancel_error = GetLastError();
    if (result || cancel_error == ERROR_OPERATION_ABORTED || cancel_error == ERROR_IO_PENDING ||
        slot.overlapped.status != ERROR_IO_PENDING) {
        uint32_t bytes = 0;
        result = transport.Get_Overlapped_Result(device->device, &slot.overlapped, &bytes, true) ? 1 : 0;
        if (!result && GetLastError() == ERROR_OPERATION_ABORTED) result = 1;
    }
    const uint32_t error = GetLastError();
    transport.Close_Handle(slot.overlapped.event & ~Handle(1));
    slot = Read_Slot();
    SetLastError(error);
    return result;
}

void Put_Vector(Kinect2_Vector3* out, int32_t x, int32_t y, int32_t z) {
    out->x = static_cast<float>(x) * VECTOR_SCALE;
    out->y = static_cast<float>(y) * VECTOR_SCALE;
    out->z = static_cast<float>(z) * VECTOR_SCALE;
}

void Write_Row_Table(const uint8_t* sub, bool split, uint8_t* table) {
    const uint32_t rows_per_block = Get_Word(sub + 16);
    for (uint32_t k = 0; k < KINECT2_FRAME_ROWS; ++k) {
        uint32_t offset = 0;
        if (rows_per_block != 0 && k / rows_per_block < 16)
            offset = (k % rows_per_block) * KINECT2_ROW_STRIDE + Get_Word(sub + 20 + 4 * (k / rows_per_block));
        const uint32_t row = (split && k >= KINECT2_FRAME_ROWS / 2) ? (KINECT2_FRAME_ROWS - 1) - (k - KINECT2_FRAME_ROWS / 2) : k;
        Put_Word(table + 4 * row, offset);
    }
}

}  // namespace

int Kinect2_Read_Register(Kinect2_Device* device, uint32_t address, uint32_t* value) {
    if (device == nullptr || value == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    return Command_Wait(device, 22, {address}, value, 4);
}

int Kinect2_Read_Register_Async(Kinect2_Device* device, uint32_t address, uint32_t* value, uint8_t* header,
                                uint32_t header_length, Overlapped* overlapped) {
    if (device == nullptr || value == nullptr || header == nullptr || overlapped == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (header_length < 1024) return Fail(ERROR_INVALID_PARAMETER);
    return Kinect2_Device_Transfer(device, header, header_length, 22, &address, 4, nullptr, 0, value, 4, nullptr,
                                   overlapped);
}

int Kinect2_Read_Register_100007_Async(Kinect2_Device* device, uint32_t* value, uint8_t* header,
                                       uint32_t header_length, Overlapped* overlapped) {
    return Kinect2_Read_Register_Async(device, 0x100007, value, header, header_length, overlapped);
}

int Kinect2_Write_Register(Kinect2_Device* device, uint32_t address, uint32_t value) {
    if (device == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    return Command_Wait(device, 23, {address, value});
}

int Kinect2_Wait_Ready(Kinect2_Device* device) {
    for (uint32_t read = 0; read < KINECT2_WAIT_READY_READS; ++read) {
        uint32_t status = 0;
        if (!Kinect2_Read_Register(device, KINECT2_REGISTER_STATUS, &status)) return Fail(ERROR_NOT_READY);
        if (status & 1u) return 1;
        Current_Transport().Sleep_Ms(KINECT2_WAIT_READY_SLEEP_MS);
    }
    return Fail(ERROR_NOT_READY);
}

int Kinect2_Dump_Status(Kinect2_Device* device) {
    uint32_t status = 0;
    uint32_t status_2 = 0;
    const int first = Kinect2_Read_Register(device, KINECT2_REGISTER_STATUS, &status);
    const int second = Kinect2_Read_Register(device, KINECT2_REGISTER_STATUS_2, &status_2);
    return first && second;
}

int Kinect2_Send_Command_0(Kinect2_Device* device, uint32_t value) {
    if (device == nullptr || value != 0) return Fail(ERROR_INVALID_PARAMETER);
    return Command_Wait(device, 0, {0});
}

uint32_t Kinect2_Revision_Class(uint32_t revision) {
    if (revision == 0 || revision > 64) return 0;
    if (revision <= 2) return 1;
    if (revision <= 7) return 2;
    if (revision <= 11) return 3;
    if (revision <= 14) return 4;
    if (revision <= 16) return 5;
    if (revision == 17) return 6;
    return 7;
}

int Kinect2_Read_Versions(Kinect2_Device* device, uint8_t* out) {
    if (device == nullptr || out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::memset(out, 0, KINECT2_VERSION_RECORD_BYTES);
    if (!Command_Wait(device, 2, {}, out, 512)) return 0;
    uint8_t answer[92] = {};
    if (!Command_Wait(device, 20, {}, answer, sizeof(answer))) return 0;
    uint16_t revision = 0;
    std::memcpy(&revision, answer + 2, 2);
    Put_Word(out + 512, Kinect2_Revision_Class(revision));
    Put_Word(out + 516, revision);
    return 1;
}

int Kinect2_Read_Page_1(Kinect2_Device* device, uint8_t* out) {
    if (device == nullptr || out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    uint32_t bytes = 0;
    if (!Command_Wait(device, 34, {1}, out, 128, &bytes)) return 0;
    return bytes == 128 ? 1 : Fail(ERROR_INVALID_DATA);
}

int Kinect2_Read_Page(Kinect2_Device* device, uint32_t page, uint32_t command, uint8_t* out, uint32_t minimum,
                      uint32_t* size) {
    if (device == nullptr || out == nullptr || size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (*size < minimum) {
        *size = minimum;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memset(out, 0, *size);
    uint32_t bytes = 0;
    const int result = Command_Wait(device, command, {page}, out, *size, &bytes);
    *size = bytes;
    return result;
}

int Kinect2_Read_Data(Kinect2_Device* device, uint32_t kind, uint32_t size, uint8_t* out, uint32_t* size_out) {
    if (size_out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *size_out = size;
    switch (kind) {
    case 0: return Kinect2_Read_Depth_Tables(device, out, size_out);
    case 1: return Kinect2_Read_Color_Parameters(device, out, size_out);
    case 2: return Kinect2_Read_Page(device, 15, 67, out, KINECT2_PAGE_15_BYTES, size_out);
    case 3: return Kinect2_Read_Page(device, 5, 34, out, 15360, size_out);
    case 4: return Kinect2_Read_Page(device, 13, 34, out, 15360, size_out);
    default: return Fail(ERROR_INVALID_PARAMETER);
    }
}

int Kinect2_Read_Command_5(Kinect2_Device* device, uint8_t* out) { return Read_Fixed(device, 5, out, 12); }

int Kinect2_Read_Command_55(Kinect2_Device* device, uint8_t* out) { return Read_Fixed(device, 55, out, 12); }

int Kinect2_Send_Command_75(Kinect2_Device* device, const Kinect2_Command_75_Setting* setting, uint8_t* header,
                            Overlapped* overlapped) {
    if (device == nullptr || setting == nullptr || header == nullptr || overlapped == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (setting->mode > 1 || setting->value > 1000) return Fail(ERROR_INVALID_PARAMETER);
    const uint16_t value = static_cast<uint16_t>(setting->value);
    const uint16_t fields[8] = {static_cast<uint16_t>(setting->mode == 0 ? 1 : 0), 0, value, value, 0, 0, 0, 0};
    return Kinect2_Device_Transfer(device, header, 1024, 75, fields, sizeof(fields), nullptr, 0, nullptr, 0, nullptr,
                                   overlapped);
}

int Kinect2_Send_Command_75_Wait(Kinect2_Device* device, const Kinect2_Command_75_Setting* setting) {
    if (device == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    Kinect2_Transport& transport = Current_Transport();
    const Handle event = transport.Create_Event(false, false);
    if (event == 0) return 0;
    Overlapped overlapped;
    overlapped.event = event | 1;
    uint8_t header[1024];
    int result = Kinect2_Send_Command_75(device, setting, header, &overlapped);
    if (!result && GetLastError() == ERROR_IO_PENDING)
        result = transport.Get_Overlapped_Result(device->device, &overlapped, nullptr, true) ? 1 : 0;
    const uint32_t error = GetLastError();
    transport.Close_Handle(event);
    SetLastError(error);
    return result;
}

int Kinect2_Read_Vector3(Kinect2_Device* device, Kinect2_Vector3* out) {
    if (device == nullptr || out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *out = Kinect2_Vector3{0, 0, 0};
    uint32_t raw[3] = {};
    for (uint32_t i = 0; i < 3; ++i)
        if (!Kinect2_Read_Register(device, 0xC0004 + i, &raw[i])) return 0;
    Put_Vector(out, static_cast<int32_t>(raw[0]), static_cast<int32_t>(raw[1]), static_cast<int32_t>(raw[2]));
    return 1;
}

int Kinect2_Request_Vector3(Kinect2_Device* device, Overlapped* overlapped, uint8_t* block) {
    if (device == nullptr || overlapped == nullptr || block == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    return Kinect2_Device_Transfer(device, block, 1024, 38, nullptr, 0, nullptr, 0, block + 1024, 16, nullptr,
                                   overlapped);
}

int Kinect2_Convert_Vector3(Kinect2_Device* device, const uint8_t* block, Kinect2_Vector3* out) {
    if (device == nullptr || block == nullptr || out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    int16_t raw[3];
    std::memcpy(raw, block + 1024, sizeof(raw));
    Put_Vector(out, raw[0], raw[1], raw[2]);
    return 1;
}

int Kinect2_Start_Read_A(Kinect2_Device* device, void* buffer, uint64_t size) {
    if (device == nullptr || buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (device->slot_a.buffer) return Fail(ERROR_INVALID_DATA);
    return Start_Slot_Read(device, device->slot_a, IOCTL_READ_A, buffer, size);
}

int Kinect2_Cancel_Read_A(Kinect2_Device* device) {
    if (device == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const int result = Kinect2_Io_Wait(device->device, IOCTL_CANCEL_A, nullptr, 0, nullptr, 0, nullptr);
    const uint32_t error = GetLastError();
    if (device->slot_a.buffer) Stop_Slot_Read(device, device->slot_a);
    SetLastError(error);
    return result;
}

int Kinect2_Start_Read_B(Kinect2_Device* device, void* buffer, uint64_t size) {
    if (device == nullptr || buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (device->slot_b.buffer) return Fail(ERROR_INVALID_DATA);
    return Start_Slot_Read(device, device->slot_b, IOCTL_READ_B, buffer, size);
}

int Kinect2_Start_Read_BC(Kinect2_Device* device, void* buffer, uint64_t size, void* buffer_2,
                          uint32_t element_size, uint32_t element_count) {
    if (device == nullptr || buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (device->slot_b.buffer || device->slot_c.buffer) return Fail(ERROR_INVALID_DATA);
    if (!Start_Slot_Read(device, device->slot_b, IOCTL_READ_B, buffer, size)) return 0;
    if (buffer_2 == nullptr) return 1;
    const uint64_t size_2 = uint64_t(element_size) * element_count;
    if (!Start_Slot_Read(device, device->slot_c, IOCTL_READ_C, buffer_2, size_2)) {
        Stop_Slot_Read(device, device->slot_b);
        return Fail(ERROR_OPEN_FAILED);
    }
    device->slot_c.element_size = element_size;
    device->slot_c.element_count = element_count;
    return 1;
}

int Kinect2_Cancel_Read_BC(Kinect2_Device* device) {
    if (device == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const bool b_busy = device->slot_b.buffer != nullptr;
    const bool c_busy = device->slot_c.buffer != nullptr;
    if (!b_busy && !c_busy) return Fail(ERROR_INVALID_DATA);
    int result = 1;
    if (b_busy) result = Stop_Slot_Read(device, device->slot_b);
    if (c_busy) result = Stop_Slot_Read(device, device->slot_c);
    return result;
}

int Kinect2_Set_Stream_Mode(Handle device, uint8_t on, uint32_t mode, uint32_t value_1, uint32_t value_2) {
    uint8_t input[20] = {};
    input[0] = on;
    Put_Word(input + 4, mode);
    Put_Word(input + 8, value_1);
    Put_Word(input + 12, value_2);
    return Kinect2_Io_Wait(device, IOCTL_STREAM_MODE, input, sizeof(input), nullptr, 0, nullptr);
}

int Kinect2_Start_Stream(Kinect2_Device* device, bool first, bool second, uint32_t /*tag*/) {
    if (device == nullptr || (second && !first)) return Fail(ERROR_INVALID_PARAMETER);
    if (!Kinect2_Wait_Ready(device)) {
        Kinect2_Dump_Status(device);
        return Fail(ERROR_NOT_READY);
    }
    const uint32_t mode = first ? (second ? 4 : 1) : 5;
    if (Command_Wait(device, 43, {first ? 1u : 3u}) &&
        Kinect2_Set_Stream_Mode(device->device, 1, mode, device->slot_c.element_size, device->slot_c.element_count))
        return 1;
    const uint32_t error = GetLastError();
    Kinect2_Dump_Status(device);
    return Fail(error);
}

int Kinect2_Stop_Stream(Kinect2_Device* device) {
    if (device == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!Kinect2_Set_Stream_Mode(device->device, 0, 0, 0, 0)) return 0;
    return Command_Wait(device, 43, {0});
}

int Kinect2_Set_Switch(Handle device, uint8_t value) {
    return Kinect2_Io_Wait(device, IOCTL_SWITCH, &value, 1, nullptr, 0, nullptr);
}

int Kinect2_Send_On_Off_Command(Handle device, bool on) {
    uint8_t request[KINECT2_HEADER_BYTES] = {};
    Put_Word(request + 0, KINECT2_COMMAND_MAGIC);
    Put_Word(request + 12, on ? 9 : 10);
    return Kinect2_Io_Wait(device, KINECT2_IOCTL_FRAMED_WRITE, request, sizeof(request), nullptr, 0, nullptr);
}

int Kinect2_Start_Stream_A(Kinect2_Device* device) {
    if (device == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (device->slot_a.buffer == nullptr) return Fail(ERROR_INVALID_DATA);
    if (!Kinect2_Wait_Ready(device)) {
        Kinect2_Dump_Status(device);
        return Fail(ERROR_NOT_READY);
    }
    const int result = Kinect2_Send_On_Off_Command(device->device, true) && Kinect2_Set_Switch(device->device, 1);
    const uint32_t error = GetLastError();
    if (!result) Kinect2_Dump_Status(device);
    {
        std::lock_guard<std::mutex> lock(device->loop.lock);
        device->loop.state = 0;
        device->loop.countdown = 2;
        device->loop.interval_ms = 1000;
    }
    SetLastError(error);
    return result;
}

int Kinect2_Stop_Stream_A(Kinect2_Device* device) {
    if (device == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (device->slot_a.buffer == nullptr) return Fail(ERROR_INVALID_DATA);
    if (!Kinect2_Set_Switch(device->device, 0)) return 0;
    return Kinect2_Send_On_Off_Command(device->device, false);
}

int Kinect2_Attach_Completion_Port(Kinect2_Device* device, Handle port, uintptr_t key) {
    if (device == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    return Current_Transport().Associate_Completion_Port(device->device, port, key) == port ? 1 : 0;
}

int Kinect2_Request_Frame_Descriptor(Kinect2_Device* device, uint8_t* descriptor, Overlapped* overlapped) {
    if (device == nullptr || descriptor == nullptr || overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::memset(descriptor, 0, KINECT2_DESCRIPTOR_BYTES);
    Put_Word(descriptor + 0, 1);
    Put_Word(descriptor + 4, static_cast<uint32_t>(-1));
    const bool done = Current_Transport().Io_Control(device->device, IOCTL_REQUEST_DESCRIPTOR, nullptr, 0, descriptor,
                                                     KINECT2_DESCRIPTOR_BYTES, nullptr, overlapped);
    const uint32_t error = GetLastError();
    Kinect2_Timing_Loop_Step(device, false);
    SetLastError(error);
    return done ? 1 : 0;
}

int Kinect2_Convert_Frame_Descriptor(Kinect2_Device* device, const uint8_t* descriptor, uint32_t flags,
                                     uint8_t* frame) {
    if (device == nullptr || descriptor == nullptr || frame == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (Get_Int(descriptor + 4) != 0) return Fail(ERROR_INVALID_PARAMETER);
    const uint32_t frame_value = Get_Word(descriptor + 8);
    Put_Word(frame, frame_value);
    std::memcpy(frame + DESCRIPTOR_COPY_OFFSET, descriptor, KINECT2_DESCRIPTOR_BYTES);
    for (uint32_t i = 0; i < 10; ++i) {
        const uint8_t* sub = descriptor + 16 + 88 * i;
        uint8_t* entry = frame + 8 + KINECT2_SUBFRAME_ENTRY_BYTES * i;
        std::memcpy(entry, descriptor + 4, 4);
        std::memcpy(entry + 8, sub, 16);
        Put_Word(entry + 24, frame_value);
        Put_Word(entry + 28, i);
        Write_Row_Table(sub, (flags & 1u) != 0, entry + 32);
    }
    return 1;
}

int Kinect2_Return_Frame_Descriptor(Kinect2_Device* device, const uint8_t* descriptor) {
    if (device == nullptr || descriptor == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    return Kinect2_Io_Wait(device->device, IOCTL_RETURN_DESCRIPTOR, descriptor, KINECT2_DESCRIPTOR_BYTES, nullptr, 0, nullptr);
}

int Kinect2_Release_Frame(Kinect2_Device* device, uint8_t* frame) {
    if (device == nullptr || frame == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    uint8_t* descriptor = frame + DESCRIPTOR_COPY_OFFSET;
    if (Get_Int(descriptor + 4) == 0) {
        Kinect2_Return_Frame_Descriptor(device, descriptor);
        Put_Word(descriptor + 4, static_cast<uint32_t>(-1));
    }
    return 1;
}

int Kinect2_Not_Implemented_1() { return Fail(ERROR_CALL_NOT_IMPLEMENTED); }
int Kinect2_Not_Implemented_2() { return Fail(ERROR_CALL_NOT_IMPLEMENTED); }
int Kinect2_Invalid_Function() { return Fail(ERROR_INVALID_FUNCTION); }
int Kinect2_Always_True() { return 1; }
