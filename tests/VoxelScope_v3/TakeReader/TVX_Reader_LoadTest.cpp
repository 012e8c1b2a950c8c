// Opening takes, the Load_Frame codes, frame slots, asynchronous loading and the time lookup.
#include "TVX_Reader_Test_Util.h"

#include "TempDir.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

using namespace tvx_test;

namespace {

// Records the reports a reader's callback receives.
struct Reports {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<int, int>> calls;  // reader id, frame
    std::vector<std::thread::id> threads;

    static Reports& Get() {
        static Reports reports;
        return reports;
    }
    static void Callback(int reader_id, int frame) {
        Reports& r = Get();
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            r.calls.emplace_back(reader_id, frame);
            r.threads.push_back(std::this_thread::get_id());
        }
        r.arrived.notify_all();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
        threads.clear();
    }
    bool Wait_For(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(120), [&] { return calls.size() >= count; });
    }
};

// A take whose frame `broken` has a Points chunk that does not match the grid.
std::vector<uint8_t> Take_With_Broken_Frame(int frames, int broken) {
    Take_Header header;
    header.version = 9;
    Take_Builder take(header);
    for (int f = 0; f < frames; ++f) {
        take.Begin_Frame(f);
        if (f == broken)
            take.Points_Head(1.0, 1, 5, 8, 8, 0, 65);
        else
            take.Points_v6(1.0 + f, 8, 8, std::vector<float>(64, 1.0f), false, nullptr, nullptr);
        take.Empty_Records();
        take.End_Frame();
    }
    return take.Finish();
}

}  // namespace

TEST(TVXReaderOpen, CodesOfTakesThatCannotBeOpened) {
    tarnel_test::TempDir dir;
    TVX_Reader reader;
    Log_Capture log;
    int frames = -1;
    EXPECT_EQ(14, reader.Open_File(QString::fromStdString(dir.file("missing.tvx")), frames, false));
    EXPECT_TRUE(log.Contains("Error opening input file:"));

    std::vector<uint8_t> not_tvx = Simple_Take(9, 1);
    not_tvx[4] = 'X';
    EXPECT_EQ(15, Open(reader, not_tvx));
    EXPECT_TRUE(log.Contains("File is not a Tarnel VoxelScope file\n"));

    std::vector<uint8_t> version_10 = Simple_Take(9, 1);
    version_10[24] = 10;
    EXPECT_EQ(16, Open(reader, version_10));
    EXPECT_TRUE(log.Contains("File version number unsupported (found: 10)\n"));

    std::vector<uint8_t> no_dirvecs = Simple_Take(2, 1);
    no_dirvecs[32] = 'X';  // first byte of the DirVecs tag after the 32-byte header
    EXPECT_EQ(17, Open(reader, no_dirvecs));
    EXPECT_TRUE(log.Contains("File seems corrupt (can't find distortion table)\n"));

    // no frame list and not one whole frame to recover it from
    std::vector<uint8_t> unfinished = Simple_Take(6, 2);
    unfinished.resize(109 + 801 + 30 + 200);  // header, DirVecs, InitUVs and part of the first frame
    EXPECT_EQ(17, Open(reader, unfinished));
    EXPECT_TRUE(log.Contains("File seems corrupt (can't find frame list)\n"));

    EXPECT_EQ(20, Open(reader, Simple_Take(9, 0)));
    EXPECT_FALSE(reader.Is_Open());
}

