#include "Export_Manager.h"
#include "Export_Range.h"
#include "Sample_Timeline_Fixture.h"
#include "TVX_Reader.h"
#include "Take_Converter_Worker.h"
#include "Take_Reader_Setup.h"
#include "Log_Capture.h"
#include "TempDir.h"
#include "Timeline_File_Reader.h"
#include "../../platform/alembic/Abc_Test_Reader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <tuple>

namespace {

using shell_test::Files_Ending_With;
using tarnel_test::TempDir;

// What the worker said during one run, and what reached the fuser.
struct Run_Record {
    QVector<std::tuple<int, int, double>> progress;
    QVector<QPair<int, QString>> errors;
    QVector<int> stopped;
    QVector<int> done;
    QVector<QPair<int, int>> frame_counts;  // On_Frame_Count
    int start_total = 0;                    // the run's count handed to Start

    std::mutex fused_lock;
    std::vector<int> fused_frames;       // frame numbers handed to the export manager
    std::vector<std::size_t> fused_points;

    void Clear() {
        progress.clear();
        errors.clear();
        stopped.clear();
        done.clear();
        frame_counts.clear();
        std::lock_guard<std::mutex> lock(fused_lock);
        fused_frames.clear();
        fused_points.clear();
    }
    // A timeline's error does not end the run: the next timeline follows.
    bool Ended() const { return !stopped.isEmpty() || done.contains(-1); }
    // The last frame count reported for id, -1 when none was.
    int Last_Frame_Count(int id) const {
        int count = -1;
        for (const auto& c : frame_counts)
            if (c.first == id)
                count = c.second;
        return count;
    }
    // The run's count of frames as the window last learned it.
    int Run_Count() const {
        const int reported = Last_Frame_Count(-1);
        return reported == -1 ? start_total : reported;
    }
    QVector<int> Progress_Values(int id) const {
        QVector<int> values;
        for (const auto& p : progress)
            if (std::get<0>(p) == id)
                values << std::get<1>(p);
        return values;
    }
};

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override { Make_Worker(); }

    void Make_Worker() {
        worker = std::make_unique<Take_Converter_Worker>();
        record = std::make_unique<Run_Record>();
        Run_Record* r = record.get();
        QObject::connect(worker.get(), &Take_Converter_Worker::On_Progress,
                         [r](int id, int value, double left) { r->progress << std::make_tuple(id, value, left); });
        QObject::connect(worker.get(), &Take_Converter_Worker::On_Error,
                         [r](int id, QString message) { r->errors << qMakePair(id, message); });
        QObject::connect(worker.get(), &Take_Converter_Worker::On_User_Stopped, [r](int id) { r->stopped << id; });
        QObject::connect(worker.get(), &Take_Converter_Worker::On_Export_Done, [r](int id, double) { r->done << id; });
        QObject::connect(worker.get(), &Take_Converter_Worker::On_Frame_Count,
                         [r](int id, int frames) { r->frame_counts << qMakePair(id, frames); });
        QObject::connect(
            worker->Get_Export_Manager(), &Export_Manager::On_Data_Fusing_Done, worker->Get_Export_Manager(),
            [r](const Fused_Data& data) {
                std::lock_guard<std::mutex> lock(r->fused_lock);
                r->fused_frames.push_back(data.Frame_Number);
                r->fused_points.push_back(data.Points.size());
            },
            Qt::DirectConnection);
    }

    Timeline_Settings Timeline(const std::string& name, const std::vector<std::string>& takes,
                               const std::string& extra, int start = 0, int end = 4, bool hold_first = true,
                               bool hold_last = true) {
        const std::string path = dir.file(name + ".zSettings");
        shell_test::Write_Timeline(path, takes, Output_Folder(name), extra, start, end, hold_first, hold_last);
        Timeline_Settings timeline;
        timeline.Timeline_File = QString::fromStdString(path);
        EXPECT_TRUE(Read_Timeline_File(timeline.Timeline_File, timeline));
        return timeline;
    }
    std::string Output_Folder(const std::string& name) const { return dir.file("out_" + name); }
    // Frame files of one output of a timeline ("_PLY_points", ".ply").
    std::vector<std::string> Output_Files(const std::string& name, const std::string& folder,
                                          const std::string& extension) const {
        return Files_Ending_With(Output_Folder(name) + "/sample" + folder, extension);
    }

    void Run(const QVector<Timeline_Settings>& timelines) {
        std::int64_t total = 0;
        for (const Timeline_Settings& t : timelines)
            total += Export_Frame_Count(t);
        record->Clear();
        record->start_total = Capped_Frame_Count(total);
        worker->Start(timelines, record->start_total, false);
        ASSERT_TRUE(shell_test::Wait_Until([this] { return record->Ended(); })) << "the run did not end";
        // Let the exporters finish their last files.
        worker->Get_Export_Manager()->Wait_For_Exporters(60000);
    }

    TempDir dir;
    std::unique_ptr<Take_Converter_Worker> worker;
    std::unique_ptr<Run_Record> record;
};

const char Ply_And_Xyz[] = "Point PLY:\t1\nPoint PLY Binary:\t1\nPoint XYZ:\t1\n";

