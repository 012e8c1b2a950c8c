// Export manager: frame hand-over, first-frame work, answer counting, timeouts, the end
// of a timeline and teardown while exporters are busy.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "ExportManagerFixture.h"
#include "Log_Capture.h"
#include "Export_Manager.h"
#include "TempDir.h"
#include "zLogger.h"

using tarnel_test::Log_Capture;
using tarnel_test::TempDir;
using C = Output_Code;

namespace {

// Frame reports as they arrive, on whichever thread emits them.
struct Reports {
    mutable QMutex lock;
    std::vector<int> frames;
    // One permit per report, so a thread without an event loop can wait for the next one.
    QSemaphore arrived;

    // The direct connection runs the lambda on the emitting thread at the moment of the signal.
    // Reports are thus seen without an event loop, and the list needs its lock. The permit is
    // released after the frame is stored, so a woken thread finds it in the list.
    explicit Reports(Export_Manager& manager) {
        QObject::connect(
            &manager, &Export_Manager::On_Frame_Export_Done, &manager,
            [this](int frame) {
                {
                    QMutexLocker locker(&lock);
                    frames.push_back(frame);
                }
                arrived.release();
            },
            Qt::DirectConnection);
    }
    std::vector<int> Frames() const {
        QMutexLocker locker(&lock);
        return frames;
    }
    std::size_t Count() const { return Frames().size(); }
};

// Pass_Frame gets one transform per record, so count has to match the number of records.
std::vector<cml::matrix44f_c> Identity_Transforms(std::size_t count) {
    cml::matrix44f_c identity;
    identity.identity();
    return std::vector<cml::matrix44f_c>(count, identity);
}

// Settings with just the given outputs on; the frame range and all else keep the defaults of
// Output_Settings.
Output_Settings Only(const QString& folder, std::initializer_list<C> codes) {
    Output_Settings s;
    s.Output_Folder = folder;
    s.Output_Filename = "take";
    s.Warn_For_File_Overwrite = false;
    for (C code : codes)
        s.*Info_Of(code).enabled = true;
    return s;
}

class Frames : public testing::Test {
protected:
    void Start(const Output_Settings& settings) {
        manager.Set_Output_Settings(settings);
        ASSERT_TRUE(manager.Start_Export());
    }
    void Pass(int frame, std::vector<TVX_Frame_Data> records = {}) {
        if (records.empty())
            records.push_back(Small_Record("Sensor_A", 3, 2));
        for (TVX_Frame_Data& record : records)
            record.frame_number = frame;
        // Counted before the call, since the records are moved away in the same argument list that
        // needs the count.
        const std::size_t n = records.size();
        manager.Pass_Frame(frame, std::move(records), Identity_Transforms(n));
    }

