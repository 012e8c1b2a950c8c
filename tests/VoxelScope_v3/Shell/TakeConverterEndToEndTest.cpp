// The program's main job through its window: list a timeline, press Start, wait for the
// result, and open every output with readers that are not ours.
#include "Export_Manager.h"
#include "Program_Names.h"
#include "Sample_Timeline_Fixture.h"
#include "Take_Converter.h"
#include "Log_Capture.h"
#include "TVX_Take_Fixture.h"
#include "TempDir.h"

#include <turbojpeg.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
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

    // A sample timeline of the two small takes with a tone clip and the sample's outputs,
    // then extra_lines (the last occurrence of a key wins).
    std::string Sample_Timeline(const std::string& name, const std::vector<std::string>& takes,
                                const std::string& extra_lines = std::string(), bool hold_first = true,
                                bool hold_last = true) {
        const std::string wav = Dir().file("tone.wav");
        shell_test::Write_Tone_Wav(wav, 1.0);
        const std::string path = Dir().file(name + ".zSettings");
        shell_test::Write_Timeline(path, takes, Dir().file("out"),
                                   Sample_Outputs + shell_test::Audio_Clip_Block(wav, 100.0, 101.0) + extra_lines, 0, 4,
                                   hold_first, hold_last);
        return path;
    }
    std::string Timeline_Folder(const std::string& name) const { return Dir().file("out") + "/" + name; }
    const TempDir& Dir() const { return *dir; }
    void New_Dir() { dir = std::make_unique<TempDir>(); }

    QProgressBar* Row_Bar(int row) const {
        return qobject_cast<QProgressBar*>(ui->tableWidget->cellWidget(row, 1));
    }
    void Press_Start_Stop() { ui->pushButton_batch_process->click(); }
    bool Wait_For_Idle() {
        const bool idle = shell_test::Wait_Until([this] { return !window->Get_Is_Processing(); });
        window->Get_Worker()->Get_Export_Manager()->Wait_For_Exporters(60000);
        return idle;
    }

    std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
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
    const std::string dump = Dir().file("transforms.assxml");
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
    const std::string broken = Dir().file("broken.zSettings");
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

TEST_F(EndToEndTest, TimelineWhoseOnlyTakeIsMissingShowsItsErrorAndTheNextTimelineConverts) {
    window->On_File_Dropped(QString::fromStdString(Sample_Timeline("missing", {Dir().file("gone.tvx")})));
    window->On_File_Dropped(QString::fromStdString(Sample_Timeline("later", shell_test::Sample_Takes())));
    Press_Start_Stop();
    ASSERT_TRUE(Wait_For_Idle());
    EXPECT_EQ(Row_Bar(0)->format(), "No take of the timeline could be opened");
    EXPECT_TRUE(Row_Bar(1)->format().startsWith("Done (took: ")) << Row_Bar(1)->format().toStdString();
    EXPECT_TRUE(ui->progressBar->format().startsWith("Done with ")) << ui->progressBar->format().toStdString();
    EXPECT_EQ(ui->pushButton_batch_process->text(), "Start Batch Processing");
    EXPECT_TRUE(ui->pushButton_load_files->isEnabled());
    EXPECT_EQ(Files_Ending_With(Timeline_Folder("later") + "/sample_PLY_points", ".ply").size(), 5u);
}

// A mounted tmpfs of the given size, unmounted (and its folder removed) when it goes.
class Small_Tmpfs {
public:
    Small_Tmpfs(const std::string& folder, int kilobytes) : m_folder(folder) {
        QDir().mkpath(QString::fromStdString(folder));
        std::string out;
        m_mounted = tarnel_test::RunCommand("mount -t tmpfs -o size=" + std::to_string(kilobytes) + "k tmpfs '" +
                                                folder + "' 2>&1",
                                            &out) == 0;
    }
    ~Small_Tmpfs() {
        if (m_mounted)
            tarnel_test::RunCommand("umount '" + m_folder + "' 2>&1");
    }
    bool Mounted() const { return m_mounted; }

private:
    std::string m_folder;
    bool m_mounted = false;
};

// Every frame and mix file of a folder tree, as the outputs reader takes them.
std::vector<std::string> Readable_Outputs(const std::string& folder) {
    std::vector<std::string> files;
    QDirIterator it(QString::fromStdString(folder), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        for (const char* ending : {".ply", ".xyz", ".jpg", ".png", ".wav"})
            if (path.endsWith(QLatin1String(ending)))
                files.push_back(path.toStdString());
    }
    return files;
}