TEST_F(WorkerTest, ExportsEveryFrameOfTheRangeOnceWithProgressAndCompletion) {
    const Timeline_Settings timeline = Timeline("range", shell_test::Sample_Takes(), Ply_And_Xyz, 1, 3);
    Run({timeline});
    EXPECT_TRUE(record->errors.isEmpty());
    EXPECT_EQ(record->done, (QVector<int>{0, -1}));
    EXPECT_TRUE(worker->Is_Stopped());
    EXPECT_EQ(record->fused_frames, (std::vector<int>{0, 1, 2}));
    for (std::size_t points : record->fused_points)
        EXPECT_GT(points, 1000u);
    // One step per frame, and all three done at the end.
    EXPECT_EQ(record->Progress_Values(0), (QVector<int>{0, 1, 2, 3}));
    EXPECT_EQ(record->Progress_Values(-1), (QVector<int>{0, 1, 2, 3}));
    // The first step has no estimate yet; later ones have.
    EXPECT_EQ(record->progress[0], std::make_tuple(0, 0, 0.0));
    EXPECT_EQ(record->progress[1], std::make_tuple(-1, 0, 0.0));
    EXPECT_GT(std::get<2>(record->progress[2]), 0.0);
    EXPECT_EQ(Output_Files("range", "_PLY_points", ".ply").size(), 3u);
    EXPECT_EQ(Output_Files("range", "_XYZRGB", ".xyz").size(), 3u);
}

TEST_F(WorkerTest, EndFrameEqualToStartFrameExportsOneFrame) {
    Run({Timeline("one", shell_test::Sample_Takes(), Ply_And_Xyz, 2, 2)});
    EXPECT_EQ(record->done, (QVector<int>{0, -1}));
    EXPECT_EQ(record->fused_frames, std::vector<int>{0});
    EXPECT_EQ(Output_Files("one", "_PLY_points", ".ply").size(), 1u);
}

// Four sensors loaded on four loader threads, and the same frames loaded on the worker's
// thread: each frame is handed on exactly once, with the same points.
TEST_F(WorkerTest, SynchronousAndAsynchronousLoadingHandOnTheSameFramesOnce) {
    std::vector<std::size_t> points[2];
    for (int pass = 0; pass < 2; ++pass) {
        const bool asynchronous = pass == 0;
        Make_Worker();
        worker->Set_Asynchronous_Loading(asynchronous);
        Run({Timeline(asynchronous ? "async" : "sync", shell_test::Four_Sensor_Takes(), Ply_And_Xyz)});
        EXPECT_TRUE(record->errors.isEmpty());
        EXPECT_EQ(worker->Reader_Count(), 4);
        EXPECT_EQ(record->fused_frames, (std::vector<int>{0, 1, 2, 3, 4})) << "asynchronous: " << asynchronous;
        points[pass] = record->fused_points;
    }
    EXPECT_EQ(points[0], points[1]);
}

// Every file of a folder and its subfolders by relative path, with its bytes.
std::map<std::string, QByteArray> Folder_Contents(const std::string& folder) {
    std::map<std::string, QByteArray> files;
    const QDir root(QString::fromStdString(folder));
    QDirIterator it(root.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        files[root.relativeFilePath(path).toStdString()] = file.readAll();
    }
    return files;
}

// Overlapped frames (the next frame loaded and fused while the current one is written) and
// frame after frame write the same files byte for byte, also with outputs that read the
// fuser's texture while they write.
TEST_F(WorkerTest, OverlappedFramesWriteTheSameFilesAsFrameAfterFrame) {
    const struct {
        const char* name;
        const char* outputs;
    } cases[] = {
        {"points_meshes_images",
         "Point PLY:\t1\nPoint PLY Binary:\t1\nPoint XYZ:\t1\nPoint PTX:\t1\nPoint PCD:\t1\n"
         "Geom PLY:\t1\nJPG:\t1\nPNG Depth:\t1\n"},
        {"texture_readers", "Video:\t1\nGeom OBJ:\t1\nGeom OBJ Texture:\t1\nPoint PLY:\t1\n"},
    };
    for (const auto& c : cases) {
        std::map<std::string, QByteArray> outputs[2];
        for (int overlapped = 0; overlapped < 2; ++overlapped) {
            Make_Worker();
            worker->Set_Overlapped_Frames(overlapped != 0);
            const std::string name = std::string(c.name) + (overlapped ? "_overlapped" : "_in_turn");
            // Frames 5 and 6 take the takes' last frames; the clips end at frame 6 and hold
            // their last frames through frame 9.
            Run({Timeline(name, shell_test::Sample_Takes(), c.outputs, 0, 9)});
            EXPECT_TRUE(record->errors.isEmpty()) << name;
            EXPECT_EQ(record->fused_frames, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9})) << name;
            EXPECT_EQ(worker->Error_Count(-1), 0) << name;
            worker.reset();  // closes every file kept open for the timeline
            outputs[overlapped] = Folder_Contents(Output_Folder(name));
        }
        EXPECT_GE(outputs[0].size(), 10u) << c.name;
        ASSERT_EQ(outputs[0].size(), outputs[1].size()) << c.name;
        for (auto a = outputs[0].begin(), b = outputs[1].begin(); a != outputs[0].end(); ++a, ++b) {
            EXPECT_EQ(a->first, b->first) << c.name;
            EXPECT_TRUE(a->second == b->second) << c.name << ": " << a->first << " differs";
        }
    }
}

TEST_F(WorkerTest, StopTakesEffectAtTheNextFrameStep) {
    Take_Converter_Worker* w = worker.get();
    QObject::connect(w, &Take_Converter_Worker::On_Progress, [w](int id, int value, double) {
        if (id == 0 && value == 1)
            w->Stop();  // while frame 1 is being loaded
    });
    Run({Timeline("stop", shell_test::Sample_Takes(), Ply_And_Xyz)});
    EXPECT_EQ(record->stopped, QVector<int>{0});
    EXPECT_FALSE(record->done.contains(-1));
    EXPECT_TRUE(worker->Is_Stopped());
    EXPECT_EQ(record->fused_frames, (std::vector<int>{0, 1}));
    EXPECT_EQ(Output_Files("stop", "_PLY_points", ".ply").size(), 2u);
}

