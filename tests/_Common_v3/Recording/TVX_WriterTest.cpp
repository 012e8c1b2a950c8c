// Queue, writer thread, frame list, trailer, header patches and write failures of the take writer.

#include "TVX_Writer.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <cmath>
#include <limits>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "Recording_Stream.h"
#include "TVX_Color_Convert.h"
#include "TVX_File_Header.h"
#include "TVX_Frame_List.h"
#include "Log_Capture.h"
#include "TVX_Test_Support.h"
#include "TempDir.h"

using namespace tvx_test;
using tarnel_test::Log_Capture;
using tarnel_test::TempDir;

namespace {

constexpr int W = 16;
constexpr int H = 12;
constexpr char Drop_Message[] = "Can't keep up writing TVX frames! (dropped frames: ";

struct Read_Take {
    uint8_t version = 0;
    TVX_File_Header header;
    Sensor_Calibration_Data calibration;
    TVX_Frame_List list;
    // Stays -1 when the file cannot be opened or its start cannot be read, so a test that asserts
    // 0 also covers those failures.
    int list_result = -1;
};

Read_Take Read_Take_File(const std::string& path) {
    Read_Take take;
    Recording_Stream stream;
    if (!stream.Open(path)) return take;
    // The version read here decides how the header and the frame list are read, so the order of
    // the three calls matters.
    if (TVX_Chunks::Read_File_Start(stream, take.version) != 0) return take;
    TVX_Chunks::Read_Header(stream, take.version, take.header, take.calibration);
    take.list_result = TVX_Chunks::Read_Frame_List(stream, take.version, take.list);
    return take;
}

class WriterTest : public testing::Test {
protected:
    void Begin(int version, bool threaded) {
        // A failing ASSERT leaves only Begin and not the test that called it.
        ASSERT_TRUE(Begin_TVX_Take(writer, path, Test_Header(version, W, H), threaded));
    }
    // Frame i of a 30 fps stream.
    void Add(int i, bool expect = true) {
        // The buffers are kept in the fixture because the writer frame only points at them.
        data.push_back(Make_Frame_Data(W, H, i));
        TVX_Writer_Frame frame;
        Point_Frame_At(data.back(), 1.0 + i / 30.0, frame);
        // Pass false for a frame the writer has to refuse. The frame is made and offered in the
        // same way in both cases.
        EXPECT_EQ(writer.Add_Frame(&frame), expect) << "frame " << i;
    }

