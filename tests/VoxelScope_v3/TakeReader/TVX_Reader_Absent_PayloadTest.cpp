// Frames that come without a payload, or with one that cannot be used, loaded into slots that
// held another frame: the frame shows none of that frame's bytes.
#include "TVX_Reader_Test_Util.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

using namespace tvx_test;

namespace {

constexpr int W = 8, H = 8, N = W * H;  // the fixture's direction table
constexpr int CW = 16, CH = 16;         // large enough for a JPEG within width x height x 4 bytes

std::vector<uint8_t> Frame_RGBA(int f) {
    std::vector<uint8_t> rgba(size_t(CW) * CH * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(40 + 50 * f + int(i % 4));
    return rgba;
}

float Frame_Distance(int f) { return 1.0f + 0.5f * float(f); }
std::vector<uint8_t> Frame_Body_IDs(int f) { return std::vector<uint8_t>(size_t(N), uint8_t(f + 1)); }
std::vector<uint8_t> Frame_Audio(int f) { return std::vector<uint8_t>(30, uint8_t(f + 101)); }

std::vector<uint8_t> Jpeg_Of(const std::vector<uint8_t>& rgba, int width, int height) {
    return Rgba_Jpeg(rgba, width, height, TJSAMP_444, 90);
}

// Points of frame f in the version's form.
void Write_Points(Take_Builder& take, int version, double t, int f) {
    Write_Version_Points(take, version, t, W, H, Frame_Distance(f));
}

// What a frame leaves out; Unreadable_Body_IDs: a body-ID image whose length is not its size,
// which the records behind it (the audio) are not read past.
enum class Left_Out { Color, Points, Body_IDs, Audio, Unreadable_Body_IDs };

// Records of the version; the body-ID image and the audio left out where asked.
void Write_Records(Take_Builder& take, int f, bool body_ids, bool audio, bool unreadable_ids = false) {
    if (take.version() >= 4) {
        if (unreadable_ids)
            take.w.u8(1).u16(W).u16(H).u8(0).u64(N - 1).raw(std::vector<uint8_t>(size_t(N) - 1, 9));
        else if (body_ids)
            take.Body_IDs(W, H, Frame_Body_IDs(f), true);
        else
            take.No_Body_IDs();
        if (audio)
            take.Audio(Frame_Audio(f), true);
        else
            take.No_Audio();
    }
    if (take.version() >= 5) take.w.u8(0).u8(0).u8(0).u8(0);
}

double Frame_Time(int f) { return 2.0 + 0.25 * f; }

TVX_Load_Options Load_Everything() {
    TVX_Load_Options o;
    o.load_body_ids = o.load_audio = 1;
    o.build_depth_image = o.normals = o.grid_mesh = 1;
    o.max_edge = 10.0f;  // every quad of the small grids
    return o;
}

// Loads frame f into every slot, so that the next frame lands where f was.
void Fill_Slots(TVX_Reader& reader, unsigned f) {
    for (int k = 0; k < TVX_Reader::Slot_Count; ++k) {
        int slot = -1;
        ASSERT_EQ(0, reader.Load_Frame(f, true, slot, false));
        reader.Mark_Frame_Used(slot);
    }
}

size_t Zero_Count(const uint8_t* data, size_t size) { return size_t(std::count(data, data + size, uint8_t(0))); }

}  // namespace

// The recorder leaves out the Color chunk or the Points chunk of a frame when its sensor had no
// image, writes no body-ID image when the flag before it is 0 and audio of length 0 when there
// was none. Such a frame has none of that payload, whatever its slot held: no colour image, no
// grid (nor depth image, texture coordinates, normals or mesh), no body-ID image, no audio; nor
// has a frame the records that a body-ID image it cannot read keeps it from. Its other payloads
// are its own, nothing is logged and no frame counts as damaged.
TEST(TVXReaderAbsentPayload, AFrameWithoutAPayloadHasNoneOfTheFrameItsSlotHeld) {
    struct Case {
        int version;
        Left_Out part;
    };
    std::vector<Case> cases;
    for (int version = 1; version <= 9; ++version) {
        cases.push_back({version, Left_Out::Color});
        cases.push_back({version, Left_Out::Points});
    }
    for (int version : {4, 5, 6, 9}) {
        cases.push_back({version, Left_Out::Body_IDs});
        cases.push_back({version, Left_Out::Audio});
        cases.push_back({version, Left_Out::Unreadable_Body_IDs});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + ", part " + std::to_string(int(c.part)));
        Take_Header header;
        header.version = c.version;
        Take_Builder take(header);
        for (int f = 0; f < 3; ++f) {
            const bool left_out = f == 1;
            const double t = Frame_Time(f);
            take.Begin_Frame(f);
            if (!(left_out && c.part == Left_Out::Color)) take.Color_Raw(t, CW, CH, Frame_RGBA(f), true);
            if (!(left_out && c.part == Left_Out::Points)) Write_Points(take, c.version, t, f);
            Write_Records(take, f, !(left_out && c.part == Left_Out::Body_IDs),
                          !(left_out && c.part == Left_Out::Audio),
                          left_out && c.part == Left_Out::Unreadable_Body_IDs);
            take.End_Frame();
        }
        TVX_Reader reader;
        reader.load_options = Load_Everything();
        ASSERT_EQ(0, Open(reader, take.Finish()));
        reader.load_options.convert_color = 1;
        Fill_Slots(reader, 0);
        {
            const TVX_Frame_Data& whole = Load(reader, 0);
            ASSERT_FALSE(whole.mesh_vertices.empty());
            reader.Mark_Frame_Used(whole.slot_index);
        }
        Log_Capture log;
        for (int round = 0; round < 2; ++round) {
            const TVX_Frame_Data& f = Load(reader, 1);
            ASSERT_EQ(1, f.frame_number);
            if (c.part == Left_Out::Color) {
                EXPECT_EQ(0, f.color_width);
                EXPECT_EQ(0, f.color_height);
                EXPECT_EQ(0.0, f.color_timestamp);
                EXPECT_FALSE(f.color_rgba);
                EXPECT_FALSE(f.color_rgb);
                EXPECT_FALSE(f.color_copy);
            } else {
                const std::vector<uint8_t> own = Frame_RGBA(1);
                ASSERT_EQ(own.size(), f.color_rgba.size());
                EXPECT_TRUE(std::equal(own.begin(), own.end(), f.color_rgba.data()));
                EXPECT_EQ(Frame_Time(1), f.color_timestamp);
            }
            if (c.part == Left_Out::Points) {
                EXPECT_EQ(0, f.grid_width);
                EXPECT_EQ(0, f.grid_height);
                EXPECT_EQ(0.0, f.points_timestamp);
                EXPECT_FALSE(f.points);
                EXPECT_FALSE(f.depth_image);
                EXPECT_FALSE(f.uvs);
                EXPECT_FALSE(f.normals);
                EXPECT_TRUE(f.mesh_vertices.empty());
                EXPECT_TRUE(f.mesh_faces.empty());
            } else {
                ASSERT_EQ(size_t(N) * 3, f.points.size());
                float e[3];
                Expected_Point(W, H, 27, Frame_Distance(1), e);
                EXPECT_NEAR(e[2], f.points[27 * 3 + 2], 1e-4f);
                EXPECT_NEAR(std::fabs(e[2]), f.depth_image[27], 1e-4f);
            }
            if (c.version >= 4) {
                const bool no_ids = c.part == Left_Out::Body_IDs || c.part == Left_Out::Unreadable_Body_IDs;
                const bool no_audio = c.part == Left_Out::Audio || c.part == Left_Out::Unreadable_Body_IDs;
                if (no_ids) {
                    EXPECT_FALSE(f.body_ids);
                    EXPECT_EQ(0u, f.body_ids_size);
                } else {
                    ASSERT_EQ(size_t(N), f.body_ids.size());
                    EXPECT_EQ(Frame_Body_IDs(1)[5], f.body_ids[5]);
                }
                if (no_audio) {
                    EXPECT_FALSE(f.audio);
                    EXPECT_EQ(0u, f.audio_size);
                    EXPECT_EQ(0, f.audio_format_1);
                } else {
                    ASSERT_EQ(Frame_Audio(1).size(), f.audio.size());
                    EXPECT_EQ(Frame_Audio(1)[3], f.audio[3]);
                }
            }
            reader.Mark_Frame_Used(f.slot_index);
        }
        EXPECT_TRUE(log.Lines().empty()) << log.Lines().front().second;
        EXPECT_EQ(0, reader.Damaged_Frame_Count());
        // The frames around it are whole in the slots it used.
        Fill_Slots(reader, 2);
        const TVX_Frame_Data& after = Load(reader, 2);
        const std::vector<uint8_t> own = Frame_RGBA(2);
        ASSERT_EQ(own.size(), after.color_rgba.size());
        EXPECT_TRUE(std::equal(own.begin(), own.end(), after.color_rgba.data()));
        ASSERT_EQ(size_t(N) * 3, after.points.size());
        EXPECT_FALSE(after.mesh_vertices.empty());
    }
}

