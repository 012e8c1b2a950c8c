// The depth-table record built from pages 3 and 2.
#include "Kinect2_Sim_Fixture.h"

using namespace k2;

namespace {

constexpr uint32_t TABLE_BYTES = 434176;
constexpr uint32_t ENTRY_BYTES = 434184;

void Put(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }
void Put_Half(std::vector<uint8_t>& bytes, size_t at, uint16_t value) { std::memcpy(bytes.data() + at, &value, 2); }
uint16_t Half(const uint8_t* at) {
    uint16_t value;
    std::memcpy(&value, at, 2);
    return value;
}

// A page-2 answer: header words, then per table [number], table bytes (filled with its index + 1), trailing word.
std::vector<uint8_t> Page_2(uint32_t h, const std::vector<uint32_t>& words, const std::vector<uint8_t>& tail) {
    const bool numbered = h != 20;
    std::vector<uint8_t> page(h);
    Put(page, 0, h);
    for (size_t i = 0; i < words.size() && 4 * (i + 1) + 4 <= page.size(); ++i) Put(page, 4 * (i + 1), words[i]);
    for (uint16_t t = 0; t < 3; ++t) {
        const size_t at = page.size();
        page.resize(at + (numbered ? 2 : 0) + TABLE_BYTES + 2, static_cast<uint8_t>(t + 1));
        if (numbered) Put_Half(page, at, static_cast<uint16_t>(100 + t));
        Put_Half(page, page.size() - 2, static_cast<uint16_t>(500 + t));
    }
    page.insert(page.end(), tail.begin(), tail.end());
    return page;
}

}  // namespace

class Kinect2DepthTablesTest : public Kinect2SimTest {
protected:
    void SetUp() override {
        Kinect2SimTest::SetUp();
        Open();
        std::vector<uint8_t> page_3(92);
        for (size_t i = 0; i < page_3.size(); ++i) page_3[i] = static_cast<uint8_t>(i + 1);
        sim.Set_Page(3, page_3);
        record.assign(KINECT2_DEPTH_TABLE_BYTES, 0xEE);
    }
    int Read() {
        uint32_t size = KINECT2_DEPTH_TABLE_BYTES;
        return Kinect2_Read_Depth_Tables(device, record.data(), &size);
    }
    std::vector<uint8_t> record;
};

TEST_F(Kinect2DepthTablesTest, FixedHeaderAndTableNumbersForHeaderLength20) {
    // With h = 20 the first table starts at offset 20, so word 5 is its first four bytes.
    std::vector<uint8_t> page = Page_2(20, {}, std::vector<uint8_t>(12, 0x7A));
    sim.Set_Page(2, page);
    EXPECT_EQ(Read(), 0);  // word 5 reads 0x01010101 bytes: more than the answer holds
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);

    Put(page, 20, 12);  // word 5 = 12 bytes of trailing block
    sim.Set_Page(2, page);
    ASSERT_EQ(Read(), 1);
    EXPECT_EQ(Word(record.data()), 0x0065006Au);
    EXPECT_EQ(Word(record.data() + 4), 430u);
    EXPECT_EQ(Half(record.data() + 280), 424);
    EXPECT_EQ(Half(record.data() + 282), 512);
    EXPECT_EQ(Word(record.data() + 294), TABLE_BYTES);
    EXPECT_EQ(Word(record.data() + 368), 12u);
    EXPECT_EQ(record[12], 0);
    EXPECT_EQ(record[430], 1);
    EXPECT_EQ(record[517], 88);
    EXPECT_EQ(Word(record.data() + 518), 0x5C5B5A59u);
    const uint16_t numbers[3] = {11200, 9800, 7000};
    for (uint32_t t = 0; t < 3; ++t) {
        const uint8_t* entry = record.data() + 522 + ENTRY_BYTES * t;
        EXPECT_EQ(Half(entry), numbers[t]);
        EXPECT_EQ(entry[2 + TABLE_BYTES - 1], t + 1);
        EXPECT_EQ(Word(entry + 2 + TABLE_BYTES), 0u);
        EXPECT_EQ(Half(entry + 6 + TABLE_BYTES), 500 + t);
    }
    EXPECT_EQ(record[1303074], 0x7A);
    EXPECT_EQ(record[1303086], 0);
}

TEST_F(Kinect2DepthTablesTest, NumberedTablesAndAllTrailingBlocks) {
    std::vector<uint8_t> tail(12 + 286 + 8);
    for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<uint8_t>(i % 251 + 1);
    const std::vector<uint8_t> page = Page_2(32, {1, 1302840, 0, 0, 12, 286, 8}, tail);
    sim.Set_Page(2, page);
    ASSERT_EQ(Read(), 1);
    for (uint32_t t = 0; t < 3; ++t) EXPECT_EQ(Half(record.data() + 522 + ENTRY_BYTES * t), 100 + t);
    EXPECT_EQ(std::memcmp(record.data() + 1303074, tail.data(), tail.size()), 0);
}

TEST_F(Kinect2DepthTablesTest, ShortAnswersFail) {
    uint32_t size = KINECT2_DEPTH_TABLE_BYTES - 1;
    EXPECT_EQ(Kinect2_Read_Depth_Tables(device, record.data(), &size), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, KINECT2_DEPTH_TABLE_BYTES);

    struct Case {
        const char* name;
        std::vector<uint8_t> page;
    };
    std::vector<uint8_t> h28 = Page_2(28, {1, 1302840, 0, 0, 12, 0}, std::vector<uint8_t>(12));
    h28.resize(1302847);  // one byte under (word 2 + word 3 + word 4) x word 1 + 8
    std::vector<uint8_t> h26 = Page_2(26, {}, {});
    h26.resize(h26.size() - 1);  // no length rule for this header: reads are still bounded
    const Case cases[] = {
        {"31 bytes", std::vector<uint8_t>(31, 0)},
        {"h = 24 under 1302546 bytes", [] { std::vector<uint8_t> p(1302545); p[0] = 24; return p; }()},
        {"h = 28 under its layout", h28},
        {"h = 26 cut short", h26},
    };
    for (const Case& c : cases) {
        sim.Set_Page(2, c.page);
        EXPECT_EQ(Read(), 0) << c.name;
        EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH) << c.name;
    }
}
