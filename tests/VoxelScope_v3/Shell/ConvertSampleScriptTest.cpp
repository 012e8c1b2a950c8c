// tools/convert-sample.sh, the run command's main job, where no display is available: it
// makes the sample timeline and converts it through the window, offscreen.
#include "Sample_Timeline_Fixture.h"
#include "TempDir.h"
#include "Timeline_File_Reader.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

TEST(ConvertSampleScript, WithoutADisplayMakesTheSampleAndConvertsIt) {
    const std::string build = qEnvironmentVariable("TARNEL_BINARY_DIR").toStdString();
    if (!QFileInfo::exists(QString::fromStdString(build + "/tools/sample_run/take_converter_sample_run")))
        GTEST_SKIP() << "sample tools not built";
    tarnel_test::TempDir sample;
    std::string out;
    const int status = tarnel_test::RunCommand(
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM TARNEL_SAMPLE_DIR='" + sample.path() + "' '" +
            tarnel_test::SourcePath("tools/convert-sample.sh") + "' '" + build + "' 2>&1",
        &out);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Batch: Done"), std::string::npos) << out;
    EXPECT_NE(out.find("Converted."), std::string::npos) << out;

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

    // Every frame in every output, under the timeline's own folder.
    const std::string output = sample.file("output/sample_timeline/");
    for (const char* folder : {"sample_PLY_points", "sample_OBJ_points", "sample_XYZRGB", "sample_JPG", "sample_PNG"})
        EXPECT_EQ(shell_test::Files_Ending_With(output + folder, "").size(), 30u) << folder;
    for (const char* file : {"sample.fbx", "sample.wav"})
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(output + file))) << file;
}

}  // namespace
