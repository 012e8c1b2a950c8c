// Takes whose frame list or trailer is damaged, or whose frames have bytes between them:
// every whole frame in the file reads back with its data.
#include "TVX_Reader_Test_Util.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

using namespace tvx_test;

namespace {

constexpr int W = 8, H = 8, N = W * H;
constexpr int Frames = 3;
constexpr double Half_Frame = 0.5 / 30.0;  // the builder's takes run at 30 fps

double Frame_Time(int f) { return 4.0 + f / 30.0; }
uint8_t Color_Value(int f) { return uint8_t(40 + 10 * f); }
float Distance(int f) { return 1.0f + 0.25f * float(f); }

struct Built_Take {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> frames;  // position of each Frame tag
    uint64_t list = 0;             // position of the FrameList tag
};

// Bytes that are not a frame but begin like one: a Frame tag and a few bytes after it.
std::vector<uint8_t> Gap_With_False_Frame_Tag() {
    Byte_Writer w;
    for (int i = 0; i < 13; ++i) w.u8(0xA5);
    w.tag(TVX_Format::Tag_Frame).i32(99);
    for (int i = 0; i < 7; ++i) w.u8(0x5A);
    return w.bytes;
}

// Three frames with colour, points and the version's records, written from the format
// description; `gap` bytes go after every frame (they lie outside every chunk).
Built_Take Build(int version, const std::vector<uint8_t>& gap = {},
                 const std::function<void(Take_Builder&, int)>& color = nullptr) {
    Take_Header header;
    header.version = version;
    Take_Builder take(header);
    take.exact_blocks = true;
    for (int f = 0; f < Frames; ++f) {
        take.Begin_Frame(f);
        if (color) {
            color(take, f);
        } else {
            take.Color_Raw(Frame_Time(f), W, H, std::vector<uint8_t>(size_t(N) * 4, Color_Value(f)), f == 1);
        }
        const std::vector<float> distances(size_t(N), Distance(f));
        if (version >= 6)
            take.Points_v6(Frame_Time(f), W, H, distances, false, nullptr, nullptr);
        else
            take.Points_v4(Frame_Time(f), W, H, distances, false, f == 2, nullptr);
        take.Empty_Records();
        take.End_Frame();
        take.w.raw(gap);
    }
    Built_Take built;
    built.frames = take.frame_positions();
    built.list = take.w.size();
    built.bytes = take.Finish();
    return built;
}

const std::string Recovered_Line = "File take.tvx has no usable frame list: 3 frames recovered from its frame chunks\n";

// Opens the take and checks every frame: number, colour, points and time.
void Expect_Every_Frame(const std::vector<uint8_t>& bytes, bool recovered) {
    TVX_Reader reader;
    Log_Capture log;
    int frames = 0;
    ASSERT_EQ(0, Open(reader, bytes, &frames));
    ASSERT_EQ(Frames, frames);
    EXPECT_EQ(recovered, reader.Frame_List_Recovered());
    EXPECT_EQ(recovered ? 1u : 0u, log.Count(Recovered_Line));
    const std::vector<double> times = reader.Get_Timestamps();
    ASSERT_EQ(size_t(Frames), times.size());
    for (int f = 0; f < Frames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        EXPECT_NEAR(Frame_Time(f), times[size_t(f)], Half_Frame);
        const TVX_Frame_Data& frame = Load(reader, unsigned(f));
        EXPECT_EQ(f, frame.frame_number);
        ASSERT_TRUE(frame.color_rgba);
        EXPECT_EQ(Color_Value(f), frame.color_rgba[7]);
        float e[3];
        Expected_Point(W, H, 9, Distance(f), e);
        ASSERT_TRUE(frame.points);
        EXPECT_NEAR(e[2], frame.points[9 * 3 + 2], 1e-3f);
    }
    for (const Log_Capture::Line& line : log.Lines()) EXPECT_NE(3, line.first) << line.second;
}


TEST(TVXReaderFrameListDamage, ADamagedFrameListGivesEveryFrameByWalkingTheFile) {
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&, const Built_Take&, uint64_t entry_size)> damage;
        bool timed_only;  // versions 6 and later
    };
    const auto entry = [](const Built_Take& t, uint64_t entry_size, int f) { return t.list + 28 + entry_size * f; };
    const Case cases[] = {
        {"first frame's position, one bit", [&](auto& b, const auto& t, auto s) { b[entry(t, s, 0)] ^= 0x01; }, false},
        {"first frame's position, high bit", [&](auto& b, const auto& t, auto s) { b[entry(t, s, 0) + 7] ^= 0x80; }, false},
        {"last frame's position", [&](auto& b, const auto& t, auto s) { b[entry(t, s, 2) + 1] ^= 0x04; }, false},
        {"count smaller", [](auto& b, const auto& t, auto) { b[t.list + 24] = 2; }, false},
        {"count one", [](auto& b, const auto& t, auto) { b[t.list + 24] = 1; }, false},
        {"count zero", [](auto& b, const auto& t, auto) { b[t.list + 24] = 0; }, false},
        {"positions out of order",
         [&](auto& b, const auto& t, auto s) {
             Put_U64(b, entry(t, s, 0), t.frames[1]);
             Put_U64(b, entry(t, s, 1), t.frames[0]);
         },
         false},
        {"a frame listed twice", [&](auto& b, const auto& t, auto s) { Put_U64(b, entry(t, s, 2), t.frames[1]); }, false},
        {"a position at the frame list", [&](auto& b, const auto& t, auto s) { Put_U64(b, entry(t, s, 1), t.list); },
         false},
        {"a position inside the header", [&](auto& b, const auto& t, auto s) { Put_U64(b, entry(t, s, 0), 0); }, false},
        {"a frame's points time",
         [&](auto& b, const auto& t, auto s) { Put_F64(b, entry(t, s, 1) + 16, Frame_Time(1) + 100.0); }, true},
        {"a points time that is not a number",
         [&](auto& b, const auto& t, auto s) { Put_F64(b, entry(t, s, 2) + 16, std::nan("")); }, true},
        {"trailer", [](auto& b, const auto&, auto) { b[b.size() - 8] ^= 0x10; }, false},
        {"frame list tag", [](auto& b, const auto& t, auto) { b[t.list + 3] ^= 0x20; }, false},
    };
    for (int version : {5, 9}) {
        const Built_Take take = Build(version);
        const uint64_t entry_size = TVX_Format::Frame_List_Entry_Size_For(version);
        Expect_Every_Frame(take.bytes, false);
        for (const Case& c : cases) {
            if (c.timed_only && version < 6)
                continue;
            SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
            std::vector<uint8_t> bytes = take.bytes;
            c.damage(bytes, take, entry_size);
            Expect_Every_Frame(bytes, true);
        }
    }
}

