// The program's main job through its window: list a timeline, press Start, wait for the
// result, and open every output with readers that are not ours.
#include "Export_Manager.h"
#include "Program_Names.h"
#include "Sample_Timeline_Fixture.h"
#include "Take_Converter.h"
#include "TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <sstream>

namespace {

using shell_test::Files_Ending_With;
using tarnel_test::TempDir;

// Points of every PLY and XYZ file, the size of every image and the frames of every WAV
// file named on the command line, one line each, read with Open3D, Pillow and wave.
const char Read_Outputs_Script[] = R"(
import sys, wave
import open3d as o3d
from PIL import Image
for path in sys.argv[1:]:
    if path.endswith('.ply'):
        n = len(o3d.io.read_point_cloud(path).points)
    elif path.endswith('.xyz'):
        n = len(o3d.io.read_point_cloud(path, format='xyzrgb').points)
    elif path.endswith('.wav'):
        n = wave.open(path).getnframes()
    else:
        image = Image.open(path)
        image.load()
        n = image.size[0] * image.size[1]
    print(path, n)
)";

// Output folders (under the timeline's subfolder) and file endings of the sample's frames.
struct Frame_Output {
    const char* folder;
    const char* ending;
};
const Frame_Output Frame_Outputs[] = {{"sample_PLY_points", ".ply"},
                                      {"sample_OBJ_points", ".obj"},
                                      {"sample_XYZRGB", ".xyz"},
                                      {"sample_JPG", ".jpg"},
                                      {"sample_PNG", ".png"}};

const char Sample_Outputs[] =
    "Point PLY:\t1\nPoint PLY Binary:\t1\nPoint OBJ:\t1\nPoint XYZ:\t1\nJPG:\t1\nPNG:\t1\nFBX:\t1\nWAV:\t1\n";

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings(Settings_Organisation_Name, Settings_Application_Name).clear();
        window = std::make_unique<Take_Converter>();
        ui = window->Form();
    }
    void TearDown() override {
        window.reset();
        QSettings(Settings_Organisation_Name, Settings_Application_Name).clear();
    }

    // A sample timeline of the two small takes with a tone clip and the sample's outputs.
    std::string Sample_Timeline(const std::string& name, const std::vector<std::string>& takes) {
        const std::string wav = dir.file("tone.wav");
        shell_test::Write_Tone_Wav(wav, 1.0);
        const std::string path = dir.file(name + ".zSettings");
        shell_test::Write_Timeline(path, takes, dir.file("out"),
                                   Sample_Outputs + shell_test::Audio_Clip_Block(wav, 100.0, 101.0));
        return path;
    }
    std::string Timeline_Folder(const std::string& name) const { return dir.file("out") + "/" + name; }

    QProgressBar* Row_Bar(int row) const {
        return qobject_cast<QProgressBar*>(ui->tableWidget->cellWidget(row, 1));
    }
    void Press_Start_Stop() { ui->pushButton_batch_process->click(); }
    bool Wait_For_Idle() {
        const bool idle = shell_test::Wait_Until([this] { return !window->Get_Is_Processing(); });
        window->Get_Worker()->Get_Export_Manager()->Wait_For_Exporters(10000);
        return idle;
    }

    TempDir dir;
    std::unique_ptr<Take_Converter> window;
    Ui_Take_ConverterClass* ui = nullptr;
};

