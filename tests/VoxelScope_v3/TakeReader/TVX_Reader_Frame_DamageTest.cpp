// Takes with one damaged frame, or damaged times in the frame list: the take opens, every intact
// frame reads back with its own data, the damaged frame fails alone and the take is reported
// damaged once.
#include "TVX_Reader_Test_Util.h"

#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace tvx_test;

namespace {

constexpr int W = 8, H = 8, N = W * H;  // point grid
constexpr int CW = 64, CH = 48;          // colour image
constexpr int Frames = 4;

double Frame_Time(int f) { return 3.0 + f / 30.0; }
uint8_t Color_Value(int f) { return uint8_t(30 + 20 * f); }
float Distance(int f) { return 1.0f + 0.25f * float(f); }

// Where each chunk of a frame lies in the take.
struct Frame_Layout {
    uint64_t frame = 0, color = 0, points = 0, points_end = 0, end = 0;
};

struct Built_Take {
    int version = 9;
    std::vector<uint8_t> bytes;
    std::vector<Frame_Layout> frames;
    std::vector<std::vector<double>> stamps;  // the frame list's times as written
    uint64_t list = 0;  // position of the FrameList tag
    uint64_t entry(int f) const { return list + 28 + TVX_Format::Frame_List_Entry_Size_For(version) * uint64_t(f); }
    // Position of a listed timestamp: 0 colour, 1 points, 2 body, 3 face, 4 marker, 5 board.
    uint64_t stamp(int f, int column) const { return entry(f) + 8 + 8 * uint64_t(column); }
};

std::vector<uint8_t> Jpeg_Of(const std::vector<uint8_t>& rgba) {
    return Rgba_Jpeg(rgba, CW, CH, TJSAMP_444, 95);
}

// Version-1 points of a wall at distance d along the fixture's rays: x, y, z per cell.
std::vector<float> Stored_XYZ(float d) {
    std::vector<float> xyz;
    for (int i = 0; i < N; ++i) {
        float ray[3];
        Direction(W, H, i, ray);
        xyz.insert(xyz.end(), {ray[0] * d, ray[1] * d, ray[2] * d});
    }
    return xyz;
}

// Four frames written from the format description: colour (raw, QuickLZ blocks as the recorder
// writes them on even frames, or JPEG), points and the version's records; a body, a face and a
// marker a few milliseconds after the frame, the board on frame 1. Frame 2's marker is stored
// valid at a translation that is no point (the reader empties it when it loads markers). Blocks
// within a stated length end where the block does, or with `filled_lengths` fill the length.
Built_Take Build(int version, bool jpeg = false, bool filled_lengths = false) {
    Take_Header header;
    header.version = version;
    Take_Builder take(header);
    take.exact_blocks = !filled_lengths;
    Built_Take built;
    built.version = version;
    for (int f = 0; f < Frames; ++f) {
        const double t = Frame_Time(f);
        Frame_Layout layout;
        layout.frame = take.w.size();
        take.Begin_Frame(f);
        layout.color = take.w.size();
        const std::vector<uint8_t> rgba(size_t(CW) * CH * 4, Color_Value(f));
        if (jpeg)
            take.Color_Jpeg(t, CW, CH, Jpeg_Of(rgba));
        else
            take.Color_Raw(t, CW, CH, rgba, f % 2 == 0);
        layout.points = take.w.size();
        const std::vector<float> distances(size_t(N), Distance(f));
        if (version >= 6)
            take.Points_v6(t, W, H, distances, false, nullptr, nullptr);
        else if (version >= 4)
            take.Points_v4(t, W, H, distances, false, f % 2 == 0, nullptr);
        else if (version == 3)
            take.Points_v3(t, W, H, distances, false, f % 2 == 1);
        else if (version == 2)
            take.Points_v2(t, W, H, distances, f % 2 == 1);
        else
            take.Points_XYZ(t, W, H, Stored_XYZ(Distance(f)), f % 2 == 1);
        layout.points_end = take.w.size();
        if (version >= 4) {
            take.Body_IDs(W, H, std::vector<uint8_t>(size_t(N), uint8_t(f)), true);
            take.Audio(std::vector<uint8_t>(16, uint8_t(f)), false);
        }
        if (version >= 5) {
            Body_Spec body;
            body.timestamp = t + 0.004;
            take.Bodies({body});
            Face_Spec face;
            face.timestamp = t + 0.008;
            take.Faces({face});
            Marker_Spec marker;
            marker.timestamp = t + 0.012;
            if (f == 2) marker.translation[0] = marker.translation[1] = marker.translation[2] = 0.0f;
            take.Markers({marker}, f == 1);
        }
        take.End_Frame();
        layout.end = take.w.size();
        built.frames.push_back(layout);
    }
    built.list = take.w.size();
    built.stamps = take.stamps;
    built.bytes = take.Finish();
    return built;
}

void Zero(std::vector<uint8_t>& bytes, uint64_t from, uint64_t to) {
    std::fill(bytes.begin() + long(from), bytes.begin() + long(to), uint8_t(0));
}
// Offset of the u64 length (or count) in a Points chunk of the version.
uint64_t Points_Length_Offset(int version) { return version >= 6 ? 47 : version >= 3 ? 39 : 38; }

// The frame list without frame f's entry (the frames stay in the file).
void Leave_Out_Of_List(std::vector<uint8_t>& bytes, const Built_Take& t, int f) {
    const uint64_t size = TVX_Format::Frame_List_Entry_Size_For(t.version);
    bytes.erase(bytes.begin() + long(t.entry(f)), bytes.begin() + long(t.entry(f) + size));
    bytes[size_t(t.list) + 24] = uint8_t(Frames - 1);
}

// What a frame of the undamaged take holds.
struct Frame_Copy {
    int number = -1;
    std::vector<uint8_t> rgba;
    std::vector<float> points;
    double body_time = 0.0;
};

Frame_Copy Copy_Of(const TVX_Frame_Data& frame) {
    Frame_Copy copy;
    copy.number = frame.frame_number;
    if (frame.color_rgba) copy.rgba.assign(frame.color_rgba.data(), frame.color_rgba.data() + frame.color_rgba.size());
    if (frame.points) copy.points.assign(frame.points.data(), frame.points.data() + frame.points.size());
    copy.body_time = frame.bodies.isEmpty() ? 0.0 : frame.bodies[0].timestamp;
    return copy;
}

void Prepare(TVX_Reader& reader) { reader.load_options.load_bodies = 1; }

// Every frame of the undamaged take, checked against the description.
std::vector<Frame_Copy> Undamaged_Frames(const Built_Take& take, bool jpeg, TVX_Timestamp_Lists& times) {
    TVX_Reader reader;
    Prepare(reader);
    int frames = 0;
    EXPECT_EQ(0, Open(reader, take.bytes, &frames));
    EXPECT_EQ(Frames, frames);
    times = reader.Timestamp_Lists();
    std::vector<Frame_Copy> copies;
    for (int f = 0; f < Frames; ++f) {
        copies.push_back(Copy_Of(Load(reader, unsigned(f))));
        const Frame_Copy& copy = copies.back();
        EXPECT_EQ(f, copy.number);
        EXPECT_EQ(size_t(CW) * CH * 4, copy.rgba.size());
        EXPECT_NEAR(Color_Value(f), copy.rgba.empty() ? -100 : copy.rgba[13], jpeg ? 3 : 0);
        float e[3];
        Expected_Point(W, H, 11, Distance(f), e);
        EXPECT_NEAR(e[2], copy.points[11 * 3 + 2], 1e-3f);
        EXPECT_DOUBLE_EQ(take.version >= 5 ? Frame_Time(f) + 0.004 : 0.0, copy.body_time);
    }
    return copies;
}

// One frame of the opened take: the undamaged frame behind it and what loading it answers.
struct Outcome {
    int frame;   // frame of the undamaged take
    int result;  // Load_Frame's answer (0: loads)
};

struct Expected {
    std::vector<Outcome> frames;
    bool recovered = false;
    std::vector<std::string> lines;  // each logged exactly once
};

using Damage = std::function<void(std::vector<uint8_t>&, const Built_Take&)>;
using Expect_For = std::function<Expected(int version)>;

struct Case {
    const char* name;
    Damage damage;
    Expect_For expected;
    int first_version;  // the damage exists from this version on
};

const std::string Take = "File take.tvx";
std::string Unreadable(int frame, int error) {
    return Take + ": frame " + std::to_string(frame) + " cannot be read (error " + std::to_string(error) + ")\n";
}
std::string Recovered(int frames) {
    return Take + " has no usable frame list: " + std::to_string(frames) + " frames recovered from its frame chunks\n";
}
std::string Times_Replaced(int count) {
    return Take + " is damaged: " + std::to_string(count) +
           " times of its frame list disagree with its frames, whose own times are used\n";
}

// The damaged frame fails with `error` and the take opens from the others.
Expected Fails_Alone(int frame, int error, bool named) {
    Expected e;
    for (int f = 0; f < Frames; ++f) e.frames.push_back({f, f == frame ? error : 0});
    if (named) e.lines = {Unreadable(frame, error)};
    return e;
}
// The frame list is refused and the walk gives every frame but `left_out` (-1: every frame).
Expected Walked_Without(int left_out) {
    Expected e;
    for (int f = 0; f < Frames; ++f)
        if (f != left_out) e.frames.push_back({f, 0});
    e.recovered = true;
    e.lines = {Recovered(int(e.frames.size()))};
    return e;
}
// Every frame loads; `replaced` listed times give way to the frames' own.
Expected Every_Frame(int replaced) {
    Expected e = Fails_Alone(-1, 0, false);
    if (replaced > 0) e.lines = {Times_Replaced(replaced)};
    return e;
}

void Check(const Built_Take& take, bool jpeg, const Case& c) {
    TVX_Timestamp_Lists clean_times;
    const std::vector<Frame_Copy> clean = Undamaged_Frames(take, jpeg, clean_times);
    std::vector<uint8_t> bytes = take.bytes;
    c.damage(bytes, take);
    const Expected expected = c.expected(take.version);

    TVX_Reader reader;
    Prepare(reader);
    Log_Capture log;
    int frames = 0;
    ASSERT_EQ(0, Open(reader, bytes, &frames));
    ASSERT_EQ(int(expected.frames.size()), frames);
    EXPECT_EQ(expected.recovered, reader.Frame_List_Recovered());
    // One report names the take (the chunk readers may add lines of their own).
    for (const std::string& line : expected.lines) EXPECT_EQ(1u, log.Count(line)) << line;
    size_t reports = 0;
    for (const Log_Capture::Line& line : log.Lines()) reports += line.second.rfind(Take, 0) == 0;
    EXPECT_EQ(expected.lines.size(), reports);
    EXPECT_FALSE(log.Contains("File seems corrupt"));

    // Sizes of the take come from a frame that could be read.
    int color_width = 0, color_height = 0, points_width = 0, points_height = 0;
    reader.Get_Frame_Sizes(color_width, color_height, points_width, points_height);
    EXPECT_EQ(CW, color_width);
    EXPECT_EQ(H, points_height);

    // Times: the frames' own (as the writer listed them), for every frame that is given back.
    const TVX_Timestamp_Lists& times = reader.Timestamp_Lists();
    if (take.version >= 6) {
        ASSERT_EQ(size_t(frames), times.Points.size());
        const std::vector<double> TVX_Timestamp_Lists::*columns[] = {
            &TVX_Timestamp_Lists::Color, &TVX_Timestamp_Lists::Points,  &TVX_Timestamp_Lists::Bodies,
            &TVX_Timestamp_Lists::Faces, &TVX_Timestamp_Lists::Markers, &TVX_Timestamp_Lists::Board};
        for (int i = 0; i < frames; ++i) {
            const size_t o = size_t(expected.frames[size_t(i)].frame);
            for (size_t c = 0; c < 6; ++c) {
                EXPECT_EQ(take.stamps[o][c], (times.*columns[c])[size_t(i)]) << "frame " << i << ", list " << c;
                EXPECT_EQ(take.stamps[o][c], (clean_times.*columns[c])[o]) << "frame " << o << ", list " << c;
            }
        }
        double first = 0, last = 0;
        reader.Get_Time_Range(first, last);
        EXPECT_EQ(take.stamps[size_t(expected.frames.front().frame)][1], first);
        EXPECT_EQ(take.stamps[size_t(expected.frames.back().frame)][1], last);
        for (int i = 0; i < frames; ++i)
            EXPECT_EQ(i, reader.Find_Frame_At_Time(take.stamps[size_t(expected.frames[size_t(i)].frame)][1]));
    } else {
        // Older takes time the frames that load.
        std::vector<int32_t> timed;
        for (int i = 0; i < frames; ++i)
            if (expected.frames[size_t(i)].result == 0) timed.push_back(i);
        EXPECT_EQ(timed, times.Points_Frames);
        for (size_t k = 0; k < timed.size() && k < times.Points.size(); ++k)
            EXPECT_DOUBLE_EQ(Frame_Time(expected.frames[size_t(timed[k])].frame), times.Points[k]);
    }

    for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const Outcome& outcome = expected.frames[size_t(i)];
        int slot = -1;
        ASSERT_EQ(outcome.result, reader.Load_Frame(unsigned(i), true, slot, false));
        if (outcome.result != 0) continue;
        const Frame_Copy got = Copy_Of(reader.Slot(slot));
        const Frame_Copy& want = clean[size_t(outcome.frame)];
        EXPECT_EQ(want.number, got.number);
        EXPECT_EQ(want.rgba, got.rgba);
        EXPECT_EQ(want.points, got.points);
        EXPECT_DOUBLE_EQ(want.body_time, got.body_time);
    }
}

