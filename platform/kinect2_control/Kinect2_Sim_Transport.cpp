/*
 * Answers device, event and clock calls from maps and queues in memory, so the code above the
 * transport runs without hardware. A request enters through Io_Control, is recorded, takes the
 * next scripted outcome and gets its answer from Answer_For; it then finishes at once or sits in
 * m_pending until Pump_One or Cancel_Io finishes it. One mutex guards the whole state, and one
 * condition variable serves the waits for events, overlapped results and the pending count.
 * Helpers ending in _Locked, like the two answer builders, expect the caller to hold that mutex.
 */
#include "Kinect2_Sim_Transport.h"

#include "Kinect2_Last_Error.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace k2 {

namespace {

constexpr uint32_t IOCTL_FRAMED_READ = 0x220003;
constexpr uint32_t IOCTL_FRAMED_WRITE = 0x220007;
constexpr uint32_t IOCTL_FRAME_DESCRIPTOR = 0x22000E;
constexpr uint32_t ERROR_NOT_FOUND = 1168;
constexpr size_t DESCRIPTOR_SIZE = 896;

// Reads four bytes in host order, or gives 0 when they do not all lie inside the buffer. With 24
// bytes of input, Parameter(0) reads bytes 20 to 23 and Parameter(1) gives 0.
uint32_t Word_At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

std::vector<uint8_t> Word_Bytes(uint32_t value) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// Clears the low bit, which an overlapped record may set on its event handle. Handles start at
// 0x100 and grow by 4, so 0x105 finds event 0x104 and can never mean another one.
Handle Event_Key(Handle event) { return event & ~Handle(1); }

}  // namespace

uint32_t Kinect2_Sim_Transport::Request::Command() const { return Word_At(input, 12); }
uint32_t Kinect2_Sim_Transport::Request::Data_Length() const { return Word_At(input, 8); }
uint32_t Kinect2_Sim_Transport::Request::Parameter(size_t index) const { return Word_At(input, 20 + 4 * index); }

Kinect2_Sim_Transport::Kinect2_Sim_Transport() = default;

void Kinect2_Sim_Transport::Set_Devices(std::vector<std::string> paths) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices = std::move(paths);
}

void Kinect2_Sim_Transport::Set_Enumeration_Fails(bool fails) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_enumeration_fails = fails;
}

void Kinect2_Sim_Transport::Set_Register(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers[address] = value;
}

uint32_t Kinect2_Sim_Transport::Register(uint32_t address) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_registers.find(address);
    return it == m_registers.end() ? 0 : it->second;
}

void Kinect2_Sim_Transport::Set_Page(uint32_t page, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pages[page] = std::move(bytes);
}

// Framed_Answer handles commands 22, 23, 34 and 67 before it looks in this table, so an answer set
// for one of them is never used.
void Kinect2_Sim_Transport::Set_Command_Answer(uint32_t command, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_command_answers[command] = std::move(bytes);
}

void Kinect2_Sim_Transport::Set_Io_Answer(uint32_t code, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_io_answers[code] = std::move(bytes);
}

void Kinect2_Sim_Transport::Set_Frame_Value(uint32_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frame_value = value;
}

void Kinect2_Sim_Transport::Set_Frequency(int64_t frequency) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frequency = frequency;
}

void Kinect2_Sim_Transport::Advance_Ms(uint64_t ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ticks_ms += ms;
}

void Kinect2_Sim_Transport::Push_Outcome(Script script) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.push_back(script);
}

// The lock is taken afresh for each request, so requests queued by other threads in between are
// completed as well; the loop ends at the first empty queue.
void Kinect2_Sim_Transport::Pump() {
    while (Pump_One()) {
    }
}

bool Kinect2_Sim_Transport::Pump_One() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pending.empty()) return false;
    Pending pending = std::move(m_pending.front());
    m_pending.pop_front();
    Complete_Locked(pending, ERROR_SUCCESS);
    return true;
}

size_t Kinect2_Sim_Transport::Pending_Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
}

// The time-out runs on the real clock, so Advance_Ms does not shorten it.
bool Kinect2_Sim_Transport::Wait_For_Pending(size_t n, int timeout_ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_pending.size() >= n; });
}

std::vector<Kinect2_Sim_Transport::Request> Kinect2_Sim_Transport::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void Kinect2_Sim_Transport::Clear_Requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

size_t Kinect2_Sim_Transport::Open_Handles() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_files.size();
}

std::string Kinect2_Sim_Transport::Path_Of(Handle handle) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_files.find(handle);
    return it == m_files.end() ? std::string() : it->second;
}

size_t Kinect2_Sim_Transport::Open_Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
}

bool Kinect2_Sim_Transport::Enumerate_Interfaces(std::vector<std::string>* paths) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_enumeration_fails) return Fail(ERROR_GEN_FAILURE) != 0;
    *paths = m_devices;
    return true;
}

