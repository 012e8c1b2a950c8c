/*
 * Runs a feedback loop that reads timing statistics from the device and, every few rounds, writes
 * a corrected parameter block back. Each polling call of Kinect2_Timing_Loop_Step makes at most
 * one step: Run_Step issues the next request or tests the event of the last one, going from IDLE
 * to STATISTICS, in some rounds on to PARAMETERS and WRITTEN, and back to IDLE. All requests share
 * one overlapped record and event, so only one may be in flight; loop.state tells which, and
 * loop.interval_ms how long to hold off the next step.
 */
#include "Kinect2_Device_Context.h"
#include "Kinect2_Device_Operations.h"
#include "Kinect2_Last_Error.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace k2;

namespace {

constexpr uint32_t IOCTL_TIMING_STATISTICS = 0x22005C;
constexpr int64_t FRAME_PERIOD_NS = 33333333;
constexpr uint64_t SHORT_INTERVAL_MS = 100;
constexpr uint64_t LONG_INTERVAL_MS = 1000;
constexpr int STATISTIC_WORDS[5] = {0, 3, 9, 12, 15};  // A, B, C, D, E

enum Loop_State : uint32_t { IDLE = 0, STATISTICS = 1, PARAMETERS = 2, WRITTEN = 4 };

// The product is taken in 128 bits because ticks times 1000000000 leaves the signed 64-bit range
// above about 9.2 billion ticks. At 10 MHz, 333333 ticks give 33333300 ns. The frequency must not
// be 0; Kinect2_Timing_Loop_Step checks that.
int64_t Ticks_To_Ns(int64_t ticks, int64_t frequency) {
    return static_cast<int64_t>(static_cast<__int128>(ticks) * 1000000000 / frequency);
}

void Go_Idle(Timing_Loop& loop, uint64_t interval_ms) {
    loop.state = IDLE;
    loop.interval_ms = interval_ms;
}

// Reads the last error only after a false result, so no other call that could change it may come
// between the request and this test.
bool Queued_Or_Done(bool done) { return done || GetLastError() == ERROR_IO_PENDING; }

uint32_t Test_Event(Timing_Loop& loop) { return Current_Transport().Wait_Event(loop.event, 0); }

// Clears the status and count of the previous request but keeps the event handle, which is reused
// for each request.
void Prepare_Overlapped(Timing_Loop& loop) {
    const Handle event = loop.event;
    loop.overlapped = Overlapped();
    loop.overlapped.event = event;
}

void Request_Statistics(Kinect2_Device* device) {
    Timing_Loop& loop = device->loop;
    Prepare_Overlapped(loop);
    // The words are 1 only while countdown is 2, the value it is reset to after a parameter write.
    const uint32_t flag = loop.countdown == 2 ? 1u : 0u;
    std::fill(std::begin(loop.statistics_request), std::end(loop.statistics_request), flag);
    const bool done = Current_Transport().Io_Control(device->device, IOCTL_TIMING_STATISTICS, loop.statistics_request,
                                                     sizeof(loop.statistics_request), loop.statistics,
                                                     sizeof(loop.statistics), nullptr, &loop.overlapped);
    if (Queued_Or_Done(done)) {
        loop.state = STATISTICS;
        loop.interval_ms = SHORT_INTERVAL_MS;
    } else {
        loop.interval_ms = LONG_INTERVAL_MS;
    }
}

// Square roots of the mean squares and conversion of the statistics to nanoseconds.
void Reduce_Statistics(Timing_Loop& loop, int64_t frequency) {
    int64_t* words = loop.statistics;
    for (int first : STATISTIC_WORDS) {
        const int64_t count = words[first + 1];
        uint64_t root = 0;
        // A count of 0 leaves the root at 0 and avoids the division. A sum of 5000 over 50 samples
        // gives a mean of 100 and a root of 10.
        if (count > 0) root = static_cast<uint64_t>(std::sqrt(static_cast<double>(static_cast<uint64_t>(words[first + 2] / count))));
        words[first] = Ticks_To_Ns(words[first], frequency);
        words[first + 2] = Ticks_To_Ns(static_cast<int64_t>(root), frequency);
    }
    words[6] = Ticks_To_Ns(words[6], frequency);
    words[8] = Ticks_To_Ns(words[8], frequency);
    loop.result_first_ns = words[12];
    loop.result_second_ns = words[14];
}

void Finish_Statistics(Kinect2_Device* device, int64_t frequency) {
    Timing_Loop& loop = device->loop;
    // Going idle first means that the early returns below, and a parameter read that is not
    // accepted, leave the loop waiting the long interval.
    Go_Idle(loop, LONG_INTERVAL_MS);
    Reduce_Statistics(loop, frequency);
    // A target of 33333333 or more turns corrections off, while the statistics and results are
    // still refreshed.
    if (loop.target_phase_ns > uint64_t(FRAME_PERIOD_NS - 1)) return;
    // Tests the value before it is lowered: from 2, three rounds leave 1, 0 and -1, and the fourth
    // starts the parameter read. If that read is not accepted, countdown stays negative and the
    // next round tries again.
    const bool was_negative = loop.countdown < 0;
    --loop.countdown;
    if (!was_negative) return;
    Prepare_Overlapped(loop);
    const bool done = Kinect2_Device_Transfer(device, loop.header, sizeof(loop.header), 71, nullptr, 0, nullptr, 0,
                                              loop.parameter_block, sizeof(loop.parameter_block), nullptr,
                                              &loop.overlapped) != 0;
    if (Queued_Or_Done(done)) {
        loop.state = PARAMETERS;
        loop.interval_ms = SHORT_INTERVAL_MS;
    }
}

// Writes the drift and phase correction and the second setting into the parameter block.
void Write_Corrections(Timing_Loop& loop) {
    // With statistics[6] at 33343333 the drift is 10. A target of 3000000 against a first result
    // of 600000 gives a phase of 20, within its limit of 25. The sum of 30 becomes 30 * 960 / 1000
    // = 28, which lies between -5 and 100 and is sent unchanged.
    const int64_t drift = (loop.statistics[6] - FRAME_PERIOD_NS) / 1000;
    int64_t phase = 0;
    if (loop.statistics[9] > 1000)
        phase = std::clamp<int64_t>((static_cast<int64_t>(loop.target_phase_ns) - loop.result_first_ns) / 120000, -25, 25);
    const int32_t correction = static_cast<int32_t>(std::clamp<int64_t>((drift + phase) * 960 / 1000, -5, 100));
    const uint32_t second = static_cast<uint32_t>(std::min<uint64_t>(loop.second_setting_ns * 960 / 1000000, 29760));
    // Only bytes 4 to 11 change; the rest of the block goes back as command 71 delivered it.
    std::memcpy(loop.parameter_block + 8, &correction, 4);
    std::memcpy(loop.parameter_block + 4, &second, 4);
}

void Send_Parameters(Kinect2_Device* device) {
    Timing_Loop& loop = device->loop;
    Write_Corrections(loop);
    Prepare_Overlapped(loop);
    const bool done = Kinect2_Device_Transfer(device, loop.header, sizeof(loop.header), 70, loop.parameter_block,
                                              sizeof(loop.parameter_block), nullptr, 0, nullptr, 0, nullptr,
                                              &loop.overlapped) != 0;
    if (Queued_Or_Done(done)) {
        loop.state = WRITTEN;
        loop.interval_ms = SHORT_INTERVAL_MS;
    } else {
        Go_Idle(loop, LONG_INTERVAL_MS);
    }
}

void Run_Step(Kinect2_Device* device, int64_t frequency) {
    Timing_Loop& loop = device->loop;
    switch (loop.state) {
    case IDLE: Request_Statistics(device); return;
    case STATISTICS: {
        const uint32_t wait = Test_Event(loop);
        if (wait == WAIT_TIMEOUT) return;
        if (wait == WAIT_OBJECT_0) Finish_Statistics(device, frequency);
        else Go_Idle(loop, LONG_INTERVAL_MS);
        return;
    }
    case PARAMETERS: {
        const uint32_t wait = Test_Event(loop);
        if (wait == WAIT_TIMEOUT) return;
        if (wait == WAIT_OBJECT_0) Send_Parameters(device);
        else Go_Idle(loop, LONG_INTERVAL_MS);
        return;
    }
    case WRITTEN: {
        const uint32_t wait = Test_Event(loop);
        if (wait == WAIT_TIMEOUT) return;
        // Reset whether or not the write succeeded, so new statistics rounds come before the next
        // correction; only the interval depends on the result.
        loop.countdown = 2;
        Go_Idle(loop, wait == WAIT_OBJECT_0 ? SHORT_INTERVAL_MS : LONG_INTERVAL_MS);
        return;
    }
    default:
        loop.countdown = 2;
        Go_Idle(loop, LONG_INTERVAL_MS);
        return;
    }
}

}  // namespace

