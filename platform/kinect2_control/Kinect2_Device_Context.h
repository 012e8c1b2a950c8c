// Internal: the device context behind the opaque Kinect2_Device pointer.
#pragma once

#include "Kinect2_Transport.h"

#include <cstdint>
#include <mutex>

namespace k2 {

struct Read_Slot {
    void* buffer = nullptr;
    uint64_t size = 0;
    uint32_t element_size = 0;
    uint32_t element_count = 0;
    Overlapped overlapped;
};

struct Timing_Loop {
    uint32_t state = 0;
    uint64_t last_step_ms = 0;
    uint64_t interval_ms = 1000;
    uint64_t target_phase_ns = ~uint64_t(0);
    uint64_t second_setting_ns = 0;
    int64_t result_first_ns = 0;
    int64_t result_second_ns = 0;
    int64_t countdown = 0;
    std::mutex lock;
    Overlapped overlapped;
    Handle event = 0;
    uint32_t statistics_request[3] = {0, 0, 0};
    int64_t statistics[18] = {};
    uint8_t parameter_block[16] = {};
    uint8_t header[1024] = {};
};

}  // namespace k2

struct Kinect2_Device {
    k2::Handle device = k2::INVALID_HANDLE;
    k2::Read_Slot slot_a;
    k2::Read_Slot slot_b;
    k2::Read_Slot slot_c;
    uint32_t saved_registers[2] = {0, 0};
    k2::Timing_Loop loop;
};
