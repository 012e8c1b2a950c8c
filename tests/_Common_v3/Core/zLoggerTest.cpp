/*
 * Drives a zLogger and checks what reaches its three outputs: the widget signal, the log file and
 * the console. The LoggerTest cases share a fixture that turns console output off and collects the
 * emitted lines and sound names in two vectors, so a test prints and then reads these back. The
 * LoggerFile cases build their own logger instead, because they examine what its constructor does
 * with folders and files that are already there. In both groups the temporary home folder has to
 * exist before the logger, which opens its file below that folder's documents directory.
 */
#include "zLogger.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "HomeFolderFixture.h"
#include "TempDir.h"

namespace {

using tarnel_test::ReadFile;

// One LogToWidget emission, with the level and text exactly as the signal carried them.
struct WidgetLine {
    int level;
    QString text;
};

class LoggerTest : public testing::Test {
protected:
    // The lambdas are connected without a context object, so Qt runs them directly in the thread
    // that prints. That is why they lock, and why a test can look at the results right after Print
    // without running an event loop.
    void SetUp() override {
        logger.reset(new zLogger("Logger Test"));
        logger->Console_Output = false;
        QObject::connect(logger.get(), &zLogger::LogToWidget, [this](Log_Level level, QString line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back({level, line});
        });
        QObject::connect(logger.get(), &zLogger::On_Play_Sound, [this](QString name) {
            std::lock_guard<std::mutex> lock(mutex);
            sounds.push_back(name);
        });
    }

    // Reads the file from disk on each call while the logger still has it open, so text must have
    // left the logger's buffers by the time Print returns.
    std::string LogFileText() const { return ReadFile(logger->Log_File_Path.toStdString()); }