TEST_F(WorkerTest, PreparationErrorsEndTheirTimelineAndTheRunGoesOn) {
    struct Case {
        std::function<void(Timeline_Settings&)> spoil;
        const char* message;
    } cases[] = {
        {[](Timeline_Settings& t) { t.Valid = false; }, "Invalid timeline file"},
        {[](Timeline_Settings& t) { t.Clips.clear(); }, "No clips in timeline file"},
        {[](Timeline_Settings& t) { t.Export_End_Frame = t.Export_Start_Frame - 1; }, "Invalid export frame range"},
        {[](Timeline_Settings& t) { t.Output.Timeline_FPS = 0.0f; }, "Invalid timeline frame rate"},
    };
    const Timeline_Settings good = Timeline("good", shell_test::Sample_Takes(), Ply_And_Xyz);
    for (const Case& c : cases) {
        Make_Worker();
        Timeline_Settings bad = good;
        c.spoil(bad);
        Run({bad, good});
        ASSERT_EQ(record->errors.size(), 1);
        EXPECT_EQ(record->errors[0], qMakePair(0, QString(c.message)));
        EXPECT_EQ(record->done, (QVector<int>{1, -1})) << c.message;
        EXPECT_EQ(record->fused_frames.size(), 5u) << c.message;
        EXPECT_EQ(worker->Error_Count(0), 1) << c.message;
        EXPECT_EQ(worker->Error_Count(1), 0) << c.message;
        EXPECT_EQ(worker->Error_Count(-1), 1) << c.message;
    }
    // A second Start after an error runs the new list from its first timeline.
    Run({good});
    EXPECT_EQ(record->done, (QVector<int>{0, -1}));
}

TEST_F(WorkerTest, TakesThatCannotBeOpenedAreSkippedUnlessNoneOpens) {
    const std::string missing = dir.file("missing.tvx");
    Run({Timeline("none", {missing}, Ply_And_Xyz)});
    ASSERT_EQ(record->errors.size(), 1);
    EXPECT_EQ(record->errors[0], qMakePair(0, QString("No take of the timeline could be opened")));

    Make_Worker();
    const std::vector<std::string> takes{missing, shell_test::Sample_Takes()[1]};
    Run({Timeline("partly", takes, Ply_And_Xyz)});
    EXPECT_TRUE(record->errors.isEmpty());
    EXPECT_EQ(worker->Reader_Count(), 1);
    EXPECT_EQ(record->fused_frames.size(), 5u);
    EXPECT_EQ(worker->Error_Count(0), 1) << "the take left out";
}

// A take whose third frame is damaged (its colour chunk's tag): that frame goes on without
// the take (instead of waiting for a report that never comes) and counts as an error of the
// timeline, with and without loader threads.
TEST_F(WorkerTest, FrameThatFailsToLoadIsLeftOutAndCountedAsAnError) {
    QFile source(QString::fromStdString(shell_test::Sample_Takes()[0]));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray bytes = source.readAll();
    int position = -1;
    for (int n = 0; n < 3; ++n)
        position = bytes.indexOf("Tarnel_TVX_Color_______", position + 1);
    ASSERT_GT(position, 0);
    bytes.replace(position, 23, "Tarnel_TVX_Broken______");
    const std::string damaged = dir.file("damaged.tvx");
    QFile target(QString::fromStdString(damaged));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write(bytes);
    target.close();

    for (bool asynchronous : {true, false}) {
        Make_Worker();
        worker->Set_Asynchronous_Loading(asynchronous);
        tarnel_test::Log_Capture log;
        Run({Timeline("damaged", {damaged, shell_test::Sample_Takes()[1]}, Ply_And_Xyz)});
        EXPECT_TRUE(record->errors.isEmpty()) << "asynchronous: " << asynchronous;
        EXPECT_EQ(record->done, (QVector<int>{0, -1}));
        ASSERT_EQ(record->fused_frames, (std::vector<int>{0, 1, 2, 3, 4}));
        EXPECT_LT(record->fused_points[2], record->fused_points[1]) << "frame 2 without the damaged take";
        EXPECT_EQ(worker->Error_Count(0), 1);
        EXPECT_TRUE(log.Contains(3, "Error loading frame 2 of damaged.tvx (code 7)"))
            << log.Lines().join("\n").toStdString();
    }
}

// File names of an output's frames numbered first..first + count - 1 ("sample%05d.ply").
std::vector<std::string> Numbered_Files(const std::string& folder, int first, int count, const char* extension) {
    std::vector<std::string> files;
    for (int k = 0; k < count; ++k)
        files.push_back(folder + "/" + QString("sample%1.%2").arg(first + k, 5, 10, QChar('0')).arg(extension).toStdString());
    std::sort(files.begin(), files.end());
    return files;
}