TEST(TVXReaderFrameListDamage, BytesBetweenFramesAreScannedPastWithOrWithoutAFrameList) {
    for (int version : {5, 9}) {
        SCOPED_TRACE(version);
        const Built_Take take = Build(version, Gap_With_False_Frame_Tag());
        // The list holds up: gaps are allowed.
        Expect_Every_Frame(take.bytes, false);
        // No frame list and no trailer: the walk finds every frame past the gaps and the
        // false tag in them.
        Expect_Every_Frame(std::vector<uint8_t>(take.bytes.begin(), take.bytes.begin() + long(take.list)), true);
    }
}

// Past a gap only a frame whose Frame chunk is whole is named: a tag anywhere but where the
// frame before ends may be the start of anything.
TEST(TVXReaderFrameListDamage, ATakeWithGapsCutShortGivesItsWholeFramesAndNamesTheIncompleteOne) {
    const Built_Take take = Build(9, Gap_With_False_Frame_Tag());
    struct Cut {
        uint64_t at;
        bool named;
    } const cuts[] = {{take.frames[2] + 30, false},
                      {take.frames[2] + TVX_Format::Frame_Chunk_Size - 1, false},
                      {take.frames[2] + TVX_Format::Frame_Chunk_Size, true},
                      {take.frames[2] + TVX_Format::Frame_Chunk_Size + 60, true},
                      {take.list - Gap_With_False_Frame_Tag().size() - 5, true}};
    for (const Cut cut : cuts) {
        SCOPED_TRACE(cut.at);
        TVX_Reader reader;
        Log_Capture log;
        int frames = 0;
        ASSERT_EQ(0,
                  Open(reader, std::vector<uint8_t>(take.bytes.begin(), take.bytes.begin() + long(cut.at)), &frames));
        ASSERT_EQ(2, frames);
        EXPECT_EQ(cut.named ? 1u : 0u, log.Count("File take.tvx: frame 2 is incomplete and left out\n"));
        EXPECT_EQ(1u, log.Count("File take.tvx has no usable frame list: 2 frames recovered from its frame chunks\n"));
        for (const Log_Capture::Line& line : log.Lines()) EXPECT_NE(3, line.first) << line.second;
        for (int f = 0; f < 2; ++f) {
            const TVX_Frame_Data& frame = Load(reader, unsigned(f));
            EXPECT_EQ(f, frame.frame_number);
            EXPECT_EQ(Color_Value(f), frame.color_rgba[3]);
        }
    }
}

