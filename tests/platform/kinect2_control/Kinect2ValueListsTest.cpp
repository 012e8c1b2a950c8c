// Driver and device value lists, synchronous and through list blocks.
#include "Kinect2_Sim_Fixture.h"

using namespace k2;

namespace {

struct Value_Record {
    uint32_t id;
    uint8_t kind;
    uint8_t width;
    uint64_t value;
};

Value_Record Record_At(const uint8_t* at) {
    Value_Record r{};
    std::memcpy(&r.id, at, 4);
    r.kind = at[4];
    r.width = at[5];
    std::memcpy(&r.value, at + 8, 8);
    return r;
}

std::vector<uint8_t> Driver_Answer(uint32_t count, uint32_t values) {
    std::vector<uint8_t> answer(8 + 8 * values, 0);
    std::memcpy(answer.data(), &count, 4);
    for (uint32_t i = 0; i < values; ++i) {
        const uint64_t v = 0x100000000ULL + i;
        std::memcpy(answer.data() + 8 + 8 * i, &v, 8);
    }
    return answer;
}

}  // namespace

TEST_F(Kinect2SimTest, DriverValuesAreBoundedByWhatArrived) {
    Open();
    std::vector<uint8_t> out(432);
    uint32_t size = 7;
    EXPECT_EQ(Kinect2_Read_Value_List(device, 1, out.data(), 431, &size), 0);
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(size, 432u);
    EXPECT_EQ(Kinect2_Read_Value_List(device, 2, out.data(), 432, &size), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(size, 0u);

    sim.Set_Io_Answer(0x220020, Driver_Answer(1000, 5));  // count claims more than arrived
    ASSERT_EQ(Kinect2_Read_Value_List(device, 1, out.data(), 432, &size), 1);
    EXPECT_EQ(size, 5u * 16);
    const Value_Record r = Record_At(out.data() + 16 * 4);
    EXPECT_EQ(r.id, 4u);
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.width, 8);
    EXPECT_EQ(r.value, 0x100000004ULL);
    const auto request = sim.Requests().back();
    EXPECT_EQ(request.input, std::vector<uint8_t>(4, 0));
    EXPECT_EQ(request.output_length, 224u);
}

TEST_F(Kinect2SimTest, DeviceValuesUseTheGroupOfTheirKind) {
    Open();
    sim.Set_Command_Answer(73, Words({7, 70, 0, 5, 9, 90}));
    std::vector<uint8_t> out(64);
    struct Case {
        uint32_t kind, group;
    };
    for (const Case& c : {Case{0, 0x20000}, Case{4, 0x40000}, Case{5, 0x100000}}) {
        uint32_t size = 0;
        ASSERT_EQ(Kinect2_Read_Value_List(device, c.kind, out.data(), 64, &size), 1);
        const auto request = sim.Requests().back();
        EXPECT_EQ(request.Command(), 73u);
        EXPECT_EQ(request.Parameter(0), 1u);
        EXPECT_EQ(request.Parameter(1), c.group);
        EXPECT_EQ(request.Parameter(2), 0u);
        EXPECT_EQ(request.Data_Length(), 32u);  // 64 / 16 pairs of 8 bytes
        ASSERT_EQ(size, 48u);                   // the synchronous form keeps pairs with id 0
        const Value_Record r = Record_At(out.data() + 32);
        EXPECT_EQ(r.id, 9u);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.width, 4);
        EXPECT_EQ(r.value, 90u);
    }
    Script(Sim::Outcome::Short, 0, 12);
    uint32_t size = 0;
    EXPECT_EQ(Kinect2_Read_Value_List(device, 0, out.data(), 64, &size), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

TEST_F(Kinect2SimTest, ListBlocksRequestAndConvert) {
    Open();
    sim.Set_Command_Answer(73, Words({3, 30, 4, 40, 0, 0, 6, 60}));
    std::vector<uint8_t> block(544 + 64, 0xEE);
    Overlapped overlapped;
    EXPECT_EQ(Kinect2_Request_Value_List(device, 4, block.data(), 543, &overlapped), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(Kinect2_Request_Value_List(device, 4, block.data(), static_cast<uint32_t>(block.size()), &overlapped), 1);
    EXPECT_EQ(std::memcmp(block.data(), "inst", 4), 0);
    EXPECT_EQ(Word(block.data() + 4), 4u);
    EXPECT_EQ(Word(block.data() + 8), 64u);
    EXPECT_EQ(Word(block.data() + 12), KINECT2_COMMAND_MAGIC);  // request area holds the command header
    EXPECT_EQ(sim.Requests().back().Parameter(1), 0x40000u);

    std::vector<uint8_t> out(16 * 8);
    uint32_t size = 0;
    ASSERT_EQ(Kinect2_Convert_Value_List(device, block.data(), static_cast<uint32_t>(block.size()), out.data(),
                                         static_cast<uint32_t>(out.size()), &size), 1);
    EXPECT_EQ(size, 32u);  // stops at the pair with id 0
    EXPECT_EQ(Record_At(out.data() + 16).value, 40u);

    sim.Set_Io_Answer(0x220020, Driver_Answer(3, 3));
    ASSERT_EQ(Kinect2_Request_Value_List(device, 1, block.data(), static_cast<uint32_t>(block.size()), &overlapped), 1);
    EXPECT_EQ(sim.Requests().back().code, 0x220020u);
    ASSERT_EQ(Kinect2_Convert_Value_List(device, block.data(), static_cast<uint32_t>(block.size()), out.data(),
                                         static_cast<uint32_t>(out.size()), &size), 1);
    EXPECT_EQ(size, 48u);
    EXPECT_EQ(Record_At(out.data() + 32).value, 0x100000002ULL);

    block[0] = 'x';
    EXPECT_EQ(Kinect2_Convert_Value_List(device, block.data(), static_cast<uint32_t>(block.size()), out.data(),
                                         static_cast<uint32_t>(out.size()), &size), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