TEST(TVXReaderOpen, OpensFromAFileAndLogsTheTake) {
    tarnel_test::TempDir dir;
    const std::string path = dir.file("Studio Take.01.tvx");
    Write_File(path, Simple_Take(4, 2));
    TVX_Reader reader;
    Log_Capture log;
    int frames = 0;
    ASSERT_EQ(0, reader.Open_File(QString::fromStdString(path), frames, false));
    EXPECT_EQ(2, frames);
    EXPECT_TRUE(log.Contains("File: Studio Take.01 - num frames: 2 - file version: 4 - recorded at: 17/12/2026 10:20:30"));
    EXPECT_TRUE(log.Contains(" - Kinect v2 sensor\n"));
    EXPECT_EQ("Studio Take", reader.Slot(0).take_name.toStdString());
    int cw, ch, pw, ph;
    reader.Get_Frame_Sizes(cw, ch, pw, ph);
    EXPECT_EQ(8, cw);
    EXPECT_EQ(8, ph);
    EXPECT_TRUE(reader.Close_File());
    EXPECT_FALSE(reader.Close_File());
    TVX_Reader never_opened;
    EXPECT_FALSE(never_opened.Close_File());
}

TEST(TVXReaderOpen, SensorCodeWithoutALogName) {
    Take_Header header;
    header.version = 9;
    header.sensor = 42;
    Take_Builder take(header);
    take.Begin_Frame(0);
    take.Empty_Records();
    take.End_Frame();
    TVX_Reader reader;
    Log_Capture log;
    ASSERT_EQ(0, Open(reader, take.Finish()));
    EXPECT_EQ(42, reader.Sensor_Code());
    EXPECT_EQ(42, reader.Slot(0).sensor_code);
    EXPECT_FALSE(log.Contains(" sensor\n"));
}

TEST(TVXReaderLoad, CodesOfLoadFrame) {
    TVX_Reader closed;
    int slot = -1;
    EXPECT_EQ(1, closed.Load_Frame(0, true, slot, false));

    TVX_Reader reader;
    ASSERT_EQ(0, Open(reader, Simple_Take(9, 3)));
    EXPECT_EQ(4, reader.Load_Frame(3, true, slot, false));
    EXPECT_EQ(0, reader.Load_Frame(2, true, slot, false));

    // the same frame again, not forced, in the slot that holds it: 5, and still a report
    reader.callback = &Reports::Callback;
    reader.reader_id = 7;
    Reports::Get().Clear();
    for (int i = 0; i < TVX_Reader::Slot_Count; ++i) reader.Mark_Frame_Used(i);
    int result = 0;
    for (int tries = 0; tries < 12 && result != 5; ++tries) result = reader.Load_Frame(2, false, slot, false);
    EXPECT_EQ(5, result);
    ASSERT_FALSE(Reports::Get().calls.empty());
    EXPECT_EQ(std::make_pair(7, 2), Reports::Get().calls.back());

    // frame 0 is always reloaded
    for (int tries = 0; tries < 12; ++tries) EXPECT_EQ(0, reader.Load_Frame(0, false, slot, false));

    // a frame position that no longer holds a Frame tag: the file changed after opening (far
    // from where opening read last, so that no read buffer still holds the old bytes)
    Take_Builder take{Take_Header()};
    for (int f = 0; f < 2; ++f) {
        take.Begin_Frame(f);
        take.Color_Raw(1.0 + f / 30.0, 8, 8, std::vector<uint8_t>(256, uint8_t(f)), false);
        take.Points_v6(1.0 + f / 30.0, 8, 8, std::vector<float>(64, 1.5f), false, nullptr, nullptr);
        take.Empty_Records();
        take.End_Frame();
        take.w.raw(std::vector<uint8_t>(200000, 0));
    }
    std::vector<uint8_t> bytes = take.Finish();
    const uint64_t frame_1 = take.frame_positions()[1];
    tarnel_test::TempDir dir;
    const std::string path = dir.file("changing.tvx");
    Write_File(path, bytes);
    TVX_Reader broken;
    int frames = 0;
    ASSERT_EQ(0, broken.Open_File(QString::fromStdString(path), frames, false));
    bytes[frame_1 + 3] ^= 0x40;
    Write_File(path, bytes);
    EXPECT_EQ(6, broken.Load_Frame(1, true, slot, false));
}