    TempDir dir;
    QString folder = QString::fromStdString(dir.path()) + "/";
    std::shared_ptr<Probe_Log> log = std::make_shared<Probe_Log>();
    Export_Manager manager{Probe_Bindings(log)};
    Reports reports{manager};
};

TEST_F(Frames, HandOverWhileNotExportingOnlyFuses) {
    int fused = 0;
    QObject::connect(&manager, &Export_Manager::On_Data_Fusing_Done, &manager, [&](const Fused_Data&) { ++fused; },
                     Qt::DirectConnection);
    Pass(3);
    // Gives anything wrongly queued a chance to arrive before the checks for zero.
    QCoreApplication::processEvents();
    EXPECT_EQ(1, fused);
    EXPECT_EQ(3, manager.Last_Fused_Data().Frame_Number);
    EXPECT_EQ(0u, reports.Count());
    EXPECT_FALSE(manager.Is_First_Frame());
    EXPECT_EQ(0, log->calls.load());
}

TEST_F(Frames, FrameWithNothingToSignalIsReportedAtTheEndOfTheHandOver) {
    // The image output is the only one on and the record has no colour, so no exporter is called
    // and no answer could ever complete the frame. The hand-over has to report it by itself.
    Start(Only(folder, {C::tJPG}));
    TVX_Frame_Data record = Small_Record("Sensor_A", 3, 2);
    record.color_rgb.reset();  // no colour: no texture
    record.color_width = record.color_height = 0;
    Pass(5, {record});
    EXPECT_EQ(std::vector<int>{5}, reports.Frames()) << "reported before any event is processed";
    EXPECT_EQ(0, log->calls.load());
}

TEST_F(Frames, EveryEnabledOutputGetsTheFrameOnceAndFirstFrameOpensTheTimelineFiles) {
    Output_Settings settings = All_Outputs_Settings(folder);
    settings.FBX = false;
    Start(settings);
    // Each frame is awaited before the next is passed, so no output is still busy and has to be
    // left out.
    for (int frame = 0; frame < 2; ++frame) {
        Pass(frame);
        ASSERT_TRUE(Wait_Until([&] { return reports.Count() == static_cast<std::size_t>(frame + 1); }));
    }
    EXPECT_EQ((std::vector<int>{0, 1}), reports.Frames());
    // The video is the only timeline file opened with a size; the expected event is built from the
    // size of the fused texture.
    const int w = manager.Last_Fused_Data().Texture_Width;
    const int h = manager.Last_Fused_Data().Texture_Height;
    ASSERT_GT(w * h, 0);

    manager.Finish_Export();
    // The second call must change nothing: a repeated close would appear as an extra event in the
    // exact lists compared below.
    manager.Finish_Export();
    ASSERT_TRUE(manager.Wait_For_Exporters(60000));
    EXPECT_FALSE(manager.Is_Exporting());
    for (int i = 0; i < Output_Count; ++i) {
        const C code = Output_At(i);
        SCOPED_TRACE(Info_Of(code).name);
        QStringList expected{"configure " + manager.Output_Path(code)};
        if (code == C::gABC || code == C::gSenseXR || code == C::pABC || code == C::pUCo)
            expected << "open 0x0";
        if (code == C::tVID)
            expected << QStringLiteral("open %1x%2").arg(w).arg(h);
        expected << "frame 0" << "frame 1";
        if (code == C::gABC || code == C::gSenseXR || code == C::pABC || code == C::pUCo || code == C::tVID)
            expected << "close";
        EXPECT_EQ(expected, log->Snapshot(code).events);
        const Probe_Record r = log->Snapshot(code);
        // Every slot call has to run on the thread that belongs to its output, not on the one that
        // passed the frame.
        for (QThread* t : r.threads)
            EXPECT_EQ(manager.Output_Thread(code), t);
    }

    // After the end of the timeline a hand-over fuses but exports nothing.
    const int calls = log->calls;
    Pass(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, log->calls.load());
    EXPECT_EQ(2u, reports.Count());
}

// A frame to which no clip contributes reaches only the outputs that keep one file for the
// timeline (an empty sample, or the video's black frame, keeps their later samples on time),
// is reported like any frame and fails nothing; the per-frame outputs get no call for it and
// write no file.
TEST_F(Frames, FrameWithoutClipsReachesOnlyTheTimelineFilesAndFailsNothing) {
    Output_Settings settings = All_Outputs_Settings(folder);
    settings.FBX = false;
    Start(settings);
    Pass(0);
    ASSERT_TRUE(Wait_Until([&] { return reports.Count() == 1; }));
    // Sits between two ordinary frames, so the test also shows that the per-frame outputs resume
    // afterwards: they see 0 and 2, the timeline files 0, 1 and 2.
    manager.Pass_Frame_Without_Clips(1);
    ASSERT_TRUE(Wait_Until([&] { return reports.Count() == 2; }));
    EXPECT_TRUE(manager.Last_Fused_Data().No_Clip);
    EXPECT_EQ(manager.Last_Fused_Data().Frame_Number, 1);
    Pass(2);
    ASSERT_TRUE(Wait_Until([&] { return reports.Count() == 3; }));
    EXPECT_EQ((std::vector<int>{0, 1, 2}), reports.Frames());
    manager.Finish_Export();
    ASSERT_TRUE(manager.Wait_For_Exporters(60000));
    for (int i = 0; i < Output_Count; ++i) {
        const C code = Output_At(i);
        SCOPED_TRACE(Info_Of(code).name);
        if (manager.Output_Path(code).isEmpty())
            continue;
        const bool timeline_file =
            code == C::gABC || code == C::gSenseXR || code == C::pABC || code == C::pUCo || code == C::tVID;
        EXPECT_EQ(log->Snapshot(code).frames, timeline_file ? (std::vector<int>{0, 1, 2}) : (std::vector<int>{0, 2}));
    }
    EXPECT_EQ(manager.Timeline_Failures().count, 0);
}

TEST_F(Frames, EveryExporterReadsTheSameListsOfTheFrame) {
    Output_Settings settings = All_Outputs_Settings(folder);
    settings.FBX = false;
    Start(settings);
    Pass(0);
    ASSERT_TRUE(Wait_Until([&] { return reports.Count() == 1; }));
    const void* points = std::as_const(manager.Last_Fused_Data()).Points.data();
    ASSERT_NE(nullptr, points);
    int readers = 0;
    int fused_outputs = 0;
    for (int i = 0; i < Output_Count; ++i) {
        const Output_Args args = Info_Of(Output_At(i)).args;
        // Each comparison adds 0 or 1, which counts the outputs whose slot receives the fused
        // data.
        fused_outputs += args == Output_Args::Fused || args == Output_Args::Textured;
        const Probe_Record r = log->Snapshot(Output_At(i));
        for (const void* seen : r.point_lists) {
            EXPECT_EQ(points, seen) << Info_Of(Output_At(i)).name << " got a copy of the points";
            ++readers;
        }
    }
    // Has to be adjusted when an output of either kind is added or removed.
    EXPECT_EQ(24, fused_outputs);
    // One frame was passed, so each such output must have read the list exactly once; a missed
    // call or a double one breaks the equality.
    EXPECT_EQ(fused_outputs, readers);
}

// Frames without an image (no colour, no clip) still reach the video, which writes a black
// frame for each, and no image output. The first frame has none: the video is opened
// without a size, which the first image gives it.
TEST_F(Frames, FramesWithoutTextureReachOnlyTheVideoWhichTheFirstOneOpensWithoutASize) {
    Start(Only(folder, {C::tVID, C::tJPG}));
    TVX_Frame_Data dark = Small_Record("Sensor_A", 3, 2);
    dark.color_rgb.reset();
    dark.color_width = dark.color_height = 0;
    Pass(0, {dark});
    ASSERT_TRUE(Wait_Until([&] { return reports.Count() == 1; }));
    Pass(1);
    ASSERT_TRUE(Wait_Until([&] { return reports.Count() == 2; }));
    manager.Pass_Frame_Without_Clips(2);
    ASSERT_TRUE(Wait_Until([&] { return reports.Count() == 3; }));
    ASSERT_TRUE(manager.Wait_For_Exporters(60000));
    EXPECT_EQ((QStringList{"configure " + manager.Output_Path(C::tVID), "open 0x0", "frame 0", "frame 1", "frame 2"}),
              log->Snapshot(C::tVID).events);
    EXPECT_EQ((QStringList{"configure " + manager.Output_Path(C::tJPG), "frame 1"}), log->Snapshot(C::tJPG).events);
    EXPECT_EQ(manager.Timeline_Failures().count, 0);
}

TEST_F(Frames, NonFinitePointsAreCleanedBeforeFusionAndTheRecordOutputs) {
    Start(Only(folder, {C::pPTX, C::pE57, C::tEXR, C::pXYZ}));
    TVX_Frame_Data record = Small_Record("Sensor_A", 3, 2);
    // The first cell gets one bad coordinate and two good ones, and all three must become zero.
    // Index 5 is the z value of the second cell, so 2 of the 6 cells drop out of the fusion.
    record.points[0] = std::numeric_limits<float>::quiet_NaN();
    record.points[1] = 1.0f;
    record.points[2] = 2.0f;
    record.points[5] = std::numeric_limits<float>::infinity();
    Pass(0, {record});
    ASSERT_TRUE(Wait_Until([&] { return reports.Count() == 1; }));
    // These three receive the records themselves and so show the cleaned cells; pXYZ gets only the
    // fused points.
    for (C code : {C::pPTX, C::pE57, C::tEXR}) {
        const Probe_Record r = log->Snapshot(code);
        ASSERT_EQ(1u, r.first_cells.size()) << Info_Of(code).name;
        EXPECT_EQ((std::vector<float>{0.0f, 0.0f, 0.0f}), r.first_cells[0]) << Info_Of(code).name;
    }
    EXPECT_EQ(4u, manager.Last_Fused_Data().Points.size()) << "the two cleaned cells are not fused";
}

// Without an output that reads the records' grids the cells are left as they are; the fusion
// still leaves them out.
TEST_F(Frames, NonFinitePointsAreNeverFusedWhenOnlyFusedOutputsRun) {
    Start(Only(folder, {C::pXYZ}));
    TVX_Frame_Data record = Small_Record("Sensor_A", 3, 2);
    // Indices 0, 4 and 8 are the x of cell 0, the y of cell 1 and the z of cell 2. One bad
    // coordinate on any axis must drop the whole point, which leaves 3 of 6.
    record.points[0] = std::numeric_limits<float>::quiet_NaN();
    record.points[4] = -std::numeric_limits<float>::infinity();
    record.points[8] = std::numeric_limits<float>::quiet_NaN();
    Pass(0, {record});
    ASSERT_TRUE(Wait_Until([&] { return reports.Count() == 1; }));
    const Shared_List<cml::vector3f>& points = manager.Last_Fused_Data().Points;
    ASSERT_EQ(3u, points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(std::isfinite(points[i][c])) << "point " << i;
}

TEST_F(Frames, ThousandFramesFromALoaderThreadAreReportedOnceEachInOrder) {
    // Delays of up to 0.3 ms shuffle the order in which the exporters answer from frame to frame.
    log->max_delay_us = 300;
    Output_Settings settings = All_Outputs_Settings(folder);
    settings.FBX = false;
    Start(settings);
    const int count = 1000;
    std::atomic<bool> done{false};
    // The frames come from a second thread while the main thread runs the event loop inside
    // Wait_Until, so hand-over and answers overlap on different threads.
    std::thread loader([&] {
        std::vector<TVX_Frame_Data> records{Small_Record("Sensor_A", 4, 3), Small_Record("Sensor_B", 2, 2)};
        for (int i = 0; i < count; ++i) {
            for (TVX_Frame_Data& record : records)
                record.frame_number = i;
            // The records are passed as a copy because the loop uses them again for the next
            // frame.
            manager.Pass_Frame(i, records, Identity_Transforms(records.size()));
            // Waits for the report of this frame before passing the next. If none comes within 20
            // s the loop ends, and the comparison of the lists fails instead of the test hanging.
            if (!reports.arrived.tryAcquire(1, 20000))
                break;
        }
        done = true;
    });
    const bool finished = Wait_Until([&] { return done.load(); }, 240000);
    // Joined before the assertion, because leaving the test with a joinable std::thread would end
    // the whole program.
    loader.join();
    ASSERT_TRUE(finished);
    std::vector<int> expected(count);
    for (int i = 0; i < count; ++i)
        expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(expected, reports.Frames());
    for (int i = 0; i < Output_Count; ++i)
        EXPECT_EQ(expected, log->Snapshot(Output_At(i)).frames) << Info_Of(Output_At(i)).name;
}

TEST_F(Frames, FailingLastAnswerCompletesTheFrame) {
    // The same output is held back and set to fail, so the answer that completes the frame is a
    // false one. A failure must count as an answer like any other.
    log->gated_mask = Bit_Of(C::pXYZ);
    log->failing_mask = Bit_Of(C::pXYZ);
    Start(Only(folder, {C::pXYZ, C::pPLY, C::gPLY}));
    Pass(0);
    // Two events mean that gPLY has been configured and has got its frame; the call still inside
    // is the one at the gate.
    ASSERT_TRUE(Wait_Until([&] { return log->Snapshot(C::gPLY).events.size() == 2 && log->inside == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(0u, reports.Count());
    log->gate.release();
    ASSERT_TRUE(Wait_Until([&] { return reports.Count() == 1; }));
    // Leaves time for a second report of the same frame to show up, if there were one.
    QThread::msleep(20);
    QCoreApplication::processEvents();
    EXPECT_EQ(std::vector<int>{0}, reports.Frames());
}

TEST_F(Frames, SilentExporterHoldsAFrameOnlyUntilTheTimeoutAndIsThenLeftOut) {
    Log_Capture lines;
    // pXYZ does take the frame but never sends its answer, so only the time-out can complete frame
    // 0.
    log->silent_mask = Bit_Of(C::pXYZ);
    manager.Set_Answer_Timeout(300);
    Start(Only(folder, {C::pXYZ, C::pPLY}));
    QElapsedTimer timer;
    timer.start();
    Pass(0);
    ASSERT_TRUE(Wait_Until([&] { return reports.Count() == 1; }));
    // Kept a little below the 300 ms to allow for timer inaccuracy.
    EXPECT_GE(timer.elapsed(), 250);
    EXPECT_TRUE(lines.Contains("Frame 00000: no answer from pXYZ within"));

    // Later frames leave the silent exporter out: with a time-out far beyond the wait's guard they
    // still complete.
    manager.Set_Answer_Timeout(3600 * 1000);
    Pass(1);
    ASSERT_TRUE(Wait_Until([&] { return reports.Count() == 2; })) << "frame 1 waited for the silent exporter";
    Pass(2);
    ASSERT_TRUE(Wait_Until([&] { return reports.Count() == 3; })) << "frame 2 waited for the silent exporter";
    EXPECT_EQ(std::vector<int>{0}, log->Snapshot(C::pXYZ).frames);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), log->Snapshot(C::pPLY).frames);
    // Two frames pass without this exporter, but the notice is logged only once.
    EXPECT_EQ(1, lines.Count("Exporter pXYZ is still writing an earlier frame"));
}

TEST_F(Frames, SlowExporterRejoinsOnceItHasAnswered) {
    log->gated_mask = Bit_Of(C::pXYZ);
    manager.Set_Answer_Timeout(200);
    Start(Only(folder, {C::pXYZ, C::pPLY}));
    Pass(0);
    // The frame is completed by the time-out of 200 ms while pXYZ still waits at the gate. Frame 1
    // is then passed without it.
    ASSERT_TRUE(Wait_Until([&] { return reports.Count() == 1; }));
    Pass(1);
    ASSERT_TRUE(Wait_Until([&] { return reports.Count() == 2; }));
    // The mask is cleared first, so that frame 2 goes straight through; the single permit is for
    // the call already waiting.
    log->gated_mask = 0;
    log->gate.release();
    ASSERT_TRUE(Wait_Until([&] { return manager.Is_Answered(C::pXYZ); }));
    Pass(2);
    ASSERT_TRUE(Wait_Until([&] { return reports.Count() == 3; }));
    // Frame 1 is not made up for later: an exporter that was left out simply misses the frame.
    EXPECT_EQ((std::vector<int>{0, 2}), log->Snapshot(C::pXYZ).frames);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), reports.Frames());
}

TEST_F(Frames, ImageSlotsRotateAndAreNotResetByANewTimeline) {
    Start(Only(folder, {C::tJPG, C::tPNGd}));
    TVX_Frame_Data dark = Small_Record("Sensor_A", 3, 2);
    dark.color_rgb.reset();
    dark.color_width = dark.color_height = 0;
    Pass(0, {dark});
    EXPECT_EQ(0, manager.Image_Slot_Index()) << "a frame without texture uses no slot";
    EXPECT_EQ(nullptr, manager.Image_Slot_Texture(0));

    std::vector<int> indices;
    for (int frame = 1; frame <= 4; ++frame) {
        Pass(frame);
        ASSERT_TRUE(Wait_Until([&] { return reports.Count() == static_cast<std::size_t>(frame + 1); }));
        indices.push_back(manager.Image_Slot_Index());
    }
    // Three slots are used in turn and the index moves on with each image: after four of them it
    // is 4 mod 3 = 1.
    EXPECT_EQ((std::vector<int>{1, 2, 0, 1}), indices);
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_NE(nullptr, manager.Image_Slot_Texture(slot));
        // One depth image per record, and each frame had one record.
        EXPECT_EQ(1u, manager.Image_Slot_Depth(slot).size());
    }
    // Starts again on the same manager; the index must stay at 1 and not fall back to 0.
    Start(Only(folder, {C::tJPG}));
    EXPECT_EQ(1, manager.Image_Slot_Index());
}

