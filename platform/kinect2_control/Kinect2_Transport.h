// Every operating-system call of the device-control library: device enumeration, file
// handles, I/O control requests with overlapped completion, events, completion ports
// and the clocks. Failures leave a Windows code in k2::GetLastError().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace k2 {

using Handle = intptr_t;
constexpr Handle INVALID_HANDLE = -1;

// Completion record of an asynchronous request. The event handle may carry its low bit
// set (completion is then not queued to a completion port); it is ignored for waiting.
struct Overlapped {
    uint32_t status = 0;  // ERROR_IO_PENDING while the request runs
    uint32_t bytes = 0;
    Handle event = 0;
};

class Kinect2_Transport {
public:
    virtual ~Kinect2_Transport() = default;

    // Interface paths of the present devices; false when the device set cannot be read.
    virtual bool Enumerate_Interfaces(std::vector<std::string>* paths) = 0;
    virtual Handle Open_File(const std::string& path) = 0;
    virtual bool Close_Handle(Handle handle) = 0;

    // Like DeviceIoControl: true when done at once; false with ERROR_IO_PENDING when queued
    // on the overlapped record (its event is signalled on completion); false with a code.
    virtual bool Io_Control(Handle device, uint32_t code, const void* input, uint32_t input_length,
                            void* output, uint32_t output_length, uint32_t* bytes, Overlapped* overlapped) = 0;
    virtual bool Cancel_Io(Handle device, Overlapped* overlapped) = 0;
    // Final result of an overlapped request; with wait it blocks until completion.
    virtual bool Get_Overlapped_Result(Handle device, Overlapped* overlapped, uint32_t* bytes, bool wait) = 0;

    virtual Handle Create_Event(bool manual_reset, bool initially_set) = 0;
    // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
    virtual uint32_t Wait_Event(Handle event, uint32_t timeout_ms) = 0;
    // Returns the port now associated with the device, 0 on failure.
    virtual Handle Associate_Completion_Port(Handle device, Handle port, uintptr_t key) = 0;

    virtual uint64_t Tick_Count_Ms() = 0;
    virtual void Sleep_Ms(uint32_t milliseconds) = 0;
    virtual bool Performance_Frequency(int64_t* frequency) = 0;
};

// The transport in use; a driverless one (no devices) unless another was installed.
Kinect2_Transport& Current_Transport();
// Installs a transport (null restores the driverless one). Not guarded: install before use.
void Set_Transport(Kinect2_Transport* transport);

}  // namespace k2