TEST(TVXReaderLoad, AReportThatLoadsAgainFindsTheReaderBusy) {
    static TVX_Reader* reader_in_use = nullptr;
    static int nested_result = -1;
    TVX_Reader reader;
    ASSERT_EQ(0, Open(reader, Simple_Take(9, 2)));
    reader_in_use = &reader;
    reader.callback = [](int, int) {
        int slot = -1;
        nested_result = reader_in_use->Load_Frame(1, true, slot, false);
    };
    int slot = -1;
    EXPECT_EQ(0, reader.Load_Frame(1, true, slot, false));
    EXPECT_EQ(2, nested_result);
}

TEST(TVXReaderSlots, SlotChoiceHoldAndRelease) {
    TVX_Reader reader;
    ASSERT_EQ(0, Open(reader, Simple_Take(9, 12)));
    // frame 0 of the open is unconsumed in its slot; take it and release it
    TVX_Frame_Data first = reader.Get_Newest_Frame();
    EXPECT_EQ(0, first.frame_number);
    reader.Mark_Frame_Used(first.slot_index);

    // ten loads without consumption fill the ten slots
    std::vector<int> used;
    for (int f = 1; f <= 10; ++f) {
        int slot = -1;
        ASSERT_EQ(0, reader.Load_Frame(unsigned(f), true, slot, false));
        used.push_back(slot);
    }
    // hold the newest, then one more load takes the oldest slot that is not held
    TVX_Frame_Data newest = reader.Get_Newest_Frame();
    EXPECT_EQ(10, newest.frame_number);
    int slot = -1;
    ASSERT_EQ(0, reader.Load_Frame(11, true, slot, false));
    EXPECT_EQ(used[0], slot);
    EXPECT_NE(newest.slot_index, slot);

    // releasing the newest consumes every older unheld frame
    reader.Mark_Frame_Used(newest.slot_index);
    int unconsumed = 0;
    for (int i = 0; i < TVX_Reader::Slot_Count; ++i) unconsumed += !reader.Slot(i).consumed;
    EXPECT_EQ(1, unconsumed);  // frame 11, loaded after it
}

TEST(TVXReaderSlots, TheHeldSlotIsNeverReloaded) {
    TVX_Reader reader;
    ASSERT_EQ(0, Open(reader, Simple_Take(9, 4)));
    const TVX_Frame_Data held = reader.Get_Newest_Frame();
    // mark every slot consumed, the held one included, as a careless consumer might
    for (int i = 0; i < TVX_Reader::Slot_Count; ++i) reader.Mark_Frame_Used(i);
    const TVX_Frame_Data again = reader.Get_Newest_Frame();
    for (int k = 0; k < 25; ++k) {
        int slot = -1;
        ASSERT_EQ(0, reader.Load_Frame(unsigned(1 + k % 3), true, slot, false));
        EXPECT_NE(again.slot_index, slot);
    }
    (void)held;
}

TEST(TVXReaderSlots, CopiesKeepTheirPixelsWhenTheSlotIsReloaded) {
    TVX_Reader reader;
    ASSERT_EQ(0, Open(reader, Simple_Take(9, 3)));
    TVX_Frame_Data copy = reader.Get_Newest_Frame();
    ASSERT_EQ(0, copy.frame_number);
    const float before = copy.points[2];
    const uint8_t pixel = copy.color_rgba[0];
    // the copy shares the slot's buffers until the slot is written again
    EXPECT_EQ(reader.Slot(copy.slot_index).points.data(), copy.points.data());
    reader.Mark_Frame_Used(copy.slot_index);
    for (int k = 0; k < 12; ++k) {
        int slot = -1;
        ASSERT_EQ(0, reader.Load_Frame(unsigned(1 + k % 2), true, slot, false));
        reader.Mark_Frame_Used(slot);
    }
    EXPECT_EQ(before, copy.points[2]);
    EXPECT_EQ(pixel, copy.color_rgba[0]);
    EXPECT_EQ(0, copy.frame_number);
}