    Log_Capture log;
    TempDir dir;
    std::string path = dir.file("take.tvx");
    TVX_Writer writer;
    std::deque<Frame_Data> data;
};

TEST_F(WriterTest, QueueHoldsOneHundredFramesAndDropsTheNewest) {
    Begin(9, false);
    // Frames now go into the queue while nothing takes them out, so the count does not depend on
    // timing.
    writer.threaded = 1;  // queued, but no writer thread yet
    for (int i = 0; i < 100; ++i) Add(i);
    EXPECT_EQ(writer.Queued_Frames(), 100u);
    EXPECT_EQ(log.Count(Drop_Message), 0);

    // With 100 frames waiting the newest are turned away, not the oldest. Each refusal logs the
    // running total, 1 and then 2.
    Add(100, false);
    Add(101, false);
    EXPECT_EQ(writer.Queued_Frames(), 100u);
    EXPECT_EQ(writer.dropped_frames.load(), 2u);
    EXPECT_TRUE(log.Contains(2, QString(Drop_Message) + "1)"));
    EXPECT_TRUE(log.Contains(2, QString(Drop_Message) + "2)"));

    // The thread finds 100 frames waiting, and the stop must let it write all of them before the
    // file is closed.
    ASSERT_TRUE(writer.Start_Thread());
    ASSERT_TRUE(writer.Stop());
    const Read_Take take = Read_Take_File(path);
    ASSERT_EQ(take.list_result, 0);
    ASSERT_EQ(take.list.Count(), 100u);
    // The queued frames were written in order; the two newest never were.
    for (int i = 0; i < 100; ++i) EXPECT_DOUBLE_EQ(take.list.Timestamps.Points[size_t(i)], 1.0 + i / 30.0);
}

TEST_F(WriterTest, ThreadedRecordingWritesEveryAcceptedFrameInOrder) {
    Begin(9, true);
    // Forty frames fit into the queue of 100 even if the thread writes none of them in the
    // meantime, so no drops are allowed.
    for (int i = 0; i < 40; ++i) Add(i);
    ASSERT_TRUE(writer.Stop());
    EXPECT_FALSE(writer.Has_Write_Error());
    EXPECT_EQ(writer.frame_counter, 40);
    EXPECT_EQ(writer.dropped_frames.load(), 0u);
    const Read_Take take = Read_Take_File(path);
    ASSERT_EQ(take.list.Count(), 40u);
    const std::vector<uint8_t> bytes = Read_Bytes(path);
    for (uint32_t i = 0; i < 40; ++i) {
        // The list holds the file offset at which each frame chunk begins, with its tag first.
        const size_t at = size_t(take.list.Positions[i]);
        // Building the string from a pointer ends at the zero byte that closes the tag, so the
        // binary data after it is not compared.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[at])), TVX_Format::Tag_Frame);
        EXPECT_EQ(Read_At<int32_t>(bytes, at + TVX_Format::Frame_Number_Offset), int32_t(i));
    }
}

TEST_F(WriterTest, QueuedFramesOwnTheirBuffers) {
    Begin(9, false);
    writer.threaded = 1;
    Frame_Data original = Make_Frame_Data(W, H, 3);
    Frame_Data changing = original;
    TVX_Writer_Frame frame;
    Point_Frame_At(changing, 2.0, frame);
    ASSERT_TRUE(writer.Add_Frame(&frame));
    // Overwrites and then releases the source after the frame was queued. A queue that had kept
    // only pointers would write the changed values or read freed memory.
    std::fill(changing.points.begin(), changing.points.end(), 9.0f);
    changing = Frame_Data();

    TempDir other;
    TVX_Writer direct;
    ASSERT_TRUE(Begin_TVX_Take(direct, other.file("direct.tvx"), Test_Header(9, W, H), false));
    // The same frame is now pointed at the untouched copy and written directly, with equal time
    // and header. The two files must then be identical byte for byte.
    Point_Frame_At(original, 2.0, frame);
    ASSERT_TRUE(direct.Add_Frame(&frame));
    ASSERT_TRUE(direct.Stop());
    ASSERT_TRUE(writer.Stop());  // no thread was started: the queue is written here
    EXPECT_EQ(Read_Bytes(path), Read_Bytes(other.file("direct.tvx")));
}

TEST_F(WriterTest, DirectModeWritesAtOnceAndStopsOnce) {
    Begin(9, false);
    Add(0);
    // Without a thread the frame is written inside Add_Frame, so the counters can be checked
    // straight away.
    EXPECT_EQ(writer.frame_counter, 1);
    EXPECT_EQ(writer.last_frame_size, writer.frame_byte_count);
    EXPECT_GT(writer.last_frame_size, 0u);
    EXPECT_TRUE(writer.Stop());
    // The stop closes the file and clears the pointer, which is how the later calls know that no
    // take is open and return false.
    EXPECT_EQ(writer.file, nullptr);
    EXPECT_FALSE(writer.Stop());
    EXPECT_FALSE(writer.Write_Frame(nullptr));
    TVX_Writer_Frame frame;
    EXPECT_FALSE(writer.Add_Frame(&frame));  // no file open
    EXPECT_FALSE(writer.Add_Frame(nullptr));
}

TEST_F(WriterTest, TimingGapsCountAsDroppedFrames) {
    Begin(9, false);
    // The steps are 0.0333 s. A frame counts as a gap when its distance to the previous one is off
    // by more than a limit between 0.049 and 0.051.
    const double step = 1.0 / 30.0;
    // gap to previous:      first, exact, +0.049, +0.051 (late), -0.051 (early)
    const double times[] = {5.0, 5.0 + step, 5.0 + 2 * step + 0.049, 5.0 + 3 * step + 0.049 + 0.051,
                            5.0 + 4 * step + 0.049 + 0.051 - 0.051 - 0.0001};
    Frame_Data d = Make_Frame_Data(W, H, 0);
    std::vector<uint32_t> counts;
    for (double t : times) {
        TVX_Writer_Frame frame;
        Point_Frame_At(d, t, frame);
        // Each frame is still accepted and written; the gaps only raise the counter.
        ASSERT_TRUE(writer.Add_Frame(&frame));
        counts.push_back(writer.dropped_frames.load());
    }
    // The last time lies about 0.018 s before the fourth, a step 0.0511 too short. Going back
    // counts in the same way as coming late, and each odd step adds one.
    EXPECT_EQ(counts, (std::vector<uint32_t>{0, 0, 0, 1, 2}));
    // The last time becomes the new reference even though it went backwards.
    EXPECT_DOUBLE_EQ(writer.last_points_time, times[4]);
    EXPECT_EQ(writer.first_frame, 0);
}

TEST_F(WriterTest, NoFrameRateCountsNoGaps) {
    Begin(9, false);
    // Frames 0 and 10 are a third of a second apart, which would count as a gap at 30 frames per
    // second. Without a rate there is no step to compare with.
    writer.frame_rate = 0.0f;
    Add(0);
    Add(10);
    EXPECT_EQ(writer.dropped_frames.load(), 0u);
}

// The FrameList chunk closes the file: count, entries and its own position as the last 8 bytes.
TEST_F(WriterTest, FrameListAndTrailerOfEveryVersion) {
    for (int version = 1; version <= 9; ++version) {
        SCOPED_TRACE(version);
        TVX_Writer w;
        const std::string file = dir.file("v" + std::to_string(version) + ".tvx");
        ASSERT_TRUE(Begin_TVX_Take(w, file, Test_Header(version, W, H), false));
        Frame_Data d = Make_Frame_Data(W, H, 1);
        for (int i = 0; i < 3; ++i) {
            TVX_Writer_Frame frame;
            Point_Frame_At(d, 7.0 + i, frame);
            // The first body is untracked and the first marker is a default one, so the list must
            // pass over them and take its times from the second entries.
            frame.bodies = {Make_Body(1)};
            frame.bodies[0].is_tracked = false;
            frame.bodies.push_back(Make_Body(2));
            frame.faces = {Make_Face(3, 2)};
            frame.markers = {zAruco_Marker(), Make_Marker(4)};
            frame.board = Make_Board(5);
            ASSERT_TRUE(w.Add_Frame(&frame));
        }
        ASSERT_TRUE(w.Stop());

        const std::vector<uint8_t> bytes = Read_Bytes(file);
        // The last 8 bytes tell a reader where the frame list starts, so nothing may be written
        // after them.
        const uint64_t list_at = Read_At<uint64_t>(bytes, bytes.size() - 8);
        ASSERT_LT(list_at, bytes.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[list_at])), TVX_Format::Tag_FrameList);
        EXPECT_EQ(Read_At<int32_t>(bytes, list_at + 24), 3);
        const size_t entry = TVX_Format::Frame_List_Entry_Size_For(version);
        // 24 bytes of tag, 4 of count, three entries and the 8 bytes of position. The entry size
        // depends on the version.
        EXPECT_EQ(bytes.size(), list_at + 24 + 4 + 3 * entry + 8);