// A copy of a take whose later frames are overwritten with noise (the header and the
// frame list at the end stay whole, so the take opens).
std::string Garbage_Frames_Take(const std::string& take, const std::string& path) {
    std::string bytes = tarnel_test::ReadFile(take);
    std::mt19937 noise(20);
    for (std::size_t i = bytes.size() * 11 / 20; i < bytes.size() * 18 / 20; ++i)
        bytes[i] = static_cast<char>(noise());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A copy of a take cut short inside its third frame (the header's tables take the first 44 %
// of a sample take, each frame 11 %): no frame list, no trailer, two whole frames.
std::string Cut_Short_Take(const std::string& take, const std::string& path) {
    const std::string bytes = tarnel_test::ReadFile(take);
    std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() * 7 / 10);
    return path;
}

// The sample-run driver on one timeline: its exit status (0 or 1) and what it printed.
struct Driver_Run {
    bool ran = false;
    int status = 0;
    std::string out;
};
Driver_Run Run_Sample_Driver(const std::string& timeline) {
    const std::string driver =
        qEnvironmentVariable("TARNEL_BINARY_DIR").toStdString() + "/tools/sample_run/take_converter_sample_run";
    Driver_Run run;
    if (!QFileInfo::exists(QString::fromStdString(driver)))
        return run;
    run.ran = true;
    run.status = tarnel_test::RunCommand("'" + driver + "' '" + timeline + "' 2>&1", &run.out) == 0 ? 0 : 1;
    return run;
}

// Whether a printed line holds both texts.
bool Printed(const std::string& out, const std::string& first, const std::string& second) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (line.find(first) != std::string::npos && line.find(second) != std::string::npos)
            return true;
    return false;
}