TEST(TVXReaderAsync, ReportsComeFromTheLoaderThread) {
    TVX_Reader reader;
    int frames = 0;
    ASSERT_EQ(0, Open(reader, Simple_Take(9, 5), &frames, true));
    Reports& reports = Reports::Get();
    reports.Clear();
    reader.callback = &Reports::Callback;
    reader.reader_id = 3;
    for (int f = 1; f < 5; ++f) {
        int slot = -1;
        ASSERT_EQ(0, reader.Load_Frame(unsigned(f), true, slot, false));
        ASSERT_TRUE(reports.Wait_For(size_t(f)));
        std::lock_guard<std::mutex> lock(reports.mutex);
        EXPECT_EQ(std::make_pair(3, f), reports.calls.back());
        EXPECT_NE(std::this_thread::get_id(), reports.threads.back());
        const TVX_Frame_Data frame = reader.Get_Newest_Frame();
        EXPECT_EQ(f, frame.frame_number);
        reader.Mark_Frame_Used(frame.slot_index);
    }
    EXPECT_TRUE(reader.Close_File());
}

TEST(TVXReaderAsync, AFailedLoadStillReports) {
    TVX_Reader reader;
    ASSERT_EQ(0, Open(reader, Take_With_Broken_Frame(3, 2), nullptr, true));
    Reports& reports = Reports::Get();
    reports.Clear();
    reader.callback = &Reports::Callback;
    reader.reader_id = 1;
    int slot = -1;
    ASSERT_EQ(0, reader.Load_Frame(2, true, slot, false));
    ASSERT_TRUE(reports.Wait_For(1));
    EXPECT_EQ(std::make_pair(1, -1), reports.calls.back());
    EXPECT_EQ(12, reader.Last_Load_Result());
    // a good frame afterwards reports normally
    ASSERT_EQ(0, reader.Load_Frame(1, true, slot, false));
    ASSERT_TRUE(reports.Wait_For(2));
    EXPECT_EQ(std::make_pair(1, 1), reports.calls.back());
    EXPECT_EQ(0, reader.Last_Load_Result());
}

TEST(TVXReaderAsync, SynchronousFailuresAnswerDirectly) {
    TVX_Reader reader;
    ASSERT_EQ(0, Open(reader, Take_With_Broken_Frame(3, 1)));
    Reports::Get().Clear();
    reader.callback = &Reports::Callback;
    int slot = -1;
    EXPECT_EQ(12, reader.Load_Frame(1, true, slot, false));
    EXPECT_TRUE(Reports::Get().calls.empty());
}

namespace {

// Six 8 x 8 frames of distances and texture coordinates of their own; frame 3's U block is
// larger than its grid (named once, by frame).
std::vector<uint8_t> Take_With_Damaged_Frame() {
    Take_Header header;
    header.version = 9;
    Take_Builder take(header);
    const std::vector<float> too_many(256, 0.5f);
    for (int f = 0; f < 6; ++f) {
        std::vector<float> distances(64), u(64), v(64);
        for (int i = 0; i < 64; ++i) {
            distances[size_t(i)] = 1.0f + 0.01f * float(i) + 0.1f * float(f);
            u[size_t(i)] = 0.01f * float(i + f);
            v[size_t(i)] = 0.9f - 0.01f * float(i);
        }
        take.Begin_Frame(f);
        take.Points_v6(1.0 + f / 30.0, 8, 8, distances, false, f == 3 ? &too_many : &u, &v);
        take.Empty_Records();
        take.End_Frame();
    }
    return take.Finish();
}

// The reports of an asynchronous reader, each also as a line among the reader's own.
void Report_In_Log(int, int frame) {
    TVX_Log::Print(1, "reported %d\n", frame);
    Reports::Callback(0, frame);
}

struct Loaded {
    std::vector<float> points, uvs;
    std::vector<uint8_t> colour;
};

Loaded Newest(TVX_Reader& reader) {
    const TVX_Frame_Data frame = reader.Get_Newest_Frame();
    reader.Mark_Frame_Used(frame.slot_index);
    const float *points = frame.points.data(), *uvs = frame.uvs.data();
    const uint8_t* colour = frame.color_rgba.data();
    return {std::vector<float>(points, points + frame.points.size()), std::vector<float>(uvs, uvs + frame.uvs.size()),
            std::vector<uint8_t>(colour, colour + frame.color_rgba.size())};
}

}  // namespace

