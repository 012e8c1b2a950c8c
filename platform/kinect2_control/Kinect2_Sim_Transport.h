// In-memory Kinect v2 driver for tests: registers, data pages, command answers and frame
// descriptors. Every request is recorded byte for byte; each one completes at once, stays
// pending until Pump, fails with a code or answers short, as scripted. The clock is fake:
// Sleep_Ms advances it.
#pragma once

#include "Kinect2_Transport.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace k2 {

class Kinect2_Sim_Transport : public Kinect2_Transport {
public:
    struct Request {
        uint32_t code = 0;
        std::vector<uint8_t> input;
        uint32_t output_length = 0;
        std::vector<uint8_t> written;  // output buffer contents for write-phase commands
        bool overlapped = false;
        // Framed requests: command number, data length and parameter words.
        uint32_t Command() const;
        uint32_t Data_Length() const;
        uint32_t Parameter(size_t index) const;
    };

    enum class Outcome { Complete, Pending, Fail, Short };
    struct Script {
        Outcome outcome = Outcome::Complete;
        uint32_t error = 0;       // for Fail
        uint32_t short_bytes = 0; // for Short: answer at most this many bytes
    };

    Kinect2_Sim_Transport();

    // Model set-up.
    void Set_Devices(std::vector<std::string> paths);
    void Set_Enumeration_Fails(bool fails);
    void Set_Register(uint32_t address, uint32_t value);
    uint32_t Register(uint32_t address) const;
    void Set_Page(uint32_t page, std::vector<uint8_t> bytes);
    void Set_Command_Answer(uint32_t command, std::vector<uint8_t> bytes);
    void Set_Io_Answer(uint32_t code, std::vector<uint8_t> bytes);
    void Set_Frame_Value(uint32_t value);
    void Set_Frequency(int64_t frequency);
    void Advance_Ms(uint64_t ms);

    // Scripting: outcomes are taken one per request in order; then Complete.
    void Push_Outcome(Script script);

    // Completes every pending request (or only the oldest with Pump_One).
    void Pump();
    bool Pump_One();
    size_t Pending_Count() const;
    // Blocks until at least n requests are pending (false after the time-out).
    bool Wait_For_Pending(size_t n, int timeout_ms);

    std::vector<Request> Requests() const;
    void Clear_Requests();
    size_t Open_Handles() const;
    // Interface path a device handle was opened on (empty for an unknown handle).
    std::string Path_Of(Handle handle) const;
    size_t Open_Events() const;

    // Kinect2_Transport
    bool Enumerate_Interfaces(std::vector<std::string>* paths) override;
    Handle Open_File(const std::string& path) override;
    bool Close_Handle(Handle handle) override;
    bool Io_Control(Handle device, uint32_t code, const void* input, uint32_t input_length, void* output,
                    uint32_t output_length, uint32_t* bytes, Overlapped* overlapped) override;
    bool Cancel_Io(Handle device, Overlapped* overlapped) override;
    bool Get_Overlapped_Result(Handle device, Overlapped* overlapped, uint32_t* bytes, bool wait) override;
    Handle Create_Event(bool manual_reset, bool initially_set) override;
    uint32_t Wait_Event(Handle event, uint32_t timeout_ms) override;
    Handle Associate_Completion_Port(Handle device, Handle port, uintptr_t key) override;
    uint64_t Tick_Count_Ms() override;
    void Sleep_Ms(uint32_t milliseconds) override;
    bool Performance_Frequency(int64_t* frequency) override;

private:
    struct Event_State {
        bool manual = false;
        bool set = false;
    };
    struct Pending {
        Overlapped* overlapped = nullptr;
        void* output = nullptr;
        std::vector<uint8_t> answer;
    };

    std::vector<uint8_t> Answer_For(uint32_t code, const std::vector<uint8_t>& input, void* output,
                                     uint32_t output_length);
    std::vector<uint8_t> Framed_Answer(const Request& request);
    void Complete_Locked(Pending& pending, uint32_t status);
    void Signal_Locked(Handle event);
    bool Is_Device_Locked(Handle handle) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_devices;
    bool m_enumeration_fails = false;
    std::map<uint32_t, uint32_t> m_registers;
    std::map<uint32_t, std::vector<uint8_t>> m_pages;
    std::map<uint32_t, std::vector<uint8_t>> m_command_answers;
    std::map<uint32_t, std::vector<uint8_t>> m_io_answers;
    uint32_t m_frame_value = 0;
    int64_t m_frequency = 1000000000LL;
    uint64_t m_ticks_ms = 100000;
    std::deque<Script> m_scripts;
    std::deque<Pending> m_pending;
    std::vector<Request> m_requests;
    std::map<Handle, Event_State> m_events;
    std::map<Handle, std::string> m_files;
    std::map<Handle, Handle> m_ports;
    Handle m_next_handle = 0x100;
};

}  // namespace k2