// A bad timeline, then a good one: the bad one's row and the batch tell what went wrong, each
// loss is logged as an error, the sample-run driver exits with a failure on the bad timeline
// alone, only whole files are left, and the good timeline converts.
TEST_F(EndToEndTest, FailingTimelinesReportTheirErrorsLeaveNoPartialFilesAndTheNextConverts) {
    struct Case {
        const char* name;
        std::function<std::string()> timeline;  // the bad timeline's file
        const char* row;                        // its row's text begins so
        const char* batch;                      // the batch's text begins so
        std::vector<const char*> errors;        // each held by an error-level line
        int driver_status;                      // of the sample-run driver on the bad timeline
        int points_files;                       // PLY frames left by the bad timeline, -1: not counted
        std::vector<const char*> warnings = {}; // each held by a warning-level line
    };
    const auto takes_with = [](const std::string& extra_take) {
        std::vector<std::string> takes = shell_test::Sample_Takes();
        takes.push_back(extra_take);
        return takes;
    };
    const char* const one_error = "Done with 1 errors (took: ";
    const Case cases[] = {
        {"missing take",
         [&] { return Sample_Timeline("bad", takes_with(Dir().file("gone.tvx"))); },
         one_error, one_error, {"Take left out of the timeline: "}, 1, 5},
        {"take of random bytes",
         [&] {
             std::string noise(200000, '\0');
             std::mt19937 random(7);
             for (char& c : noise)
                 c = static_cast<char>(random());
             std::ofstream(Dir().file("noise.tvx"), std::ios::binary) << noise;
             return Sample_Timeline("bad", {Dir().file("noise.tvx")});
         },
         "No take of the timeline could be opened", "Done with 2 errors (took: ",
         {"Take left out of the timeline: ", "No take of the timeline could be opened"}, 1, 0},
        {"garbage frames",
         [&] {
             return Sample_Timeline(
                 "bad", takes_with(Garbage_Frames_Take(shell_test::Sample_Takes()[0], Dir().file("garbage.tvx"))));
         },
         "Done with ", "Done with ", {"Take garbage.tvx is damaged: "}, 1, 5},
        {"take cut short",
         [&] {
             return Sample_Timeline(
                 "bad", takes_with(Cut_Short_Take(shell_test::Sample_Takes()[0], Dir().file("cut.tvx"))));
         },
         one_error, one_error, {"Take cut.tvx is damaged: 2 frames recovered from its frame chunks"}, 1, 5},
        {"unwritable folder",
         [&] {
             std::ofstream(Dir().file("a_file")) << "not a folder";
             return Sample_Timeline("bad", shell_test::Sample_Takes(), "Output Folder:\t" + Dir().file("a_file/out") + "\n");
         },
         "Done with ", "Done with ", {"Couldn't create output folder", "Output pPLY failed: "}, 1, -1},
        {"full disk",
         [&] {
             return Sample_Timeline("bad", shell_test::Sample_Takes(), "Output Folder:\t" + Dir().file("full") + "\n");
         },
         "Done with ", "Done with ", {"No space left on device", "Output pPLY failed: "}, 1, -1},
        {"parent folder in the file name",
         [&] {
             return Sample_Timeline("bad", shell_test::Sample_Takes(), "Output Filename:\t../../escape\n");
         },
         "Invalid output file name \"../../escape\"", one_error, {"Invalid output file name"}, 1, 0},
        {"huge texture scale",
         [&] { return Sample_Timeline("bad", shell_test::Sample_Takes(), "Fused Texture Scale:\t1000\n"); },
         "Fused texture too large: ", one_error, {"Fused texture too large: "}, 1, 0},
        {"output switches that are not numbers",
         [&] {
             return Sample_Timeline("bad", shell_test::Sample_Takes(), "Point PLY Binary:\tyes\nVideo Bitrate:\tfast\n");
         },
         "Done with 2 errors (took: ", "Done with 2 errors (took: ",
         {"value \"yes\" of \"Point PLY Binary:\" is not a number", "value \"fast\" of \"Video Bitrate:\" is not a number"},
         1, 5},
        {"end frame that is not a number",
         [&] { return Sample_Timeline("bad", shell_test::Sample_Takes(), "Export End Frame:\tabc\n"); },
         one_error, one_error, {"value \"abc\" of \"Export End Frame:\" is not a number"}, 1, 1},
        {"pose and start frame that are not numbers",
         [&] {
             return Sample_Timeline("bad", shell_test::Sample_Takes(), "Transform pos:\ta\tb\tc\nExport Start Frame:\tx\n");
         },
         "Done with 2 errors (took: ", "Done with 2 errors (took: ",
         {"value \"a b c\" of \"Transform pos:\": X \"a\" is not a number, Y \"b\" is not a number, Z \"c\" is not a "
          "number; X, Y and Z read as 0", "value \"x\" of \"Export Start Frame:\" is not a number"},
         1, 5},
        {"Transform pos 1e300 1e300 1e300",
         [&] { return Sample_Timeline("bad", shell_test::Sample_Takes(), "Transform pos:\t1e300\t1e300\t1e300\n"); }, one_error, one_error,
         {"value \"1e300 1e300 1e300\" of \"Transform pos:\": X \"1e300\" is not finite or out of range, Y \"1e300\" is not "
          "finite or out of range, Z \"1e300\" is not finite or out of range; X, Y and Z read as 0"}, 1, 5},
        {"Transform rot -1e300 0 0",
         [&] { return Sample_Timeline("bad", shell_test::Sample_Takes(), "Transform rot:\t-1e300\t0\t0\n"); }, one_error, one_error,
         {"value \"-1e300 0 0\" of \"Transform rot:\": X \"-1e300\" is not finite or out of range; X reads as 0"}, 1, 5},
        {"Transform pos nan nan nan",
         [&] { return Sample_Timeline("bad", shell_test::Sample_Takes(), "Transform pos:\tnan\tnan\tnan\n"); }, one_error, one_error,
         {"value \"nan nan nan\" of \"Transform pos:\": X \"nan\" is not finite or out of range, Y \"nan\" is not finite "
          "or out of range, Z \"nan\" is not finite or out of range; X, Y and Z read as 0"}, 1, 5},
        {"Scale Multiplier inf",
         [&] { return Sample_Timeline("bad", shell_test::Sample_Takes(), "Scale Multiplier:\tinf\n"); }, one_error, one_error,
         {"value \"inf\" of \"Scale Multiplier:\" is not finite or out of range; it reads as 0"}, 1, 5},
        {"scale multiplier denormal",
         [&] { return Sample_Timeline("bad", shell_test::Sample_Takes(), "Scale Multiplier:\t1e-40\n"); },
         "Done (took: ", "Done (took: ", {}, 0, 5},
        {"end frame after every clip",
         // The takes' clips end at frame 6; the tone clip (to frame 30) adds no points.
         [&] {
             return Sample_Timeline("bad", shell_test::Sample_Takes(), "Export End Frame:\t100000000\n", true, false);
         },
         "Done (took: ", "Done (took: ", {}, 0, 7,
         {"Export End Frame 100000000 is after every clip has ended: the export ends at frame 6"}},
        {"end frame after clips that hold their last frames",
         [&] { return Sample_Timeline("bad", shell_test::Sample_Takes(), "Export End Frame:\t40\n"); }, "Done (took: ",
         "Done (took: ", {}, 0, 41},
        {"start frame before every clip",
         [&] {
             return Sample_Timeline("bad", shell_test::Sample_Takes(),
                                    "Export Start Frame:\t-100000000\nExport End Frame:\t3\n", false, true);
         },
         "Done (took: ", "Done (took: ", {}, 0, 4,
         {"Export Start Frame -100000000 is before every clip has begun: the export starts at frame 0"}},
        {"start frame before clips that hold their first frames",
         [&] {
             return Sample_Timeline("bad", shell_test::Sample_Takes(), "Export Start Frame:\t-3\nExport End Frame:\t3\n");
         },
         "Done (took: ", "Done (took: ", {}, 0, 7},
        {"range of more frames than an int counts",
         [&] {
             return Sample_Timeline("bad", shell_test::Sample_Takes(),
                                    "Export Start Frame:\t-2147483648\nExport End Frame:\t11\n");
         },
         "Invalid export frame range", one_error,
         {"Export frames -2147483648 to 11 are 2147483660 frames", "Invalid export frame range"}, 1, 0},
        {"range of every int, clips that do not hold",
         // Numbered from the asked start, the clips' frames would be numbered past the largest int.
         [&] {
             return Sample_Timeline("bad", shell_test::Sample_Takes(),
                                    "Export Start Frame:\t-2147483648\nExport End Frame:\t2147483647\n", false, false);
         },
         "Invalid export frame range", one_error,
         {"Export frames 0 to 5 are numbered from Export Start Frame -2147483648 up to 2147483653, past the largest "
          "frame number 2147483647",
          "Invalid export frame range"},
         1, 0, {"Export Start Frame -2147483648 is before every clip has begun: the export starts at frame 0"}},
        {"timeline file missing at Start", [&] { return Dir().file("vanished.zSettings"); }, "ERROR loading file",
         one_error, {"Timeline file could not be read: "}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        New_Dir();
        const bool full_disk = std::string(c.name) == "full disk";
        std::unique_ptr<Small_Tmpfs> tmpfs;
        if (full_disk) {
            tmpfs = std::make_unique<Small_Tmpfs>(Dir().file("full"), 96);
            // Without the right to mount, SampleRunDriver.FilesThatCannotGrow... fills the disk
            // with a file-size limit in a child instead.
            if (!tmpfs->Mounted())
                continue;
        }
        tarnel_test::Log_Capture log;
        const std::string bad = c.timeline();
        window->On_File_Dropped(QString::fromStdString(bad));
        // The next timeline: points only, enough to show that it converts.
        const std::string good = Dir().file("good.zSettings");
        shell_test::Write_Timeline(good, shell_test::Sample_Takes(), Dir().file("out"), "Point PLY:\t1\n");
        window->On_File_Dropped(QString::fromStdString(good));
        Press_Start_Stop();
        ASSERT_TRUE(Wait_For_Idle());
        const QString row = Row_Bar(0)->format();
        EXPECT_TRUE(row.startsWith(QString::fromUtf8(c.row))) << row.toStdString();
        EXPECT_TRUE(ui->progressBar->format().startsWith(QString::fromUtf8(c.batch)))
            << ui->progressBar->format().toStdString();
        EXPECT_EQ(ui->progressBar->value(), ui->progressBar->maximum());
        for (const char* line : c.errors)
            EXPECT_TRUE(log.Contains(3, QString::fromUtf8(line))) << line << "\n" << log.Lines().join("\n").toStdString();
        for (const char* line : c.warnings)
            EXPECT_TRUE(log.Contains(2, QString::fromUtf8(line))) << line << "\n" << log.Lines().join("\n").toStdString();
        // A timeline that finished with errors says so.
        if (row.startsWith("Done with ")) {
            EXPECT_TRUE(log.Contains(3, "Timeline finished with ")) << log.Lines().join("\n").toStdString();
        }
        // The good one has no errors and converts.
        EXPECT_TRUE(Row_Bar(1)->format().startsWith("Done (took: ")) << Row_Bar(1)->format().toStdString();
        EXPECT_EQ(Files_Ending_With(Dir().file("out") + "/good/sample_PLY_points", ".ply").size(), 5u);
        // Whatever the bad timeline left is whole: every file reads.
        const std::string bad_output = full_disk ? Dir().file("full") : Dir().file("out") + "/bad";
        std::vector<std::string> left = Readable_Outputs(bad_output);
        if (!left.empty()) {
            std::string out;
            EXPECT_EQ(shell_test::Run_Python(Read_Outputs_Script, left, &out), 0) << out;
        }
        if (c.points_files >= 0) {
            EXPECT_EQ(Files_Ending_With(bad_output + "/sample_PLY_points", ".ply").size(), size_t(c.points_files));
        }
        // Nothing was written beside the output folder, where "../../escape" points.
        for (const char* ending : {".wav", ".fbx"})
            EXPECT_TRUE(Files_Ending_With(Dir().path(), std::string("escape") + ending).empty()) << ending;

        // The bad timeline alone through the sample-run driver, from an empty output folder.
        for (const QFileInfo& entry : QDir(QString::fromStdString(bad_output)).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries))
            entry.isDir() ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath());
        const Driver_Run run = Run_Sample_Driver(bad);
        if (run.ran) {
            EXPECT_EQ(run.status, c.driver_status) << run.out;
            EXPECT_TRUE(Printed(run.out, QFileInfo(QString::fromStdString(bad)).fileName().toStdString() + ": ", c.row))
                << run.out;
            EXPECT_TRUE(Printed(run.out, "Batch: ", c.batch)) << run.out;
            for (const char* line : c.errors)
                EXPECT_TRUE(Printed(run.out, "ERROR:", line)) << line << "\n" << run.out;
        }
        tmpfs.reset();
    }
}