Handle Kinect2_Sim_Transport::Open_File(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_devices.begin(), m_devices.end(), path) == m_devices.end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE;
    }
    // Files and events draw from the same counter, so a handle is in at most one of the two maps
    // and Close_Handle can try one after the other.
    const Handle handle = m_next_handle;
    m_next_handle += 4;
    m_files[handle] = path;
    return handle;
}

bool Kinect2_Sim_Transport::Close_Handle(Handle handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_files.erase(handle) == 0 && m_events.erase(Event_Key(handle)) == 0) return Fail(ERROR_INVALID_HANDLE) != 0;
    return true;
}

// Takes no lock because its callers already hold the mutex, which is not recursive. Event handles
// are not in m_files and so do not count as devices.
bool Kinect2_Sim_Transport::Is_Device_Locked(Handle handle) const { return m_files.count(handle) != 0; }

std::vector<uint8_t> Kinect2_Sim_Transport::Framed_Answer(const Request& request) {
    const uint32_t command = request.Command();
    switch (command) {
    case 22: return Word_Bytes(m_registers[request.Parameter(0)]);
    case 23: m_registers[request.Parameter(0)] = request.Parameter(1); return {};
    case 34:
    case 67: {
        const auto it = m_pages.find(request.Parameter(0));
        return it == m_pages.end() ? std::vector<uint8_t>{} : it->second;
    }
    default: {
        const auto it = m_command_answers.find(command);
        return it == m_command_answers.end() ? std::vector<uint8_t>{} : it->second;
    }
    }
}

std::vector<uint8_t> Kinect2_Sim_Transport::Answer_For(uint32_t code, const std::vector<uint8_t>& input,
                                                       void* output, uint32_t output_length) {
    // Valid only because Io_Control appends the request just before the call, under the same lock.
    Request& request = m_requests.back();
    if (code == IOCTL_FRAMED_WRITE) return {};
    if (code == IOCTL_FRAMED_READ) return Framed_Answer(request);
    if (code == IOCTL_FRAME_DESCRIPTOR && output && output_length >= DESCRIPTOR_SIZE) {
        // Starts from the caller's own 896 bytes and replaces just the words at offsets 4 and 8,
        // so the other bytes come back as they were passed in.
        std::vector<uint8_t> descriptor(static_cast<uint8_t*>(output), static_cast<uint8_t*>(output) + DESCRIPTOR_SIZE);
        const int32_t filled = 0;
        std::memcpy(descriptor.data() + 4, &filled, 4);
        std::memcpy(descriptor.data() + 8, &m_frame_value, 4);
        return descriptor;
    }
    (void)input;
    const auto it = m_io_answers.find(code);
    return it == m_io_answers.end() ? std::vector<uint8_t>{} : it->second;
}

void Kinect2_Sim_Transport::Signal_Locked(Handle event) {
    const auto it = m_events.find(Event_Key(event));
    if (it != m_events.end()) it->second.set = true;
    // Notifies even when the event is unknown, because Get_Overlapped_Result waits on the status
    // in the record and not on the event.
    m_changed.notify_all();
}

// Stores data, byte count and status before signalling, so that a woken waiter finds a finished
// record. The copy needs no size check, since Io_Control has already cut the answer to the output
// length. With an error status nothing is copied and the count is 0.
void Kinect2_Sim_Transport::Complete_Locked(Pending& pending, uint32_t status) {
    if (status == ERROR_SUCCESS && pending.output && !pending.answer.empty())
        std::memcpy(pending.output, pending.answer.data(), pending.answer.size());
    pending.overlapped->bytes = status == ERROR_SUCCESS ? static_cast<uint32_t>(pending.answer.size()) : 0;
    pending.overlapped->status = status;
    Signal_Locked(pending.overlapped->event);
}

