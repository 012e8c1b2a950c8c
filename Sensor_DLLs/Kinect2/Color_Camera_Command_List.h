#pragma once
// One list of colour-camera settings (setting id, 32-bit value) sent to the Kinect v2 through
// the device-control library as one command, with room for the device's answer. Every new or
// reset list takes the next number of one process-wide sequence.

#include <cstdint>

struct Kinect2_Device;

class Color_Camera_Command_List {
public:
    static constexpr int32_t Ok = 0;
    static constexpr int32_t Failed = static_cast<int32_t>(0x80004005u);
    static constexpr uint32_t Header_Bytes = 1024;
    static constexpr uint32_t Block_Bytes = 512;
    static constexpr uint32_t Max_Entries = 63;
    // How long Send waits for the device before it cancels the request.
    static constexpr uint32_t Default_Send_Timeout_Ms = 2000;

    Color_Camera_Command_List();

    // Empties the list and gives it a new sequence number.
    void Reset();
    int32_t Add_Int(uint32_t id, int32_t value);
    int32_t Add_Float(uint32_t id, float value);
    // Sends the list and waits for the answer, at most the send time-out; the request is
    // cancelled on time-out. 0 when the device completed it, else an HRESULT of the error.
    int32_t Send(Kinect2_Device* device);

    uint32_t Count() const;
    uint32_t Sequence() const;
    uint32_t Request_Bytes() const { return 8 + 8 * Count(); }
    const uint8_t* Request() const { return request; }
    const uint8_t* Answer() const { return answer; }
    uint8_t* Header() { return header; }
    uint32_t Header_Size() const { return Header_Bytes; }

    uint32_t Send_Timeout_Ms = Default_Send_Timeout_Ms;

    // HRESULT of a Windows error code: codes above 0 become 0x80070000 + (code & 0xFFFF).
    static int32_t Result_From_Error(uint32_t code);
    // The process-wide sequence counter (the value the last list took).
    static int Last_Sequence();

private:
    int32_t Add(uint32_t id, uint32_t bits);

    uint8_t header[Header_Bytes];
    uint8_t request[Block_Bytes];
    uint8_t answer[Block_Bytes];
};