// Told the frame that comes next, the loader reads it while the one before is filtered: every
// frame, its lines and their place among the reports are those of loading one frame after the
// other. A frame read ahead but not asked for next is named when it is loaded later.
TEST(TVXReaderAsync, FramesReadAheadLoadAndLogAsWhenReadInTurn) {
    const std::vector<uint8_t> bytes = Take_With_Damaged_Frame();
    std::vector<Loaded> expected;
    std::vector<std::string> expected_lines;
    {
        Log_Capture log;
        TVX_Reader reader;
        ASSERT_EQ(0, Open(reader, bytes));
        for (int f = 1; f < 6; ++f) {
            int slot = -1;
            ASSERT_EQ(0, reader.Load_Frame(unsigned(f), true, slot, false));
            TVX_Log::Print(1, "reported %d\n", f);
            expected.push_back(Newest(reader));
        }
        for (const Log_Capture::Line& line : log.Lines())
            if (line.second.find("reported") == 0 || line.second.find("frame 3") != std::string::npos)
                expected_lines.push_back(line.second);
        ASSERT_EQ(expected_lines.size(), 6u) << "five reports and the damaged block";
    }

    Reports& reports = Reports::Get();
    for (const bool hinted : {true, false}) {
        SCOPED_TRACE(hinted ? "each next frame told" : "frame 3 told, frame 2 asked for");
        Log_Capture log;
        TVX_Reader reader;
        ASSERT_EQ(0, Open(reader, bytes, nullptr, true));
        reports.Clear();
        reader.callback = &Report_In_Log;
        for (int f = 1; f < 6; ++f) {
            reader.Set_Next_Frame_Hint(hinted ? (f < 5 ? f + 1 : -1) : (f == 1 ? 3 : -1));
            int slot = -1;
            ASSERT_EQ(0, reader.Load_Frame(unsigned(f), true, slot, false));
            ASSERT_TRUE(reports.Wait_For(size_t(f)));
            {
                std::lock_guard<std::mutex> lock(reports.mutex);
                ASSERT_EQ(reports.calls.back().second, f);
            }
            const Loaded loaded = Newest(reader);
            EXPECT_EQ(loaded.points, expected[size_t(f - 1)].points) << f;
            EXPECT_EQ(loaded.uvs, expected[size_t(f - 1)].uvs) << f;
        }
        EXPECT_TRUE(reader.Close_File());
        std::vector<std::string> lines;
        for (const Log_Capture::Line& line : log.Lines())
            if (line.second.find("reported") == 0 || line.second.find("frame 3") != std::string::npos)
                lines.push_back(line.second);
        EXPECT_EQ(lines, expected_lines);
        EXPECT_EQ(reader.Damaged_Frame_Count(), 1);
    }
}