// Mean red, green and blue of every image and the points of every PLY file named on the
// command line, one line each, read with Pillow and Open3D.
const char Read_Frames_Script[] = R"(
import sys
import open3d as o3d
from PIL import Image, ImageStat
for path in sys.argv[1:]:
    if path.endswith('.ply'):
        print(path, len(o3d.io.read_point_cloud(path).points))
    else:
        print(path, ' '.join('%.1f' % m for m in ImageStat.Stat(Image.open(path).convert('RGB')).mean))
)";

// A take of three frames of 64 x 48 points and colour, written from the format description,
// each frame a wall of its own colour; with `oversized`, frame 1's colour block decompresses to
// twice its image.
std::string Wall_Take(const std::string& path, bool oversized) {
    const int width = 64, height = 48, cells = width * height;
    tvx_test::Take_Header header;
    header.grid_width = width;
    header.grid_height = height;
    tvx_test::Take_Builder take(header);
    take.exact_blocks = true;
    const uint8_t red[3] = {220, 60, 20};
    for (int f = 0; f < 3; ++f) {
        const double t = 100.0 + f / 30.0;
        take.Begin_Frame(f);
        std::vector<uint8_t> rgba(size_t(cells) * 4, 255);
        for (int i = 0; i < cells; ++i)
            for (int k = 0; k < 3; ++k) rgba[size_t(i) * 4 + size_t(k)] = red[(k + f) % 3];
        if (f == 1 && oversized) {
            rgba.resize(rgba.size() * 2, 255);
            take.Color_Chunk(t, 1, 1, width, height);
            take.w.u8(0).u64(uint64_t(cells) * 4).raw(tvx_test::Compress(rgba));
        } else {
            take.Color_Raw(t, width, height, rgba, true);
        }
        take.Points_v6(t, width, height, std::vector<float>(size_t(cells), 1.5f + 0.1f * float(f)), false, nullptr,
                       nullptr);
        take.Empty_Records();
        take.End_Frame();
    }
    tvx_test::Write_File(path, take.Finish());
    return path;
}

