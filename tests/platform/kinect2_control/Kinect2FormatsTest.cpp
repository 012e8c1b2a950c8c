// Colour-parameter records, version records and frame row tables.
#include "Kinect2_Sim_Fixture.h"

using namespace k2;

namespace {

float Float_At(const uint8_t* at) {
    float value;
    std::memcpy(&value, at, 4);
    return value;
}

std::vector<uint8_t> Pattern(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    return bytes;
}

}  // namespace

TEST_F(Kinect2SimTest, ColorParametersByAnswerLength) {
    Open();
    std::vector<uint8_t> record(KINECT2_COLOR_PARAMETER_BYTES, 0xEE);
    uint32_t size = KINECT2_COLOR_PARAMETER_BYTES - 1;
    EXPECT_EQ(Kinect2_Read_Color_Parameters(device, record.data(), &size), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, KINECT2_COLOR_PARAMETER_BYTES);
    EXPECT_TRUE(sim.Requests().empty());

    const auto page_80 = Pattern(80);
    sim.Set_Page(4, page_80);
    ASSERT_EQ(Kinect2_Read_Color_Parameters(device, record.data(), &size), 1);
    EXPECT_EQ(sim.Requests()[0].Command(), 34u);
    EXPECT_EQ(sim.Requests()[0].Parameter(0), 4u);
    EXPECT_EQ(Word(record.data()), 1u);
    const float defaults[5] = {1076.3636f, 959.5f, 539.5f, 863.0f, 52.0f};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Float_At(record.data() + 4 + 4 * i), defaults[i]);
    EXPECT_EQ(std::memcmp(record.data() + 24, page_80.data(), 80), 0);
    EXPECT_EQ(record[104], 0);

    const auto page_12964 = Pattern(12964);
    sim.Set_Page(4, page_12964);
    ASSERT_EQ(Kinect2_Read_Color_Parameters(device, record.data(), &size), 1);
    EXPECT_EQ(Float_At(record.data() + 12), defaults[2]);
    EXPECT_EQ(std::memcmp(record.data() + 16, page_12964.data(), 4), 0);
    EXPECT_EQ(Float_At(record.data() + 20), defaults[4]);
    EXPECT_EQ(std::memcmp(record.data() + 24, page_12964.data() + 4, 80), 0);
    EXPECT_EQ(std::memcmp(record.data() + 104, page_12964.data() + 84, 5152), 0);
    EXPECT_EQ(std::memcmp(record.data() + 5256, page_12964.data() + 5236, 5152), 0);
    EXPECT_EQ(std::memcmp(record.data() + 10408, page_12964.data() + 10388, 2576), 0);

    const auto page_12981 = Pattern(12981);
    sim.Set_Page(4, page_12981);
    ASSERT_EQ(Kinect2_Read_Color_Parameters(device, record.data(), &size), 1);
    EXPECT_EQ(Word(record.data()), page_12981[0]);
    EXPECT_EQ(std::memcmp(record.data() + 4, page_12981.data() + 1, 12980), 0);
    EXPECT_EQ(size, KINECT2_COLOR_PARAMETER_BYTES);

    sim.Set_Page(4, Pattern(81));
    EXPECT_EQ(Kinect2_Read_Color_Parameters(device, record.data(), &size), 0);
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
}

TEST_F(Kinect2SimTest, RevisionClassesAndVersionRecord) {
    const std::pair<uint32_t, uint32_t> classes[] = {{0, 0}, {1, 1},  {2, 1},  {3, 2},  {7, 2},  {8, 3},
                                                     {11, 3}, {12, 4}, {14, 4}, {15, 5}, {16, 5}, {17, 6},
                                                     {18, 7}, {64, 7}, {65, 0}};
    for (const auto& [revision, expected] : classes) EXPECT_EQ(Kinect2_Revision_Class(revision), expected) << revision;

    Open();
    sim.Set_Command_Answer(2, Pattern(512));
    std::vector<uint8_t> answer_20(92, 0);
    answer_20[2] = 17;
    sim.Set_Command_Answer(20, answer_20);
    std::vector<uint8_t> record(KINECT2_VERSION_RECORD_BYTES);
    ASSERT_EQ(Kinect2_Read_Versions(device, record.data()), 1);
    EXPECT_EQ(std::memcmp(record.data(), Pattern(512).data(), 512), 0);
    EXPECT_EQ(Word(record.data() + 512), 6u);
    EXPECT_EQ(Word(record.data() + 516), 17u);
}

TEST_F(Kinect2SimTest, PageReadsCheckSizes) {
    Open();
    std::vector<uint8_t> out(16360);
    uint32_t size = 100;
    EXPECT_EQ(Kinect2_Read_Data(device, 2, 100, out.data(), &size), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 16360u);
    EXPECT_EQ(Kinect2_Read_Data(device, 9, 100, out.data(), &size), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    sim.Set_Page(15, Pattern(300));
    ASSERT_EQ(Kinect2_Read_Data(device, 2, 16360, out.data(), &size), 1);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(sim.Requests().back().Command(), 67u);
    sim.Set_Page(1, Pattern(127));
    EXPECT_EQ(Kinect2_Read_Page_1(device, out.data()), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    sim.Set_Page(1, Pattern(128));
    EXPECT_EQ(Kinect2_Read_Page_1(device, out.data()), 1);
}

TEST_F(Kinect2SimTest, FrameRowTablesInStraightAndSplitOrder) {
    Open();
    std::vector<uint8_t> descriptor(KINECT2_DESCRIPTOR_BYTES, 0);
    const uint32_t rows_per_block = 100;
    uint8_t* sub = descriptor.data() + 16 + 88 * 3;  // sub-frame 3
    std::memcpy(sub + 16, &rows_per_block, 4);
    for (uint32_t b = 0; b < 5; ++b) {
        const uint32_t offset = 1000000 * (b + 1);
        std::memcpy(sub + 20 + 4 * b, &offset, 4);
    }
    const uint64_t values[2] = {77, 88};
    std::memcpy(sub, values, 16);
    const auto walked = [](uint32_t k) { return (k % 100) * 704 + 1000000 * (k / 100 + 1); };
    std::vector<uint8_t> frame(KINECT2_FRAME_RECORD_BYTES);
    for (uint32_t flags : {0u, 1u}) {
        ASSERT_EQ(Kinect2_Convert_Frame_Descriptor(device, descriptor.data(), flags, frame.data()), 1);
        const uint8_t* entry = frame.data() + 8 + KINECT2_SUBFRAME_ENTRY_BYTES * 3;
        EXPECT_EQ(Word(entry + 28), 3u);
        uint64_t copied[2];
        std::memcpy(copied, entry + 8, 16);
        EXPECT_EQ(copied[1], 88u);
        const uint8_t* table = entry + 32;
        if (flags == 0) {
            for (uint32_t k : {0u, 99u, 100u, 250u, 423u}) EXPECT_EQ(Word(table + 4 * k), walked(k)) << k;
        } else {
            EXPECT_EQ(Word(table + 4 * 211), walked(211));
            EXPECT_EQ(Word(table + 4 * 423), walked(212));  // the 213th row walked
            EXPECT_EQ(Word(table + 4 * 212), walked(423));  // the last row walked
        }
    }
}
