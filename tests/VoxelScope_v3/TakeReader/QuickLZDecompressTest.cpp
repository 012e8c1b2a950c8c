#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "../../_Common_v3/Recording/Compression_Test_Inputs.h"
#include "QuickLZ_Compress.h"
#include "QuickLZ_Decompress.h"

namespace {

using compression_test::Named_Input;

std::vector<uint8_t> Compress(const std::vector<uint8_t>& input) {
    QuickLZ_Compressor compressor;
    std::vector<uint8_t> block;
    compressor.Compress(input.data(), input.size(), block);
    return block;
}

class QuickLZRoundTrip : public ::testing::TestWithParam<Named_Input> {};

TEST_P(QuickLZRoundTrip, DecompressesToInput) {
    const std::vector<uint8_t>& input = GetParam().bytes;
    const std::vector<uint8_t> block = Compress(input);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(QuickLZ_Format::Decompressed_Size(block.data()), input.size());
    EXPECT_EQ(QuickLZ_Format::Block_Size(block.data()), block.size());

    // Exactly the decompressed size fits; the bytes after it stay untouched.
    std::vector<uint8_t> out(input.size() + 8, 0xAB);
    QuickLZ_Decompressor decompressor;
    ASSERT_EQ(decompressor.Decompress(block.data(), block.size(), out.data(), input.size()), input.size());
    EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin()));
    for (size_t k = input.size(); k < out.size(); ++k) EXPECT_EQ(out[k], 0xAB);

    std::vector<uint8_t> restored;
    ASSERT_TRUE(decompressor.Decompress(block.data(), block.size(), restored));
    EXPECT_EQ(restored, input);
}

INSTANTIATE_TEST_SUITE_P(Inputs, QuickLZRoundTrip, ::testing::ValuesIn(compression_test::Standard_Inputs()),
                         [](const auto& info) { return info.param.name; });

TEST(QuickLZDecompress, RoundTripsEverySizeUpTo300) {
    QuickLZ_Compressor compressor;
    QuickLZ_Decompressor decompressor;
    std::mt19937 rng(3);
    for (size_t n = 1; n <= 300; ++n) {
        // Mostly runs and short repeats, so matches land everywhere near the block end.
        std::vector<uint8_t> input(n);
        for (size_t i = 0; i < n; ++i) input[i] = uint8_t((rng() % 4 == 0) ? rng() : (i / 3) % 5);
        std::vector<uint8_t> block;
        compressor.Compress(input.data(), n, block);
        std::vector<uint8_t> out;
        ASSERT_TRUE(decompressor.Decompress(block.data(), block.size(), out)) << n;
        ASSERT_EQ(out, input) << n;
    }
}

// Random literal runs and repeats at one distance; the last repeat ends `tail` bytes
// before the end of `size` bytes.
std::vector<uint8_t> Runs_And_Repeats(size_t size, size_t distance, size_t repeat, size_t tail, std::mt19937& rng) {
    const size_t body = size - tail;
    const size_t prefix = body > repeat ? body - repeat : 0;
    std::vector<uint8_t> bytes;
    auto repeat_upto = [&](size_t end) {
        while (bytes.size() < end) bytes.push_back(bytes.size() >= distance ? bytes[bytes.size() - distance] : uint8_t(rng()));
    };
    while (bytes.size() < prefix) {
        const size_t literals = std::min(prefix - bytes.size(), size_t(1 + rng() % 40));
        for (size_t k = 0; k < literals; ++k) bytes.push_back(uint8_t(rng()));
        repeat_upto(std::min(prefix, bytes.size() + repeat));
    }
    repeat_upto(body);
    while (bytes.size() < size) bytes.push_back(uint8_t(rng()));
    return bytes;
}

