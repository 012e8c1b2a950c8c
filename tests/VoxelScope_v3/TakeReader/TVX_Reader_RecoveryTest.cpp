// Takes cut short (recording never stopped): the frame list is rebuilt from the frame chunks
// and every whole frame reads back.
#include "TVX_Reader_Test_Util.h"

#include "TempDir.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

using namespace tvx_test;

namespace {

constexpr int W = 8, H = 8, N = W * H;

double Frame_Time(int f) { return 2.0 + 0.1 * f; }

// A finished take together with the offsets needed to cut it and to work out how many frames a cut
// leaves whole.
struct Built_Take {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> frame_ends;  // where each frame's last byte ends
    // A set, so that an offset which is the end of one chunk and the start of the next is tried
    // once.
    std::set<uint64_t> boundaries;     // every chunk and frame boundary
    // One list per frame. Expect_Recovered takes entry 0 as colour, 2 as bodies, 3 as faces, 4 as
    // markers and 5 as board.
    std::vector<std::vector<double>> stamps;
    uint64_t first_frame = 0;          // where the header's tables end
};

// Copies the bytes because `at` need not be aligned for a uint64_t. There is no bounds check: the
// caller must make sure that eight bytes follow.
uint64_t U64_At(const std::vector<uint8_t>& bytes, uint64_t at) {
    uint64_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Five frames with colour, points and the version's records; QuickLZ blocks are written as
// the recorder writes them (exactly the block within the stated length).
Built_Take Build(int version) {
    Take_Header header;
    header.version = version;
    Take_Builder take(header);
    take.exact_blocks = true;
    for (int f = 0; f < 5; ++f) {
        const double t = Frame_Time(f);
        take.Begin_Frame(f);
        // Colour and distance depend on the frame number, so a frame recovered in the wrong place
        // is noticed: frame 3 has colour bytes of 30 and a distance of 1.3.
        std::vector<uint8_t> rgba(size_t(N) * 4, uint8_t(10 * f));
        take.Color_Raw(t, W, H, rgba, f % 2 == 0);
        const std::vector<float> distances(size_t(N), 1.0f + 0.1f * float(f));
        // The Points chunk has three forms, for versions up to 3, for 4 and 5, and from 6 on.
        if (version <= 3) {
            take.Points_v3(t, W, H, distances, false, f % 2 == 1);
        } else if (version <= 5) {
            take.Points_v4(t, W, H, distances, true, true, nullptr);
        } else {
            take.Points_v6(t, W, H, distances, false, &distances, &distances);
        }
        // Body IDs and audio are written from version 4 on and the other records from version 5
        // on, so a version 3 frame ends after its points.
        if (version >= 4) {
            take.Body_IDs(W, H, std::vector<uint8_t>(size_t(N), uint8_t(f)), true);
            take.Audio(std::vector<uint8_t>(16, uint8_t(f)), f % 2 == 0);
        }
        if (version >= 5) take.One_Body_Face_And_Marker(t + 0.01, t + 0.02, t + 0.03, f == 3);
        take.End_Frame();
    }
    Built_Take built;
    built.stamps = take.stamps;
    // Must be taken before Finish, which appends the frame list: at this moment the size is both
    // the end of the last frame and the start of the list.
    const uint64_t list_position = take.w.size();
    built.bytes = take.Finish();
    const std::vector<uint64_t>& frames = take.frame_positions();
    built.first_frame = frames[0];
    for (size_t f = 0; f < frames.size(); ++f) {
        // Frames lie back to back, so each ends where the next begins; the last one ends at the
        // frame list.
        built.frame_ends.push_back(f + 1 < frames.size() ? frames[f + 1] : list_position);
        built.boundaries.insert(frames[f]);
        built.boundaries.insert(frames[f] + TVX_Format::Frame_Chunk_Size);
        // The frame chunk itself stores where its colour and points chunks start, so these
        // boundaries are read from the finished bytes.
        built.boundaries.insert(U64_At(built.bytes, frames[f] + TVX_Format::Frame_Color_Position_Offset));
        built.boundaries.insert(U64_At(built.bytes, frames[f] + TVX_Format::Frame_Points_Position_Offset));
    }
    built.boundaries.insert(list_position);
    // The last eight bytes are the trailer that points at the frame list.
    built.boundaries.insert(built.bytes.size() - 8);
    return built;
}

// Opens the take cut at `cut` bytes and checks that exactly its whole frames read back.
void Expect_Recovered(const Built_Take& take, int version, uint64_t cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::vector<uint8_t> bytes(take.bytes.begin(), take.bytes.begin() + long(cut));
    // A frame counts as whole when its end is at or before the cut, so a cut exactly at the end of
    // frame 1 leaves two frames and one byte less leaves one. The ends ascend, so counting can
    // stop at the first that lies beyond.
    int whole = 0;
    while (whole < int(take.frame_ends.size()) && take.frame_ends[size_t(whole)] <= cut) ++whole;

    TVX_Reader reader;
    reader.load_options.load_bodies = reader.load_options.load_faces = reader.load_options.load_markers = 1;
    // Created before Open, so that the messages logged while opening are captured.
    Log_Capture log;
    int frames = -1;
    const int result = Open(reader, bytes, &frames);
    if (whole == 0) {
        // Cut inside the direction or texture-coordinate table, that table is missing;
        // after them, the frame list.
        EXPECT_EQ(17, result);
        size_t corrupt = 0;
        // rfind with position 0 tests whether the line starts with the text, and the result adds 0
        // or 1. Exactly one such line is expected, whichever table is missing.
        for (const Log_Capture::Line& line : log.Lines()) corrupt += line.second.rfind("File seems corrupt (", 0) == 0;
        EXPECT_EQ(1u, corrupt);
        if (cut >= take.first_frame) {
            EXPECT_EQ(1u, log.Count("File seems corrupt (can't find frame list)\n"));
        }
        return;
    }
    ASSERT_EQ(0, result);
    // Asserted because the loops below index by `whole`. A cut inside the frame list or trailer
    // still leaves all five frames, but they too have to come from recovery.
    ASSERT_EQ(whole, frames);
    EXPECT_EQ(1u, log.Count("File take.tvx has no usable frame list: " + std::to_string(whole) +
                            " frames recovered from its frame chunks\n"));
    const std::vector<double> times = reader.Get_Timestamps();
    ASSERT_EQ(size_t(whole), times.size());
    for (int f = 0; f < whole; ++f) {
        EXPECT_DOUBLE_EQ(Frame_Time(f), times[size_t(f)]);
        const TVX_Frame_Data& frame = Load(reader, unsigned(f));
        EXPECT_EQ(f, frame.frame_number);
        ASSERT_TRUE(frame.color_rgba);
        EXPECT_EQ(uint8_t(10 * f), frame.color_rgba[5]);
        float e[3];
        // Point 9 is row 1, column 1 of the grid. The tolerance of 0.001 is far below the step of
        // 0.1 in distance between frames.
        Expected_Point(W, H, 9, 1.0f + 0.1f * float(f), e);
        EXPECT_NEAR(e[2], frame.points[9 * 3 + 2], 1e-3f);
        if (version >= 5) {
            ASSERT_EQ(1, frame.bodies.size());
            EXPECT_DOUBLE_EQ(Frame_Time(f) + 0.01, frame.bodies[0].timestamp);
        }
    }
    // The separate timestamp lists are compared from version 6 on. They too must hold the recorded
    // times after recovery, since the frame list was not usable.
    if (version >= 6) {
        const TVX_Timestamp_Lists& lists = reader.Timestamp_Lists();
        for (int f = 0; f < whole; ++f) {
            EXPECT_DOUBLE_EQ(take.stamps[size_t(f)][0], lists.Color[size_t(f)]);
            EXPECT_DOUBLE_EQ(take.stamps[size_t(f)][2], lists.Bodies[size_t(f)]);
            EXPECT_DOUBLE_EQ(take.stamps[size_t(f)][3], lists.Faces[size_t(f)]);
            EXPECT_DOUBLE_EQ(take.stamps[size_t(f)][4], lists.Markers[size_t(f)]);
            EXPECT_DOUBLE_EQ(take.stamps[size_t(f)][5], lists.Board[size_t(f)]);
        }
    }
}

TEST(TVXReaderRecovery, EveryWholeFrameOfATakeCutAtAnyChunkBoundary) {
    for (int version : {3, 5, 6, 9}) {
        SCOPED_TRACE(version);
        const Built_Take take = Build(version);
        // Each boundary is tried one byte short, exact and one byte over. The sums are signed so
        // that boundary 0 minus 1 does not wrap; the condition drops empty takes and the uncut
        // one.
        for (uint64_t boundary : take.boundaries)
            for (int64_t delta : {-1, 0, 1})
                if (int64_t(boundary) + delta > 0 && uint64_t(int64_t(boundary) + delta) < take.bytes.size())
                    Expect_Recovered(take, version, uint64_t(int64_t(boundary) + delta));
    }
}

TEST(TVXReaderRecovery, EveryWholeFrameOfATakeCutAtRandomPoints) {
    // The fixed seed makes a failing cut come up again on the next run.
    std::mt19937 rng(19);
    for (int version : {3, 5, 6, 9}) {
        SCOPED_TRACE(version);
        const Built_Take take = Build(version);
        // Starting 200 bytes before the end of frame 0 includes some cuts with no whole frame. The
        // upper limit leaves at least one byte missing. Frame 0 must end beyond offset 200, or the
        // unsigned subtraction would wrap.
        std::uniform_int_distribution<uint64_t> cut(take.frame_ends[0] - 200, take.bytes.size() - 1);
        for (int i = 0; i < 25; ++i) Expect_Recovered(take, version, cut(rng));
    }
}

// Here no byte is missing, only the trailer is wrong, and the take is opened from disk to check
// that recovery does not write to the file.
TEST(TVXReaderRecovery, ADamagedTrailerIsRecoveredAndTheFileKeepsItsBytes) {
    Built_Take take = Build(9);
    const size_t end = take.bytes.size();
    take.bytes[end - 8] ^= 0x5A;  // the trailer no longer points at the frame list
    tarnel_test::TempDir dir;
    const std::string path = dir.file("cut take.tvx");
    Write_File(path, take.bytes);

    TVX_Reader reader;
    Log_Capture log;
    int frames = 0;
    ASSERT_EQ(0, reader.Open_File(QString::fromStdString(path), frames, true));
    EXPECT_EQ(5, frames);
    EXPECT_EQ(1u, log.Count("File cut take.tvx has no usable frame list: 5 frames recovered from its frame chunks\n"));
    // Closed before the file is read back, so the comparison sees the state the reader leaves
    // behind.
    reader.Close_File();
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Equal to the damaged bytes, not to the original ones: the rebuilt frame list is not stored
    // in the file.
    EXPECT_EQ(take.bytes, after);
}

}  // namespace