        const Read_Take take = Read_Take_File(file);
        ASSERT_EQ(take.list_result, 0);
        ASSERT_EQ(take.list.Count(), 3u);
        // Times are listed from version 6 on. The third frame has 7 + 2 = 9 for colour and points,
        // and its items give 12.5 for the body, 23 for the face, 34 for the marker and 45 for the
        // board.
        if (version >= 6) {
            const TVX_Timestamp_Lists& t = take.list.Timestamps;
            EXPECT_DOUBLE_EQ(t.Color[2], 9.0);
            EXPECT_DOUBLE_EQ(t.Points[2], 9.0);
            EXPECT_DOUBLE_EQ(t.Bodies[2], Make_Body(2).timestamp);  // the first valid body
            EXPECT_DOUBLE_EQ(t.Faces[2], Make_Face(3, 2).timestamp);
            EXPECT_DOUBLE_EQ(t.Markers[2], Make_Marker(4).timestamp);
            EXPECT_DOUBLE_EQ(t.Board[2], Make_Board(5).value);
        }
    }
}

TEST_F(WriterTest, FrameListOfAFrameWithoutItemsHoldsZeroTimes) {
    Begin(9, false);
    Frame_Data d = Make_Frame_Data(W, H, 0);
    TVX_Writer_Frame frame;
    // Only points are given, so every other kind has to fall back to a time of 0.
    frame.points = d.points.data();
    frame.points_width = W;
    frame.points_height = H;
    frame.points_time = 3.5;
    // The lists are not empty but hold default items, which must not supply a time either.
    frame.bodies = {zBody_raw()};
    frame.faces = {zFace_raw()};
    frame.markers = {zAruco_Marker()};
    ASSERT_TRUE(writer.Add_Frame(&frame));
    ASSERT_TRUE(writer.Stop());
    const TVX_Timestamp_Lists t = Read_Take_File(path).list.Timestamps;
    ASSERT_EQ(t.Points.size(), 1u);
    EXPECT_EQ(t.Color[0], 0.0);
    EXPECT_EQ(t.Points[0], 3.5);
    EXPECT_EQ(t.Bodies[0], 0.0);
    EXPECT_EQ(t.Faces[0], 0.0);
    EXPECT_EQ(t.Markers[0], 0.0);
    EXPECT_EQ(t.Board[0], 0.0);
}