// A colour block larger than its image, between two good frames, through the batch: the frame
// has no colour (never another frame's), one error line names it, the timeline and the
// sample-run driver end with errors, and its neighbours convert as from the undamaged take.
TEST_F(EndToEndTest, AColourBlockLargerThanItsImageIsAnErrorNamingTheFrame) {
    tarnel_test::Log_Capture log;
    const char outputs[] = "Point PLY:\t1\nPNG:\t1\n";
    const std::string intact = Dir().file("intact.zSettings"), damaged = Dir().file("damaged.zSettings");
    shell_test::Write_Timeline(intact, {Wall_Take(Dir().file("intact.tvx"), false)}, Dir().file("out"), outputs, 0, 2);
    shell_test::Write_Timeline(damaged, {Wall_Take(Dir().file("damaged.tvx"), true)}, Dir().file("out"), outputs, 0,
                               2);
    window->Add_Timeline_Files({QString::fromStdString(intact), QString::fromStdString(damaged)});
    Press_Start_Stop();
    ASSERT_TRUE(Wait_For_Idle());
    EXPECT_TRUE(Row_Bar(0)->format().startsWith("Done (took: ")) << Row_Bar(0)->format().toStdString();
    EXPECT_TRUE(Row_Bar(1)->format().startsWith("Done with 1 errors (took: ")) << Row_Bar(1)->format().toStdString();
    EXPECT_TRUE(ui->progressBar->format().startsWith("Done with 1 errors (took: "))
        << ui->progressBar->format().toStdString();
    const QString line = "File damaged.tvx: colour block of frame 1 is larger than its image: the frame has no colour";
    EXPECT_EQ(1, log.Count(3, line)) << log.Lines().join("\n").toStdString();
    EXPECT_EQ(1, log.Count("block of frame")) << log.Lines().join("\n").toStdString();
    EXPECT_EQ(1, log.Count(3, "Timeline finished with 1 errors: " + QString::fromStdString(damaged)));

    // Frame by frame: the points of the PLY files, then the mean colour of the PNG files.
    std::vector<std::string> read[2];
    const std::string names[2] = {"intact", "damaged"};
    for (int t = 0; t < 2; ++t) {
        std::vector<std::string> files;
        for (const Frame_Output& output : {Frame_Output{"sample_PLY_points", ".ply"}, Frame_Output{"sample_PNG", ".png"}}) {
            const auto found = Files_Ending_With(Timeline_Folder(names[t]) + "/" + output.folder, output.ending);
            ASSERT_EQ(3u, found.size()) << names[t] << " " << output.folder;
            files.insert(files.end(), found.begin(), found.end());
        }
        std::string out;
        ASSERT_EQ(0, shell_test::Run_Python(Read_Frames_Script, files, &out)) << out;
        std::istringstream lines(out);
        std::string path, value;
        while (lines >> path && std::getline(lines, value))
            read[t].push_back(value);
        ASSERT_EQ(6u, read[t].size()) << out;
    }
    const size_t frame_1_colour = 4;
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        if (i != frame_1_colour) {
            EXPECT_EQ(read[0][i], read[1][i]);
            continue;
        }
        EXPECT_EQ(" 0.0 0.0 0.0", read[1][i]);
        EXPECT_NE(" 0.0 0.0 0.0", read[0][i]);
    }
    EXPECT_EQ(" 3072", read[0][0]) << "points of a wall frame";

    // The sample-run driver on the damaged timeline alone fails and prints the line.
    const Driver_Run run = Run_Sample_Driver(damaged);
    if (run.ran) {
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_TRUE(Printed(run.out, "ERROR:", line.toStdString())) << run.out;
    }
}

// A raw-depth take (raw Azure Kinect depth, 320 x 288) of the given version whose calibration
// record has an empty raw calibration text, written from the format description: five frames
// of 1280 x 720 JPEG colour, each of its own uniform colour.
std::string Raw_Depth_Take_Without_Calibration_Text(const std::string& path, int version) {
    const int depth_width = 320, depth_height = 288, width = 1280, height = 720;
    tvx_test::Take_Header header;
    header.version = version;
    header.sensor = 30;
    header.raw_depth = 1;
    header.grid_width = depth_width;
    header.grid_height = depth_height;
    tvx_test::Take_Builder take(header);
    tjhandle encoder = tjInitCompress();
    for (int f = 0; f < 5; ++f) {
        const double t = 100.0 + f / 30.0;
        take.Begin_Frame(f);
        std::vector<uint8_t> rgba(size_t(width) * height * 4, 255);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = 200;
            rgba[i + 1] = 100;
            rgba[i + 2] = uint8_t(20 + 50 * f);
        }
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        tjCompress2(encoder, rgba.data(), width, 0, height, TJPF_RGBA, &jpeg, &size, TJSAMP_444, 95, 0);
        take.Color_Jpeg(t, width, height, std::vector<uint8_t>(jpeg, jpeg + size));
        tjFree(jpeg);
        take.Points_Raw(t, depth_width, depth_height, std::vector<uint16_t>(size_t(depth_width) * depth_height, 1200));
        take.Empty_Records();
        take.End_Frame();
    }
    tjDestroy(encoder);
    tvx_test::Write_File(path, take.Finish());
    return path;
}