TEST(QuickLZDecompress, RepeatsAtEveryDistanceNearTheEndStayInTheDestination) {
    // Long literal runs and repeats, short and overlapping or long, run up to the last bytes
    // of blocks of sizes around the decoder's margins; nothing lands after the output.
    struct Case {
        size_t distance, repeat;
    };
    const Case cases[] = {{3, 5}, {3, 200}, {5, 17}, {7, 40}, {8, 9}, {12, 255}, {16, 16}, {17, 100}, {40, 18}, {300, 60}};
    QuickLZ_Compressor compressor;
    QuickLZ_Decompressor decompressor;
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        for (size_t size : {size_t(48), size_t(61), size_t(77), size_t(130), size_t(257), size_t(4099)}) {
            for (size_t tail : {size_t(0), size_t(5), size_t(11), size_t(20), size_t(33)}) {
                SCOPED_TRACE(testing::Message() << "distance " << c.distance << " repeat " << c.repeat << " size "
                                                << size << " tail " << tail);
                const std::vector<uint8_t> input = Runs_And_Repeats(size, c.distance, c.repeat, tail, rng);
                std::vector<uint8_t> block;
                compressor.Compress(input.data(), input.size(), block);
                std::vector<uint8_t> out(input.size() + 32, 0xAB);
                ASSERT_EQ(decompressor.Decompress(block.data(), block.size(), out.data(), input.size()), input.size());
                ASSERT_TRUE(std::equal(input.begin(), input.end(), out.begin()));
                for (size_t k = input.size(); k < out.size(); ++k) ASSERT_EQ(out[k], 0xAB);
            }
        }
    }
}

// Writes level-1 blocks item by item: literals and matches from a hash slot, 31 items a
// control word, under a 9-byte header.
class Block_Builder {
public:
    void Literal(uint8_t byte) {
        Next_Item(false);
        body_.push_back(byte);
    }
    void Match(uint32_t slot, size_t length) {
        Next_Item(true);
        if (length <= 17) {
            const uint32_t item = slot << 4 | uint32_t(length - 2);
            body_.insert(body_.end(), {uint8_t(item), uint8_t(item >> 8)});
        } else {
            body_.insert(body_.end(), {uint8_t(slot << 4), uint8_t(slot >> 4), uint8_t(length)});
        }
    }
    std::vector<uint8_t> Block(size_t size) {
        Close_Word();
        std::vector<uint8_t> block(9);
        block[0] = 0x47;
        Byte_Order::Store_U32(&block[1], uint32_t(9 + body_.size()));
        Byte_Order::Store_U32(&block[5], uint32_t(size));
        block.insert(block.end(), body_.begin(), body_.end());
        return block;
    }

private:
    void Next_Item(bool match) {
        if (items_ == 31) Close_Word();
        if (items_ == 0) {
            word_at_ = body_.size();
            body_.resize(body_.size() + 4);
        }
        if (match) bits_ |= 1u << items_;
        ++items_;
    }
    void Close_Word() {
        if (items_ == 0) return;
        Byte_Order::Store_U32(&body_[word_at_], bits_ | 0x80000000u);
        items_ = 0;
        bits_ = 0;
    }
    std::vector<uint8_t> body_;
    size_t word_at_ = 0;
    uint32_t bits_ = 0;
    int items_ = 0;
};

// Level-1 hash of the 3 bytes at p, as the format defines it.
uint32_t Slot_Of(const uint8_t* p) {
    const uint32_t x = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return ((x >> 12) ^ x) & 0xFFFu;
}

