// Sample takes: written through the recorder, read back by the take reader, in one world space.

#include "Sample_Take.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <mutex>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <gtest/gtest.h>

#include "Export_Manager.h"
#include "Export_Range.h"
#include "Sample_Scene.h"
#include "TVX_Reader.h"
#include "Take_Converter_Worker.h"
#include "Timeline_File_Reader.h"
#include "TempDir.h"

using tarnel_test::RunCommand;
using tarnel_test::TempDir;

namespace {

Sample_Take_Options Small_Options(const std::string& folder) {
    Sample_Take_Options o;
    o.folder = folder;
    o.frames = 6;
    o.width = 64;
    o.height = 48;
    o.sensors = 3;
    return o;
}

// Reader-space point of a frame moved into the world by the frame's sensor transform.
cml::vector3f To_World(const cml::matrix44f_c& t, const float* p) {
    const float* m = t.data();
    return cml::vector3f(m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
                         m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
                         m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]);
}

struct Opened_Take {
    std::unique_ptr<TVX_Reader> reader = std::make_unique<TVX_Reader>();
    int frames = 0;
};

Opened_Take Open(const std::string& path) {
    Opened_Take take;
    take.reader->load_options.filters_on = 0;
    take.reader->load_options.load_bodies = 1;
    take.reader->load_options.load_body_ids = 1;
    EXPECT_EQ(take.reader->Open_File(QString::fromStdString(path), take.frames, false), 0);
    return take;
}

TEST(SampleTakes, EverySensorsTakeReadsBack) {
    TempDir dir;
    const Sample_Take_Options options = Small_Options(dir.file("takes"));
    std::vector<std::string> files;
    std::string error;
    ASSERT_TRUE(Record_Sample_Takes(options, files, error)) << error;
    ASSERT_EQ(files.size(), 3u);

    for (size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(files[k]);
        Opened_Take take = Open(files[k]);
        ASSERT_EQ(take.frames, options.frames);
        EXPECT_EQ(take.reader->Version(), 9);
        EXPECT_EQ(take.reader->Sensor_Code(), 60);
        EXPECT_TRUE(take.reader->Calibration().depth_valid);
        const std::vector<double> times = take.reader->Get_Timestamps();
        for (int i = 1; i < options.frames; ++i) {
            EXPECT_NEAR(times[size_t(i)] - times[size_t(i - 1)], 1.0 / options.fps, 1e-9);
        }
        for (int i = 0; i < options.frames; ++i) {
            int slot = -1;
            const int result = take.reader->Load_Frame(unsigned(i), true, slot, false);
            ASSERT_TRUE(result == 0 || result == 5) << result;
            const TVX_Frame_Data& f = take.reader->Slot(slot);
            EXPECT_EQ(f.grid_width, options.width);
            EXPECT_EQ(f.color_width, options.width);
            ASSERT_EQ(f.bodies.size(), 1);
            EXPECT_TRUE(f.bodies[0].is_tracked);
            size_t valid = 0, figure = 0;
            for (size_t c = 0; c < f.cell_count(); ++c) {
                valid += f.points[3 * c + 2] != 0.0f ? 1 : 0;
                figure += f.body_ids[c] ? 1 : 0;
            }
            EXPECT_GT(valid, f.cell_count() / 4);
            EXPECT_GT(figure, 0u);
        }
    }
}

// Points of every sensor, moved by their sensor transforms, lie on the floor (y = 0) or on
// the box and the figure above it; the sensors' bodies meet at the same joints.
TEST(SampleTakes, SensorsShareOneWorldSpace) {
    TempDir dir;
    std::vector<std::string> files;
    std::string error;
    Sample_Take_Options options = Small_Options(dir.file("takes"));
    options.frames = 2;
    ASSERT_TRUE(Record_Sample_Takes(options, files, error)) << error;

    std::vector<cml::vector3f> heads;
    for (const std::string& file : files) {
        Opened_Take take = Open(file);
        int slot = -1;
        take.reader->Load_Frame(1, true, slot, false);
        ASSERT_GE(slot, 0);
        const TVX_Frame_Data& f = take.reader->Slot(slot);
        size_t floor = 0, valid = 0;
        for (size_t c = 0; c < f.cell_count(); ++c) {
            const float* p = &f.points[3 * c];
            if (p[2] == 0.0f) continue;
            ++valid;
            const cml::vector3f w = To_World(f.transform, p);
            EXPECT_GT(w[1], -0.01f);
            EXPECT_LT(w[1], 1.85f);
            EXPECT_LT(std::hypot(w[0], w[2]), 2.51f);
            floor += std::fabs(w[1]) < 0.01f ? 1 : 0;
        }
        EXPECT_GT(floor, valid / 3);
        // Joint 4 (head) in device axes, to reader axes (x and z negated), to the world.
        const cml::vector3f& head = f.bodies[0].pos[4];
        const float reader_axes[3] = {-head[0], head[1], -head[2]};
        heads.push_back(To_World(f.transform, reader_axes));
    }
    for (size_t k = 1; k < heads.size(); ++k) {
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(heads[k][a], heads[0][a], 1e-4f);
    }
}

