// Kinect v2 device control: open and close a device through its driver interface and send
// framed commands. Every function returns nonzero on success and 0 on failure with the reason
// in k2::GetLastError(); queued requests return 0 with ERROR_IO_PENDING.
#pragma once

#include "Kinect2_Transport.h"

#include <cstddef>
#include <cstdint>

struct Kinect2_Device;

constexpr uint32_t KINECT2_COMMAND_MAGIC = 0x06022009;
constexpr uint32_t KINECT2_HEADER_BYTES = 20;
constexpr uint32_t KINECT2_MAX_PARAMETER_BYTES = 512;
constexpr uint32_t KINECT2_MIN_HEADER_BUFFER = KINECT2_HEADER_BYTES + KINECT2_MAX_PARAMETER_BYTES;
constexpr uint32_t KINECT2_IOCTL_FRAMED_READ = 0x220003;
constexpr uint32_t KINECT2_IOCTL_FRAMED_WRITE = 0x220007;
constexpr uint32_t KINECT2_COLOR_COMMAND = 62;
constexpr size_t KINECT2_PATH_SLOT_CHARS = 264;
constexpr size_t KINECT2_PATH_LIMIT = 260;

// One interface path (terminated) per slot.
struct Kinect2_Path_Slot {
    char text[KINECT2_PATH_SLOT_CHARS];
};

// Device-interface class of the driver.
extern const char* const KINECT2_INTERFACE_CLASS;

int Kinect2_Device_Open(Kinect2_Device** holder);
int Kinect2_Device_Open_Path(Kinect2_Device** holder, const char* path);
int Kinect2_Device_Close(Kinect2_Device* device);

// Sends a colour-camera settings list (command 62) with the answer as read phase.
int Kinect2_Device_Color_Command(Kinect2_Device* device, uint8_t* header, uint32_t header_length,
                                 const void* parameters, uint32_t parameter_length, void* answer,
                                 uint32_t answer_length, k2::Overlapped* overlapped);

// Framed command: header buffer of at least 532 bytes, parameter block of at most 512 bytes,
// either a write phase or a read phase. Asynchronous when an overlapped record is given.
int Kinect2_Device_Transfer(Kinect2_Device* device, uint8_t* header, uint32_t header_length, uint32_t command,
                            const void* parameters, uint32_t parameter_length, const void* write_buffer,
                            uint32_t write_length, void* read_buffer, uint32_t read_length, uint32_t* transferred,
                            k2::Overlapped* overlapped);
// Synchronous form: own event, header buffer and completion wait without time-out.
int Kinect2_Device_Transfer_Wait(Kinect2_Device* device, uint32_t command, const void* parameters,
                                 uint32_t parameter_length, const void* write_buffer, uint32_t write_length,
                                 void* read_buffer, uint32_t read_length, uint32_t* transferred);

int Kinect2_Find_Device_Paths(Kinect2_Path_Slot* slots, uint32_t count);
k2::Handle Kinect2_Open_Device_File(const char* path);

// The device handle of an open context (for operations that take the bare handle).
k2::Handle Kinect2_Device_Handle(const Kinect2_Device* device);