TEST(QuickLZDecompress, MatchesAroundTheLastWideCopyStayInTheDestination) {
    // A 1000-byte output: random literals, one match from `distance` bytes back at `start`,
    // literals to the end. Matches that start up to 274 bytes before the end may be copied in
    // wide moves; later ones must end 4 bytes before the end, and one byte more is refused.
    constexpr size_t size = 1000;
    struct Case {
        size_t start, length;
        bool fits;
    };
    const Case cases[] = {{size - 275, 255, true}, {size - 274, 255, true}, {size - 273, 255, true},
                          {size - 259, 255, true}, {size - 258, 255, false}, {size - 200, 196, true},
                          {size - 200, 197, false}, {size - 30, 26, true},  {size - 30, 27, false},
                          {size - 20, 16, true},   {size - 20, 17, false},  {size - 15, 11, true}};
    std::mt19937 rng(17);
    QuickLZ_Decompressor decompressor;
    for (const Case& c : cases) {
        for (size_t distance : {size_t(3), size_t(8), size_t(16), size_t(40)}) {
            SCOPED_TRACE(testing::Message() << "start " << c.start << " length " << c.length << " distance " << distance);
            std::vector<uint8_t> expected(size);
            for (auto& b : expected) b = uint8_t(rng());
            // The source must be the newest position of its slot that the decoder has hashed
            // (literals are hashed up to 3 bytes before the match).
            const size_t from = c.start - distance;
            const uint32_t slot = Slot_Of(&expected[from]);
            bool newest = true;
            for (size_t p = from + 1; p + 3 <= c.start; ++p) newest = newest && Slot_Of(&expected[p]) != slot;
            if (!newest) continue;
            for (size_t k = 0; k < c.length; ++k) expected[c.start + k] = expected[from + k];

            Block_Builder builder;
            for (size_t p = 0; p < c.start; ++p) builder.Literal(expected[p]);
            builder.Match(slot, c.length);
            for (size_t p = c.start + c.length; p < size; ++p) builder.Literal(expected[p]);
            const std::vector<uint8_t> block = builder.Block(size);

            std::vector<uint8_t> out(size + 32, 0xAB);
            const size_t decoded = decompressor.Decompress(block.data(), block.size(), out.data(), size);
            if (c.fits) {
                ASSERT_EQ(decoded, size);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
            } else {
                ASSERT_EQ(decoded, 0u);
            }
            for (size_t k = size; k < out.size(); ++k) ASSERT_EQ(out[k], 0xAB);
        }
    }
}

TEST(QuickLZDecompress, MatchStartIsTheNewestPositionOfItsSlot) {
    // One or two literals, then a 4-byte match, then a match from the first one's slot. The
    // literal positions whose 3 bytes reach into the first match are hashed only once it is
    // out; when one of them shares its slot, the second match must still copy from the
    // first match's start.
    struct Case {
        size_t literals, sharing;  // sharing: the literal whose position shares the slot
    };
    const Case cases[] = {{1, 0}, {2, 0}, {2, 1}};
    constexpr size_t prefix = 40, from = 10, first = 4, second = 6, tail = 16;
    std::mt19937 rng(29);
    QuickLZ_Decompressor decompressor;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.literals << " literals, shared by literal " << c.sharing);
        const size_t start = prefix + c.literals;
        const size_t size = start + first + second + tail;
        std::vector<uint8_t> expected(size);
        uint32_t slot = 0;
        bool found = false;
        for (int attempt = 0; attempt < 1000000 && !found; ++attempt) {
            for (auto& b : expected) b = uint8_t(rng());
            std::copy_n(&expected[from], first, &expected[start]);
            slot = Slot_Of(&expected[from]);
            // `from` must be the newest position of the slot hashed before the first match.
            bool newest = true;
            for (size_t p = from + 1; p + 3 <= start; ++p) newest = newest && Slot_Of(&expected[p]) != slot;
            found = newest && Slot_Of(&expected[prefix + c.sharing]) == slot;
        }
        ASSERT_TRUE(found);
        for (size_t k = 0; k < second; ++k) expected[start + first + k] = expected[start + k];

        Block_Builder builder;
        for (size_t p = 0; p < start; ++p) builder.Literal(expected[p]);
        builder.Match(slot, first);
        builder.Match(slot, second);
        for (size_t p = start + first + second; p < size; ++p) builder.Literal(expected[p]);
        const std::vector<uint8_t> block = builder.Block(size);

        std::vector<uint8_t> out(size);
        ASSERT_EQ(decompressor.Decompress(block.data(), block.size(), out.data(), size), size);
        EXPECT_EQ(out, expected);
    }
}