TEST_F(EndToEndTest, StartConvertsTheSampleTimelineIntoEveryEnabledOutput) {
    window->Add_Timeline_Files({QString::fromStdString(Sample_Timeline("e2e", shell_test::Sample_Takes()))});
    ASSERT_TRUE(ui->pushButton_batch_process->isEnabled());
    Press_Start_Stop();
    EXPECT_EQ(ui->pushButton_batch_process->text(), "Stop Batch Processing");
    ASSERT_TRUE(Wait_For_Idle());
    EXPECT_TRUE(ui->progressBar->format().startsWith("Done (took: ")) << ui->progressBar->format().toStdString();
    EXPECT_TRUE(Row_Bar(0)->format().startsWith("Done (took: ")) << Row_Bar(0)->format().toStdString();
    EXPECT_EQ(ui->pushButton_batch_process->text(), "Start Batch Processing");
    EXPECT_EQ(Row_Bar(0)->maximum(), 5);

    const std::string folder = Timeline_Folder("e2e");
    std::vector<std::string> files{folder + "/sample.wav"};
    for (const Frame_Output& output : Frame_Outputs) {
        const auto frames = Files_Ending_With(folder + "/" + output.folder, output.ending);
        EXPECT_EQ(frames.size(), 5u) << output.folder;
        if (std::string(output.ending) != ".obj")
            files.insert(files.end(), frames.begin(), frames.end());
    }
    std::string out;
    ASSERT_EQ(shell_test::Run_Python(Read_Outputs_Script, files, &out), 0) << out;
    std::istringstream lines(out);
    std::string path;
    long count = 0;
    int read = 0;
    while (lines >> path >> count) {
        EXPECT_GT(count, 100) << path;
        ++read;
    }
    EXPECT_EQ(read, static_cast<int>(files.size())) << out;

    // CloudCompare reads the points OBJ (Open3D and assimp read only faces).
    const auto objs = Files_Ending_With(folder + "/sample_OBJ_points", ".obj");
    ASSERT_FALSE(objs.empty());
    TempDir cloud;
    std::string log;
    const std::string command = "cd '" + cloud.path() + "' && cp '" + objs.back() +
                                "' points.obj && QT_QPA_PLATFORM=offscreen CloudCompare -SILENT -AUTO_SAVE OFF "
                                "-O points.obj -C_EXPORT_FMT ASC -SAVE_CLOUDS 2>&1";
    ASSERT_EQ(tarnel_test::RunCommand(command, &log), 0) << log;
    const auto clouds = Files_Ending_With(cloud.path(), ".asc");
    ASSERT_EQ(clouds.size(), 1u) << log;
    const std::string rows = tarnel_test::ReadFile(clouds.front());
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2560) << "points of the last frame";

    // assimp reads the sensor transforms: one node per take.
    const std::string fbx = folder + "/sample.fbx";
    const std::string dump = dir.file("transforms.assxml");
    ASSERT_EQ(tarnel_test::RunCommand("assimp dump '" + fbx + "' '" + dump + "' 2>&1", &log), 0) << log;
    const std::string scene = tarnel_test::ReadFile(dump);
    for (const char* sensor : {"sensor_1", "sensor_2"})
        EXPECT_NE(scene.find(sensor), std::string::npos) << sensor;
}

TEST_F(EndToEndTest, StopDuringARunEndsItAtAFrameBoundary) {
    window->Add_Timeline_Files({QString::fromStdString(Sample_Timeline("stop", shell_test::Sample_Takes()))});
    QObject::connect(window->Get_Worker(), &Take_Converter_Worker::On_Progress, window.get(),
                     [this](int id, int value, double) {
                         if (id == 0 && value == 1)
                             Press_Start_Stop();  // while frame 1 is on its way
                     });
    Press_Start_Stop();
    ASSERT_TRUE(Wait_For_Idle());
    EXPECT_EQ(Row_Bar(0)->format(), "Stopped by user");
    EXPECT_EQ(ui->progressBar->format(), "Stopped by user");
    EXPECT_EQ(ui->pushButton_batch_process->text(), "Start Batch Processing");
    // Frames 0 and 1 were written completely, nothing of frame 2.
    const auto plys = Files_Ending_With(Timeline_Folder("stop") + "/sample_PLY_points", ".ply");
    ASSERT_EQ(plys.size(), 2u);
    std::string out;
    EXPECT_EQ(shell_test::Run_Python(Read_Outputs_Script, plys, &out), 0) << out;
    EXPECT_EQ(Files_Ending_With(Timeline_Folder("stop") + "/sample_JPG", ".jpg").size(), 2u);
}

TEST_F(EndToEndTest, UnreadableSettingsFileIsLeftOutAndTheOthersRun) {
    const std::string broken = dir.file("broken.zSettings");
    QDir().mkpath(QString::fromStdString(broken));  // a folder cannot be read as a file
    window->On_File_Dropped(QString::fromStdString(broken));
    window->On_File_Dropped(QString::fromStdString(Sample_Timeline("good", shell_test::Sample_Takes())));
    Press_Start_Stop();
    ASSERT_TRUE(Wait_For_Idle());
    EXPECT_EQ(Row_Bar(0)->text(), "ERROR loading file");
    EXPECT_TRUE(Row_Bar(1)->format().startsWith("Done (took: "));
    EXPECT_EQ(ui->progressBar->maximum(), 5);
    EXPECT_EQ(Files_Ending_With(Timeline_Folder("good") + "/sample_PLY_points", ".ply").size(), 5u);
}

TEST_F(EndToEndTest, TimelineWhoseTakeIsMissingEndsWithItsErrorAndTheRunReturnsToIdle) {
    window->On_File_Dropped(QString::fromStdString(Sample_Timeline("missing", {dir.file("gone.tvx")})));
    window->On_File_Dropped(QString::fromStdString(Sample_Timeline("later", shell_test::Sample_Takes())));
    Press_Start_Stop();
    ASSERT_TRUE(Wait_For_Idle());
    EXPECT_EQ(Row_Bar(0)->text(), "No take of the timeline could be opened");
    EXPECT_EQ(ui->pushButton_batch_process->text(), "Start Batch Processing");
    EXPECT_TRUE(ui->pushButton_load_files->isEnabled());
    // The run ended there: the next timeline was not converted.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Timeline_Folder("later"))));
    EXPECT_EQ(Row_Bar(1)->value(), 0);
}

}  // namespace
