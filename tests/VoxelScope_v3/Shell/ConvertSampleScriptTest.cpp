// tools/convert-sample.sh, the run command's main job, where no display is available: it
// makes the sample timeline and converts it through the window, offscreen.
#include "Program_Names.h"
#include "Sample_Timeline_Fixture.h"
#include "TempDir.h"
#include "Timeline_File_Reader.h"

#include <QFileInfo>
#include <QSettings>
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

// The driver converts the timelines it is given, not those a window session left listed (and
// leaves that list alone), and exits non-zero when a timeline ends with errors.
TEST(SampleRunDriver, ConvertsOnlyItsTimelinesAndFailsOnErrors) {
    const std::string driver =
        qEnvironmentVariable("TARNEL_BINARY_DIR").toStdString() + "/tools/sample_run/take_converter_sample_run";
    if (!QFileInfo::exists(QString::fromStdString(driver)))
        GTEST_SKIP() << "sample tools not built";
    tarnel_test::TempDir dir;
    const std::string ply = "Point PLY:\t1\n";
    shell_test::Write_Timeline(dir.file("left.zSettings"), shell_test::Sample_Takes(), dir.file("left_out"), ply);
    shell_test::Write_Timeline(dir.file("good.zSettings"), shell_test::Sample_Takes(), dir.file("good_out"), ply);
    std::vector<std::string> with_missing = shell_test::Sample_Takes();
    with_missing.push_back(dir.file("gone.tvx"));
    shell_test::Write_Timeline(dir.file("bad.zSettings"), with_missing, dir.file("bad_out"), ply);
    {
        QSettings settings(Settings_Organisation_Name, Settings_Application_Name);
        settings.beginGroup(Main_Settings_Group);
        settings.setValue("Num Files", 1);
        settings.setValue("File 0", QString::fromStdString(dir.file("left.zSettings")));
    }

    struct Case {
        const char* timeline;
        int status;
        const char* batch;
    } cases[] = {{"good.zSettings", 0, "Batch: Done (took: "}, {"bad.zSettings", 1, "Batch: Done with 1 errors"}};
    for (const Case& c : cases) {
        std::string out;
        const int status = tarnel_test::RunCommand("'" + driver + "' '" + dir.file(c.timeline) + "' 2>&1", &out);
        EXPECT_EQ(status == 0 ? 0 : 1, c.status) << out;
        EXPECT_NE(out.find(c.batch), std::string::npos) << out;
        EXPECT_EQ(out.find("left.zSettings:"), std::string::npos) << out;
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("left_out"))));
    // The window's own settings of the run put each timeline in a subfolder of its name.
    EXPECT_EQ(shell_test::Files_Ending_With(dir.file("good_out") + "/good/sample_PLY_points", ".ply").size(), 5u);
    QSettings settings(Settings_Organisation_Name, Settings_Application_Name);
    EXPECT_EQ(settings.value(QString(Main_Settings_Group) + "/File 0").toString().toStdString(), dir.file("left.zSettings"));
    settings.remove(Main_Settings_Group);
}

// A disk that fills, made with a file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored so that the
// writes fail instead of killing the process) on the driver in a child: it works where no
// tmpfs can be mounted. The failed outputs are logged as errors and leave no partial file.
TEST(SampleRunDriver, FilesThatCannotGrowFailTheirOutputsAndLeaveNoPartialFiles) {
    const std::string driver =
        qEnvironmentVariable("TARNEL_BINARY_DIR").toStdString() + "/tools/sample_run/take_converter_sample_run";
    if (!QFileInfo::exists(QString::fromStdString(driver)))
        GTEST_SKIP() << "sample tools not built";
    tarnel_test::TempDir dir;
    // ASCII points with colours: about 100 KB a frame, more than the limit.
    shell_test::Write_Timeline(dir.file("big.zSettings"), shell_test::Sample_Takes(), dir.file("out"),
                               "Point PLY:\t1\nPoint PLY Binary:\t0\nPoint PLY Colors:\t1\nJPG:\t1\n");
    std::string out;
    const int status = tarnel_test::RunCommand(
        "bash -c \"trap '' XFSZ; ulimit -f 64; exec '" + driver + "' '" + dir.file("big.zSettings") + "'\" 2>&1", &out);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("Batch: Done with "), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR:   Error writing PLY file: "), std::string::npos) << out;
    EXPECT_NE(out.find("File too large"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR:   Output pPLY failed: 5 of 5 frames"), std::string::npos) << out;
    EXPECT_TRUE(shell_test::Files_Ending_With(dir.file("out") + "/big/sample_PLY_points", ".ply").empty());
    // The small images fit and are whole.
    const auto images = shell_test::Files_Ending_With(dir.file("out") + "/big/sample_JPG", ".jpg");
    EXPECT_EQ(images.size(), 5u);
    std::string read;
    EXPECT_EQ(shell_test::Run_Python("import sys\nfrom PIL import Image\nfor p in sys.argv[1:]: Image.open(p).load()\n",
                                     images, &read),
              0)
        << read;
}

}  // namespace