TEST(TVXReaderFrameDamage, ADamagedFrameCostsThatFrameOnly) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto no_frame_list = [](std::vector<uint8_t>& b, const Built_Take& t) { b.resize(size_t(t.list)); };
    const Case cases[] = {
        {"none: an intact take", [](auto&, const Built_Take&) {}, [](int) { return Every_Frame(0); }, 1},
        {"frame 0's Points chunk zeroed",
         [](auto& b, const Built_Take& t) { Zero(b, t.frames[0].points, t.frames[0].points_end); },
         [](int) { return Fails_Alone(0, 8, true); }, 1},
        {"frame 0's Color chunk zeroed",
         [](auto& b, const Built_Take& t) { Zero(b, t.frames[0].color, t.frames[0].points); },
         [](int) { return Fails_Alone(0, 7, true); }, 1},
        {"frame 0's Color and Points chunks zeroed",
         [](auto& b, const Built_Take& t) { Zero(b, t.frames[0].color, t.frames[0].points_end); },
         [](int) { return Fails_Alone(0, 7, true); }, 1},
        // The Frame tag survives; the list's times say the frame held colour and points (versions
        // 6+), its Frame chunk holds no transform (every version).
        {"frame 1 zeroed after its Frame tag",
         [](auto& b, const Built_Take& t) { Zero(b, t.frames[1].frame + TVX_Format::Tag_Size, t.frames[1].end); },
         [](int) { return Fails_Alone(1, 7, false); }, 1},
        {"frame 0 zeroed after its Frame tag",
         [](auto& b, const Built_Take& t) { Zero(b, t.frames[0].frame + TVX_Format::Tag_Size, t.frames[0].end); },
         [](int) { return Fails_Alone(0, 7, true); }, 1},
        {"the last frame's Frame chunk zeroed after its tag",
         [](auto& b, const Built_Take& t) {
             const uint64_t frame = t.frames[Frames - 1].frame;
             Zero(b, frame + TVX_Format::Tag_Size, frame + TVX_Format::Frame_Chunk_Size);
         },
         [](int) { return Fails_Alone(Frames - 1, 7, false); }, 1},
        {"frame 0's points length 2^40",
         [](auto& b, const Built_Take& t) {
             Put_U64(b, t.frames[0].points + Points_Length_Offset(t.version), uint64_t(1) << 40);
         },
         [](int) { return Fails_Alone(0, 12, true); }, 1},
        {"frame 2's points length 2^40",
         [](auto& b, const Built_Take& t) {
             Put_U64(b, t.frames[2].points + Points_Length_Offset(t.version), uint64_t(1) << 40);
         },
         [](int) { return Fails_Alone(2, 12, false); }, 1},
        // The list's points time refuses the list where it has one; the walk leaves the frame out.
        {"frame 0's points position at frame 1's Points chunk",
         [](auto& b, const Built_Take& t) {
             Put_U64(b, t.frames[0].frame + TVX_Format::Frame_Points_Position_Offset, t.frames[1].points);
         },
         [](int v) { return v >= 6 ? Walked_Without(0) : Fails_Alone(0, 8, true); }, 1},
        {"frame 0's points position at frame 1's Points chunk, no frame list",
         [no_frame_list](auto& b, const Built_Take& t) {
             Put_U64(b, t.frames[0].frame + TVX_Format::Frame_Points_Position_Offset, t.frames[1].points);
             no_frame_list(b, t);
         },
         [](int) { return Walked_Without(0); }, 1},
        {"frame 2's points position at frame 1's Points chunk",
         [](auto& b, const Built_Take& t) {
             Put_U64(b, t.frames[2].frame + TVX_Format::Frame_Points_Position_Offset, t.frames[1].points);
         },
         [](int v) { return v >= 6 ? Walked_Without(2) : Fails_Alone(2, 8, false); }, 1},
        {"frame 1's points position at frame 3's Points chunk",
         [](auto& b, const Built_Take& t) {
             Put_U64(b, t.frames[1].frame + TVX_Format::Frame_Points_Position_Offset, t.frames[3].points);
         },
         [](int v) { return v >= 6 ? Walked_Without(1) : Fails_Alone(1, 8, false); }, 1},
        {"frame 2's points position at frame 3's Points chunk, no frame list",
         [no_frame_list](auto& b, const Built_Take& t) {
             Put_U64(b, t.frames[2].frame + TVX_Format::Frame_Points_Position_Offset, t.frames[3].points);
             no_frame_list(b, t);
         },
         [](int) { return Walked_Without(2); }, 1},
        {"frame 0's colour position at frame 1's Color chunk",
         [](auto& b, const Built_Take& t) {
             Put_U64(b, t.frames[0].frame + TVX_Format::Frame_Color_Position_Offset, t.frames[1].color);
         },
         [](int) { return Fails_Alone(0, 7, true); }, 1},
        // A whole frame that the list leaves out is found by walking the file.
        {"frame 0 left out of the frame list", [](auto& b, const Built_Take& t) { Leave_Out_Of_List(b, t, 0); },
         [](int) { return Walked_Without(-1); }, 1},
        {"frame 1 left out of the frame list", [](auto& b, const Built_Take& t) { Leave_Out_Of_List(b, t, 1); },
         [](int) { return Walked_Without(-1); }, 1},
        {"frame 2 left out of the frame list", [](auto& b, const Built_Take& t) { Leave_Out_Of_List(b, t, 2); },
         [](int) { return Walked_Without(-1); }, 1},
        {"the last frame left out of the frame list",
         [](auto& b, const Built_Take& t) { Leave_Out_Of_List(b, t, Frames - 1); },
         [](int) { return Walked_Without(-1); }, 1},
        {"colour times in the list: not a number, 1e+289, 5e-312",
         [nan](auto& b, const Built_Take& t) {
             Put_F64(b, t.stamp(0, 0), nan);
             Put_F64(b, t.stamp(1, 0), 1e+289);
             Put_F64(b, t.stamp(3, 0), 5e-312);
         },
         [](int) { return Every_Frame(3); }, 6},
        {"a body time in the list", [](auto& b, const Built_Take& t) { Put_F64(b, t.stamp(2, 2), 0.0188); },
         [](int) { return Every_Frame(1); }, 6},
        {"face, marker and board times in the list",
         [nan](auto& b, const Built_Take& t) {
             Put_F64(b, t.stamp(0, 3), nan);
             Put_F64(b, t.stamp(3, 4), Frame_Time(3) + 0.012 + 0.5);
             Put_F64(b, t.stamp(1, 5), 0.0);
             Put_F64(b, t.stamp(2, 5), 4.75);
         },
         [](int) { return Every_Frame(4); }, 6},
        // Less than half a frame off (30 fps) is still not the frame's own time.
        {"colour and body times in the list 10 ms off",
         [](auto& b, const Built_Take& t) {
             Put_F64(b, t.stamp(1, 0), Frame_Time(1) + 0.01);
             Put_F64(b, t.stamp(2, 2), Frame_Time(2) + 0.004 - 0.01);
         },
         [](int) { return Every_Frame(2); }, 6},
        {"a points time in the list 15.6 ms off",
         [](auto& b, const Built_Take& t) { Put_F64(b, t.stamp(2, 1), Frame_Time(2) + 0.0156); },
         [](int) { return Every_Frame(1); }, 6},
    };
    struct Form {
        int version;
        bool jpeg;
    };
    const Form forms[] = {{1, false}, {2, false}, {3, false}, {4, false}, {5, false},
                          {6, false}, {7, false}, {8, false}, {9, false}, {9, true}};
    for (const Form form : forms) {
        const Built_Take take = Build(form.version, form.jpeg);
        for (const Case& c : cases) {
            if (form.version < c.first_version) continue;
            SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(form.version) +
                         (form.jpeg ? ", JPEG colour" : ""));
            Check(take, form.jpeg, c);
        }
    }
}