TEST(TVXReaderTime, NearestFrameAndTimeRange) {
    TVX_Reader reader;
    ASSERT_EQ(0, Open(reader, Simple_Take(9, 4, 10.0, 0.5)));
    EXPECT_EQ(0, reader.Find_Frame_At_Time(-5.0));
    EXPECT_EQ(1, reader.Find_Frame_At_Time(10.6));
    EXPECT_EQ(1, reader.Find_Frame_At_Time(10.75));  // exactly between: the earlier frame
    EXPECT_EQ(3, reader.Find_Frame_At_Time(99.0));
    double lo = -1, hi = -1;
    reader.Get_Time_Range(lo, hi);
    EXPECT_DOUBLE_EQ(10.0, lo);
    EXPECT_DOUBLE_EQ(11.5, hi);
    EXPECT_EQ(0, reader.Load_Frame_At_Time(11.4));
    EXPECT_EQ(3, reader.Get_Newest_Frame().frame_number);

    TVX_Reader single;
    ASSERT_EQ(0, Open(single, Simple_Take(8, 1, 4.0)));
    single.Get_Time_Range(lo, hi);
    EXPECT_DOUBLE_EQ(4.0, lo);
    EXPECT_DOUBLE_EQ(4.0, hi);

    TVX_Reader none;
    none.Get_Time_Range(lo, hi);
    EXPECT_EQ(0.0, lo);
    EXPECT_EQ(0.0, hi);
    EXPECT_EQ(-1, none.Find_Frame_At_Time(1.0));
    EXPECT_EQ(6, none.Load_Frame_At_Time(1.0));
}

// The scan times every frame by its place in the take, whatever number its Frame chunk holds.
TEST(TVXReaderTime, EarlyTakesAreScannedForTimestamps) {
    for (int version = 1; version <= 5; ++version) {
        for (int first_number : {0, 9, 10}) {
            SCOPED_TRACE("version " + std::to_string(version) + ", frames numbered from " +
                         std::to_string(first_number));
            Log_Capture log;
            TVX_Reader reader;
            ASSERT_EQ(0, Open(reader, Simple_Take(version, 31, 2.0, 0.25, first_number)));
            EXPECT_EQ(2u, log.Count("."));
            EXPECT_TRUE(log.Contains("Reading timestamps for older type of TVX file, hang on"));
            const TVX_Timestamp_Lists& lists = reader.Timestamp_Lists();
            ASSERT_EQ(31u, lists.Points.size());
            ASSERT_EQ(31u, lists.Color.size());
            for (int f = 0; f < 31; ++f) {
                EXPECT_EQ(2.0 + 0.25 * f, lists.Points[size_t(f)]) << f;
                EXPECT_EQ(2.0 + 0.25 * f, lists.Color[size_t(f)]) << f;
                EXPECT_EQ(f, lists.Points_Frames[size_t(f)]);
                EXPECT_EQ(f, lists.Color_Frames[size_t(f)]);
                EXPECT_EQ(f, reader.Find_Frame_At_Time(2.0 + 0.25 * f));
            }
            double first = 0, last = 0;
            reader.Get_Time_Range(first, last);
            EXPECT_EQ(2.0, first);
            EXPECT_EQ(2.0 + 0.25 * 30, last);
            EXPECT_EQ(12, reader.Find_Frame_At_Time(5.0));
            // Each place loads its own frame, numbered as stored.
            for (int f : {0, 9, 10, 11, 30, 10, 9}) {
                const TVX_Frame_Data& frame = Load(reader, unsigned(f));
                EXPECT_EQ(first_number + f, frame.frame_number) << f;
                EXPECT_EQ(2.0 + 0.25 * f, frame.points_timestamp) << f;
                ASSERT_TRUE(frame.color_rgba);
                EXPECT_EQ(uint8_t(f + 1), frame.color_rgba[1]) << f;
                float e[3];
                Expected_Point(8, 8, 5, 1.0f + 0.1f * float(f), e);
                EXPECT_NEAR(e[2], frame.points[5 * 3 + 2], 1e-4f) << f;
            }
            // the scan leaves the load options as they were
            EXPECT_EQ(1, reader.load_options.load_points);
            EXPECT_EQ(0, reader.load_options.load_bodies);
        }
    }
}