// Version 5: no patches; version 6: distance range; version 7 and later: range and content flags.
TEST_F(WriterTest, HeaderPatchesByVersion) {
    struct Case {
        int version;
        bool range;
        bool flags;
    };
    for (const Case& c : {Case{5, false, false}, Case{6, true, false}, Case{7, true, true}, Case{9, true, true}}) {
        SCOPED_TRACE(c.version);
        TVX_Writer w;
        const std::string file = dir.file("patch" + std::to_string(c.version) + ".tvx");
        ASSERT_TRUE(Begin_TVX_Take(w, file, Test_Header(c.version, W, H), false));
        const Frame_Data near_data = Make_Frame_Data(W, H, 0);
        // Index 20 puts this frame 0.2 farther out, so the nearest point comes from the first
        // frame and the farthest from the second. A range taken from one frame alone would fail.
        const Frame_Data far_data = Make_Frame_Data(W, H, 20);
        TVX_Writer_Frame first;
        Point_Frame_At(near_data, 1.0, first);
        first.body_ids = nullptr;
        ASSERT_TRUE(w.Add_Frame(&first));
        TVX_Writer_Frame second;
        Point_Frame_At(far_data, 1.0 + 1 / 30.0, second);
        // The colour flag is still expected, because the first frame had an image: once a kind has
        // appeared, its flag stays set for the take.
        second.color = nullptr;
        second.body_ids = nullptr;
        second.bodies = {Make_Body(0)};
        second.markers = {zAruco_Marker()};
        ASSERT_TRUE(w.Add_Frame(&second));
        ASSERT_TRUE(w.Stop());

        // Works the range out from the points alone, to have a result that does not depend on the
        // writer.
        float nearest = std::numeric_limits<float>::infinity(), farthest = 0.0f;
        for (const Frame_Data* d : {&near_data, &far_data}) {
            for (size_t i = 0; i < d->points.size(); i += 3) {
                const float distance = std::sqrt(d->points[i] * d->points[i] + d->points[i + 1] * d->points[i + 1] +
                                                 d->points[i + 2] * d->points[i + 2]);
                // Empty cells are left out; otherwise the nearest distance would always be 0.
                if (distance > 0.001f) {
                    nearest = std::min(nearest, distance);
                    farthest = std::max(farthest, distance);
                }
            }
        }
        const Read_Take take = Read_Take_File(file);
        ASSERT_EQ(take.list_result, 0);  // the trailer is still the last 8 bytes
        EXPECT_EQ(take.list.Count(), 2u);
        if (c.range) {
            EXPECT_FLOAT_EQ(take.header.Take_Nearest, nearest);
            EXPECT_FLOAT_EQ(take.header.Take_Farthest, farthest);
        }
        // Four flags stand for what the two frames brought between them: colour, points, bodies
        // and markers. Audio, faces, body ids and the board appear in neither frame.
        const uint8_t expected_flags[8] = {1, 1, 0, 1, 0, 0, 1, 0};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(take.header.Content_Flags[k], c.flags ? expected_flags[k] : 0) << k;
        if (!c.range) {
            // Nothing but frames and the frame list changed after the header.
            const std::vector<uint8_t> bytes = Read_Bytes(file);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), TVX_Format::Tag_File);
        }
    }
}

