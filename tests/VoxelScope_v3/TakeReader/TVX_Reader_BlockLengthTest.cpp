// Takes as the recorder format writes them: QuickLZ blocks within a stated length that end
// before it (near the end of the file) or, stored, run past it; log texts of refused payloads.
#include "TVX_Reader_Test_Util.h"

#include "QuickLZ_Format.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

using namespace tvx_test;

namespace {

constexpr int W = 16, H = 16, N = W * H;

uint64_t Read_U64_At(const std::vector<uint8_t>& bytes, size_t at) {
    uint64_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Pixels of frame f: compressible (a gradient) or not (noise).
std::vector<uint8_t> Frame_RGBA(int f, bool noise) {
    std::vector<uint8_t> rgba(size_t(N) * 4);
    std::mt19937 rng(uint32_t(f + 1));
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = noise ? uint8_t(rng()) : uint8_t(f * 16 + int(i % 4) * 3);
    return rgba;
}

float Frame_Distance(int f) { return 1.0f + 0.25f * float(f); }

// Points of frame f in the version's form, QuickLZ-compressed where the form allows.
void Write_Points(Take_Builder& take, int version, double t, int f) {
    Write_Version_Points(take, version, t, W, H, Frame_Distance(f));
}

// A colour chunk whose pixels are a QuickLZ block written out as it is.
void Write_Color_Block(Take_Builder& take, double t, const std::vector<uint8_t>& block) {
    take.Color_Chunk(t, 1, 1, W, H);
    if (take.version() >= 3) take.w.u8(0);
    take.w.u64(uint64_t(N) * 4).raw(block);
}

double Frame_Time(int f) { return 5.0 + 0.5 * f; }

void Expect_Frame(TVX_Reader& reader, int f, const std::vector<uint8_t>& rgba) {
    SCOPED_TRACE(f);
    const TVX_Frame_Data& frame = Load(reader, unsigned(f));
    ASSERT_EQ(f, frame.frame_number);
    ASSERT_TRUE(frame.color_rgba);
    ASSERT_EQ(rgba.size(), frame.color_rgba.size());
    EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), frame.color_rgba.data()));
    ASSERT_TRUE(frame.points);
    for (int i = 0; i < N; i += 17) {
        float e[3];
        Expected_Point(W, H, i, Frame_Distance(f), e);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(e[k], frame.points[size_t(i) * 3 + k], 1e-5f) << "cell " << i;
    }
    EXPECT_DOUBLE_EQ(Frame_Time(f), frame.points_timestamp);
}

// Every frame loads and, before version 6, the timestamp scan finds the last one too.
void Expect_Take(const std::vector<uint8_t>& bytes, int version, const std::vector<std::vector<uint8_t>>& pixels) {
    TVX_Reader reader;
    Log_Capture log;
    int frames = 0;
    ASSERT_EQ(0, Open(reader, bytes, &frames));
    ASSERT_EQ(int(pixels.size()), frames);
    double first = 0, last = 0;
    reader.Get_Time_Range(first, last);
    EXPECT_DOUBLE_EQ(Frame_Time(0), first);
    EXPECT_DOUBLE_EQ(Frame_Time(frames - 1), last);
    EXPECT_EQ(frames - 1, reader.Find_Frame_At_Time(last));
    if (version < 6) {
        EXPECT_EQ(size_t(frames), reader.Timestamp_Lists().Points_Frames.size());
    }
    for (int f = frames - 1; f >= 0; --f) Expect_Frame(reader, f, pixels[size_t(f)]);
    EXPECT_FALSE(log.Contains("length incorrect"));
    EXPECT_FALSE(log.Contains("can't decompress"));
}