// A direction table that fits no frame's grid fails every frame for the take's reason:
// opening names it in one line and reads no further frame.
TEST(TVXReaderFrameDamage, ADirectionTableThatFitsNoGridIsNamedOnce) {
    for (int version = 2; version <= 9; ++version) {
        SCOPED_TRACE(version);
        Take_Header header;
        header.version = version;
        header.grid_width = 10;  // 100 directions; the grids have 64 cells
        header.grid_height = 10;
        Take_Builder take(header);
        for (int f = 0; f < 40; ++f) {
            take.Begin_Frame(f);
            take.Color_Raw(Frame_Time(f), W, H, std::vector<uint8_t>(size_t(N) * 4, Color_Value(1)), false);
            const std::vector<float> distances(size_t(N), Distance(1));
            if (version >= 6)
                take.Points_v6(Frame_Time(f), W, H, distances, false, nullptr, nullptr);
            else if (version >= 4)
                take.Points_v4(Frame_Time(f), W, H, distances, true, true, nullptr);
            else if (version == 3)
                take.Points_v3(Frame_Time(f), W, H, distances, false, false);
            else
                take.Points_v2(Frame_Time(f), W, H, distances, true);
            take.Empty_Records();
            take.End_Frame();
        }
        TVX_Reader reader;
        Log_Capture log;
        EXPECT_EQ(20, Open(reader, take.Finish()));
        ASSERT_EQ(1u, log.Lines().size());
        EXPECT_EQ(3, log.Lines()[0].first);
        EXPECT_EQ(Take + ": its frames cannot be read: its point grids of 64 cells do not match its direction table of 100 cells\n",
                  log.Lines()[0].second);
    }
}