// A Frame tag in bytes after the last whole frame of a take without a frame list (a killed
// recording): every frame is found and no frame is named that the take does not have.
TEST(TVXReaderFrameListDamage, AFrameTagInJunkAfterTheLastFrameNamesNoFrame) {
    std::mt19937 noise(58);
    for (int version : {5, 9}) {
        const Built_Take take = Build(version);
        for (size_t junk : {size_t(10), size_t(76), size_t(200), size_t(5000)}) {
            SCOPED_TRACE("version " + std::to_string(version) + ", " + std::to_string(junk) + " bytes after the tag");
            Byte_Writer w;
            w.raw(std::vector<uint8_t>(take.bytes.begin(), take.bytes.begin() + long(take.list)));
            for (int i = 0; i < 40; ++i) w.u8(noise() & 0xFF);
            w.tag(TVX_Format::Tag_Frame);
            for (size_t i = 0; i < junk; ++i) w.u8(noise() & 0xFF);
            Expect_Every_Frame(w.bytes, true);
            Log_Capture log;
            TVX_Reader reader;
            ASSERT_EQ(0, Open(reader, w.bytes));
            EXPECT_FALSE(log.Contains("incomplete")) << junk;
        }
    }
}

// Every single-bit change of the frame list and the trailer keeps every frame.
TEST(TVXReaderFrameListDamage, NoSingleBitFlipOfTheFrameListOrTrailerLosesAFrame) {
    for (int version : {5, 9}) {
        const Built_Take take = Build(version);
        for (uint64_t at = take.list; at < take.bytes.size(); ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                SCOPED_TRACE("version " + std::to_string(version) + ", byte " + std::to_string(at - take.list) +
                             " of the list, bit " + std::to_string(bit));
                std::vector<uint8_t> bytes = take.bytes;
                bytes[size_t(at)] ^= uint8_t(1u << bit);
                TVX_Reader reader;
                Log_Capture log;
                int frames = 0;
                ASSERT_EQ(0, Open(reader, bytes, &frames));
                ASSERT_EQ(Frames, frames);
                const std::vector<double> times = reader.Get_Timestamps();
                for (int f = 0; f < Frames; ++f) {
                    ASSERT_NEAR(Frame_Time(f), times[size_t(f)], Half_Frame);
                    int slot = -1;
                    ASSERT_EQ(0, reader.Load_Frame(unsigned(f), true, slot, false));
                    const TVX_Frame_Data& frame = reader.Slot(slot);
                    ASSERT_EQ(f, frame.frame_number);
                    ASSERT_EQ(Color_Value(f), frame.color_rgba[1]);
                    ASSERT_NEAR(Distance(f), std::sqrt(frame.points[0] * frame.points[0] +
                                                       frame.points[1] * frame.points[1] +
                                                       frame.points[2] * frame.points[2]),
                                1e-3f);
                }
            }
        }
    }
}

// A stored colour block whose two sizes disagree decodes to nothing: that frame has no colour
// and keeps its points; the frames around it are untouched.
TEST(TVXReaderFrameListDamage, AStoredColourBlockWhoseSizesDisagreeLeavesTheFrameWithoutColour) {
    const auto color = [](Take_Builder& take, int f) {
        const std::vector<uint8_t> rgba(size_t(N) * 4, Color_Value(f));
        if (f != 1) {
            take.Color_Raw(Frame_Time(f), W, H, rgba, false);
            return;
        }
        take.Color_Chunk(Frame_Time(f), 1, 1, W, H);
        take.w.u8(0).u64(rgba.size());
        std::vector<uint8_t> block = Stored_Block(rgba);
        block[5] = uint8_t(rgba.size() - 1);  // decompressed size one short of what is stored
        take.w.raw(block);
    };
    const Built_Take take = Build(9, {}, color);
    TVX_Reader reader;
    Log_Capture log;
    int frames = 0;
    ASSERT_EQ(0, Open(reader, take.bytes, &frames));
    ASSERT_EQ(Frames, frames);
    EXPECT_FALSE(reader.Frame_List_Recovered());
    for (int f = 0; f < Frames; ++f) {
        SCOPED_TRACE(f);
        const TVX_Frame_Data& frame = Load(reader, unsigned(f));
        ASSERT_TRUE(frame.color_rgba);
        const uint8_t expected = f == 1 ? 0 : Color_Value(f);
        for (size_t i = 0; i < size_t(N) * 4; i += 37) EXPECT_EQ(expected, frame.color_rgba[i]) << i;
        float e[3];
        Expected_Point(W, H, 20, Distance(f), e);
        EXPECT_NEAR(e[0], frame.points[20 * 3], 1e-3f);
        EXPECT_NEAR(e[2], frame.points[20 * 3 + 2], 1e-3f);
    }
    EXPECT_FALSE(log.Contains("Color buffer length incorrect"));
}

}  // namespace