// The takes' clips run from frame 0 to frame 6 (0.2 s at 30 fps). A range is bounded only
// where no clip contributes (a clip that holds its first or last frame contributes on that
// side), each bound a warning naming both frames and no error; every frame exported has the
// takes' points and keeps the number it has in the asked range (its timeline frame minus the asked
// start frame), in the frames handed on and in the file names. The timeline's count and the
// run's are the frames exported, and the last progress of each reaches it. A range that no
// clip reaches, that holds more frames than an int counts, or whose frames would be numbered
// past the largest int, is refused.
TEST_F(WorkerTest, ExportRangesAreBoundedWhereNoClipContributesAndKeepTheirFrameNumbers) {
    constexpr int Min = std::numeric_limits<int>::min(), Max = std::numeric_limits<int>::max();
    const struct Case {
        const char* name;
        int start, end;
        bool hold_first, hold_last;
        int frames;                       // exported; 0 when refused
        int first_number;                 // number of the first exported frame
        std::vector<const char*> lines;   // warning lines (bounds), then error lines
        int warnings;                     // how many of the lines are warnings
        int errors;
    } cases[] = {
        {"inside", 1, 5, false, false, 5, 0, {}, 0, 0},
        {"past the end", 0, 100000, true, false, 7, 0,
         {"Export End Frame 100000 is after every clip has ended: the export ends at frame 6, the last frame of the "
          "longest clip"},
         1, 0},
        {"past the end, held", 0, 12, false, true, 13, 0, {}, 0, 0},
        {"before the start", -100000000, 3, false, true, 4, 100000000,
         {"Export Start Frame -100000000 is before every clip has begun: the export starts at frame 0, the first "
          "frame of the earliest clip"},
         1, 0},
        {"before the start, held", -5, 3, true, false, 9, 0, {}, 0, 0},
        {"both ends past", -50, 50, false, false, 7, 50,
         {"Export Start Frame -50 is before every clip has begun: the export starts at frame 0",
          "Export End Frame 50 is after every clip has ended: the export ends at frame 6"},
         2, 0},
        {"numbers up to the largest int", -(Max - 6), 3, false, false, 4, Max - 6,
         {"Export Start Frame -2147483641 is before every clip has begun: the export starts at frame 0"}, 1, 0},
        {"int limits", Min, Max, false, false, 0, 0,
         {"Export Start Frame -2147483648 is before every clip has begun: the export starts at frame 0",
          // Timed from the asked start, frame 6 lies a rounding step past the clips' out point.
          "Export End Frame 2147483647 is after every clip has ended: the export ends at frame 5",
          "Export frames 0 to 5 are numbered from Export Start Frame -2147483648 up to 2147483653, past the largest "
          "frame number 2147483647",
          "Invalid export frame range"},
         2, 1},
        {"int minimum, held", Min, 11, true, true, 0, 0,
         {"Export frames -2147483648 to 11 are 2147483660 frames", "Invalid export frame range"}, 0, 1},
        {"int limits, held", Min, Max, true, true, 0, 0,
         {"Export frames -2147483648 to 2147483647 are 4294967296 frames", "Invalid export frame range"}, 0, 1},
        {"after every clip", 100, 200, false, false, 0, 0,
         {"Export frames 100 to 200 are outside every clip", "Invalid export frame range"}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make_Worker();
        tarnel_test::Log_Capture log;
        const std::string name = "range" + std::to_string(&c - cases);
        Run({Timeline(name, shell_test::Sample_Takes(), Ply_And_Xyz, c.start, c.end, c.hold_first, c.hold_last)});
        if (c.frames == 0) {
            ASSERT_EQ(record->errors.size(), 1);
            EXPECT_EQ(record->errors[0], qMakePair(0, QString("Invalid export frame range")));
            EXPECT_EQ(record->Run_Count(), 0) << "the refused timeline's frames leave the run's count";
        } else {
            EXPECT_TRUE(record->errors.isEmpty());
            EXPECT_EQ(record->Last_Frame_Count(0), c.frames);
            EXPECT_EQ(record->Run_Count(), c.frames);
            EXPECT_EQ(record->Progress_Values(0).back(), c.frames);
            EXPECT_EQ(record->Progress_Values(-1).back(), c.frames);
        }
        std::vector<int> numbers;
        for (int k = 0; k < c.frames; ++k)
            numbers.push_back(c.first_number + k);
        EXPECT_EQ(record->fused_frames, numbers);
        std::vector<std::string> plys = Output_Files(name, "_PLY_points", ".ply");
        std::sort(plys.begin(), plys.end());
        EXPECT_EQ(plys, Numbered_Files(Output_Folder(name) + "/sample_PLY_points", c.first_number, c.frames, "ply"));
        for (std::size_t points : record->fused_points)
            EXPECT_GT(points, 1000u);
        for (std::size_t k = 0; k < c.lines.size(); ++k) {
            const int level = int(k) < c.warnings ? 2 : 3;
            EXPECT_TRUE(log.Contains(level, c.lines[k])) << c.lines[k] << "\n" << log.Lines().join("\n").toStdString();
        }
        EXPECT_EQ(worker->Error_Count(0), c.errors);
    }
}

// Per-frame point counts of a UnityCoder v3 file: version byte 3, int32 frame count, float
// frames per second, colour byte, then one int32 count per frame (little-endian).
std::vector<std::int32_t> Unity_Point_Counts(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 10 || bytes[0] != 3)
        return {};
    std::int32_t frames = 0;
    std::memcpy(&frames, bytes.constData() + 1, 4);
    if (frames < 0 || bytes.size() < 10 + 4 * int(frames))
        return {};
    std::vector<std::int32_t> counts(static_cast<std::size_t>(frames));
    std::memcpy(counts.data(), bytes.constData() + 10, 4 * counts.size());
    return counts;
}

