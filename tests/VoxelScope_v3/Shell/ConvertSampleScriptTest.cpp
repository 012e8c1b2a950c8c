// tools/convert-sample.sh, the run command's main job, where no display is available: it
// makes the sample timeline, says how to open it, and the timeline converts.
#include "Export_Manager.h"
#include "Sample_Timeline_Fixture.h"
#include "Take_Converter_Worker.h"
#include "TempDir.h"
#include "Timeline_File_Reader.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

TEST(ConvertSampleScript, WithoutADisplayMakesTheSampleAndSaysHowToOpenIt) {
    const std::string build = qEnvironmentVariable("TARNEL_BINARY_DIR").toStdString();
    if (!QFileInfo::exists(QString::fromStdString(build + "/tools/sample_gen/tvx_sample_gen")))
        GTEST_SKIP() << "sample generator not built";
    tarnel_test::TempDir sample;
    std::string out;
    const int status = tarnel_test::RunCommand(
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM TARNEL_SAMPLE_DIR='" + sample.path() + "' '" +
            tarnel_test::SourcePath("tools/convert-sample.sh") + "' '" + build + "' 2>&1",
        &out);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("No display is available"), std::string::npos) << out;
    EXPECT_NE(out.find("xvfb-run -a '" + build + "/VoxelScope_v3/Shell/Take_Converter' '" + sample.path() +
                       "/sample_timeline.zSettings'"),
              std::string::npos)
        << out;

    Timeline_Settings timeline;
    timeline.Timeline_File = QString::fromStdString(sample.file("sample_timeline.zSettings"));
    ASSERT_TRUE(Read_Timeline_File(timeline.Timeline_File, timeline));
    ASSERT_EQ(timeline.Clips.size(), 4);
    int takes = 0;
    for (const Timeline_Clip& clip : timeline.Clips)
        takes += clip.Is_Take() && QFileInfo::exists(clip.Clip_file_path);
    EXPECT_EQ(takes, 3);
    EXPECT_TRUE(timeline.Clips.last().Is_Audio());
    const Output_Settings& o = timeline.Output;
    EXPECT_TRUE(o.Point_PLY && o.Point_OBJ && o.Point_XYZ && o.JPG && o.PNG && o.FBX && o.WAV);
    EXPECT_FALSE(o.Geom_PLY);
    EXPECT_EQ(timeline.Export_End_Frame, 29);

    // Its first frames convert into every output.
    timeline.Export_End_Frame = 1;
    Take_Converter_Worker worker;
    bool ended = false;
    QObject::connect(&worker, &Take_Converter_Worker::On_Export_Done, [&](int id, double) { ended |= id == -1; });
    QObject::connect(&worker, &Take_Converter_Worker::On_Error, [&](int, QString message) {
        ADD_FAILURE() << message.toStdString();
        ended = true;
    });
    worker.Start({timeline}, 2, false);
    ASSERT_TRUE(shell_test::Wait_Until([&] { return ended; }));
    worker.Get_Export_Manager()->Wait_For_Exporters(10000);
    const std::string output = sample.file("output/");
    for (const char* folder : {"sample_PLY_points", "sample_OBJ_points", "sample_XYZRGB", "sample_JPG", "sample_PNG"})
        EXPECT_EQ(shell_test::Files_Ending_With(output + folder, "").size(), 2u) << folder;
    for (const char* file : {"sample.fbx", "sample.wav"})
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(output + file))) << file;
}

}  // namespace