// Raw-depth takes (versions 7 to 9) without a calibration text, exported to JPG only: the
// points are not wanted, so each take opens without an error, bounds the export range (asked
// to frame 30) to its clip and writes every frame's colour image. The same take with points
// wanted as well cannot be opened, for the reason the reader names.
TEST_F(EndToEndTest, AColourOnlyExportOfARawDepthTakeWithoutCalibrationTextWritesEveryFrame) {
    tarnel_test::Log_Capture log;
    const int versions[] = {7, 8, 9};
    QStringList timelines;
    for (int version : versions) {
        const std::string name = "raw" + std::to_string(version);
        const std::string take = Raw_Depth_Take_Without_Calibration_Text(Dir().file(name + ".tvx"), version);
        const std::string timeline = Dir().file(name + ".zSettings");
        shell_test::Write_Timeline(timeline, {take}, Dir().file("out"), "JPG:\t1\n", 0, 30, false, false);
        timelines << QString::fromStdString(timeline);
    }
    const std::string with_points = Dir().file("points.zSettings");
    shell_test::Write_Timeline(with_points, {Raw_Depth_Take_Without_Calibration_Text(Dir().file("points.tvx"), 9)},
                               Dir().file("out"), "JPG:\t1\nPoint PLY:\t1\n");
    window->Add_Timeline_Files(timelines + QStringList{QString::fromStdString(with_points)});
    Press_Start_Stop();
    ASSERT_TRUE(Wait_For_Idle());
    EXPECT_EQ(Row_Bar(3)->format(), "No take of the timeline could be opened");
    EXPECT_TRUE(log.Contains(3, "File points.tvx: its frames cannot be read: its raw depth comes without the "
                                "calibration text that turns it into points"))
        << log.Lines().join("\n").toStdString();
    EXPECT_EQ(1, log.Count("No take of the timeline could be opened")) << log.Lines().join("\n").toStdString();
    EXPECT_FALSE(log.Contains(3, "File raw")) << log.Lines().join("\n").toStdString();
    EXPECT_EQ(3, log.Count(2, "Export End Frame 30 is after every clip has ended: the export ends at frame 6,"))
        << log.Lines().join("\n").toStdString();
    EXPECT_TRUE(Files_Ending_With(Timeline_Folder("points") + "/sample_JPG", ".jpg").empty());
    for (int t = 0; t < timelines.size(); ++t) {
        SCOPED_TRACE(versions[t]);
        EXPECT_TRUE(Row_Bar(t)->format().startsWith("Done (took: ")) << Row_Bar(t)->format().toStdString();
        EXPECT_EQ(7, Row_Bar(t)->maximum());
        const std::vector<std::string> images =
            Files_Ending_With(Timeline_Folder("raw" + std::to_string(versions[t])) + "/sample_JPG", ".jpg");
        ASSERT_EQ(7u, images.size());
        // Each frame's own colour, read with Pillow; the clip's last two frames show the take's last.
        std::string out;
        ASSERT_EQ(0, shell_test::Run_Python(Read_Frames_Script, images, &out)) << out;
        std::istringstream lines(out);
        std::string path;
        double red = 0, green = 0, blue = 0;
        for (int f = 0; f < 7; ++f) {
            ASSERT_TRUE(lines >> path >> red >> green >> blue) << out;
            EXPECT_NEAR(200.0, red, 3.0) << path;
            EXPECT_NEAR(100.0, green, 3.0) << path;
            EXPECT_NEAR(20.0 + 50.0 * std::min(f, 4), blue, 3.0) << path;
        }
    }
}

// The frame numbers in an output file name: the last run of digits before the extension.
std::set<int> Frame_Numbers(const std::string& folder) {
    std::set<int> numbers;
    for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::Files)) {
        const QString stem = name.left(name.lastIndexOf(QLatin1Char('.')));
        int end = stem.size();
        while (end > 0 && !stem[end - 1].isDigit())
            --end;
        int begin = end;
        while (begin > 0 && stem[begin - 1].isDigit())
            --begin;
        if (begin < end)
            numbers.insert(stem.mid(begin, end - begin).toInt());
    }
    return numbers;
}