    // Declared before the logger so that it is built first and destroyed last; the log file lies
    // inside it.
    HomeFolder home;
    std::unique_ptr<zLogger> logger;
    // Guards lines and sounds while several threads print. The tests read both without it, after
    // joining their threads.
    std::mutex mutex;
    std::vector<WidgetLine> lines;
    std::vector<QString> sounds;
};

// Shape of the time stamp, such as "12:34:56:789 - ". Only digits and separators are checked, not
// the ranges of the numbers.
const char* const kTime = R"(\d\d:\d\d:\d\d:\d\d\d - )";

// The pattern must cover the whole text, so an unexpected prefix or a leftover newline makes the
// match fail.
bool Matches(const QString& text, const QString& pattern) {
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

TEST_F(LoggerTest, DecoratesNewLinesByLevel) {
    struct Case {
        int level;
        QString pattern;
        const char* sound;
    };
    // Level 0 is passed through bare. Levels 1 to 3 get a time and a prefix padded to nine
    // characters, so that texts line up; levels outside 0 to 3 get the time alone. Only 2 and 3
    // have a sound.
    const Case cases[] = {
        {0, QStringLiteral("text"), nullptr},
        {1, QString(kTime) + "Info:    text", nullptr},
        {2, QString(kTime) + "Warning: text", "warning"},
        {3, QString(kTime) + "ERROR:   text", "error"},
        {4, QString(kTime) + "text", nullptr},
        {-1, QString(kTime) + "text", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // One logger serves all cases, so the results of the previous case must go before the
        // sizes are checked.
        lines.clear();
        sounds.clear();
        logger->Print(c.level, "%s\n", "text");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, c.level);
        EXPECT_TRUE(Matches(lines[0].text, c.pattern)) << lines[0].text.toStdString();
        if (c.sound) {
            ASSERT_EQ(sounds.size(), 1u);
            EXPECT_EQ(sounds[0], QString(c.sound));
        } else {
            EXPECT_TRUE(sounds.empty());
        }
    }
}

TEST_F(LoggerTest, ContinuationJoinsTheLineWithoutDecorationOrSound) {
    // Without a final newline the piece waits in the logger and no widget line is emitted yet.
    logger->Print(1, "a");
    EXPECT_TRUE(lines.empty());
    logger->Print(2, "b\n");
    ASSERT_EQ(lines.size(), 1u);
    // The signal carries the level of the piece that completed the line, while prefix and sound
    // were settled by the first piece: hence level 2 with "Info:" and no warning sound.
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_TRUE(Matches(lines[0].text, QString(kTime) + "Info:    ab")) << lines[0].text.toStdString();
    EXPECT_TRUE(sounds.empty());
    // The file receives the pieces as printed.
    EXPECT_TRUE(QRegularExpression(QString(kTime) + "Info:    ab\n$").match(QString::fromStdString(LogFileText())).hasMatch())
        << LogFileText();
}

TEST_F(LoggerTest, OnlyAFinalNewlineCompletesALine) {
    // The inner newline stays in the text, giving one line "a\nb" rather than two. In the second
    // call only "\n" is removed, so "\r" remains.
    logger->Print(0, "a\nb\n");
    logger->Print(0, "x\r\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, QStringLiteral("a\nb"));
    EXPECT_EQ(lines[1].text, QStringLiteral("x\r"));
}

TEST_F(LoggerTest, SoundSwitches) {
    logger->Print_Silent(3, "quiet\n");
    EXPECT_TRUE(sounds.empty());
    logger->Sounds = false;
    logger->Print(3, "no sound\n");
    EXPECT_TRUE(sounds.empty());
    // Sounds are on again, so the silence of the next line comes from the missing level prefixes
    // alone.
    logger->Sounds = true;
    logger->Level_Prefixes = false;
    logger->Print(3, "no prefix\n");
    EXPECT_TRUE(sounds.empty());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(Matches(lines[2].text, QString(kTime) + "no prefix"));
    logger->Timestamps = false;
    logger->Print(3, "bare\n");
    EXPECT_EQ(lines.back().text, QStringLiteral("bare"));
}

TEST_F(LoggerTest, PrintNewlinesGivesDecoratedEmptyLines) {
    // Print_Newlines writes through this global pointer, so it is put back at the end for the
    // tests that follow.
    zLogger* saved = Global_Logger;
    Global_Logger = logger.get();
    Print_Newlines(1, 2);
    Print_Newlines(1, 0);
    Print_Newlines(1, -3);
    Global_Logger = nullptr;
    Print_Newlines(1, 2);  // no logger: nothing
    Global_Logger = saved;
    // Both lines come from the first call; counts of 0 and -3 print nothing.
    ASSERT_EQ(lines.size(), 2u);
    for (const WidgetLine& l : lines) EXPECT_TRUE(Matches(l.text, QString(kTime) + "Info:    ")) << l.text.toStdString();
    EXPECT_TRUE(sounds.empty());
}

TEST_F(LoggerTest, NegativeThresholdSilencesOnlyItsOutput) {
    // Level 0 still passes a threshold of 0, so a negative value is needed to shut an output
    // completely.
    logger->Widget_Threshold = -1;
    logger->Print(0, "file only\n");
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(LogFileText(), "file only\n");

    logger->Widget_Threshold = 0;
    logger->File_Threshold = -5;
    logger->Print(0, "widget only\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(LogFileText(), "file only\n");

    // All three negative: nothing is formatted, not even into the pending line.
    logger->Widget_Threshold = -1;
    logger->Console_Threshold = -1;
    logger->Print(1, "dropped");
    EXPECT_TRUE(logger->Pending_Line.isEmpty());
}

TEST_F(LoggerTest, DisabledLoggerPrintsNothing) {
    logger->Disabled = true;
    logger->Print(3, "x\n");
    // Write_Line is called directly too, since the switch has to hold there as well as in Print.
    logger->Write_Line(3, true, "y\n");
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(sounds.empty());
    EXPECT_EQ(LogFileText(), "");
}

TEST_F(LoggerTest, ConsoleGetsEveryPiece) {
    logger->Console_Output = true;
    testing::internal::CaptureStdout();
    // The console receives this piece at once, decorated; the next piece follows undecorated,
    // which together reads as one line.
    logger->Print(2, "half ");
    logger->Print(2, "%d\n", 42);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(QRegularExpression(QString("^") + kTime + "Warning: half 42\n$").match(QString::fromStdString(out)).hasMatch())
        << out;
}

TEST_F(LoggerTest, WholeLinesFromManyThreadsStayWhole) {
    const int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i) logger->Print_Silent(1, "thread %d line %d\n", t, i);
        });
    for (std::thread& t : threads) t.join();
    // 4 threads with 200 lines each give 800. A torn or mixed line would change this count or fail
    // the match below; the order between threads is left open.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const WidgetLine& l : lines)
        ASSERT_TRUE(Matches(l.text, QString(kTime) + R"(Info:    thread \d line \d+)")) << l.text.toStdString();
}

// Threads that hold their lines: each thread's pieces come out whole and in their order when
// its hold is released, in the order of the releases, with the sounds of their first pieces;
// lines of threads without a hold, and of a held thread after Stop, are written at once.
TEST_F(LoggerTest, HeldLinesAreWrittenWhenReleasedInTheOrderOfTheReleases) {
    const int kThreads = 4;
    // Sized before the threads start, so each thread fills its own slot without a lock and the
    // holds outlive the threads.
    std::vector<std::unique_ptr<zLogger::Hold>> holds(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t, &holds] {
            // Created inside the thread, because a hold collects the lines of the thread that
            // constructs it.
            holds[t] = std::make_unique<zLogger::Hold>(logger.get());
            zLogger::Hold nested(logger.get());  // the outer hold keeps these lines too
            for (int i = 0; i < 50; ++i) {
                logger->Print(t == 0 ? 3 : 1, "thread %d ", t);
                logger->Print_Silent(1, "line %d\n", i);
            }
            nested.Release();
            // Stop ends the collecting but writes nothing: the 50 lines stay in the hold until
            // Release.
            holds[t]->Stop();
            logger->Print_Silent(0, "after %d\n", t);
        });
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(lines.size(), size_t(kThreads)) << "only the lines after Stop";
    EXPECT_TRUE(sounds.empty());
    lines.clear();
    // Released from the main thread in the order 3, 2, 1, 0, the reverse of the thread numbers, so
    // the output order can only follow the releases.
    for (int t = kThreads - 1; t >= 0; --t) holds[t]->Release();
    holds.clear();  // released holds write nothing more
    ASSERT_EQ(lines.size(), size_t(kThreads * 50));
    for (int n = 0; n < kThreads * 50; ++n) {
        const int t = kThreads - 1 - n / 50;
        const QString prefix = t == 0 ? "ERROR:   " : "Info:    ";
        ASSERT_TRUE(Matches(lines[n].text, QString(kTime) + prefix + QString("thread %1 line %2").arg(t).arg(n % 50)))
            << lines[n].text.toStdString();
    }
    // Thread 0 began its 50 lines with Print at level 3. The silent second pieces do not cancel
    // those sounds.
    EXPECT_EQ(std::count(sounds.begin(), sounds.end(), QString("error")), 50);
    logger->Print_Silent(1, "free\n");
    ASSERT_EQ(lines.size(), size_t(kThreads * 50 + 1));
}