void Kinect2_Timing_Loop_Step(Kinect2_Device* device, bool wait) {
    if (device == nullptr) return;
    Timing_Loop& loop = device->loop;
    Kinect2_Transport& transport = Current_Transport();
    if (wait) {
        // Waits for the outstanding request with the lock held, so polling calls from other
        // threads return at once. The state is left as it is for a later polling step to advance.
        std::lock_guard<std::mutex> lock(loop.lock);
        if (loop.state == STATISTICS || loop.state == PARAMETERS || loop.state == WRITTEN)
            transport.Wait_Event(loop.event, INFINITE);
        return;
    }
    std::unique_lock<std::mutex> lock(loop.lock, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const uint64_t now = transport.Tick_Count_Ms();
    int64_t frequency = 0;
    if (loop.interval_ms != 0 && now - loop.last_step_ms < loop.interval_ms) return;
    // Returns without touching last_step_ms, so the next call can try again without a new
    // interval.
    if (!transport.Performance_Frequency(&frequency) || frequency <= 0) return;
    Run_Step(device, frequency);
    loop.last_step_ms = now;
}

int Kinect2_Set_Timing_Target(Kinect2_Device* device, uint64_t target_ns, uint64_t second_ns) {
    if (device == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    device->loop.target_phase_ns = target_ns;
    device->loop.second_setting_ns = second_ns;
    return 1;
}

int Kinect2_Get_Timing_Results(Kinect2_Device* device, int64_t* first_ns, int64_t* second_ns) {
    if (device == nullptr || first_ns == nullptr || second_ns == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *first_ns = device->loop.result_first_ns;
    *second_ns = device->loop.result_second_ns;
    return 1;
}
