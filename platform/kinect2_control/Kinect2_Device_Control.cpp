#include "Kinect2_Device_Control.h"

#include "Kinect2_Device_Context.h"
#include "Kinect2_Device_Operations.h"
#include "Kinect2_Last_Error.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace k2;

const char* const KINECT2_INTERFACE_CLASS = "{2E11E8BC-D463-4160-9B09-0DCF4CFEA67F}";

namespace {

// Process-wide trace-provider registration; open and close come from one thread at a time.
uint64_t g_trace_registration = 0;
uint32_t g_trace_registrations = 0;

void Register_Trace_Provider() {
    if (g_trace_registration != 0) return;
    ++g_trace_registrations;
    g_trace_registration = g_trace_registrations;
}

void Unregister_Trace_Provider() { g_trace_registration = 0; }

void Put_Word(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }

}  // namespace

uint32_t Kinect2_Trace_Registrations() { return g_trace_registrations; }
bool Kinect2_Trace_Registered() { return g_trace_registration != 0; }

int Kinect2_Find_Device_Paths(Kinect2_Path_Slot* slots, uint32_t count) {
    std::vector<std::string> paths;
    if (!Current_Transport().Enumerate_Interfaces(&paths)) return 0;
    uint32_t copied = 0;
    for (const std::string& path : paths) {
        if (copied >= count) break;
        // A path that does not fit its slot ends the enumeration rather than being cut.
        if (path.size() + 1 > KINECT2_PATH_LIMIT) break;
        std::memset(slots[copied].text, 0, sizeof(slots[copied].text));
        std::memcpy(slots[copied].text, path.c_str(), path.size() + 1);
        ++copied;
    }
    return static_cast<int>(copied);
}

Handle Kinect2_Open_Device_File(const char* path) {
    if (path == nullptr) {
        Kinect2_Path_Slot slot{};
        if (Kinect2_Find_Device_Paths(&slot, 1) != 1) return INVALID_HANDLE;
        return Current_Transport().Open_File(slot.text);
    }
    return Current_Transport().Open_File(path);
}

int Kinect2_Device_Open(Kinect2_Device** holder) {
    Register_Trace_Provider();
    return Kinect2_Device_Open_Path(holder, nullptr);
}

int Kinect2_Device_Open_Path(Kinect2_Device** holder, const char* path) {
    if (holder == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    Kinect2_Device* device = new (std::nothrow) Kinect2_Device();
    if (device == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    device->device = Kinect2_Open_Device_File(path);
    if (device->device == INVALID_HANDLE) {
        delete device;
        return Fail(ERROR_OPEN_FAILED);
    }
    Kinect2_Transport& transport = Current_Transport();
    const Handle event = transport.Create_Event(false, false);
    if (event == 0) {
        const uint32_t error = GetLastError();
        transport.Close_Handle(device->device);
        delete device;
        return Fail(error);
    }
    device->loop.event = event | 1;
    device->loop.target_phase_ns = ~uint64_t(0);
    device->loop.second_setting_ns = 0;
    device->loop.state = 0;
    device->loop.interval_ms = 1000;
    *holder = device;
    return 1;
}

int Kinect2_Device_Close(Kinect2_Device* device) {
    if (device == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    Kinect2_Timing_Loop_Step(device, true);
    Kinect2_Transport& transport = Current_Transport();
    transport.Close_Handle(device->device);
    transport.Close_Handle(device->loop.event & ~Handle(1));
    delete device;
    Unregister_Trace_Provider();
    return 1;
}

Handle Kinect2_Device_Handle(const Kinect2_Device* device) { return device ? device->device : INVALID_HANDLE; }

int Kinect2_Device_Color_Command(Kinect2_Device* device, uint8_t* header, uint32_t header_length,
                                 const void* parameters, uint32_t parameter_length, void* answer,
                                 uint32_t answer_length, Overlapped* overlapped) {
    if (device == nullptr || parameters == nullptr || answer == nullptr || overlapped == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    return Kinect2_Device_Transfer(device, header, header_length, KINECT2_COLOR_COMMAND, parameters,
                                   parameter_length, nullptr, 0, answer, answer_length, nullptr, overlapped);
}

int Kinect2_Device_Transfer(Kinect2_Device* device, uint8_t* header, uint32_t header_length, uint32_t command,
                            const void* parameters, uint32_t parameter_length, const void* write_buffer,
                            uint32_t write_length, void* read_buffer, uint32_t read_length, uint32_t* transferred,
                            Overlapped* overlapped) {
    if (device == nullptr || header == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::memset(header, 0, header_length);
    uint32_t local_count = 0;
    uint32_t* count = transferred ? transferred : &local_count;
    *count = 0;
    if ((write_buffer && read_buffer) || header_length < KINECT2_MIN_HEADER_BUFFER ||
        parameter_length > KINECT2_MAX_PARAMETER_BYTES || (parameter_length && parameters == nullptr))
        return Fail(ERROR_INVALID_DATA);

    Put_Word(header + 0, KINECT2_COMMAND_MAGIC);
    Put_Word(header + 12, command);
    uint32_t code = KINECT2_IOCTL_FRAMED_READ;
    void* output = nullptr;
    uint32_t output_length = 0;
    if (write_buffer && write_length) {
        code = KINECT2_IOCTL_FRAMED_WRITE;
        output = const_cast<void*>(write_buffer);  // the driver reads the write phase from it
        output_length = write_length;
    } else if (read_buffer && read_length) {
        output = read_buffer;
        output_length = read_length;
    }
    Put_Word(header + 8, output_length);
    if (parameter_length) std::memcpy(header + KINECT2_HEADER_BYTES, parameters, parameter_length);
    const bool done = Current_Transport().Io_Control(device->device, code, header, KINECT2_HEADER_BYTES + parameter_length,
                                                     output, output_length, count, overlapped);
    return done ? 1 : 0;
}

int Kinect2_Device_Transfer_Wait(Kinect2_Device* device, uint32_t command, const void* parameters,
                                 uint32_t parameter_length, const void* write_buffer, uint32_t write_length,
                                 void* read_buffer, uint32_t read_length, uint32_t* transferred) {
    if (transferred) *transferred = 0;
    if (device == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    Kinect2_Transport& transport = Current_Transport();
    const Handle event = transport.Create_Event(false, false);
    if (event == 0) return 0;
    Overlapped overlapped;
    overlapped.event = event | 1;
    uint8_t header[KINECT2_MIN_HEADER_BUFFER];
    int result = Kinect2_Device_Transfer(device, header, sizeof(header), command, parameters, parameter_length,
                                         write_buffer, write_length, read_buffer, read_length, transferred,
                                         &overlapped);
    if (result == 0 && GetLastError() == ERROR_IO_PENDING)
        result = transport.Get_Overlapped_Result(device->device, &overlapped, transferred, true) ? 1 : 0;
    const uint32_t error = GetLastError();
    transport.Close_Handle(event);
    SetLastError(error);
    return result;
}