// A frame without a Points chunk has no points time: the take's time range and the frame found
// at a time are those of the frames with points, in every version, wherever that frame stands
// (first, between, last). A take without any points keeps the lookup it had.
TEST(TVXReaderAbsentPayload, AFrameWithoutPointsTakesNoPartInTheTimeLookup) {
    for (int version = 1; version <= 9; ++version) {
        for (int without : {0, 1, 3}) {
            SCOPED_TRACE("version " + std::to_string(version) + ", frame " + std::to_string(without));
            Take_Header header;
            header.version = version;
            Take_Builder take(header);
            for (int f = 0; f < 4; ++f) {
                take.Begin_Frame(f);
                take.Color_Raw(Frame_Time(f), CW, CH, Frame_RGBA(f), true);
                if (f != without) Write_Points(take, version, Frame_Time(f), f);
                Write_Records(take, f, true, true);
                take.End_Frame();
            }
            TVX_Reader reader;
            ASSERT_EQ(0, Open(reader, take.Finish()));
            const int first = without == 0 ? 1 : 0, last = without == 3 ? 2 : 3;
            double minimum = -1.0, maximum = -1.0;
            reader.Get_Time_Range(minimum, maximum);
            EXPECT_EQ(Frame_Time(first), minimum);
            EXPECT_EQ(Frame_Time(last), maximum);
            EXPECT_EQ(first, reader.Find_Frame_At_Time(0.0));
            EXPECT_EQ(first, reader.Find_Frame_At_Time(Frame_Time(0)));
            EXPECT_EQ(last, reader.Find_Frame_At_Time(Frame_Time(3) + 1.0));
            // At the time of a frame without points the frames either side are as near: the first wins.
            EXPECT_EQ(without == 1 ? 0 : 1, reader.Find_Frame_At_Time(Frame_Time(1)));
            EXPECT_EQ(2, reader.Find_Frame_At_Time(Frame_Time(2)));
        }
    }
    // No frame with points: the later versions' frame list still names frame 0 at time 0.
    for (int version : {5, 6, 9}) {
        SCOPED_TRACE("no points, version " + std::to_string(version));
        Take_Header header;
        header.version = version;
        Take_Builder take(header);
        for (int f = 0; f < 2; ++f) {
            take.Begin_Frame(f);
            take.Color_Raw(Frame_Time(f), CW, CH, Frame_RGBA(f), true);
            Write_Records(take, f, true, true);
            take.End_Frame();
        }
        TVX_Reader reader;
        ASSERT_EQ(0, Open(reader, take.Finish()));
        double minimum = -1.0, maximum = -1.0;
        reader.Get_Time_Range(minimum, maximum);
        EXPECT_EQ(0.0, minimum);
        EXPECT_EQ(0.0, maximum);
        EXPECT_EQ(version >= 6 ? 0 : -1, reader.Find_Frame_At_Time(Frame_Time(1)));
    }
}