TEST_F(WriterTest, ContentFlagsOfEveryKind) {
    Begin(9, false);
    Frame_Data d = Make_Frame_Data(W, H, 0);
    const std::vector<uint8_t> audio(64, 7);
    TVX_Writer_Frame frame;
    Point_Frame_At(d, 1.0, frame);
    frame.audio = audio.data();
    frame.audio_length = audio.size();
    frame.faces = {zFace_raw()};
    frame.board = Make_Board(0);
    ASSERT_TRUE(writer.Add_Frame(&frame));
    ASSERT_TRUE(writer.Stop());
    const Read_Take take = Read_Take_File(path);
    // Bodies and markers are the two kinds left out here, so together with the test above each
    // flag is seen both set and clear. A default face in the list is enough to set its flag.
    const uint8_t expected[8] = {1, 1, 1, 0, 1, 1, 0, 1};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(take.header.Content_Flags[k], expected[k]) << k;
}

TEST_F(WriterTest, HeaderPositionsTheHostDidNotGiveAreNotPatched) {
    Begin(9, false);
    // A position of 0 means that none was given. Patching there would overwrite the tag at the
    // start of the file.
    writer.range_position = 0;
    writer.flags_position = 0;
    const std::vector<uint8_t> before = Read_Bytes(path);
    Add(0);
    ASSERT_TRUE(writer.Stop());
    const std::vector<uint8_t> after = Read_Bytes(path);
    // The bytes read before the first frame must reappear unchanged at the start of the finished
    // file.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_TRUE(log.Contains(2, "no place for the distance range"));
    EXPECT_EQ(Read_Take_File(path).list_result, 0);
}

// ---- Write failures -------------------------------------------------------------------

TEST_F(WriterTest, WritesIntoAReadOnlyFileAreReported) {
    { std::FILE* f = std::fopen(path.c_str(), "wb"); std::fclose(f); }
    // A stream opened for reading refuses every write, which gives a dependable failure without a
    // full disk.
    writer.file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(writer.file, nullptr);
    EXPECT_FALSE(writer.Write_Tag(TVX_Format::Chunk_File));
    Frame_Data d = Make_Frame_Data(W, H, 0);
    TVX_Writer_Frame frame;
    Point_Frame_At(d, 1.0, frame);
    EXPECT_FALSE(writer.Add_Frame(&frame));
    EXPECT_EQ(writer.Failed_Frames(), 1u);
    // A failed frame does not count as written, so the counter stays at 0 and the message names
    // frame 0.
    EXPECT_EQ(writer.frame_counter, 0);
    EXPECT_TRUE(writer.Has_Write_Error());
    EXPECT_TRUE(log.Contains(3, "TVX frame 0 could not be written"));
    // The frame list cannot be written either, so the stop reports failure, yet it still closes
    // the file.
    EXPECT_FALSE(writer.Stop());
    EXPECT_TRUE(log.Contains(3, "frame list could not be written"));
    EXPECT_EQ(writer.file, nullptr);
}