TEST_F(Frames, BitmapsOfASlowImageExporterSurviveTheReuseOfTheirSlot) {
    log->gated_mask = Bit_Of(C::tJPG);
    manager.Set_Answer_Timeout(100);
    Start(Only(folder, {C::tJPG, C::tPNG}));
    for (int frame = 0; frame < 5; ++frame) {  // slot 0 is reused at frame 3
        Pass(frame);
        ASSERT_TRUE(Wait_Until([&] { return reports.Count() == static_cast<std::size_t>(frame + 1); }));
    }
    log->gated_mask = 0;
    log->gate.release();  // now the JPG stand-in reads the bitmap of frame 0
    ASSERT_TRUE(Wait_Until([&] { return manager.Is_Answered(C::tJPG); }));
    const Probe_Record jpg = log->Snapshot(C::tJPG);
    ASSERT_EQ(std::vector<int>{0}, jpg.frames);
    ASSERT_EQ(1u, jpg.bitmap_pixels.size());
    EXPECT_EQ(log->Snapshot(C::tPNG).bitmap_pixels.at(0), jpg.bitmap_pixels[0]) << "the same image as the PNG got";
}

TEST_F(Frames, DeletingABusyManagerLetsTheWritersFinishThenClosesTheirFiles) {
    // Three outputs block, among them one timeline file, so the manager is deleted with calls
    // under way.
    log->gated_mask = Bit_Of(C::pUCo) | Bit_Of(C::tEXR) | Bit_Of(C::gPLY);
    auto busy = std::make_unique<Export_Manager>(Probe_Bindings(log));
    Output_Settings settings = All_Outputs_Settings(folder);
    settings.FBX = false;
    busy->Set_Output_Settings(settings);
    ASSERT_TRUE(busy->Start_Export());
    std::thread loader([&] {
        std::vector<TVX_Frame_Data> records{Small_Record("Sensor_A", 3, 2)};
        busy->Pass_Frame(0, records, Identity_Transforms(1));
    });
    ASSERT_TRUE(Wait_Until([&] { return log->inside == 3; }));
    // The loader uses the manager, so it has to be finished before the manager is destroyed.
    loader.join();
    QElapsedTimer timer;
    timer.start();
    // The main thread is about to block in the destructor, so the gate must be opened from another
    // thread.
    std::thread opener([&] {
        QThread::msleep(200);
        log->gate.release(3);
    });
    busy.reset();
    // The gate opens 200 ms after the opener starts; 150 leaves room for inaccurate timing.
    EXPECT_GE(timer.elapsed(), 150) << "the destructor waited for the slots in progress";
    opener.join();
    EXPECT_EQ(0, log->inside.load());
    for (int i = 0; i < Output_Count; ++i)
        EXPECT_EQ(std::vector<int>{0}, log->Snapshot(Output_At(i)).frames) << Info_Of(Output_At(i)).name;
    const QStringList unity = log->Snapshot(C::pUCo).events;
    // The four events are configure, open, the frame and the close.
    ASSERT_EQ(4, unity.size());
    EXPECT_EQ("frame 0", unity[2]);
    EXPECT_EQ("close", unity[3]) << "closed after the frame it was writing";
}