TEST(SampleTakes, CommandLine) {
    const char* binary_dir = std::getenv("TARNEL_BINARY_DIR");
    if (!binary_dir) GTEST_SKIP() << "TARNEL_BINARY_DIR is not set";
    const std::string tool = std::string(binary_dir) + "/tools/sample_gen/tvx_sample_gen";
    TempDir dir;
    std::string out;
    EXPECT_EQ(RunCommand(tool + " --help", &out), 0);
    EXPECT_NE(out.find("--frames"), std::string::npos);
    EXPECT_NE(RunCommand(tool + " --frames 0 2>/dev/null"), 0);
    EXPECT_NE(RunCommand(tool + " --bogus 2>/dev/null"), 0);
    ASSERT_EQ(RunCommand(tool + " --out " + dir.file("cli") + " --frames 3 --width 32 --height 24 --sensors 2 --half",
                         &out),
              0);
    EXPECT_NE(out.find("sensor_2.tvx"), std::string::npos);
    Opened_Take take = Open(dir.file("cli/sensor_2.tvx"));
    EXPECT_EQ(take.frames, 3);
}

// Every take that cannot be written is named, not only the last one.
TEST(SampleTakes, EveryTakeThatFailsIsReported) {
    TempDir dir;
    const Sample_Take_Options options = Small_Options(dir.file("takes"));
    // A folder where a take's file should go: the take cannot be created.
    for (const char* name : {"takes/sensor_1.tvx", "takes/sensor_3.tvx"})
        std::filesystem::create_directories(dir.file(name));
    std::vector<std::string> files;
    std::string error;
    EXPECT_FALSE(Record_Sample_Takes(options, files, error));
    EXPECT_NE(error.find("sensor_1.tvx"), std::string::npos) << error;
    EXPECT_NE(error.find("sensor_3.tvx"), std::string::npos) << error;
    EXPECT_EQ(error.find("sensor_2.tvx"), std::string::npos) << error;
}

TEST(SampleTakes, AFolderThatCannotBeMadeIsReported) {
    TempDir dir;
    { std::FILE* f = std::fopen(dir.file("file").c_str(), "wb"); std::fclose(f); }
    Sample_Take_Options options = Small_Options(dir.file("file/below"));
    std::vector<std::string> files;
    std::string error;
    EXPECT_FALSE(Record_Sample_Takes(options, files, error));
    EXPECT_NE(error.find("cannot create folder"), std::string::npos);
}