TEST_F(WriterTest, AFullDiskIsReported) {
    if (!Full_Device_Available()) GTEST_SKIP() << "/dev/full is not the full device";
    ASSERT_TRUE(writer.Open_File("/dev/full"));
    // Small writes may sit in the stream's buffer and seem to succeed, so the error may show only
    // at the flush. Either one failing is enough.
    EXPECT_FALSE(Write_TVX_Host_Header(writer, Test_Header(9, W, H)) && std::fflush(writer.file) == 0);
    Frame_Data d = Make_Frame_Data(W, H, 0);
    TVX_Writer_Frame frame;
    Point_Frame_At(d, 1.0, frame);
    EXPECT_FALSE(writer.Write_Frame(&frame));
    EXPECT_TRUE(log.Contains(3, "could not be written"));
    EXPECT_FALSE(writer.Stop());
    EXPECT_TRUE(writer.Has_Write_Error());
}

TEST_F(WriterTest, AFullDiskLogsTheFirstFailuresOnly) {
    if (!Full_Device_Available()) GTEST_SKIP() << "/dev/full is not the full device";
    ASSERT_TRUE(writer.Open_File("/dev/full"));
    Frame_Data d = Make_Frame_Data(W, H, 0);
    for (int i = 0; i < 8; ++i) {
        TVX_Writer_Frame frame;
        Point_Frame_At(d, 1.0 + i / 30.0, frame);
        EXPECT_FALSE(writer.Write_Frame(&frame));
    }
    EXPECT_EQ(writer.Failed_Frames(), 8u);
    // All eight failures are counted, but only five log this message, so a full disk does not
    // flood the log during a long take.
    EXPECT_EQ(log.Count("could not be written"), 5);
    EXPECT_TRUE(log.Contains(3, "5 frames failed"));
    writer.Stop();
}

TEST_F(WriterTest, UnopenableFileIsReported) {
    // The folder does not exist and is not created.
    EXPECT_FALSE(writer.Open_File(dir.file("missing/folder/take.tvx")));
    EXPECT_TRUE(log.Contains(3, "could not create TVX file"));
    EXPECT_FALSE(Begin_TVX_Take(writer, dir.file("missing/folder/take.tvx"), Test_Header(9, W, H), true));
    // The take was asked for with a writer thread, but a failed start must not leave one running.
    EXPECT_FALSE(writer.running.load());
}

// A frame that hits the file-size limit fails on its own; the take stays readable and
// later frames are written after the last good one.
TEST_F(WriterTest, AFailedFrameLeavesTheTakeReadable) {
    Begin(9, false);
    Add(0);
    Add(1);
    // Puts the two good frames on disk before the limit is set. Bytes still buffered would
    // otherwise run into the limit together with the third frame.
    ASSERT_EQ(std::fflush(writer.file), 0);
    const off_t good_size = ftello(writer.file);

    struct sigaction ignore = {}, saved = {};
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write return an error that the writer can handle.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved);
    rlimit saved_limit{};
    getrlimit(RLIMIT_FSIZE, &saved_limit);
    rlimit limit = saved_limit;
    // Leaves room for 100 more bytes, so frame 2 can start but not be completed.
    limit.rlim_cur = rlim_t(good_size + 100);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    Add(2, false);
    // The limit holds for the whole process, so it is lifted right after the one frame, and before
    // the signal gets its old handling back.
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    sigaction(SIGXFSZ, &saved, nullptr);

    EXPECT_EQ(writer.Failed_Frames(), 1u);
    EXPECT_TRUE(log.Contains(3, "TVX frame 2 could not be written"));
    Add(3);
    EXPECT_TRUE(writer.Stop());  // the take is complete without the failed frame
    // The error stays on record even though the stop itself succeeded.
    EXPECT_TRUE(writer.Has_Write_Error());

    const Read_Take take = Read_Take_File(path);
    ASSERT_EQ(take.list_result, 0);
    // Frames 0, 1 and 3 are listed; the failed frame has no entry.
    ASSERT_EQ(take.list.Count(), 3u);
    EXPECT_DOUBLE_EQ(take.list.Timestamps.Points[2], 1.0 + 3 / 30.0);
    const std::vector<uint8_t> bytes = Read_Bytes(path);
    // Frame 3 starts exactly where the failed one did, so the partial bytes were overwritten and
    // are not left as a hole.
    EXPECT_EQ(take.list.Positions[2], uint64_t(good_size));
    // The stored number counts the frames written, so the fourth frame added carries 2 and the
    // numbering has no gap.
    EXPECT_EQ(Read_At<int32_t>(bytes, size_t(good_size) + TVX_Format::Frame_Number_Offset), 2);
}