TEST(TVXReaderBlockLength, CompressedBlocksEndingBeforeTheirLengthAtTheEndOfTheFile) {
    for (int version : {1, 2, 3, 4, 5, 6, 9}) {
        SCOPED_TRACE(version);
        Take_Header header = Grid_Header(version, W, H);
        Take_Builder take(header);
        take.exact_blocks = true;
        std::vector<std::vector<uint8_t>> pixels;
        for (int f = 0; f < 3; ++f) {
            pixels.push_back(Frame_RGBA(f, false));
            take.Begin_Frame(f);
            take.Color_Raw(Frame_Time(f), W, H, pixels.back(), true);
            Write_Points(take, version, Frame_Time(f), f);
            take.Empty_Records();
            take.End_Frame();
        }
        const std::vector<uint8_t> bytes = take.Finish();
        // The stated colour length of the last two frames runs past the end of the file
        // (version 1 stores its points as x, y, z, which do not compress).
        for (size_t f = 1; f < 3 && version > 1; ++f) {
            const uint64_t color = Read_U64_At(bytes, take.frame_positions()[f] + TVX_Format::Frame_Color_Position_Offset);
            ASSERT_GT(color + 38 + uint64_t(N) * 4, bytes.size()) << f;
        }
        Expect_Take(bytes, version, pixels);
    }
}