// A bounded range keeps the numbers the asked range gives its frames (timeline frame minus
// the asked start) in every per-frame output family: fused points and meshes, the writers of
// the frame records, images and raw depth. The audio mix starts at the first exported frame
// and lasts as long as the frames. Both bars count the frames exported from the first
// progress on and are full at the end. The takes' clips cover frames 0 to 6.
TEST_F(EndToEndTest, BoundedRangesKeepTheAskedFrameNumbersAndTheBarsCountTheFramesExported) {
    const struct Case {
        const char* name;
        int start, end;
        bool hold_first, hold_last;
        int first_number, frames;
    } cases[] = {
        {"bounded start", -20, 3, false, true, 20, 4},
        {"bounded end", 0, 50, true, false, 0, 7},
        {"both bounded, asked from -10", -10, 40, false, false, 10, 7},
        {"held, not bounded", -3, 8, true, true, 0, 12},
    };
    const char* const folders[] = {"sample_PLY_points", "sample_PLY_geo",  "sample_XYZ",      "sample_PTX",
                                   "sample_PCD",        "sample_BGEO",     "sample_LAS",      "sample_OBJ_points",
                                   "sample_RealFlow_points", "sample_JPG", "sample_PNG_rawDepth", "sample_E57"};
    const std::string outputs =
        "Point PLY:\t1\nGeom PLY:\t1\nPoint XYZ:\t1\nPoint XYZ Colors:\t0\nPoint PTX:\t1\nPoint PCD:\t1\n"
        "Point BGEO:\t1\nPoint LAS:\t1\nPoint OBJ:\t1\nPoint Realflow:\t1\nJPG:\t1\nPNG Depth:\t1\nPoint E57:\t1\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        New_Dir();
        const std::string path = Dir().file("bounded.zSettings");
        const std::string wav = Dir().file("tone.wav");
        shell_test::Write_Tone_Wav(wav, 2.0);
        shell_test::Write_Timeline(path, shell_test::Sample_Takes(), Dir().file("out"),
                                   outputs + "WAV:\t1\n" + shell_test::Audio_Clip_Block(wav, 100.0, 102.0), c.start,
                                   c.end, c.hold_first, c.hold_last);
        window->On_File_Dropped(QString::fromStdString(path));
        std::vector<int> row_maxima, run_maxima;
        QObject::connect(window->Get_Worker(), &Take_Converter_Worker::On_Progress, window.get(),
                         [&](int id, int, double) {
                             (id == 0 ? row_maxima : run_maxima)
                                 .push_back(id == 0 ? Row_Bar(0)->maximum() : ui->progressBar->maximum());
                         });
        Press_Start_Stop();
        ASSERT_TRUE(Wait_For_Idle());
        EXPECT_TRUE(Row_Bar(0)->format().startsWith("Done")) << Row_Bar(0)->format().toStdString();
        EXPECT_EQ(row_maxima, std::vector<int>(row_maxima.size(), c.frames));
        EXPECT_EQ(run_maxima, std::vector<int>(run_maxima.size(), c.frames));
        EXPECT_EQ(row_maxima.size(), size_t(c.frames) + 1) << "a step per frame and the last frame done";
        EXPECT_EQ(Row_Bar(0)->value(), c.frames);
        EXPECT_EQ(ui->progressBar->value(), c.frames);
        std::set<int> expected;
        for (int k = 0; k < c.frames; ++k)
            expected.insert(c.first_number + k);
        for (const char* folder : folders)
            EXPECT_EQ(Frame_Numbers(Timeline_Folder("bounded") + "/" + folder), expected) << folder;
        // The mix's default 48000 samples a second, 30 frames a second.
        std::string out;
        ASSERT_EQ(shell_test::Run_Python(Read_Outputs_Script, {Timeline_Folder("bounded") + "/sample.wav"}, &out), 0)
            << out;
        std::istringstream line(out);
        std::string wav_path;
        long samples = 0;
        line >> wav_path >> samples;
        EXPECT_NEAR(samples, c.frames * 1600, 2) << out;
    }
}

// Clips that hold their frames and an end frame of 100000000: nothing is bounded, and the
// bars show that the export runs to that frame.
TEST_F(EndToEndTest, HeldClipsWithAHugeEndFrameShowTheWholeRangeInTheBars) {
    const std::string path = Dir().file("huge.zSettings");
    shell_test::Write_Timeline(path, shell_test::Sample_Takes(), Dir().file("out"), "Point PLY:\t1\n", 0, 100000000);
    window->On_File_Dropped(QString::fromStdString(path));
    QString row_text;
    QObject::connect(window->Get_Worker(), &Take_Converter_Worker::On_Progress, window.get(),
                     [&](int id, int value, double) {
                         if (id == 0 && value == 2) {
                             row_text = Row_Bar(0)->text();
                             Press_Start_Stop();
                         }
                     });
    Press_Start_Stop();
    ASSERT_TRUE(Wait_For_Idle());
    EXPECT_EQ(Row_Bar(0)->maximum(), 100000001);
    EXPECT_EQ(ui->progressBar->maximum(), 100000001);
    EXPECT_TRUE(row_text.contains("(frame: 2 / 100000001 - estimated time left: ")) << row_text.toStdString();
    EXPECT_EQ(Row_Bar(0)->format(), "Stopped by user");
}