// Two clips with a gap between them (frames 0-6 and 60-66), the range asked 0..119 bounded to
// 0..66: the frames in the gap write no file and are no failure, listed once as information;
// the timeline ends without errors, frame after frame and overlapped alike, with the same
// files. The files kept for the timeline keep a sample per frame, so the second clip's
// samples lie at its own times.
TEST_F(WorkerTest, TimelineWithAGapBetweenItsClipsEndsWithoutErrors) {
    const std::string second_clip = "----\nClip track:\t1\nClip file path:\t" + shell_test::Sample_Takes()[1] +
                                    "\nClip offset:\t2\nClip in point:\t100\nClip out point:\t100.2\n"
                                    "Clip hold first:\t0\nClip hold last:\t0\n#### End TVX Clip ####\n";
    const std::string outputs =
        "Point PLY:\t1\nPoint PLY Binary:\t1\nPoint Alembic:\t1\nPoint UnityCoder:\t1\nJPG:\t1\nPoint E57:\t1\n";
    std::vector<int> with_clips;
    for (int f = 0; f <= 6; ++f)
        with_clips.push_back(f);
    for (int f = 60; f <= 66; ++f)
        with_clips.push_back(f);
    std::map<std::string, QByteArray> outputs_of[2];
    for (int overlapped = 0; overlapped < 2; ++overlapped) {
        SCOPED_TRACE(overlapped ? "overlapped" : "frame after frame");
        Make_Worker();
        worker->Set_Overlapped_Frames(overlapped != 0);
        tarnel_test::Log_Capture log;
        const std::string name = overlapped ? "gap_overlapped" : "gap_in_turn";
        Run({Timeline(name, {shell_test::Sample_Takes()[0]}, second_clip + outputs, 0, 119, false, false)});
        EXPECT_TRUE(record->errors.isEmpty());
        EXPECT_EQ(record->done, (QVector<int>{0, -1}));
        EXPECT_EQ(worker->Error_Count(0), 0);
        EXPECT_EQ(worker->Error_Count(-1), 0);
        EXPECT_EQ(log.Count(Log_Level(3), QString()), 0) << log.Lines().join("\n").toStdString();
        EXPECT_EQ(log.Count(1, "No clip contributes to timeline frames 7-59: nothing was written for them"), 1)
            << log.Lines().join("\n").toStdString();
        EXPECT_EQ(record->Last_Frame_Count(0), 67);
        EXPECT_EQ(record->Progress_Values(0).back(), 67);
        EXPECT_EQ(record->fused_frames, with_clips);

        std::vector<std::string> plys = Output_Files(name, "_PLY_points", ".ply");
        std::vector<std::string> expected = Numbered_Files(Output_Folder(name) + "/sample_PLY_points", 0, 7, "ply");
        const std::vector<std::string> later = Numbered_Files(Output_Folder(name) + "/sample_PLY_points", 60, 7, "ply");
        expected.insert(expected.end(), later.begin(), later.end());
        EXPECT_EQ(plys, expected);
        EXPECT_EQ(Output_Files(name, "_JPG", ".jpg").size(), 14u);
        EXPECT_EQ(Output_Files(name, "_E57", ".e57").size(), 14u);
        worker.reset();  // closes the files kept for the timeline

        const std::vector<std::int32_t> counts = Unity_Point_Counts(Output_Folder(name) + "/sample.bin");
        ASSERT_EQ(counts.size(), 67u);
        for (int f = 0; f < 67; ++f) {
            if (f > 6 && f < 60)
                EXPECT_EQ(counts[std::size_t(f)], 0) << f;
            else
                EXPECT_GT(counts[std::size_t(f)], 1000) << f;
        }
        const abc_test::Archive archive(Output_Folder(name) + "/sample_points.abc");
        const abc_test::Object* shape = archive.Find("/Tarnel_VoxelScope/Tarnel_VoxelScopeShape");
        ASSERT_NE(shape, nullptr);
        const abc_test::Property* positions = abc_test::Archive::Find_Property(*shape, ".geom/P");
        ASSERT_NE(positions, nullptr);
        ASSERT_EQ(positions->samples, 67u);
        EXPECT_TRUE(positions->Values<float>(archive.file, 30).empty());
        EXPECT_FALSE(positions->Values<float>(archive.file, 60).empty());
        EXPECT_NEAR(archive.Time(*positions, 60), 2.0, 1e-9);
        outputs_of[overlapped] = Folder_Contents(Output_Folder(name));
    }
    ASSERT_EQ(outputs_of[0].size(), outputs_of[1].size());
    for (auto a = outputs_of[0].begin(), b = outputs_of[1].begin(); a != outputs_of[0].end(); ++a, ++b) {
        EXPECT_EQ(a->first, b->first);
        // The Alembic and E57 files carry the time they were written or a fresh GUID.
        if (a->first.find(".abc") == std::string::npos && a->first.find(".e57") == std::string::npos) {
            EXPECT_TRUE(a->second == b->second) << a->first << " differs";
        }
    }
}

// Of a video and a WAV file: the video's decoded frames, its duration (a program stream keeps
// no durations: the span of its packets' decoding times and one frame), the WAV's duration,
// and the mean byte of decoded frames 30 and 70, read with ffprobe, ffmpeg and wave.
const char Video_And_Audio_Script[] = R"(
import json, subprocess, sys, wave
video, wav = sys.argv[1], sys.argv[2]
def probe(*args):
    return subprocess.run(['ffprobe', '-v', 'error'] + list(args) + [video], capture_output=True, text=True,
                          check=True).stdout
info = json.loads(probe('-count_frames', '-select_streams', 'v:0', '-show_entries',
                        'stream=nb_read_frames,avg_frame_rate,duration:format=format_name,duration', '-of', 'json'))
stream, form = info['streams'][0], info['format']
frames = int(stream['nb_read_frames'])
num, den = stream['avg_frame_rate'].split('/')
if form['format_name'] == 'mpeg':
    times = [float(t) for t in probe('-select_streams', 'v:0', '-show_entries', 'packet=dts_time', '-of',
                                     'csv=p=0').split() if t != 'N/A']
    duration = max(times) - min(times) + float(den) / float(num)
else:
    duration = float(stream.get('duration', form['duration']))