TEST_F(WriterTest, FramesAfterAThreadedStopAreRefused) {
    Begin(9, true);
    Add(0);
    ASSERT_TRUE(writer.Stop());
    Add(1, false);
    // The frame must not wait in the queue of a writer that has ended. It is also not reported as
    // one the writer was too slow for.
    EXPECT_EQ(writer.Queued_Frames(), 0u);
    EXPECT_EQ(log.Count(Drop_Message), 0);
}

// A direct-mode stop while another thread writes a frame: the frame is either complete and
// listed, or refused; the take is always complete.
TEST_F(WriterTest, DirectStopWhileAFrameIsWritten) {
    for (int round = 0; round < 10; ++round) {
        TVX_Writer w;
        const std::string file = dir.file("race" + std::to_string(round) + ".tvx");
        ASSERT_TRUE(Begin_TVX_Take(w, file, Test_Header(9, W, H), false));
        Frame_Data d = Make_Frame_Data(W, H, round);
        std::atomic<int> written{0};
        std::thread producer([&] {
            for (int i = 0; i < 20; ++i) {
                TVX_Writer_Frame frame;
                Point_Frame_At(d, 1.0 + i / 30.0, frame);
                if (w.Add_Frame(&frame)) ++written;
            }
        });
        // The pause grows from 0 to 1800 microseconds, so over the rounds the stop meets the
        // producer at different points of its work.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
        const bool stopped = w.Stop();
        // The producer uses `w`, `d` and `written` by reference, and the count is final only once
        // it has ended.
        producer.join();
        EXPECT_TRUE(stopped);
        const Read_Take take = Read_Take_File(file);
        ASSERT_EQ(take.list_result, 0);
        // Each frame that Add_Frame accepted must be in the list, and no other.
        EXPECT_EQ(int(take.list.Count()), written.load());
        // A frame that arrives after the stop is refused, which is not the same as a failed write.
        EXPECT_EQ(w.Failed_Frames(), 0u);
    }
}

TEST(WriterColor, WidenedAndMirroredPixels) {
    const uint8_t rgb[2 * 3] = {1, 2, 3, 4, 5, 6};
    // Filled with 9 so that a byte the conversion leaves out would be noticed. Here the fourth
    // byte of each pixel is set to 255.
    uint8_t rgba[2 * 4] = {9, 9, 9, 9, 9, 9, 9, 9};
    Color_To_RGBA(rgb, rgba, 2, 1);
    EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 8), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
    // The fourth bytes are 7 and 8 to show that mirroring swaps only the colours: both stay in
    // place while the two pixels change sides.
    uint8_t mirrored[2 * 4] = {9, 9, 9, 7, 9, 9, 9, 8};
    Mirror_RGB_To_RGBA(rgb, mirrored, 2, 1);
    EXPECT_EQ(std::vector<uint8_t>(mirrored, mirrored + 8), (std::vector<uint8_t>{4, 5, 6, 7, 1, 2, 3, 8}));
}