// A take of version 1 or 2 (raw points) cut inside a frame's points payload: the frame is
// left out and named.
TEST(TVXReaderFrameDamage, ATakeCutInsideItsPointsPayloadNamesTheIncompleteFrame) {
    for (int version : {1, 2}) {
        Take_Header header;
        header.version = version;
        Take_Builder take(header);
        std::vector<uint64_t> payloads, payload_ends;
        for (int f = 0; f < 2; ++f) {
            take.Begin_Frame(f);
            take.Color_Raw(Frame_Time(f), W, H, std::vector<uint8_t>(size_t(N) * 4, Color_Value(f)), false);
            std::vector<float> values;
            for (int i = 0; i < N; ++i) {
                float d[3];
                Direction(W, H, i, d);
                for (int k = 0; k < (version == 1 ? 3 : 1); ++k) values.push_back(version == 1 ? d[k] * Distance(f) : Distance(f));
            }
            const uint64_t head = take.w.size() + 46;  // tag, time, two flags, width, height, length
            if (version == 1)
                take.Points_XYZ(Frame_Time(f), W, H, values, false);
            else
                take.Points_v2(Frame_Time(f), W, H, values, false);
            payloads.push_back(head);
            payload_ends.push_back(take.w.size());
            take.End_Frame();
        }
        const std::vector<uint8_t> bytes = take.Finish();
        for (int f = 0; f < 2; ++f) {
            for (uint64_t cut = payloads[size_t(f)]; cut < payload_ends[size_t(f)]; cut += 7) {
                SCOPED_TRACE("version " + std::to_string(version) + ", cut at " + std::to_string(cut));
                TVX_Reader reader;
                Log_Capture log;
                int frames = 0;
                const int result = Open(reader, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)), &frames);
                EXPECT_EQ(1u, log.Count(Take + ": frame " + std::to_string(f) + " is incomplete and left out\n"));
                if (f == 0) {
                    EXPECT_EQ(17, result);
                    EXPECT_EQ(1u, log.Count("File seems corrupt (can't find frame list)\n"));
                    continue;
                }
                ASSERT_EQ(0, result);
                ASSERT_EQ(1, frames);
                const TVX_Frame_Data& frame = Load(reader, 0);
                EXPECT_EQ(0, frame.frame_number);
                EXPECT_EQ(Color_Value(0), frame.color_rgba[5]);
            }
        }
    }
}