w = wave.open(wav)
means = []
for n in (30, 70):
    rgb = subprocess.run(['ffmpeg', '-v', 'error', '-i', video, '-vf', 'select=eq(n\\,%d)' % n, '-frames:v', '1',
                          '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], capture_output=True, check=True).stdout
    means.append(sum(rgb) / max(len(rgb), 1))
print(frames, duration, w.getnframes() / w.getframerate(), means[0], means[1])
)";

// A timeline with a gap between its clips (frames 0-6 and 60-89, asked 0..89) and its audio
// mix, in every video codec: the video has a frame for every exported frame, black in the
// gap, and lasts as long as the WAV file within a frame; the images write nothing there.
TEST_F(WorkerTest, VideoAcrossAGapStaysInStepWithTheAudioMixInEveryCodec) {
    const std::string wav = dir.file("tone.wav");
    shell_test::Write_Tone_Wav(wav, 3.5);
    const std::string second_clip = "----\nClip track:\t1\nClip file path:\t" + shell_test::Sample_Takes()[1] +
                                    "\nClip offset:\t2\nClip in point:\t100\nClip out point:\t101\n"
                                    "Clip hold first:\t0\nClip hold last:\t0\n#### End TVX Clip ####\n";
    const char* const extensions[] = {".mp4", ".mp4", ".mpg", ".mpg", ".avi", ".avi"};
    for (int codec = 0; codec < 6; ++codec) {
        SCOPED_TRACE(codec);
        Make_Worker();
        const std::string name = "video" + std::to_string(codec);
        const std::string outputs = "Video:\t1\nVideo Codec:\t" + std::to_string(codec) + "\nJPG:\t1\nWAV:\t1\n" +
                                    shell_test::Audio_Clip_Block(wav, 100.0, 103.5);
        Run({Timeline(name, {shell_test::Sample_Takes()[0]}, second_clip + outputs, 0, 89, false, false)});
        EXPECT_TRUE(record->errors.isEmpty());
        EXPECT_EQ(worker->Error_Count(0), 0);
        EXPECT_EQ(Output_Files(name, "_JPG", ".jpg").size(), 37u);
        worker.reset();  // closes the video
        std::string out;
        ASSERT_EQ(shell_test::Run_Python(Video_And_Audio_Script,
                                         {Output_Folder(name) + "/sample" + extensions[codec],
                                          Output_Folder(name) + "/sample.wav"},
                                         &out),
                  0)
            << out;
        std::istringstream values(out);
        int frames = 0;
        double video_seconds = 0, audio_seconds = 0, gap_mean = -1, clip_mean = -1;
        values >> frames >> video_seconds >> audio_seconds >> gap_mean >> clip_mean;
        EXPECT_EQ(frames, 90) << out;
        EXPECT_NEAR(audio_seconds, 3.0, 0.001) << out;
        EXPECT_NEAR(video_seconds, audio_seconds, 1 / 30.0 + 1e-6) << out;
        EXPECT_LT(gap_mean, 4.0) << out;
        EXPECT_GT(clip_mean, 20.0) << out;
    }
}

TEST_F(WorkerTest, TimelineWithoutFrameOutputsWritesItsAudioMixAndGoesOn) {
    const std::string wav = dir.file("tone.wav");
    shell_test::Write_Tone_Wav(wav, 1.0);
    const std::string audio_only = "WAV:\t1\n" + shell_test::Audio_Clip_Block(wav, 100.0, 101.0);
    Run({Timeline("audio", shell_test::Sample_Takes(), audio_only),
         Timeline("frames", shell_test::Sample_Takes(), Ply_And_Xyz, 0, 1)});
    EXPECT_TRUE(record->errors.isEmpty());
    EXPECT_EQ(record->done, (QVector<int>{0, 1, -1}));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(Output_Folder("audio") + "/sample.wav")));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Output_Folder("audio") + "/sample_PLY_points")));
    EXPECT_EQ(record->fused_frames, (std::vector<int>{0, 1}));
    EXPECT_EQ(record->Progress_Values(-1), (QVector<int>{0, 1, 2}));
}

// Start opens the first timeline's takes for its frame loop; when that timeline ends before
// its frame loop (here it has no frame outputs), those takes are closed unnamed, and a run
// names as many takes as its timelines name when each runs alone.
TEST_F(WorkerTest, TakesOpenedAtStartAreNamedOnlyByTheTimelineThatUsesThem) {
    const std::string wav = dir.file("tone.wav");
    shell_test::Write_Tone_Wav(wav, 1.0);
    const std::string audio_only = "WAV:\t1\n" + shell_test::Audio_Clip_Block(wav, 100.0, 101.0);
    const Timeline_Settings audio = Timeline("audio", shell_test::Four_Sensor_Takes(), audio_only);
    const Timeline_Settings frames = Timeline("frames", shell_test::Sample_Takes(), Ply_And_Xyz, 0, 1);
    tarnel_test::Log_Capture log;
    auto opens = [&](const QVector<Timeline_Settings>& timelines) {
        log.Clear();
        Run(timelines);
        EXPECT_TRUE(record->errors.isEmpty());
        return log.Count(1, "- num frames:");
    };
    const int audio_alone = opens({audio});
    const int frames_alone = opens({frames});
    EXPECT_EQ(frames_alone, 2) << "each take once";
    EXPECT_EQ(opens({audio, frames}), audio_alone + frames_alone);
    EXPECT_EQ(opens({frames, audio}), audio_alone + frames_alone);
    EXPECT_EQ(opens({frames, frames}), 2 * frames_alone);
    EXPECT_EQ(record->fused_frames, (std::vector<int>{0, 1, 0, 1}));
}

// Beside a second clip that holds its frames (so that the range is not bounded), a clip
// whose offset places the first two frames before its in point takes part in them only when
// it holds its first frame.
TEST_F(WorkerTest, ClipBeforeItsInPointTakesPartOnlyWhenItHoldsItsFirstFrame) {
    const std::string shifted = "Clip offset:\t0.05\n#### End TVX Clip ####\n";
    std::vector<std::size_t> points[2];
    for (bool hold : {false, true}) {
        Make_Worker();
        const std::string take = shell_test::Sample_Takes()[0];
        const std::string path = dir.file(hold ? "hold.zSettings" : "nohold.zSettings");
        std::string clip = "Clip track:\t0\nClip file path:\t" + take +
                           "\nClip in point:\t100\nClip out point:\t100.2\nClip hold last:\t1\n";
        clip += std::string("Clip hold first:\t") + (hold ? "1" : "0") + "\n" + shifted;
        shell_test::Write_Timeline(path, {shell_test::Sample_Takes()[1]}, Output_Folder("hold"), clip + Ply_And_Xyz);
        Timeline_Settings timeline;
        timeline.Timeline_File = QString::fromStdString(path);
        ASSERT_TRUE(Read_Timeline_File(timeline.Timeline_File, timeline));
        Run({timeline});
        EXPECT_EQ(worker->Error_Count(0), 0);
        points[hold] = record->fused_points;
        ASSERT_EQ(points[hold].size(), 5u);
    }
    for (std::size_t f = 0; f < 5; ++f) {
        EXPECT_GT(points[0][f], 1000u) << "frame " << f << ": the other clip";
        if (f < 2)
            EXPECT_LT(points[0][f], points[1][f]) << "frame " << f << " without the clip";
        else
            EXPECT_EQ(points[0][f], points[1][f]) << "frame " << f;
    }
}