TEST(TVXReaderTime, EarlyTakesCollectTheFirstValidBodyOfEachFrame) {
    Take_Header header;
    header.version = 5;
    Take_Builder take(header);
    for (int f = 0; f < 3; ++f) {
        take.Begin_Frame(f);
        take.Points_v4(1.0 + f, 8, 8, std::vector<float>(64, 1.0f), false, false, nullptr);
        take.No_Body_IDs();
        take.No_Audio();
        Body_Spec body;
        body.timestamp = 20.0 + f;
        if (f == 1)
            take.Bodies({});
        else
            take.Bodies({body});
        take.Faces({});
        take.Markers({}, false);
        take.End_Frame();
    }
    TVX_Reader reader;
    ASSERT_EQ(0, Open(reader, take.Finish()));
    // bodies are not loaded for the caller, but the scan read them
    EXPECT_EQ(0, reader.load_options.load_bodies);
    const TVX_Timestamp_Lists& lists = reader.Timestamp_Lists();
    EXPECT_EQ((std::vector<double>{20.0, 22.0}), lists.Bodies);
    EXPECT_EQ((std::vector<int32_t>{0, 2}), lists.Bodies_Frames);
    EXPECT_EQ(2, reader.Find_Frame_At_Time(3.0));
}

namespace {

// What is wrong with frame 0 of a take.
enum class Damage { None, UV_Block, Colour };

// Two frames of 8 x 8 points at distance d (frame 1 at d + 1) and 16 x 16 colour. Frame 0's
// U block is larger than its grid, or its colour a JPEG the decoder gives up on (named by
// the reader, and nothing else said).
std::vector<uint8_t> Take_At_Distance(float d, Damage damage = Damage::None) {
    Take_Header header;
    header.version = 9;
    Take_Builder take(header);
    const std::vector<float> u(64, 0.25f), too_many(256, 0.5f), v(64, 0.75f);
    const std::vector<uint8_t> jpeg = Rgba_Jpeg(std::vector<uint8_t>(16 * 16 * 4, 120), 16, 16, TJSAMP_444, 90);
    for (int f = 0; f < 2; ++f) {
        take.Begin_Frame(f);
        take.Color_Jpeg(1.0 + f, 16, 16, f == 0 && damage == Damage::Colour ? Jpeg_Without_Its_Table(jpeg) : jpeg);
        take.Points_v6(1.0 + f, 8, 8, std::vector<float>(64, d + float(f)), false,
                       f == 0 && damage == Damage::UV_Block ? &too_many : &u, &v);
        take.Empty_Records();
        take.End_Frame();
    }
    return take.Finish();
}

// Frame 0 loaded (forced), synchronously or through the reader's loader thread.
Loaded Load_Frame_0(TVX_Reader& reader) {
    Reports& reports = Reports::Get();
    reports.Clear();
    reader.callback = &Reports::Callback;
    int slot = -1;
    EXPECT_EQ(0, reader.Load_Frame(0, true, slot, false));
    EXPECT_TRUE(reports.Wait_For(1));
    {
        std::lock_guard<std::mutex> lock(reports.mutex);
        EXPECT_EQ(reports.calls.size(), 1u);
        EXPECT_EQ(reports.calls.back().second, 0);
    }
    EXPECT_EQ(reader.Get_Newest_Frame().calibration.color_width, reader.Calibration().color_width);
    return Newest(reader);
}

Loaded Points_At(float d) {
    Loaded expected;
    for (int i = 0; i < 64; ++i) {
        float p[3];
        Expected_Point(8, 8, i, d, p);
        expected.points.insert(expected.points.end(), p, p + 3);
    }
    return expected;
}

}  // namespace

// Frame 0 of a reader set up by `setup` before its open, loaded after frame 1 (never the
// open's frame).
Loaded Read_Again(const std::vector<uint8_t>& bytes, const std::function<void(TVX_Reader&)>& setup) {
    TVX_Reader reader;
    reader.load_options.filters_on = 0;
    setup(reader);
    int frames = 0;
    EXPECT_EQ(0, reader.Open_Memory(bytes, "take.tvx", frames, false));
    Load(reader, 1);
    Load(reader, 0);
    return Newest(reader);
}