// A take cut inside a Frame chunk (the first, one after a frame whose points block is last, the
// last), at every offset, or later inside that frame: a Frame tag where the frame before it
// ends (or the header does) is a frame cut short, named once, whenever its tag is whole; the
// frames before it read back whole. Versions 1 to 3 also with their blocks filling their
// stated lengths (the frame before then ends past its last block), cut inside the Frame chunk.
TEST(TVXReaderFrameDamage, ATakeCutInsideAFrameChunkNamesTheIncompleteFrame) {
    for (int form = 0; form < 12; ++form) {
        const int version = form < 9 ? form + 1 : form - 8;
        const bool filled = form >= 9;
        const Built_Take take = Build(version, false, filled);
        TVX_Timestamp_Lists clean_times;
        const std::vector<Frame_Copy> clean = Undamaged_Frames(take, false, clean_times);
        for (const int cut_frame : {0, 2, Frames - 1}) {
            const Frame_Layout& layout = take.frames[size_t(cut_frame)];
            std::vector<uint64_t> cuts;
            for (uint64_t k = 0; k < TVX_Format::Frame_Chunk_Size; ++k) cuts.push_back(layout.frame + k);
            // (A filled length may end in bytes after its block that no reading needs.)
            for (uint64_t at = layout.frame + TVX_Format::Frame_Chunk_Size; !filled && at < layout.end; at += 97)
                cuts.push_back(at);
            if (!filled) cuts.push_back(layout.end - 1);
            for (const uint64_t cut : cuts) {
                const uint64_t into = cut - layout.frame;
                SCOPED_TRACE("version " + std::to_string(version) + (filled ? ", filled lengths" : "") + ", cut " +
                             std::to_string(into) + " bytes into frame " + std::to_string(cut_frame));
                TVX_Reader reader;
                Prepare(reader);
                Log_Capture log;
                int frames = 0;
                const int result = Open(reader, std::vector<uint8_t>(take.bytes.begin(), take.bytes.begin() + long(cut)), &frames);
                const bool named = into >= TVX_Format::Tag_Size;
                EXPECT_EQ(named ? 1u : 0u,
                          log.Count(Take + ": frame " + std::to_string(cut_frame) + " is incomplete and left out\n"));
                EXPECT_FALSE(log.Contains("incomplete") && !named);
                if (cut_frame == 0) {
                    EXPECT_EQ(17, result);
                    continue;
                }
                ASSERT_EQ(0, result);
                ASSERT_EQ(cut_frame, frames);
                EXPECT_EQ(1u, log.Count(Recovered(cut_frame)));
                for (int f = 0; f < frames; ++f) {
                    const Frame_Copy got = Copy_Of(Load(reader, unsigned(f)));
                    EXPECT_EQ(clean[size_t(f)].number, got.number);
                    EXPECT_EQ(clean[size_t(f)].rgba, got.rgba);
                    EXPECT_EQ(clean[size_t(f)].points, got.points);
                }
            }
        }
    }
}