// The timeline places every take on a track of its own, with the takes' own time range.
TEST(SampleTakes, TimelineSettingsNameTheTakes) {
    TempDir dir;
    const Sample_Take_Options options = Small_Options(dir.file("takes"));
    std::vector<std::string> files;
    std::string error;
    ASSERT_TRUE(Record_Sample_Takes(options, files, error)) << error;
    ASSERT_TRUE(Write_Sample_Timeline(options, files, dir.file("sample.zSettings"), dir.file("out"), error)) << error;
    const std::string text = tarnel_test::ReadFile(dir.file("sample.zSettings"));
    EXPECT_NE(text.find("Timeline Num Tracks:\t3\n"), std::string::npos);
    EXPECT_NE(text.find("Export End Frame:\t5\n"), std::string::npos);
    EXPECT_NE(text.find("Clip file path:\t" + dir.file("takes/sensor_3.tvx") + "\n"), std::string::npos);
    EXPECT_NE(text.find("Clip in point:\t100.002"), std::string::npos);
    EXPECT_NE(text.find("Output Folder:\t" + dir.file("out") + "\n"), std::string::npos);
    size_t clips = 0;
    for (size_t at = text.find("#### End TVX Clip ####"); at != std::string::npos;
         at = text.find("#### End TVX Clip ####", at + 1)) {
        ++clips;
    }
    EXPECT_EQ(clips, 3u);

    // The batch program's own reader sees three take clips, the range and the outputs.
    Timeline_Settings timeline;
    timeline.Timeline_File = QString::fromStdString(dir.file("sample.zSettings"));
    ASSERT_TRUE(Read_Timeline_File(timeline.Timeline_File, timeline));
    EXPECT_EQ(timeline.Timeline_Num_Tracks, 3);
    EXPECT_EQ(timeline.Export_End_Frame, 5);
    ASSERT_EQ(timeline.Clips.size(), 3);
    for (int k = 0; k < 3; ++k) {
        const Timeline_Clip& clip = timeline.Clips[k];
        EXPECT_TRUE(clip.Complete);
        EXPECT_TRUE(clip.Is_Take());
        EXPECT_EQ(clip.Clip_track, k);
        EXPECT_EQ(clip.Clip_file_path.toStdString(), files[size_t(k)]);
        EXPECT_DOUBLE_EQ(clip.Clip_in_point, 100.0 + 0.001 * k);
        EXPECT_DOUBLE_EQ(clip.Clip_out_point, 100.0 + 5.0 / 30.0 + 0.001 * k);
    }
    EXPECT_EQ(timeline.Output.Output_Folder.toStdString(), dir.file("out"));
    EXPECT_EQ(timeline.Output.Output_Filename, QStringLiteral("sample"));
    EXPECT_TRUE(timeline.Output.Point_PLY);
    EXPECT_TRUE(timeline.Output.Geom_PLY);
    EXPECT_TRUE(timeline.Output.JPG);
    EXPECT_FALSE(Write_Sample_Timeline(options, files, dir.file("no/such/folder/t.zSettings"), dir.file("out"), error));
}

// The sample timeline converted by the batch worker: the takes' clip transforms put the
// fused points of every sensor into the scene, the floor at y = 0 and nothing below it.
TEST(SampleTakes, ConvertedSampleFusesOntoTheFloor) {
    TempDir dir;
    Sample_Take_Options options = Small_Options(dir.file("takes"));
    options.frames = 2;
    std::vector<std::string> files;
    std::string error;
    ASSERT_TRUE(Record_Sample_Takes(options, files, error)) << error;
    ASSERT_TRUE(Write_Sample_Timeline(options, files, dir.file("sample.zSettings"), dir.file("out"), error)) << error;
    Timeline_Settings timeline;
    timeline.Timeline_File = QString::fromStdString(dir.file("sample.zSettings"));
    ASSERT_TRUE(Read_Timeline_File(timeline.Timeline_File, timeline));
    timeline.Output.Geom_PLY = false;  // the fused points are what is looked at
    timeline.Output.JPG = false;

    Take_Converter_Worker worker;
    std::mutex lock;
    std::vector<cml::vector3f> points;
    QObject::connect(
        worker.Get_Export_Manager(), &Export_Manager::On_Data_Fusing_Done, worker.Get_Export_Manager(),
        [&](const Fused_Data& data) {
            std::lock_guard<std::mutex> guard(lock);
            points.insert(points.end(), data.Points.begin(), data.Points.end());
        },
        Qt::DirectConnection);
    bool ended = false;
    QObject::connect(&worker, &Take_Converter_Worker::On_Export_Done, [&](int id, double) { ended |= id == -1; });
    worker.Start({timeline}, Export_Frame_Count(timeline), false);
    QElapsedTimer timer;
    timer.start();
    while (!ended && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(ended);
    worker.Get_Export_Manager()->Wait_For_Exporters(10000);
    EXPECT_EQ(worker.Error_Count(-1), 0);

    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GT(points.size(), 1000u);
    size_t floor = 0;
    float lowest = 1e9f, highest = -1e9f, widest = 0.0f;
    for (const cml::vector3f& p : points) {
        lowest = std::min(lowest, p[1]);
        highest = std::max(highest, p[1]);
        widest = std::max(widest, std::hypot(p[0], p[2]));
        floor += std::fabs(p[1]) < 0.02f ? 1 : 0;
    }
    EXPECT_GT(lowest, -0.02f) << "nothing below the floor";
    EXPECT_LT(highest, 1.85f) << "nothing above the figure";
    EXPECT_LT(widest, 2.51f) << "nothing beyond the round floor";
    EXPECT_GT(floor, points.size() / 3) << "the floor at y = 0";
}

}  // namespace
