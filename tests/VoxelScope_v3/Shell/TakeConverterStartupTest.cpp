// Start-up of the batch program: the high-DPI marker, crash reporting and the exclusion list,
// the command line, and the program itself started twice in a home of its own.
#include "CrashpadManager.h"
#include "Log_Capture.h"
#include "Network_Adapter.h"
#include "Program_Names.h"
#include "Take_Converter_Startup.h"
#include "TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

using tarnel_test::Log_Capture;

QString Documents() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings(Settings_Organisation_Name, Settings_Application_Name).clear(); }
    void TearDown() override { QSettings(Settings_Organisation_Name, Settings_Application_Name).clear(); }
};

TEST_F(StartupTest, HighDpiAttributesFollowTheMarkerFile) {
    const QString marker = Documents() + "/Tarnel/high_dpi_scaling";
    const auto reset = [] {
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, false);
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, false);
    };
    QFile::remove(marker);
    reset();
    Apply_High_Dpi_Setting();
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling));
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps));

    ASSERT_TRUE(QDir().mkpath(Documents() + "/Tarnel"));
    QFile empty(marker);
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    Apply_High_Dpi_Setting();
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling));
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps));
    QFile::remove(marker);
    reset();
}

// Without the handler program beside the test program the set-up stops at the handler
// and start-up goes on; on a machine of the exclusion list nothing is set up at all.
TEST_F(StartupTest, CrashReportingStartsUnlessTheMachineIsExcluded) {
    Log_Capture log;
    const QString crash_dir = Documents() + "/Tarnel/Crash Reports/VoxelScope3_TakeConverter v1";
    QDir(crash_dir).removeRecursively();
    std::unique_ptr<CrashpadManager> manager(Start_Crash_Reporting());
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(manager->Is_Initialized());
    EXPECT_TRUE(log.Contains("Crashpad handler not found at: " + QCoreApplication::applicationDirPath() + "/" +
                             Crash_Handler_File_Name));
    EXPECT_TRUE(QFileInfo::exists(crash_dir));
    EXPECT_FALSE(log.Contains("Crash handler initialized successfully"));
    manager.reset();

    const QString address = Preferred_Adapter_IP();
    if (address.isEmpty())
        GTEST_SKIP() << "no network adapter to list";
    Crash_Reporting_Exclusion_List list;
    list.Host_Names = QStringList{QHostInfo::localHostName()};
    list.Adapter_Addresses = QStringList{address};
    list.Write(Settings_Application_Name);
    QDir(crash_dir).removeRecursively();
    log.Clear();
    EXPECT_EQ(Start_Crash_Reporting(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(crash_dir));
    EXPECT_TRUE(log.Lines().isEmpty());
}

TEST_F(StartupTest, CommandLineListsTimelineFiles) {
    Log_Capture log;
    const QStringList files = Timeline_Files_From_Arguments(
        {"Take_Converter", "-style", "Fusion", "a.zSettings", "notes.txt", "/data/b.zSettings"});
    EXPECT_EQ(files, (QStringList{"a.zSettings", "/data/b.zSettings"}));
    EXPECT_TRUE(log.Contains("Not a timeline settings file: notes.txt"));
}

// The program started twice in a home of its own, with no handler program beside it: each
// start takes the handler-not-found path and goes on to the window, and the second start
// moves the first start's log into "old".
TEST(ProgramStartup, SecondStartRotatesTheLogAndRunsWithoutAHandler) {
    const QString built = qEnvironmentVariable("TARNEL_BINARY_DIR") + "/VoxelScope_v3/Shell/Take_Converter";
    if (!QFileInfo::exists(built))
        GTEST_SKIP() << "Take_Converter not built";
    tarnel_test::TempDir home;
    // A link in a folder of its own: the program looks for the handler beside itself.
    const QString program_dir = qEnvironmentVariable("TARNEL_BINARY_DIR") + "/startup-test-bin";
    QDir(program_dir).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(program_dir));
    const QString program = program_dir + "/Take_Converter";
    ASSERT_EQ(link(built.toUtf8().constData(), program.toUtf8().constData()), 0);

    const QString logs = QString::fromStdString(home.path()) + "/Documents/Tarnel";
    const QString log_file = logs + "/Tarnel_VoxelScope_v3_Take_Converter.log";
    const QString old_log = logs + "/old/Tarnel_VoxelScope_v3_Take_Converter.log";
    const auto handler_line_logged = [&] {
        return tarnel_test::ReadFile(log_file.toStdString()).find("Crashpad handler not found") != std::string::npos;
    };
    const auto start_once = [&](const QString& timeline, const std::function<bool()>& ready) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(home.path()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.path()) + "/.config");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        process.setProcessEnvironment(env);
        process.start(program, {timeline});
        EXPECT_TRUE(process.waitForStarted(10000));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000 && !ready())
            QThread::msleep(50);
        QThread::msleep(500);  // on to the window
        EXPECT_EQ(process.state(), QProcess::Running) << "the program ended on its own";
        process.terminate();
        process.waitForFinished(10000);
    };
    start_once("first.zSettings", handler_line_logged);
    const std::string first = tarnel_test::ReadFile(log_file.toStdString());
    EXPECT_NE(first.find("Crashpad handler not found at: " + program_dir.toStdString() + "/crashpad_handler"),
              std::string::npos)
        << first;
    start_once("second.zSettings", [&] { return QFileInfo::exists(old_log) && handler_line_logged(); });
    EXPECT_EQ(tarnel_test::ReadFile(old_log.toStdString()), first);
    EXPECT_NE(tarnel_test::ReadFile(log_file.toStdString()).find("Crashpad handler not found"), std::string::npos);
    QDir(program_dir).removeRecursively();
}

}  // namespace
