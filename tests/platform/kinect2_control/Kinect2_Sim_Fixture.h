// A simulated Kinect v2 driver installed as the transport for the duration of a test.
#pragma once

#include "Kinect2_Device_Context.h"
#include "Kinect2_Device_Operations.h"
#include "Kinect2_Last_Error.h"
#include "Kinect2_Sim_Transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <thread>
#include <vector>

class Kinect2SimTest : public ::testing::Test {
protected:
    using Sim = k2::Kinect2_Sim_Transport;

    void SetUp() override {
        sim.Set_Devices({"\\\\?\\usb#vid_045e&pid_02c4#1"});
        k2::Set_Transport(&sim);
    }
    void TearDown() override {
        if (device) Kinect2_Device_Close(device);
        k2::Set_Transport(nullptr);
        EXPECT_EQ(sim.Open_Handles(), 0u);
        EXPECT_EQ(sim.Open_Events(), 0u);
    }
    void Open() {
        ASSERT_EQ(Kinect2_Device_Open(&device), 1);
        sim.Clear_Requests();
    }
    void Script(Sim::Outcome outcome, uint32_t error = 0, uint32_t short_bytes = 0) {
        sim.Push_Outcome(Sim::Script{outcome, error, short_bytes});
    }
    static uint32_t Word(const uint8_t* at) {
        uint32_t value;
        std::memcpy(&value, at, 4);
        return value;
    }
    // A framed request as the framing rules lay it out: magic, 0, data length, command, 0, parameters.
    static std::vector<uint8_t> Expected_Header(uint32_t data_length, uint32_t command,
                                                const std::vector<uint8_t>& parameters) {
        std::vector<uint8_t> header(20, 0);
        const uint32_t magic = 0x06022009;
        std::memcpy(header.data(), &magic, 4);
        std::memcpy(header.data() + 8, &data_length, 4);
        std::memcpy(header.data() + 12, &command, 4);
        header.insert(header.end(), parameters.begin(), parameters.end());
        return header;
    }
    static std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
        std::vector<uint8_t> bytes(words.size() * 4);
        size_t i = 0;
        for (uint32_t w : words) std::memcpy(bytes.data() + 4 * i++, &w, 4);
        return bytes;
    }

    Sim sim;
    Kinect2_Device* device = nullptr;
};