// Both bars from the moment Start is pressed: every listed timeline is bounded before the
// first frame, so the run bar's maximum is the frames the run exports from its first
// progress on and every row shows its own while it waits. A timeline known at Start to export
// no frames (no frame outputs, a range outside its clips) is not counted; one that fails only
// when it runs (its take is gone) takes its frames off then. The run bar never moves
// backwards. The two bounded timelines hold their first frame and ask frames -23 to 40 of
// clips that end at frame 6: 30 frames each.
TEST_F(EndToEndTest, BarsShowTheBoundedFrameCountsFromStartAndTheRunBarNeverMovesBackwards) {
    const std::string wav = Dir().file("tone.wav");
    shell_test::Write_Tone_Wav(wav, 1.0);
    const std::string missing_take = Dir().file("gone.tvx");
    struct Listed {
        const char* name;
        std::vector<std::string> takes;
        std::string outputs;
        int start, end;
        int row_frames;  // the row's count while it waits; -1: as the file asks
    };
    const Listed bounded_a{"a", shell_test::Sample_Takes(), "Point PLY:\t1\n", -23, 40, 30};
    const Listed bounded_b{"b", shell_test::Sample_Takes(), "Point PLY:\t1\n", -23, 40, 30};
    const Listed audio_only{"audio", shell_test::Sample_Takes(),
                            "WAV:\t1\n" + shell_test::Audio_Clip_Block(wav, 100.0, 101.0), -23, 40, 30};
    const Listed outside{"outside", shell_test::Sample_Takes(), "Point PLY:\t1\n", 100, 200, -1};
    const Listed gone{"gone", {missing_take}, "Point PLY:\t1\n", 0, 9, -1};
    const struct Case {
        const char* name;
        std::vector<Listed> timelines;
        int run_frames_at_start;
        std::vector<QString> rows_done;  // each row's final format begins with this
    } cases[] = {
        {"two bounded timelines", {bounded_a, bounded_b}, 60, {"Done (took", "Done (took"}},
        {"with timelines that export nothing",
         {bounded_a, gone, audio_only, outside, bounded_b},
         70,
         {"Done (took", "No take of the timeline could be opened", "Done", "Invalid export frame range", "Done (took"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        QStringList files;
        for (const Listed& t : c.timelines) {
            const std::string path = Dir().file("case" + std::to_string(&c - cases) + "_" + t.name + ".zSettings");
            shell_test::Write_Timeline(path, t.takes, Dir().file("out"), t.outputs, t.start, t.end, true, false);
            files << QString::fromStdString(path);
        }
        window->Add_Timeline_Files(files);
        // The run bar after every notification of the worker (the window has taken it in).
        std::vector<std::pair<int, int>> run_bar;  // value, maximum
        bool progressed = false;
        std::vector<int> waiting_rows;  // maxima of the rows at the first progress
        const auto sample = [&] {
            if (progressed)
                run_bar.emplace_back(ui->progressBar->value(), ui->progressBar->maximum());
        };
        Take_Converter_Worker* worker = window->Get_Worker();
        QObject::connect(worker, &Take_Converter_Worker::On_Progress, window.get(), [&](int id, int, double) {
            if (id == -1 && !progressed) {
                progressed = true;
                for (int row = 0; row < int(c.timelines.size()); ++row) {
                    waiting_rows.push_back(Row_Bar(row)->maximum());
                    if (row > 0) {
                        EXPECT_EQ(Row_Bar(row)->value(), 0) << row;
                    }
                }
            }
            sample();
        });
        QObject::connect(worker, &Take_Converter_Worker::On_Frame_Count, window.get(), sample);
        QObject::connect(worker, &Take_Converter_Worker::On_Error, window.get(), sample);
        QObject::connect(worker, &Take_Converter_Worker::On_Export_Done, window.get(), sample);
        Press_Start_Stop();
        ASSERT_TRUE(Wait_For_Idle());
        ASSERT_FALSE(run_bar.empty());
        EXPECT_EQ(run_bar.front(), std::make_pair(0, c.run_frames_at_start));
        for (std::size_t k = 1; k < run_bar.size(); ++k) {
            SCOPED_TRACE(k);
            const auto [value, maximum] = run_bar[k];
            const auto [before, before_maximum] = run_bar[k - 1];
            EXPECT_GE(value, before);
            EXPECT_LE(maximum, before_maximum);
            EXPECT_GE(std::int64_t(value) * before_maximum, std::int64_t(before) * maximum) << "the bar went back";
        }
        EXPECT_EQ(run_bar.back(), std::make_pair(60, 60));
        ASSERT_EQ(waiting_rows.size(), c.timelines.size());
        for (std::size_t row = 0; row < c.timelines.size(); ++row) {
            SCOPED_TRACE(c.timelines[row].name);
            const int asked = c.timelines[row].end - c.timelines[row].start + 1;
            EXPECT_EQ(waiting_rows[row], c.timelines[row].row_frames == -1 ? asked : c.timelines[row].row_frames);
            EXPECT_TRUE(Row_Bar(int(row))->format().startsWith(c.rows_done[row]))
                << Row_Bar(int(row))->format().toStdString();
        }
    }
}

// A timeline file that is gone when Start is pressed, alone in the list: the batch ends at
// once with its error and both bars finished, not busy.
TEST_F(EndToEndTest, AMissingTimelineAloneEndsTheBatchWithAnErrorAndFinishedBars) {
    tarnel_test::Log_Capture log;
    window->On_File_Dropped(QString::fromStdString(Dir().file("vanished.zSettings")));
    Press_Start_Stop();
    ASSERT_TRUE(Wait_For_Idle());
    EXPECT_EQ(Row_Bar(0)->format(), "ERROR loading file");
    EXPECT_TRUE(ui->progressBar->format().startsWith("Done with 1 errors (took: "))
        << ui->progressBar->format().toStdString();
    EXPECT_GT(ui->progressBar->maximum(), 0) << "a bar of range 0 shows the busy animation";
    EXPECT_EQ(ui->progressBar->value(), ui->progressBar->maximum());
    EXPECT_TRUE(log.Contains(3, "Timeline file could not be read: " + QString::fromStdString(Dir().file("vanished.zSettings"))))
        << log.Lines().join("\n").toStdString();
    EXPECT_EQ(ui->pushButton_batch_process->text(), "Start Batch Processing");
    EXPECT_TRUE(ui->pushButton_load_files->isEnabled());
}

}  // namespace