// A colour block that gives no image of the chunk's size (not a JPEG, a JPEG of another size,
// data larger than the image, a JPEG the decoder gives up on): the frame's colour is black at
// the chunk's size, never the pixels of the frame its slot held; the reader's warning where it
// has one, one error naming the frame however often it loads, one damaged frame.
TEST(TVXReaderAbsentPayload, AColourBlockThatDecodesToNoImageLeavesTheFrameBlack) {
    const std::vector<uint8_t> good = Jpeg_Of(Frame_RGBA(1), CW, CH);
    std::vector<uint8_t> padded = good;
    padded.resize(size_t(CW) * CH * 4 + 10, 0);
    const std::vector<uint8_t> other = Jpeg_Of(std::vector<uint8_t>(32 * 32 * 4, 99), 32, 32);
    const std::string error =
        "File take.tvx: colour block of frame 1 cannot be decoded into its image: the frame has no colour\n";
    struct Case {
        const char* name;
        std::vector<uint8_t> jpeg;
        std::string warning;  // empty: none
    } const cases[] = {
        {"not a JPEG", std::vector<uint8_t>(40, 0x55),
         "TVX_Reader::Read_Color_v3 skipping invalid packet header with size: 0 x 0 (40)\n"},
        {"another size", other,
         "TVX_Reader::Read_Color_v3 skipping invalid packet header with size: 32 x 32 (" +
             std::to_string(other.size()) + ")\n"},
        {"larger than the image", padded,
         "TVX_Reader::Read_Color_v3 skipping invalid packet data with size that's too large: 16 x 16 (" +
             std::to_string(padded.size()) + ")\n"},
        {"decoder gives up", Jpeg_Without_Its_Table(good), ""},
    };
    for (int version : {3, 6, 9}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
            Take_Header header;
            header.version = version;
            Take_Builder take(header);
            for (int f = 0; f < 3; ++f) {
                take.Begin_Frame(f);
                take.Color_Jpeg(Frame_Time(f), CW, CH, f == 1 ? c.jpeg : Jpeg_Of(Frame_RGBA(f), CW, CH));
                Write_Points(take, version, Frame_Time(f), f);
                Write_Records(take, f, false, false);
                take.End_Frame();
            }
            TVX_Reader reader;
            ASSERT_EQ(0, Open(reader, take.Finish()));
            reader.load_options.convert_color = 1;
            Fill_Slots(reader, 0);
            Log_Capture log;
            for (int round = 0; round < 2; ++round) {
                const TVX_Frame_Data& f = Load(reader, 1);
                ASSERT_EQ(size_t(CW) * CH * 4, f.color_rgba.size());
                ASSERT_EQ(size_t(CW) * CH * 3, f.color_rgb.size());
                ASSERT_EQ(size_t(CW) * CH * 3, f.color_copy.size());
                EXPECT_EQ(f.color_rgba.size(), Zero_Count(f.color_rgba.data(), f.color_rgba.size()));
                EXPECT_EQ(f.color_rgb.size(), Zero_Count(f.color_rgb.data(), f.color_rgb.size()));
                EXPECT_EQ(f.color_copy.size(), Zero_Count(f.color_copy.data(), f.color_copy.size()));
                EXPECT_EQ(Frame_Time(1), f.color_timestamp);
                float e[3];
                Expected_Point(W, H, 27, Frame_Distance(1), e);
                EXPECT_NEAR(e[2], f.points[27 * 3 + 2], 1e-4f);
                reader.Mark_Frame_Used(f.slot_index);
            }
            std::vector<Log_Capture::Line> expected;
            if (!c.warning.empty()) expected.push_back({2, c.warning});
            expected.push_back({3, error});
            if (!c.warning.empty()) expected.push_back({2, c.warning});
            EXPECT_EQ(expected, log.Lines());
            EXPECT_EQ(1, reader.Damaged_Frame_Count());
            // A good JPEG in a slot that held the black image decodes whole.
            const TVX_Frame_Data& next = Load(reader, 2);
            ASSERT_EQ(size_t(CW) * CH * 4, next.color_rgba.size());
            EXPECT_NEAR(Frame_RGBA(2)[0], next.color_rgba[0], 8);
            EXPECT_NEAR(Frame_RGBA(2)[0], next.color_rgb[(CW * CH - 1) * 3], 8);
        }
    }
}