TEST(TVXReaderBlockLength, StoredColourLongerThanItsLength) {
    struct Case {
        int version;
        std::vector<bool> stored;  // per frame: incompressible colour, kept as a stored block
    } cases[] = {
        {1, {true, false, true}}, {3, {true, false, true}}, {5, {true, true, false}}, {9, {false, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Take_Header header = Grid_Header(c.version, W, H);
        Take_Builder take(header);
        std::vector<std::vector<uint8_t>> pixels;
        for (size_t f = 0; f < c.stored.size(); ++f) {
            pixels.push_back(Frame_RGBA(int(f), c.stored[f]));
            take.Begin_Frame(int(f));
            Write_Color_Block(take, Frame_Time(int(f)), c.stored[f] ? Stored_Block(pixels.back()) : Compress(pixels.back()));
            Write_Points(take, c.version, Frame_Time(int(f)), int(f));
            take.Empty_Records();
            take.End_Frame();
        }
        Expect_Take(take.Finish(), c.version, pixels);
    }
}

TEST(TVXReaderBlockLength, StoredPointsOfTheEarlyForms) {
    // Distances that do not compress: a stored block 9 bytes longer than the stated length.
    std::vector<float> distances(static_cast<size_t>(N));
    std::mt19937 rng(7);
    for (float& d : distances) d = 1.0f + float(rng() % 100000) * 1e-5f;
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        Take_Header header = Grid_Header(version, W, H);
        Take_Builder take(header);
        take.Begin_Frame(0);
        take.Points_Head(1.0, 1, 5, W, H, 0, version == 2 ? uint64_t(N) * 4 : uint64_t(N));
        std::vector<uint8_t> raw(size_t(N) * 4);
        std::memcpy(raw.data(), distances.data(), raw.size());
        take.w.raw(Stored_Block(raw));
        take.End_Frame();
        TVX_Reader reader;
        ASSERT_EQ(0, Open(reader, take.Finish()));
        const TVX_Frame_Data& frame = Load(reader, 0);
        for (int i = 0; i < N; ++i) {
            float e[3];
            Expected_Point(W, H, i, distances[size_t(i)], e);
            ASSERT_NEAR(e[2], frame.points[size_t(i) * 3 + 2], 1e-5f) << i;
        }
    }
}

TEST(TVXReaderBlockLength, BlocksThatAreNotWholeInTheFileAreRefused) {
    // The last frame's colour block is cut by the end of the file: nothing is read from
    // beyond it and nothing is allocated for it.
    Take_Header header = Grid_Header(3, W, H);
    Take_Builder take(header);
    take.exact_blocks = true;
    for (int f = 0; f < 2; ++f) {
        take.Begin_Frame(f);
        take.Color_Raw(Frame_Time(f), W, H, Frame_RGBA(f, true), true);
        take.End_Frame();
    }
    std::vector<uint8_t> bytes = take.Finish();
    bytes.resize(bytes.size() - 40 - 200);  // frame list, trailer and the end of the block
    TVX_Reader reader;
    Log_Capture log;
    int frames = 0;
    ASSERT_EQ(0, Open(reader, bytes, &frames));
    EXPECT_EQ(1, frames);  // the cut frame is not recovered
}

// The kind of block that decompresses to more than its buffer.
enum class Oversized { Color, Points, Body_IDs, Audio };

// Frame f's body-ID image and audio (versions 4+): bytes of its own, or a QuickLZ block one
// byte larger than the stated length.
std::vector<uint8_t> Frame_Body_IDs(int f) { return std::vector<uint8_t>(size_t(N), uint8_t(f + 1)); }
std::vector<uint8_t> Frame_Audio(int f) { return std::vector<uint8_t>(40, uint8_t(f + 101)); }
void Write_Records(Take_Builder& take, int f, bool oversized, Oversized kind) {
    if (take.version() < 4) return;
    if (oversized && kind == Oversized::Body_IDs) {
        const std::vector<uint8_t> block = Compress(std::vector<uint8_t>(size_t(N) + 1, 9));
        take.w.u8(1).u16(W).u16(H).u8(1).u64(uint64_t(N)).u64(block.size()).raw(block);
    } else {
        take.Body_IDs(W, H, Frame_Body_IDs(f), true);
    }
    if (oversized && kind == Oversized::Audio) {
        const std::vector<uint8_t> block = Compress(std::vector<uint8_t>(Frame_Audio(f).size() + 1, 9));
        take.w.u64(Frame_Audio(f).size()).u8(2).u8(1).u16(16).u8(0).u8(5).u8(1).u64(block.size()).raw(block);
    } else {
        take.Audio(Frame_Audio(f), true);
    }
    if (take.version() >= 5) take.w.u8(0).u8(0).u8(0).u8(0);  // no bodies, faces, markers or board
}

// A Points chunk of the version whose distances (or points) block holds twice the grid.
void Write_Oversized_Points(Take_Builder& take, int version, double t, int f, bool f16) {
    const std::vector<float> twice(size_t(N) * (version == 1 ? 6 : 2), Frame_Distance(f));
    if (version >= 6) {
        // Head, no texture coordinates, one distances block.
        take.Points_Head(t, 1, 5, W, H, f16, uint64_t(N));
        take.w.u8(0).u8(0).u8(0);
        const std::vector<uint8_t> block = f16 ? Compress(std::vector<uint16_t>(twice.size(), Half(twice[0])))
                                               : Compress(twice);
        take.w.u64(block.size()).raw(block);
    } else if (version >= 4) {
        take.Points_Head(t, 1, 5, W, H, 0, uint64_t(N));
        const std::vector<uint8_t> block = Compress(twice);
        take.w.u8(0).u64(block.size()).raw(block);
    } else {
        // The block within the stated length: points, distances or the count of cells.
        const uint64_t stated = version == 1 ? uint64_t(N) * 12 : version == 2 ? uint64_t(N) * 4 : uint64_t(N);
        take.Points_Head(t, 1, 5, W, H, 0, stated);
        take.w.raw(Compress(twice));
    }
}

// A colour, points, body-ID image or audio block that decompresses to more than its buffer,
// between two good frames: that frame has no such payload (never another frame's, though its
// slot held one) under its own number and times, keeps its other payloads, logs the reader's
// warning each time it loads and is named in one error line however often it loads, and counts
// as one damaged frame; the frames around it read whole.
TEST(TVXReaderBlockLength, ABlockLargerThanItsBufferLeavesTheFrameWithoutThatPayload) {
    const char* const no_points = "points block of frame 1 is larger than its grid: the frame has no points";
    const char* const no_colour = "colour block of frame 1 is larger than its image: the frame has no colour";
    const char* const no_body_ids =
        "body-ID image block of frame 1 is larger than its image: the frame has no body-ID image";
    const char* const no_audio = "audio block of frame 1 is larger than its stated length: the frame has no audio";
    struct Case {
        const char* name;
        int version;
        Oversized kind;
        bool f16;
        const char* warning;
        const char* line;
    } const cases[] = {
        {"points, float", 9, Oversized::Points, false, "TVX_Reader::Read_Points_v6 - can't decompress frame\n", no_points},
        {"points, binary16", 9, Oversized::Points, true, "TVX_Reader::Read_Points_v6 - can't decompress frame\n", no_points},
        {"points, version 6", 6, Oversized::Points, false, "TVX_Reader::Read_Points_v6 - can't decompress frame\n", no_points},
        {"points, version 4", 4, Oversized::Points, false, "TVX_Reader::Read_Points_v4 - can't decompress frame\n", no_points},
        {"points, version 3", 3, Oversized::Points, false, "TVX_Reader::Read_Points_v3 - can't decompress frame\n", no_points},
        {"points, version 2", 2, Oversized::Points, false, "TVX_Reader::Read_Points_v2 - can't decompress frame\n", no_points},
        {"points, version 1", 1, Oversized::Points, false, "TVX_Reader::Read_Points_v1 - can't decompress frame\n", no_points},
        {"colour, version 9", 9, Oversized::Color, false, "TVX_Reader::Read_Color_v3 - can't decompress frame\n", no_colour},
        {"colour, version 3", 3, Oversized::Color, false, "TVX_Reader::Read_Color_v3 - can't decompress frame\n", no_colour},
        {"colour, version 2", 2, Oversized::Color, false, "TVX_Reader::Read_Color_v1 - can't decompress frame\n", no_colour},
        {"colour, version 1", 1, Oversized::Color, false, "TVX_Reader::Read_Color_v1 - can't decompress frame\n", no_colour},
        {"body-ID image, version 9", 9, Oversized::Body_IDs, false, "TVX_Reader::Read_BodyIDs - can't decompress frame\n",
         no_body_ids},
        {"body-ID image, version 4", 4, Oversized::Body_IDs, false, "TVX_Reader::Read_BodyIDs - can't decompress frame\n",
         no_body_ids},
        {"audio, version 9", 9, Oversized::Audio, false, "TVX_Reader::Read_Audio - can't decompress frame\n", no_audio},
        {"audio, version 5", 5, Oversized::Audio, false, "TVX_Reader::Read_Audio - can't decompress frame\n", no_audio},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Take_Header header = Grid_Header(c.version, W, H);
        Take_Builder take(header);
        take.exact_blocks = true;
        std::vector<std::vector<uint8_t>> pixels;
        for (int f = 0; f < 3; ++f) {
            const double t = Frame_Time(f);
            const bool oversized = f == 1;
            pixels.push_back(Frame_RGBA(f, false));
            take.Begin_Frame(f);
            if (oversized && c.kind == Oversized::Color)
                Write_Color_Block(take, t, Compress(std::vector<uint8_t>(size_t(N) * 4 * 2, 77)));
            else
                take.Color_Raw(t, W, H, pixels.back(), !oversized);
            if (oversized && c.kind == Oversized::Points)
                Write_Oversized_Points(take, c.version, t, f, c.f16);
            else
                Write_Points(take, c.version, t, f);
            Write_Records(take, f, oversized, c.kind);
            take.End_Frame();
        }
        const std::vector<uint8_t> bytes = take.Finish();
        TVX_Reader reader;
        reader.load_options.load_body_ids = 1;
        int frames = 0;
        ASSERT_EQ(0, Open(reader, bytes, &frames));
        ASSERT_EQ(3, frames);
        Log_Capture log;
        // Every slot holds frame 0 or 2 before frame 1 loads.
        for (int k = 0; k < TVX_Reader::Slot_Count; ++k) Expect_Frame(reader, 2 * (k % 2), pixels[size_t(2 * (k % 2))]);
        for (int round = 0; round < 2; ++round) {
            const TVX_Frame_Data& frame = Load(reader, 1);
            EXPECT_EQ(1, frame.frame_number);
            EXPECT_DOUBLE_EQ(Frame_Time(1), frame.points_timestamp);
            EXPECT_DOUBLE_EQ(Frame_Time(1), frame.color_timestamp);
            ASSERT_TRUE(frame.points);
            ASSERT_TRUE(frame.color_rgba);
            ASSERT_EQ(size_t(N) * 4, frame.color_rgba.size());
            if (c.kind == Oversized::Color) {
                for (size_t i = 0; i < size_t(N) * 4; ++i) ASSERT_EQ(0, frame.color_rgba[i]) << "byte " << i;
                for (size_t i = 0; i < size_t(N) * 3; ++i) ASSERT_EQ(0, frame.color_copy[i]) << "byte " << i;
            } else {
                EXPECT_TRUE(std::equal(pixels[1].begin(), pixels[1].end(), frame.color_rgba.data()));
            }
            if (c.kind == Oversized::Points) {
                // A loaded body-ID image gives a grid without depth its one point.
                const size_t first = c.version >= 4 ? 3 : 0;
                for (size_t i = 0; i < first; ++i) ASSERT_EQ(0.001f, frame.points[i]) << "value " << i;
                for (size_t i = first; i < size_t(N) * 3; ++i) ASSERT_EQ(0.0f, frame.points[i]) << "value " << i;
            } else {
                float e[3];
                Expected_Point(W, H, 37, Frame_Distance(1), e);
                EXPECT_NEAR(e[2], frame.points[37 * 3 + 2], 1e-5f);
            }
            if (c.version < 4) continue;
            ASSERT_EQ(uint64_t(N), frame.body_ids_size);
            ASSERT_TRUE(frame.body_ids);
            const uint8_t ids = c.kind == Oversized::Body_IDs ? 0 : Frame_Body_IDs(1)[0];
            for (size_t i = 0; i < size_t(N); ++i) ASSERT_EQ(ids, frame.body_ids[i]) << "pixel " << i;
            ASSERT_EQ(Frame_Audio(1).size(), frame.audio_size);
            ASSERT_TRUE(frame.audio);
            const uint8_t audio = c.kind == Oversized::Audio ? 0 : Frame_Audio(1)[0];
            for (size_t i = 0; i < frame.audio_size; ++i) ASSERT_EQ(audio, frame.audio[i]) << "byte " << i;
            EXPECT_EQ(2, frame.audio_format_1);
            EXPECT_EQ(16, frame.audio_format_3);
        }
        EXPECT_EQ(1, reader.Damaged_Frame_Count());
        // The reader's warning where it refuses the block, every time, the error line once.
        const std::vector<Log_Capture::Line> expected = {
            {2, c.warning}, {3, "File take.tvx: " + std::string(c.line) + "\n"}, {2, c.warning}};
        EXPECT_EQ(expected, log.Lines());
        Expect_Frame(reader, 0, pixels[0]);
        Expect_Frame(reader, 2, pixels[2]);
        if (c.version >= 4) {
            const TVX_Frame_Data& frame = Load(reader, 2);
            EXPECT_EQ(Frame_Body_IDs(2)[0], frame.body_ids[size_t(N) - 1]);
            EXPECT_EQ(Frame_Audio(2)[0], frame.audio[Frame_Audio(2).size() - 1]);
        }
    }
}

// How one block of a version-6 Points chunk is stored.
enum class Block_Form { Good, Oversized, Undecodable };

// A QuickLZ block of `values` in the form: whole, twice as long as its grid, or marked
// compressed with every byte behind its header set (control words that announce matches
// before any output).
template <typename T>
void Write_Block(Take_Builder& take, std::vector<T> values, Block_Form form) {
    if (form == Block_Form::Oversized) values.insert(values.end(), values.begin(), values.end());
    std::vector<uint8_t> block = Compress(values);
    if (form == Block_Form::Undecodable) {
        block[0] |= QuickLZ_Format::Flag_Compressed;
        std::fill(block.begin() + std::ptrdiff_t(QuickLZ_Format::Header_Size(block.data())), block.end(), uint8_t(0xFF));
    }
    take.w.u64(block.size()).raw(block);
}

template <typename T>
void Write_Point_Blocks(Take_Builder& take, const Block_Form (&forms)[3], T d, T u, T v) {
    Write_Block(take, std::vector<T>(size_t(N), d), forms[0]);
    Write_Block(take, std::vector<T>(size_t(N), u), forms[1]);
    Write_Block(take, std::vector<T>(size_t(N), v), forms[2]);
}

// The distances, U and V blocks of a version-6 Points chunk, each whole, larger than its grid
// or undecodable, in every combination that matters, floats and binary16: the blocks are taken
// in their order. A larger block is refused with the reader's warning (the frame named for it
// once), and an undecodable one fails the frame there, nothing said of the blocks behind it.
TEST(TVXReaderBlockLength, PointBlocksAreTakenInTheirOrder) {
    using F = Block_Form;
    const F G = F::Good, O = F::Oversized, U = F::Undecodable;
    const Block_Form cases[][3] = {{G, G, G}, {O, G, G}, {G, O, G}, {G, G, O}, {O, O, O}, {U, G, G}, {G, U, G},
                                   {G, G, U}, {U, O, G}, {G, U, O}, {O, U, G}, {O, G, U}};
    const std::string warning = "TVX_Reader::Read_Points_v6 - can't decompress frame\n";
    const std::string named[3] = {
        "File take.tvx: points block of frame 1 is larger than its grid: the frame has no points\n",
        "File take.tvx: texture-coordinate block of frame 1 is larger than its grid: the frame has the default "
        "texture coordinates\n",
        "File take.tvx: texture-coordinate block of frame 1 is larger than its grid: the frame has the default "
        "texture coordinates\n"};
    const float u = 0.25f, v = 0.75f;
    for (const bool f16 : {false, true}) {
        for (const auto& forms : cases) {
            SCOPED_TRACE(testing::Message() << (f16 ? "binary16 " : "floats ") << int(forms[0]) << int(forms[1])
                                            << int(forms[2]));
            Take_Builder take(Grid_Header(9, W, H));
            for (int f = 0; f < 3; ++f) {
                take.Begin_Frame(f);
                take.Points_Head(Frame_Time(f), 1, 5, W, H, f16 ? 1 : 0, uint64_t(N));
                take.w.u8(1).u8(0).u8(0);
                const Block_Form good[3] = {G, G, G};
                const auto& used = f == 1 ? forms : good;
                if (f16) {
                    Write_Point_Blocks(take, used, Half(Frame_Distance(f)), Half(u), Half(v));
                } else {
                    Write_Point_Blocks(take, used, Frame_Distance(f), u, v);
                }
                take.Empty_Records();
                take.End_Frame();
            }
            TVX_Reader reader;
            ASSERT_EQ(0, Open(reader, take.Finish()));
            const auto expect_whole = [&](int f) {
                const TVX_Frame_Data& frame = Load(reader, unsigned(f));
                float e[3];
                Expected_Point(W, H, 37, Frame_Distance(f), e);
                EXPECT_NEAR(e[2], frame.points[37 * 3 + 2], 1e-3f) << f;
                EXPECT_EQ(u, frame.uvs[37 * 2]) << f;
            };
            expect_whole(0);
            Log_Capture log;
            // The lines and outcome the blocks give in their order; the frame is named once.
            std::vector<Log_Capture::Line> expected;
            int result = 0;
            bool named_once = false;
            for (int round = 0; round < 2; ++round) {
                result = 0;
                for (int k = 0; k < 3 && result == 0; ++k) {
                    if (forms[k] == O) {
                        expected.push_back({2, warning});
                        if (!named_once) expected.push_back({3, named[k]});
                        named_once = true;
                    } else if (forms[k] == U) {
                        expected.push_back({3, "Points buffer length incorrect\n"});
                        result = 12;
                    }
                }
            }
            for (int round = 0; round < 2; ++round) {
                int slot = -1;
                EXPECT_EQ(result, reader.Load_Frame(1, true, slot, false));
                if (result != 0) continue;
                const TVX_Frame_Data& frame = reader.Slot(slot);
                for (int i = 0; i < N; i += 17) {
                    float e[3] = {0.0f, 0.0f, 0.0f};
                    if (forms[0] == G) Expected_Point(W, H, i, Frame_Distance(1), e);
                    for (int k = 0; k < 3; ++k) ASSERT_NEAR(e[k], frame.points[size_t(i) * 3 + k], 1e-3f) << i;
                    if (forms[1] == G) {
                        ASSERT_EQ(u, frame.uvs[size_t(i) * 2]) << i;
                    }
                    if (forms[2] == G) {
                        ASSERT_EQ(v, frame.uvs[size_t(i) * 2 + 1]) << i;
                    }
                }
            }
            EXPECT_EQ(expected, log.Lines());
            EXPECT_EQ(reader.Damaged_Frame_Count(), named_once ? 1 : 0);
            expect_whole(2);
        }
    }
}

TEST(TVXReaderLog, JpegWarningsInTheirOrder) {
    auto jpeg_of = [](int w, int h, int quality) {
        return Rgba_Jpeg(std::vector<uint8_t>(size_t(w) * h * 4, 90), w, h, TJSAMP_444, quality);
    };
    const std::vector<uint8_t> small = jpeg_of(2, 2, 90);   // larger than 2 x 2 x 4 bytes
    const std::vector<uint8_t> other = jpeg_of(64, 64, 50); // a valid JPEG of another size
    struct Case {
        std::vector<uint8_t> jpeg;
        std::string line;
    } cases[] = {
        {small, "TVX_Reader::Read_Color_v3 skipping invalid packet data with size that's too large: 2 x 2 (" +
                    std::to_string(small.size()) + ")\n"},
        {other, "TVX_Reader::Read_Color_v3 skipping invalid packet header with size: 64 x 64 (" +
                    std::to_string(other.size()) + ")\n"},
        {std::vector<uint8_t>(20, 7), "TVX_Reader::Read_Color_v3 skipping invalid packet header with size: 0 x 0 (20)\n"},
    };
    for (const Case& c : cases) {
        Take_Header header;
        Take_Builder take(header);
        take.Begin_Frame(0);
        take.Color_Jpeg(1.0, 8, 8, c.jpeg);
        take.Empty_Records();
        take.End_Frame();
        TVX_Reader reader;
        Log_Capture log;
        ASSERT_EQ(0, Open(reader, take.Finish()));
        EXPECT_EQ(1u, log.Count(c.line)) << c.line;
        size_t warnings = 0;
        for (const Log_Capture::Line& line : log.Lines()) warnings += line.second.find("skipping invalid") != std::string::npos;
        EXPECT_EQ(1u, warnings) << c.line;
    }
}

TEST(TVXReaderLog, ACutShortTableIsTheTableThatCannotBeFound) {
    const char* const no_table = "File seems corrupt (can't find distortion table)\n";
    const char* const no_uvs = "File seems corrupt (can't find UVs)\n";
    struct Case {
        int version;
        size_t cut;  // bytes kept after the File header
        const char* line;
        const char* not_line;
    } cases[] = {
        // inside the DirVecs table (tag, count, QuickLZ flag, then 100 of its 768 bytes)
        {3, 24 + 8 + 1 + 100, no_table, no_uvs},
        {5, 24 + 8 + 1 + 100, no_table, no_uvs},
        {6, 24 + 8 + 1 + 100, no_table, no_uvs},
        // inside the InitUVs table: after the whole DirVecs chunk, its head and 40 bytes
        {6, 24 + 8 + 1 + 768 + 24 + 2 + 2 + 2 + 1 + 40, no_uvs, no_table},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " cut after " + std::to_string(c.cut));
        Take_Header header;
        header.version = c.version;
        header.init_uvs = true;
        Take_Builder take(header);
        std::vector<uint8_t> bytes = take.Finish();
        const size_t header_end = c.version >= 6 ? 109 : c.version >= 4 ? 37 : 32;
        ASSERT_GT(bytes.size(), header_end + c.cut);
        bytes.resize(header_end + c.cut);
        TVX_Reader reader;
        Log_Capture log;
        EXPECT_EQ(17, Open(reader, bytes));
        EXPECT_EQ(1u, log.Count(c.line));
        EXPECT_FALSE(log.Contains(c.not_line));
        EXPECT_FALSE(log.Contains("can't find frame list"));
    }
}

}  // namespace
