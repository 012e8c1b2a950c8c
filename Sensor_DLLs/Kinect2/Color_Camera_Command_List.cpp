/*
 * Packs settings into fixed byte blocks and sends them to the device as one overlapped command. In
 * both blocks the first word is the entry count and the entries, 8 bytes each, start at byte 8;
 * the request's second word is the sequence number. A list is used in the order Reset, one or more
 * adds, Send, and the same object can then go round again.
 */
#include "Color_Camera_Command_List.h"

#include <atomic>
#include <cstring>

#include "Kinect2_Device_Control.h"
#include "Kinect2_Last_Error.h"

namespace {

// Atomic, so lists made or reset on different threads still take different numbers; the first one
// taken is 1.
std::atomic<int> Sequence_Counter{0};

// Copying the bytes avoids the alignment and aliasing rules that a pointer cast into the byte
// block would have to meet.
uint32_t Word(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

void Put_Word(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }

}  // namespace

Color_Camera_Command_List::Color_Camera_Command_List() {
    std::memset(header, 0, sizeof(header));
    std::memset(request, 0, sizeof(request));
    std::memset(answer, 0, sizeof(answer));
    Reset();
}

// Old entries stay in the blocks: Request_Bytes ends the transfer at the count, and Add overwrites
// a slot before counting it.
void Color_Camera_Command_List::Reset() {
    Put_Word(request, 0);
    Put_Word(request + 4, static_cast<uint32_t>(++Sequence_Counter));
    Put_Word(answer, 0);
    Put_Word(answer + 4, 0);
}

int Color_Camera_Command_List::Last_Sequence() { return Sequence_Counter.load(); }

uint32_t Color_Camera_Command_List::Count() const { return Word(request); }

uint32_t Color_Camera_Command_List::Sequence() const { return Word(request + 4); }

int32_t Color_Camera_Command_List::Add(uint32_t id, uint32_t bits) {
    const uint32_t count = Count();
    // The last permitted entry ends at 8 + 8 * 63 = 512, exactly Block_Bytes; one more would write
    // past both blocks.
    if (count >= Max_Entries) return Failed;
    Put_Word(request + 8 + 8 * count, id);
    Put_Word(request + 12 + 8 * count, bits);
    Put_Word(answer + 8 + 8 * count, 0);
    Put_Word(answer + 12 + 8 * count, 0);
    Put_Word(request, count + 1);
    // The answer's count must grow with the request's, since Send derives the size of the answer
    // buffer from it.
    Put_Word(answer, count + 1);
    return Ok;
}

int32_t Color_Camera_Command_List::Add_Int(uint32_t id, int32_t value) { return Add(id, static_cast<uint32_t>(value)); }

int32_t Color_Camera_Command_List::Add_Float(uint32_t id, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return Add(id, bits);
}

int32_t Color_Camera_Command_List::Result_From_Error(uint32_t code) {
    // Error 5 becomes 0x80070005, while 0 and codes with the top bit set, negative as signed
    // numbers, pass through unchanged.
    if (static_cast<int32_t>(code) > 0) return static_cast<int32_t>(0x80070000u + (code & 0xFFFFu));
    return static_cast<int32_t>(code);
}

int32_t Color_Camera_Command_List::Send(Kinect2_Device* device) {
    k2::Kinect2_Transport& transport = k2::Current_Transport();
    const k2::Handle event = transport.Create_Event(false, false);
    if (event == 0) return Result_From_Error(k2::GetLastError());
    k2::Overlapped overlapped;
    // On Windows a set low bit keeps the completion from being queued to a completion port tied to
    // the handle; the event is still signalled.
    overlapped.event = event | 1;
    int32_t result = Ok;
    if (Kinect2_Device_Color_Command(device, header, Header_Bytes, request, Request_Bytes(), answer,
                                     8 + 8 * Word(answer), &overlapped) == 0) {
        const uint32_t error = k2::GetLastError();
        // Pending means the request has started and must be waited for; with another error nothing
        // is in flight and the event can be closed at once.
        if (error != k2::ERROR_IO_PENDING) {
            result = Result_From_Error(error);
        } else {
            const k2::Handle handle = Kinect2_Device_Handle(device);
            uint32_t bytes = 0;
            if (transport.Wait_Event(event, Send_Timeout_Ms) == k2::WAIT_OBJECT_0) {
                if (!transport.Get_Overlapped_Result(handle, &overlapped, &bytes, false))
                    result = Result_From_Error(k2::GetLastError());
            } else {
                // The request still owns the buffers: cancel it and wait for its completion.
                transport.Cancel_Io(handle, &overlapped);
                transport.Get_Overlapped_Result(handle, &overlapped, &bytes, true);
                // Reported even if the request managed to finish while it was being cancelled.
                result = Result_From_Error(k2::WAIT_TIMEOUT);
            }
        }
    }
    transport.Close_Handle(event);
    return result;
}