bool Kinect2_Sim_Transport::Io_Control(Handle device, uint32_t code, const void* input, uint32_t input_length,
                                       void* output, uint32_t output_length, uint32_t* bytes,
                                       Overlapped* overlapped) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Is_Device_Locked(device)) return Fail(ERROR_INVALID_HANDLE) != 0;
    Request request;
    request.code = code;
    if (input && input_length) request.input.assign(static_cast<const uint8_t*>(input),
                                                    static_cast<const uint8_t*>(input) + input_length);
    request.output_length = output ? output_length : 0;
    request.overlapped = overlapped != nullptr;
    if (code == IOCTL_FRAMED_WRITE && output)
        request.written.assign(static_cast<uint8_t*>(output), static_cast<uint8_t*>(output) + output_length);
    // Recorded before the script is consulted, so requests scripted to fail are listed too. A
    // request with an unknown device handle has already returned and uses up no script.
    m_requests.push_back(request);

    Script script;
    if (!m_scripts.empty()) {
        script = m_scripts.front();
        m_scripts.pop_front();
    }
    if (script.outcome == Outcome::Fail) return Fail(script.error) != 0;

    Pending pending;
    pending.output = output;
    // The answer is built at submission: a framed command 23 changes its register while the
    // request is still pending, and later changes to the model do not alter a queued answer.
    pending.answer = Answer_For(code, request.input, output, request.output_length);
    uint32_t limit = request.output_length;
    if (code == IOCTL_FRAMED_WRITE) limit = 0;
    // The smaller limit wins: a 40-byte page read into a 32-byte buffer gives 32 bytes, or 10 with
    // short_bytes set to 10.
    if (script.outcome == Outcome::Short) limit = std::min(limit, script.short_bytes);
    if (pending.answer.size() > limit) pending.answer.resize(limit);
    if (code == IOCTL_FRAMED_WRITE) pending.answer.clear();
    // A write has no answer data, so its count comes from the length offered: 512 bytes give 512,
    // or 100 when scripted short at 100.
    const uint32_t done_bytes = code == IOCTL_FRAMED_WRITE
                                    ? (script.outcome == Outcome::Short ? std::min(output_length, script.short_bytes)
                                                                        : output_length)
                                    : static_cast<uint32_t>(pending.answer.size());

    if (overlapped) {
        // Set before the entry is queued, because Get_Overlapped_Result takes this status as the
        // sign that the request is still running.
        overlapped->status = ERROR_IO_PENDING;
        overlapped->bytes = 0;
        pending.overlapped = overlapped;
        // Only a request with an overlapped record can stay pending; without one this outcome
        // finishes at once.
        if (script.outcome == Outcome::Pending) {
            m_pending.push_back(std::move(pending));
            m_changed.notify_all();
            return Fail(ERROR_IO_PENDING) != 0;
        }
        Complete_Locked(pending, ERROR_SUCCESS);
        // Complete_Locked stored the answer size, which is 0 for a write, so the count is replaced
        // while the lock is still held.
        overlapped->bytes = done_bytes;
    } else if (output && !pending.answer.empty()) {
        std::memcpy(output, pending.answer.data(), pending.answer.size());
    }
    if (bytes) *bytes = done_bytes;
    return true;
}

bool Kinect2_Sim_Transport::Cancel_Io(Handle device, Overlapped* overlapped) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Is_Device_Locked(device)) return Fail(ERROR_INVALID_HANDLE) != 0;
    bool found = false;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (overlapped == nullptr || it->overlapped == overlapped) {
            // Completion also wakes the waiters, which then see ERROR_OPERATION_ABORTED. The entry
            // is erased afterwards because the reference points into the queue. A null overlapped
            // selects every queued request.
            Complete_Locked(*it, ERROR_OPERATION_ABORTED);
            it = m_pending.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found ? true : Fail(ERROR_NOT_FOUND) != 0;
}

bool Kinect2_Sim_Transport::Get_Overlapped_Result(Handle device, Overlapped* overlapped, uint32_t* bytes,
                                                  bool wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!Is_Device_Locked(device)) return Fail(ERROR_INVALID_HANDLE) != 0;
    if (overlapped->status == ERROR_IO_PENDING) {
        if (!wait) return Fail(ERROR_IO_INCOMPLETE) != 0;
        // Waiting releases the mutex, which lets Pump_One or Cancel_Io finish the request from
        // another thread; until one of them does, this blocks without limit.
        m_changed.wait(lock, [&] { return overlapped->status != ERROR_IO_PENDING; });
    }
    if (bytes) *bytes = overlapped->bytes;
    if (overlapped->status != ERROR_SUCCESS) return Fail(overlapped->status) != 0;
    return true;
}

Handle Kinect2_Sim_Transport::Create_Event(bool manual_reset, bool initially_set) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Handle handle = m_next_handle;
    m_next_handle += 4;
    m_events[handle] = Event_State{manual_reset, initially_set};
    return handle;
}

uint32_t Kinect2_Sim_Transport::Wait_Event(Handle event, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const Handle key = Event_Key(event);
    if (m_events.count(key) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // A closed event also satisfies the test. Checking for it first keeps m_events[key] from
    // creating the entry anew.
    const auto is_set = [&] { return m_events.count(key) == 0 || m_events[key].set; };
    if (timeout_ms == INFINITE) {
        m_changed.wait(lock, is_set);
    } else if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), is_set)) {
        return WAIT_TIMEOUT;
    }
    // Looked up again because the event may have been closed while the wait had released the
    // mutex.
    const auto it = m_events.find(key);
    if (it == m_events.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // An auto-reset event is used up by the first waiter that gets through; a manual one stays
    // set.
    if (!it->second.manual) it->second.set = false;
    return WAIT_OBJECT_0;
}

Handle Kinect2_Sim_Transport::Associate_Completion_Port(Handle device, Handle port, uintptr_t) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Is_Device_Locked(device) || port == 0) return Fail(ERROR_INVALID_PARAMETER);
    m_ports[device] = port;
    return port;
}

uint64_t Kinect2_Sim_Transport::Tick_Count_Ms() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ticks_ms;
}

// Returns at once. Advance_Ms takes the lock, so it must not be held here.
void Kinect2_Sim_Transport::Sleep_Ms(uint32_t milliseconds) { Advance_Ms(milliseconds); }

bool Kinect2_Sim_Transport::Performance_Frequency(int64_t* frequency) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_frequency <= 0) return false;
    *frequency = m_frequency;
    return true;
}

}  // namespace k2
