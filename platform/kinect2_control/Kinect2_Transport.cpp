/*
 * Supplies the fallback transport and the global pointer through which callers reach the installed
 * one. The fallback lists no devices and refuses opens, events and I/O, while its clock calls work
 * in real time. The pointer starts at the fallback and returns to it on null, so Current_Transport
 * always has an object to refer to.
 */
#include "Kinect2_Transport.h"

#include "Kinect2_Last_Error.h"

#include <chrono>
#include <thread>

namespace k2 {

namespace {

// Linux has no Kinect v2 driver: no device is ever present.
class No_Driver_Transport : public Kinect2_Transport {
public:
    bool Enumerate_Interfaces(std::vector<std::string>* paths) override {
        // Success with an empty list means that no device is present, which callers can tell from
        // a failed enumeration.
        paths->clear();
        return true;
    }
    Handle Open_File(const std::string&) override {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE;
    }
    bool Close_Handle(Handle) override { return Fail(ERROR_INVALID_HANDLE) != 0; }
    bool Io_Control(Handle, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*, Overlapped*) override {
        return Fail(ERROR_INVALID_HANDLE) != 0;
    }
    bool Cancel_Io(Handle, Overlapped*) override { return Fail(ERROR_INVALID_HANDLE) != 0; }
    bool Get_Overlapped_Result(Handle, Overlapped*, uint32_t*, bool) override {
        return Fail(ERROR_INVALID_HANDLE) != 0;
    }
    Handle Create_Event(bool, bool) override { return Fail(ERROR_INVALID_HANDLE); }
    uint32_t Wait_Event(Handle, uint32_t) override { return WAIT_FAILED; }
    Handle Associate_Completion_Port(Handle, Handle, uintptr_t) override { return Fail(ERROR_INVALID_HANDLE); }
    uint64_t Tick_Count_Ms() override {
        using namespace std::chrono;
        // Counts from the steady clock's own epoch, so only differences between readings are
        // meaningful.
        return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void Sleep_Ms(uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    bool Performance_Frequency(int64_t* frequency) override {
        *frequency = 1000000000LL;
        return true;
    }
};

No_Driver_Transport g_no_driver;
Kinect2_Transport* g_transport = &g_no_driver;

}  // namespace

Kinect2_Transport& Current_Transport() { return *g_transport; }

// Keeps the bare pointer without taking ownership, so an installed transport must live until it is
// replaced or no longer used.
void Set_Transport(Kinect2_Transport* transport) { g_transport = transport ? transport : &g_no_driver; }

}  // namespace k2