TEST(WriterInitialUVs, KeepsACopyAndClearsWithoutATable) {
    TVX_Writer writer;
    std::vector<float> uvs = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    writer.Set_Initial_UVs(uvs.data(), 3, 1, true, false);
    // Changing the source afterwards shows that the writer holds its own copy, which must still
    // begin with 0.1.
    uvs[0] = 9.0f;
    ASSERT_TRUE(writer.initial_uvs);
    EXPECT_EQ(writer.initial_uvs[0], 0.1f);
    EXPECT_EQ(writer.initial_uvs_width, 3);
    EXPECT_EQ(writer.u_left_out, 1);
    EXPECT_EQ(writer.v_left_out, 0);
    // Without a table both flags are cleared as well, although they are passed as true.
    writer.Set_Initial_UVs(nullptr, 3, 1, true, true);
    EXPECT_EQ(writer.initial_uvs_width, 0);
    EXPECT_EQ(writer.initial_uvs_height, 0);
    EXPECT_EQ(writer.u_left_out, 0);
    EXPECT_EQ(writer.v_left_out, 0);
}

TEST(WriterPrimitives, WriteLittleEndianValuesAndTags) {
    TempDir dir;
    TVX_Writer writer;
    ASSERT_TRUE(writer.Open_File(dir.file("p.bin")));
    // Starts the count at zero so that the sum below covers only the values written here.
    writer.frame_byte_count = 0;
    cml::matrix44f_c m;
    m.identity();
    EXPECT_TRUE(writer.Write_Tag(TVX_Format::Chunk_Sensor_Calib));
    EXPECT_TRUE(writer.Write_Value(uint8_t(0xAB)));
    EXPECT_TRUE(writer.Write_Value(int16_t(-2)));
    EXPECT_TRUE(writer.Write_Value(int32_t(0x01020304)));
    EXPECT_TRUE(writer.Write_Value(uint64_t(5)));
    EXPECT_TRUE(writer.Write_Value(1.5f));
    EXPECT_TRUE(writer.Write_Value(2.5));
    EXPECT_TRUE(writer.Write_Value(m));
    // An unknown kind is refused and adds nothing to the byte count.
    EXPECT_FALSE(writer.Write_Tag(TVX_Chunk_Kind(42)));
    // The tag takes 24 bytes and the matrix 16 floats of 4 bytes, which makes 115 in total.
    EXPECT_EQ(writer.frame_byte_count, 24u + 1 + 2 + 4 + 8 + 4 + 8 + 64);
    // Closed by hand because Stop would add a frame list to the file. The pointer is cleared so
    // that the writer does not keep a closed stream.
    std::fclose(writer.file);
    writer.file = nullptr;
    const std::vector<uint8_t> b = Read_Bytes(dir.file("p.bin"));
    ASSERT_EQ(b.size(), 115u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data())), "Tarnel_TVX_Sensor_Calib");
    // The tag has 23 letters, and its closing zero fills the 24th byte.
    EXPECT_EQ(b[23], 0);
    EXPECT_EQ(b[24], 0xAB);
    // The value -2 is 0xFFFE in 16 bits, so the low byte 0xFE comes first.
    EXPECT_EQ(b[25], 0xFE);
    EXPECT_EQ(b[26], 0xFF);
    EXPECT_EQ(b[27], 0x04);
    // The float follows 24 + 1 + 2 + 4 + 8 = 39 bytes, the double starts at 43 and the matrix at
    // 51.
    EXPECT_EQ(Read_At<float>(b, 39), 1.5f);
    EXPECT_EQ(Read_At<double>(b, 43), 2.5);
    EXPECT_EQ(Read_At<float>(b, 51), 1.0f);
    EXPECT_EQ(Read_At<float>(b, 51 + 12 * 4), 0.0f);
}

}  // namespace