TEST_F(Frames, FinishClosesTheTimelineFileOnlyAfterTheFrameBeingWritten) {
    log->gated_mask = Bit_Of(C::pUCo);
    Start(Only(folder, {C::pUCo, C::gPLY}));
    Pass(0);
    ASSERT_TRUE(Wait_Until([&] { return log->inside == 1; }));
    std::thread opener([&] {
        QThread::msleep(100);
        log->gate.release();
    });
    manager.Finish_Export();  // waits for the close, which waits behind the frame
    opener.join();
    EXPECT_FALSE(manager.Is_Exporting());
    EXPECT_EQ((QStringList{"configure " + manager.Output_Path(C::pUCo), "open 0x0", "frame 0", "close"}),
              log->Snapshot(C::pUCo).events);
}

TEST_F(Frames, FinishDuringALongHandOverLeavesTheClosingToItsEnd) {
    Log_Capture lines;
    QSemaphore in_hand_over, resume;
    // Turns a log line into a breakpoint: the line is written during the hand-over, and the direct
    // connection runs this lambda on the same thread, so the acquire halts Pass in the middle.
    QObject::connect(
        lines.Logger(), &zLogger::LogToWidget, lines.Logger(),
        [&](Log_Level, QString line) {
            if (line.contains("Exporting frame")) {
                in_hand_over.release();
                resume.acquire();
            }
        },
        Qt::DirectConnection);
    // Keeps Finish_Export from waiting long for a hand-over that cannot go on until this test
    // resumes it.
    manager.Set_Finish_Wait(100);
    Start(Only(folder, {C::pUCo, C::gPLY}));
    std::thread loader([&] { Pass(0); });
    ASSERT_TRUE(in_hand_over.tryAcquire(1, 120000));
    EXPECT_TRUE(manager.Is_Passing());
    manager.Finish_Export();  // gives up waiting; nothing may be closed before the frame is out
    // Exporting has ended although the hand-over is still halted. The frame must still go out, and
    // the close must follow it as the last event.
    EXPECT_FALSE(manager.Is_Exporting());
    resume.release();
    loader.join();
    ASSERT_TRUE(manager.Wait_For_Exporters(60000));
    EXPECT_EQ((QStringList{"configure " + manager.Output_Path(C::pUCo), "open 0x0", "frame 0", "close"}),
              log->Snapshot(C::pUCo).events);
}