// A texture-coordinate block larger than its grid (a version-4 pair block, a version-6 U block)
// gives the frame the default table for what it held, not the texture coordinates of the frame
// its slot held; the reader's warning each time, one error naming the frame, one damaged frame.
TEST(TVXReaderAbsentPayload, ATextureCoordinateBlockLargerThanItsGridGivesTheDefaultTable) {
    std::vector<float> u(N), v(N), pairs(size_t(N) * 2);
    for (int i = 0; i < N; ++i) {
        u[size_t(i)] = pairs[size_t(i) * 2] = 0.3f + 0.002f * float(i);
        v[size_t(i)] = pairs[size_t(i) * 2 + 1] = 0.9f - 0.002f * float(i);
    }
    const std::vector<float> too_many(size_t(N) * 4, 0.5f);
    const std::string error =
        "File take.tvx: texture-coordinate block of frame 1 is larger than its grid: the frame has the default "
        "texture coordinates\n";
    struct Case {
        int version;
        bool f16;
        const char* warning;
    } const cases[] = {
        {4, false, "TVX_Reader::Read_Points_v4 - can't decompress frame\n"},
        {5, true, "TVX_Reader::Read_Points_v4 - can't decompress frame\n"},
        {6, false, "TVX_Reader::Read_Points_v6 - can't decompress frame\n"},
        {9, true, "TVX_Reader::Read_Points_v6 - can't decompress frame\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + (c.f16 ? ", binary16" : ", float"));
        Take_Header header;
        header.version = c.version;
        Take_Builder take(header);
        for (int f = 0; f < 3; ++f) {
            const bool oversized = f == 1;
            const std::vector<float> distances(size_t(N), Frame_Distance(f));
            take.Begin_Frame(f);
            take.Color_Raw(Frame_Time(f), CW, CH, Frame_RGBA(f), true);
            if (c.version <= 5)
                take.Points_v4(Frame_Time(f), W, H, distances, c.f16, true, oversized ? &too_many : &pairs);
            else
                take.Points_v6(Frame_Time(f), W, H, distances, c.f16, oversized ? &too_many : &u, &v);
            Write_Records(take, f, false, false);
            take.End_Frame();
        }
        TVX_Reader reader;
        ASSERT_EQ(0, Open(reader, take.Finish()));
        Fill_Slots(reader, 0);
        Log_Capture log;
        const float tolerance = c.f16 ? 1e-3f : 0.0f;
        for (int round = 0; round < 2; ++round) {
            const TVX_Frame_Data& f = Load(reader, 1);
            ASSERT_EQ(size_t(N) * 2, f.uvs.size());
            for (int i = 0; i < N; ++i) {
                const float default_u = float(i % W) / float(W), default_v = float(i / W) / float(H);
                // version 4 stores both components in the one block, version 6 only U in it
                const float expected_v = c.version <= 5 ? default_v : v[size_t(i)];
                ASSERT_NEAR(default_u, f.uvs[size_t(i) * 2], tolerance) << "u, cell " << i;
                ASSERT_NEAR(expected_v, f.uvs[size_t(i) * 2 + 1], tolerance) << "v, cell " << i;
            }
            float e[3];
            Expected_Point(W, H, 27, Frame_Distance(1), e);
            EXPECT_NEAR(e[2], f.points[27 * 3 + 2], 1e-2f);
            reader.Mark_Frame_Used(f.slot_index);
        }
        const std::vector<Log_Capture::Line> expected = {{2, c.warning}, {3, error}, {2, c.warning}};
        EXPECT_EQ(expected, log.Lines());
        EXPECT_EQ(1, reader.Damaged_Frame_Count());
        const TVX_Frame_Data& next = Load(reader, 2);
        EXPECT_NEAR(u[5], next.uvs[5 * 2], 1e-3f);
        EXPECT_NEAR(v[5], next.uvs[5 * 2 + 1], 1e-3f);
    }
}

// Takes before version 6 are opened with a scan of every frame's times that passes the payloads
// over: a frame asked for without force as the first one after opening is read whole, whichever
// slot the scan left it in, never shown with the pixels and points the scan did not read.
TEST(TVXReaderAbsentPayload, AFrameOfAnEarlyTakeAskedForAfterTheTimeScanIsReadWhole) {
    const int frames = 12;
    for (int version : {1, 3, 5}) {
        for (int k = 0; k < frames; ++k) {
            SCOPED_TRACE("version " + std::to_string(version) + ", frame " + std::to_string(k));
            TVX_Reader reader;
            ASSERT_EQ(0, Open(reader, Simple_Take(version, frames)));
            int slot = -1;
            const int result = reader.Load_Frame(unsigned(k), false, slot, false);
            ASSERT_TRUE(result == 0 || result == 5) << result;
            const TVX_Frame_Data& f = reader.Slot(slot);
            ASSERT_EQ(k, f.frame_number);
            ASSERT_EQ(size_t(8 * 8 * 4), f.color_rgba.size());
            EXPECT_EQ(k + 2, f.color_rgba[6]);  // pixel value: frame + channel
            ASSERT_EQ(size_t(8 * 8 * 3), f.points.size());
            float e[3];
            Expected_Point(8, 8, 27, 1.0f + 0.1f * float(k), e);
            EXPECT_NEAR(e[2], f.points[27 * 3 + 2], 1e-4f);
        }
    }
}

// The time scan of such a take reads every frame's bodies, faces, markers and board; loads that
// pass those records over (the batch's options) show none of them, not the scanned frames'.
TEST(TVXReaderAbsentPayload, RecordsPassedOverHoldNoneTheTimeScanRead) {
    const int frames = 12;
    Take_Header header;
    header.version = 5;
    Take_Builder take(header);
    for (int f = 0; f < frames; ++f) {
        take.Begin_Frame(f);
        take.Color_Raw(Frame_Time(f), CW, CH, Frame_RGBA(f), true);
        Write_Points(take, 5, Frame_Time(f), f);
        take.No_Body_IDs();
        take.No_Audio();
        take.One_Body_Face_And_Marker(Frame_Time(f) + 0.01, Frame_Time(f) + 0.02, Frame_Time(f) + 0.03, true);
        take.End_Frame();
    }
    TVX_Reader reader;
    ASSERT_EQ(0, Open(reader, take.Finish()));
    ASSERT_EQ(size_t(frames), reader.Timestamp_Lists().Bodies.size());
    for (int round = 0; round < 2; ++round)
        for (int k = 0; k < frames; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            const TVX_Frame_Data& f = Load(reader, unsigned(k));
            EXPECT_TRUE(f.bodies.isEmpty());
            EXPECT_TRUE(f.faces.isEmpty());
            EXPECT_TRUE(f.markers.isEmpty());
            EXPECT_FALSE(f.board.valid);
            reader.Mark_Frame_Used(f.slot_index);
        }
}