// A pose whose values are in range but whose composed transform is not finite leaves its
// take out of the timeline, named in the log; the other take converts.
TEST_F(WorkerTest, TakeWhoseTransformIsNotFiniteIsLeftOut) {
    Timeline_Settings timeline = Timeline("pose", shell_test::Sample_Takes(), Ply_And_Xyz);
    ASSERT_EQ(timeline.Clips.size(), 2);
    Timeline_Clip& clip = timeline.Clips[0];
    clip.Transform_pos = {{1e38f, 0.0f, 0.0f}};
    clip.Offset_transform_use = true;
    clip.Offset_transform_pos = {{3e38f, 0.0f, 0.0f}};
    EXPECT_FALSE(Clip_Transforms_Finite(clip, timeline.Output));
    EXPECT_TRUE(Clip_Transforms_Finite(timeline.Clips[1], timeline.Output));
    tarnel_test::Log_Capture log;
    Run({timeline});
    EXPECT_TRUE(record->errors.isEmpty());
    EXPECT_EQ(worker->Reader_Count(), 1);
    EXPECT_EQ(record->fused_frames.size(), 5u);
    EXPECT_EQ(worker->Error_Count(0), 1);
    const QString take = QFileInfo(QString::fromStdString(shell_test::Sample_Takes()[0])).fileName();
    EXPECT_TRUE(log.Contains(3, "Take left out of the timeline: " + take +
                                    ": its transform (with the global offset) is not finite"))
        << log.Lines().join("\n").toStdString();
}

// The takes of a timeline are opened side by side, yet the log tells of them as if they had
// been opened one after another in the clips' order: each take's reader lines, then the
// worker's line when the take is left out. The reference opens the same takes one by one.
TEST_F(WorkerTest, TakesOpenedSideBySideLogInTheClipsOrder) {
    const std::string junk = dir.file("junk.tvx");
    {
        QFile file(QString::fromStdString(junk));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    const std::vector<std::string>& good = shell_test::Four_Sensor_Takes();
    ASSERT_EQ(good.size(), 4u);
    const std::vector<std::string> takes{good[0], dir.file("missing.tvx"), good[1], junk,
                                         good[2], shell_test::Sample_Takes()[0], good[3]};
    Timeline_Settings timeline = Timeline("order", takes, Ply_And_Xyz);
    ASSERT_EQ(timeline.Clips.size(), int(takes.size()));
    Timeline_Clip& far = timeline.Clips[5];
    far.Transform_pos = {{1e38f, 0.0f, 0.0f}};
    far.Offset_transform_use = true;
    far.Offset_transform_pos = {{3e38f, 0.0f, 0.0f}};
    ASSERT_FALSE(Clip_Transforms_Finite(far, timeline.Output));

    QStringList expected;
    {
        tarnel_test::Log_Capture reference(tarnel_test::Log_Options().No_Timestamps());
        for (const Timeline_Clip& clip : timeline.Clips) {
            if (!Clip_Transforms_Finite(clip, timeline.Output)) {
                Global_Logger->Print(3, "Take left out of the timeline: %s: its transform (with the global offset) "
                                        "is not finite\n",
                                     QFileInfo(clip.Clip_file_path).fileName().toUtf8().constData());
                continue;
            }
            TVX_Reader reader;
            Configure_Take_Reader(reader, clip, timeline.Output);
            int frames = 0;
            if (reader.Open_File(clip.Clip_file_path, frames, false) != 0)
                Global_Logger->Print(3, "Take left out of the timeline: %s\n", clip.Clip_file_path.toUtf8().constData());
        }
        Global_Logger->Print(1, "end of the reference\n");
        expected = reference.Lines();
    }
    ASSERT_EQ(expected.count("ERROR:   Take left out of the timeline: " + timeline.Clips[1].Clip_file_path), 1);
    ASSERT_GE(expected.size(), 8) << "every take says something";
    expected.removeLast();

    tarnel_test::Log_Capture log(tarnel_test::Log_Options().No_Timestamps());
    for (int round = 0; round < 3; ++round) {
        log.Clear();
        Run({timeline});
        EXPECT_TRUE(record->errors.isEmpty());
        EXPECT_EQ(worker->Reader_Count(), 4);
        EXPECT_EQ(worker->Error_Count(0), 3) << "the takes left out";
        const QStringList lines = log.Lines();
        const int first = lines.indexOf(expected.first());
        ASSERT_GE(first, 0) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.mid(first, expected.size()), expected) << "round " << round;
    }
}

TEST_F(WorkerTest, ClosingTheWorkerDuringARunJoinsItsLoaders) {
    bool started = false;
    QObject::connect(worker.get(), &Take_Converter_Worker::On_Progress, [&](int id, int, double) {
        if (id == -1)
            started = true;
    });
    worker->Start({Timeline("close", shell_test::Four_Sensor_Takes(), Ply_And_Xyz)}, 5, false);
    ASSERT_TRUE(shell_test::Wait_Until([&] { return started; }));
    worker.reset();  // loaders may be reporting or handing on right now
    SUCCEED();
}