// The real UnityCoder exporter through a whole timeline: opened at the first frame, the
// per-frame table written when the timeline ends, once.
TEST(ExportManagerUnityCoder, TimelineFileIsOpenedWrittenAndClosedOnce) {
    TempDir dir;
    Log_Capture lines;
    Export_Manager manager;
    Reports reports(manager);
    Output_Settings settings = Only(QString::fromStdString(dir.path()), {C::pUCo});
    settings.Export_Start_Frame = 0;
    settings.Export_End_Frame = 1;
    manager.Set_Output_Settings(settings);
    ASSERT_TRUE(manager.Start_Export());
    for (int frame = 0; frame < 2; ++frame) {
        manager.Pass_Frame(frame, {Small_Record("Sensor_A", 3, 2)}, Identity_Transforms(1));
        ASSERT_TRUE(Wait_Until([&] { return reports.Count() == static_cast<std::size_t>(frame + 1); }));
    }
    manager.Finish_Export();
    manager.Finish_Export();

    const QString path = QString::fromStdString(dir.path()) + "/take.bin";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // A frame has 6 points and 6 colours of 12 bytes each, 144 in all, so 10 + 8 + 2 * 144 = 306.
    ASSERT_EQ(306, bytes.size()) << "header 10, table 8, two frames of 6 points and colours";
    EXPECT_EQ(3, bytes[0]);
    std::int32_t frames = 0, first = 0, second = 0;
    // Copied byte by byte because the frame count sits at offset 1, which is not aligned for an
    // int. The table with one point count per frame begins right after the 10 header bytes.
    std::memcpy(&frames, bytes.constData() + 1, 4);
    std::memcpy(&first, bytes.constData() + 10, 4);
    std::memcpy(&second, bytes.constData() + 14, 4);
    EXPECT_EQ(2, frames);
    EXPECT_EQ(6, first);
    EXPECT_EQ(6, second);
    EXPECT_EQ(2, lines.Count("Saved UnityCoder v3:"));
    EXPECT_EQ(1, lines.Count(" Exporting frame: 00001"));
    EXPECT_EQ(2, lines.Count("Num points:   6"));
    EXPECT_EQ(0, lines.Count("Num polygons"));
}

}  // namespace