// The first load after the open gives the frame a load of it gives at that point: with the
// settings it then has, after its newest frame was handed out and changed, and naming a
// damaged block the open met.
TEST(TVXReaderOpen, TheFirstLoadAfterTheOpenIsAFullLoad) {
    using Setup = std::function<void(TVX_Reader&)>;
    const Setup unchanged = [](TVX_Reader&) {};
    const Setup filters_on = [](TVX_Reader& r) { r.load_options.filters_on = 1; };
    const Setup moved = [](TVX_Reader& r) {
        r.transform_override_on = true;
        r.transform_override.identity();
        r.transform_override(0, 3) = 0.5f;
    };
    const Setup filters_on_and_moved = [&](TVX_Reader& r) { filters_on(r), moved(r); };
    const Setup changed_newest = [](TVX_Reader& r) { r.Get_Newest_Frame().points[0] = 42.0f; };
    struct Case {
        const char* name;
        Setup before_open, after_open, expected_setup;
        Damage damage;
        std::string error;  // the damage named by the first load
        size_t warnings;    // said by the open and again by the load
    } cases[] = {
        {"nothing changed", unchanged, unchanged, unchanged, Damage::None, "", 0},
        {"nothing changed, filters on", filters_on, unchanged, filters_on, Damage::None, "", 0},
        {"filters switched on", unchanged, filters_on, filters_on, Damage::None, "", 0},
        {"transform override set", filters_on, moved, filters_on_and_moved, Damage::None, "", 0},
        {"newest frame handed out and changed", unchanged, changed_newest, unchanged, Damage::None, "", 0},
        {"an oversized block met while opening", unchanged, unchanged, unchanged, Damage::UV_Block,
         "File take.tvx: texture-coordinate block of frame 0 is larger than its grid: the frame has the default "
         "texture coordinates\n",
         2},
        {"an undecodable colour met while opening", unchanged, unchanged, unchanged, Damage::Colour,
         "File take.tvx: colour block of frame 0 cannot be decoded into its image: the frame has no colour\n", 0},
    };
    for (const bool async : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (async ? ", loader thread" : ", synchronous"));
            const std::vector<uint8_t> bytes = Take_At_Distance(1.0f, c.damage);
            const Loaded expected = Read_Again(bytes, c.expected_setup);
            Log_Capture log;
            TVX_Reader reader;
            reader.load_options.filters_on = 0;
            c.before_open(reader);
            int frames = 0;
            ASSERT_EQ(0, reader.Open_Memory(bytes, "take.tvx", frames, async));
            c.after_open(reader);
            const Loaded first = Load_Frame_0(reader);
            EXPECT_EQ(first.points, expected.points);
            EXPECT_EQ(first.uvs, expected.uvs);
            EXPECT_EQ(first.colour, expected.colour);
            std::vector<std::string> errors;
            size_t warnings = 0;
            for (const Log_Capture::Line& line : log.Lines()) {
                if (line.first >= 3) errors.push_back(line.second);
                warnings += line.first == 2;
            }
            EXPECT_EQ(errors, c.error.empty() ? std::vector<std::string>() : std::vector<std::string>{c.error});
            EXPECT_EQ(warnings, c.warnings);
            EXPECT_EQ(reader.Damaged_Frame_Count(), c.error.empty() ? 0 : 1);
            EXPECT_TRUE(reader.Close_File());
        }
    }
    // the expected frames themselves: the file's points, others with the filters, others again
    // with the override
    const std::vector<uint8_t> bytes = Take_At_Distance(1.0f);
    EXPECT_EQ(Read_Again(bytes, unchanged).points, Points_At(1.0f).points);
    EXPECT_NE(Read_Again(bytes, filters_on).points, Points_At(1.0f).points);
    EXPECT_NE(Read_Again(bytes, filters_on_and_moved).points, Read_Again(bytes, filters_on).points);
}