TEST(ReaderSetup, LoadOptionsFollowTheEnabledOutputs) {
    struct Case {
        const char* name;
        std::function<void(Output_Settings&)> enable;
        bool points, color, depth, mesh;
    } cases[] = {
        {"points only", [](Output_Settings& o) { o.Point_PLY = true, o.Point_PLY_Colors = false; }, true, false, false, false},
        {"coloured points", [](Output_Settings& o) { o.Point_PLY = o.Point_PLY_Colors = true; }, true, true, false, false},
        {"jpeg images", [](Output_Settings& o) { o.JPG = true; }, false, true, false, false},
        {"depth images", [](Output_Settings& o) { o.EXR = true; }, false, true, true, false},
        {"grid mesh", [](Output_Settings& o) { o.Geom_OBJ = true, o.Geom_OBJ_Texture = 0; }, true, false, false, true},
        {"textured grid mesh", [](Output_Settings& o) { o.Geom_PLY = true; }, true, true, false, true},
        {"e57 points", [](Output_Settings& o) { o.Point_E57 = true; }, true, true, false, false},
    };
    for (const Case& c : cases) {
        Output_Settings output;
        c.enable(output);
        Timeline_Clip clip;
        TVX_Reader reader;
        Configure_Take_Reader(reader, clip, output);
        const TVX_Load_Options& o = reader.load_options;
        EXPECT_EQ(o.load_points != 0, c.points) << c.name;
        EXPECT_EQ(o.decode_color != 0, c.color) << c.name;
        EXPECT_EQ(o.convert_color != 0, c.color) << c.name;
        EXPECT_EQ(o.build_depth_image != 0, c.depth) << c.name;
        EXPECT_EQ(o.grid_mesh != 0, c.mesh) << c.name;
        EXPECT_EQ(o.normals != 0, c.mesh) << c.name;
        EXPECT_EQ(o.load_audio, 1) << c.name;
        EXPECT_EQ(o.load_bodies + o.load_faces + o.load_markers + o.load_body_ids, 0) << c.name;
    }
}

TEST(ReaderSetup, ClipAndTimelineSettingsReachTheReader) {
    Output_Settings output;
    output.Mesh_Is_Quads = false;
    output.Mesh_Decimation = 3;
    output.Body_segmentation = output.Body_segmentation_Method = output.Body_segmentation_Erode = true;
    output.Crop_bbox_use = true;
    output.Crop_bbox_minZ = -0.5f;
    output.Crop_bbox_maxZ = 1.5f;
    output.Crop_cylinder_use = true;
    output.Crop_cylinder_X = 0.25f;
    output.Crop_cylinder_Z = -0.25f;
    output.Crop_cylinder_min = 0.1f;
    output.Crop_cylinder_max = 1.9f;
    output.Crop_cylinder_radius = 0.6f;
    output.Global_offset_posY = 2.0f;
    Timeline_Clip clip;
    clip.Hirez_Points = true;
    clip.Z_Tweak_Multiplier = 1.01f;
    clip.Edge_Filter = 3;
    clip.Green_Screen_Enable = true;
    clip.Green_Screen_Threshold = 150;
    clip.Transform_rot = {{0.0f, 90.0f, 0.0f}};
    clip.Transform_pos = {{1.0f, 2.0f, 3.0f}};

    TVX_Reader reader;
    Configure_Take_Reader(reader, clip, output);
    const TVX_Load_Options& o = reader.load_options;
    EXPECT_EQ(o.high_res_raw_points, 1);
    EXPECT_FLOAT_EQ(o.scale, 1.01f);
    EXPECT_EQ(o.quads, 0);
    EXPECT_EQ(o.mesh_step, 3);
    EXPECT_FLOAT_EQ(o.max_edge, 0.075f);
    EXPECT_EQ(o.body_segmentation_on, 1);
    EXPECT_EQ(o.segmentation_detector, 1);
    EXPECT_GT(o.segmentation_erosion, 0);
    const Clip_Processing_Settings& s = reader.clip_settings;
    EXPECT_EQ(s.edge_filter_passes, 3);
    EXPECT_EQ(s.green_screen_on, 1);
    EXPECT_EQ(s.key_tolerance, 150);
    EXPECT_EQ(s.world_crop_box_on, 1);
    EXPECT_FLOAT_EQ(s.world_crop_box_min[2], -0.5f);
    EXPECT_FLOAT_EQ(s.world_crop_box_max[2], 1.5f);
    EXPECT_EQ(s.cylinder_crop_on, 1);
    const float a[3] = {0.25f, 0.1f, -0.25f}, b[3] = {0.25f, 1.9f, -0.25f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(s.cylinder_a[i], a[i]);
        EXPECT_FLOAT_EQ(s.cylinder_b[i], b[i]);
    }
    EXPECT_FLOAT_EQ(s.cylinder_radius, 0.6f);

    // A quarter turn about Y takes +X to -Z; the translation is the fourth column.
    ASSERT_TRUE(reader.transform_override_on);
    const cml::matrix44f_c& m = reader.transform_override;
    const float* d = m.data();
    EXPECT_NEAR(m(0, 0), 0.0f, 1e-6f);
    EXPECT_NEAR(m(2, 0), -1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(d[12], 1.0f);
    EXPECT_FLOAT_EQ(d[13], 2.0f);
    EXPECT_FLOAT_EQ(d[14], 3.0f);
    ASSERT_TRUE(reader.base_transform_on);
    EXPECT_FLOAT_EQ(reader.base_transform.data()[13], 2.0f);
    EXPECT_FLOAT_EQ(reader.base_transform(0, 0), 1.0f);
}

}  // namespace