// Runs of Frame tags (a tag that begins no frame) before the frames of a take without a frame
// list: the walk passes them and finds every frame.
TEST(TVXReaderFrameDamage, AFloodOfFrameTagsBeforeTheFramesIsPassed) {
    Byte_Writer flood;
    for (int i = 0; i < 6000; ++i) flood.tag(TVX_Format::Tag_Frame);  // more than two scan windows
    for (int version : {5, 9}) {
        SCOPED_TRACE(version);
        Take_Header header;
        header.version = version;
        Take_Builder take(header);
        take.w.raw(flood.bytes);
        for (int f = 0; f < 2; ++f) {
            take.Begin_Frame(f);
            take.Color_Raw(Frame_Time(f), W, H, std::vector<uint8_t>(size_t(N) * 4, Color_Value(f)), false);
            const std::vector<float> distances(size_t(N), Distance(f));
            if (version >= 6)
                take.Points_v6(Frame_Time(f), W, H, distances, false, nullptr, nullptr);
            else
                take.Points_v4(Frame_Time(f), W, H, distances, false, false, nullptr);
            take.Empty_Records();
            take.End_Frame();
        }
        TVX_Reader reader;
        Log_Capture log;
        int frames = 0;
        ASSERT_EQ(0, Open(reader, take.w.bytes, &frames));  // recording never stopped: no frame list
        ASSERT_EQ(2, frames);
        EXPECT_EQ(1u, log.Count(Recovered(2)));
        for (int f = 0; f < 2; ++f) {
            const TVX_Frame_Data& frame = Load(reader, unsigned(f));
            EXPECT_EQ(f, frame.frame_number);
            EXPECT_EQ(Color_Value(f), frame.color_rgba[9]);
            float e[3];
            Expected_Point(W, H, 30, Distance(f), e);
            EXPECT_NEAR(e[0], frame.points[30 * 3], 1e-3f);
        }
    }
    // Nothing but the tags after the header: no frame, no frame list.
    Take_Header header;
    Take_Builder take(header);
    take.w.raw(flood.bytes);
    TVX_Reader reader;
    Log_Capture log;
    EXPECT_EQ(17, Open(reader, take.w.bytes));
    EXPECT_EQ(1u, log.Count("File seems corrupt (can't find frame list)\n"));
}

}  // namespace