TEST(LoggerFile, RotatesThePreviousRunsFile) {
    HomeFolder home;
    const QString docs = home.Documents();
    QDir().mkpath(docs + "/Tarnel/old");
    const auto write = [](const QString& path, const char* text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    // Three different texts show afterwards which file survived and where it went.
    write(docs + "/Tarnel/Rotate_Me_Now.log", "previous run");
    write(docs + "/Tarnel/old/Rotate_Me_Now.log", "older run");
    write(docs + "/Rotate_Me_Now.log", "stray");

    // Spaces in the name become underscores in the file name. The constructor moves the previous
    // log over the one in "old", removes the stray file and starts an empty log.
    zLogger logger("Rotate Me Now");
    logger.Console_Output = false;
    EXPECT_EQ(logger.Log_File_Path, docs + "/Tarnel/Rotate_Me_Now.log");
    EXPECT_TRUE(logger.File_Output);
    EXPECT_EQ(ReadFile((docs + "/Tarnel/old/Rotate_Me_Now.log").toStdString()), "previous run");
    EXPECT_FALSE(QFile::exists(docs + "/Rotate_Me_Now.log"));
    EXPECT_EQ(ReadFile(logger.Log_File_Path.toStdString()), "");
    logger.Print(0, "fresh\n");
    EXPECT_EQ(ReadFile(logger.Log_File_Path.toStdString()), "fresh\n");
}

TEST(LoggerFile, CreatesMissingFolders) {
    HomeFolder home;
    zLogger logger("New");
    EXPECT_TRUE(QDir(home.Documents() + "/Tarnel/old").exists());
    EXPECT_TRUE(logger.Log_File.isOpen());
}

TEST(LoggerFile, UnopenableFileIsReportedAndConsoleGoesOn) {
    HomeFolder home;
    // A folder where the log file should be: it can be neither moved aside as a file nor opened.
    QDir().mkpath(home.Documents() + "/Tarnel/Blocked.log/inside");
    // The target in "old" is blocked as well, by a folder that is not empty and so cannot simply
    // be replaced.
    QDir().mkpath(home.Documents() + "/Tarnel/old/Blocked.log/inside");
    // Capturing starts before the construction because the constructor itself reports the failure.
    testing::internal::CaptureStderr();
    zLogger logger("Blocked");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(logger.File_Output);
    EXPECT_EQ(err, "zLogger: could not open log file '" + logger.Log_File_Path.toStdString() + "'\n");

    int widget_lines = 0;
    QObject::connect(&logger, &zLogger::LogToWidget, [&](Log_Level, QString) { ++widget_lines; });
    testing::internal::CaptureStdout();
    // Console output was not switched on here, so this also relies on it being on by default.
    logger.Print(0, "still here\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "still here\n");
    EXPECT_EQ(widget_lines, 1);
}

}  // namespace