TEST(QuickLZDecompress, StoredBlockWithShortHeader) {
    const std::vector<uint8_t> block = {0x00, 8, 5, 'h', 'e', 'l', 'l', 'o'};
    uint8_t out[8] = {};
    QuickLZ_Decompressor decompressor;
    EXPECT_EQ(decompressor.Decompress(block.data(), block.size(), out, sizeof(out)), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "hello");

    // Size fields that disagree: nothing is copied.
    std::vector<uint8_t> wrong = block;
    wrong[1] = 9;
    wrong.push_back('!');
    uint8_t untouched[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(decompressor.Decompress(wrong.data(), wrong.size(), untouched, sizeof(untouched)), 0u);
    for (uint8_t b : untouched) EXPECT_EQ(b, 1);
}

TEST(QuickLZDecompress, BlockLargerThanDestinationIsRefused) {
    const std::vector<uint8_t> input(1000, 9);
    const std::vector<uint8_t> block = Compress(input);
    std::vector<uint8_t> out(999, 0);
    QuickLZ_Decompressor decompressor;
    EXPECT_EQ(decompressor.Decompress(block.data(), block.size(), out.data(), out.size()), 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(999, 0));
}

TEST(QuickLZDecompress, TruncatedBlocksAreRefused) {
    const std::vector<uint8_t> input = compression_test::Text_Like(5000, 12);
    const std::vector<uint8_t> block = Compress(input);
    QuickLZ_Decompressor decompressor;
    std::vector<uint8_t> out(input.size());
    for (size_t cut : {size_t(0), size_t(1), size_t(2), size_t(8), block.size() / 2, block.size() - 1})
        EXPECT_EQ(decompressor.Decompress(block.data(), cut, out.data(), out.size()), 0u) << cut;
}

TEST(QuickLZDecompress, BodiesCutShortUnderAConsistentHeaderAreRefused) {
    // The header's block size is rewritten to the cut, so the decoder runs out of body in
    // the middle of a control word: near the end (less than one word's items left) and far
    // from it. Each cut block lies in a buffer of exactly its size for the sanitizers.
    const std::vector<uint8_t> input = compression_test::Text_Like(20000, 3);
    const std::vector<uint8_t> block = Compress(input);
    ASSERT_EQ(block[0] & QuickLZ_Format::Flag_Long_Header, QuickLZ_Format::Flag_Long_Header);
    QuickLZ_Decompressor decompressor;
    std::vector<uint8_t> out(input.size());
    for (size_t left : {size_t(1), size_t(3), size_t(4), size_t(60), size_t(127), size_t(128), size_t(129),
                        size_t(500), block.size() / 2}) {
        const size_t cut = block.size() - left;
        std::vector<uint8_t> shorter(block.begin(), block.begin() + long(cut));
        Byte_Order::Store_U32(shorter.data() + 1, uint32_t(cut));
        EXPECT_EQ(decompressor.Decompress(shorter.data(), shorter.size(), out.data(), out.size()), 0u) << left;
    }
}

TEST(QuickLZDecompress, CorruptBlocksNeverLeaveTheirBuffers) {
    // Flipped bytes must not make the decompressor read or write outside its buffers (the
    // sanitizers check that); a refused block reports 0.
    std::mt19937 rng(21);
    QuickLZ_Decompressor decompressor;
    for (const Named_Input& input : compression_test::Standard_Inputs()) {
        if (input.bytes.size() > 70000) continue;
        const std::vector<uint8_t> block = Compress(input.bytes);
        std::vector<uint8_t> out(input.bytes.size());
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<uint8_t> corrupt = block;
            const int flips = 1 + int(rng() % 4);
            for (int f = 0; f < flips; ++f) corrupt[rng() % corrupt.size()] ^= uint8_t(1 + rng() % 255);
            const size_t size = decompressor.Decompress(corrupt.data(), corrupt.size(), out.data(), out.size());
            EXPECT_LE(size, out.size());
        }
    }
}

TEST(QuickLZDecompress, GarbageHeadersDoNotAllocateHugeBuffers) {
    // A long header that claims 4 GB from a 20-byte block.
    std::vector<uint8_t> block = {0x47, 20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    block.resize(20, 0);
    std::vector<uint8_t> out;
    QuickLZ_Decompressor decompressor;
    EXPECT_FALSE(decompressor.Decompress(block.data(), block.size(), out));
    EXPECT_TRUE(out.empty());
}

}  // namespace
