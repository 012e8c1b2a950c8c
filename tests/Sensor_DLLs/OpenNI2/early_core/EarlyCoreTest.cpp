// The earlier shared core the OpenNI2 plug-in carries (common_core_early): the logger's order
// of sound, outputs and log-view signal, its console handle and outputs, and the matrix print.
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <opencv2/core.hpp>

#include "HomeFolderFixture.h"
#include "zHelpers.h"
#include "zLogger.h"

namespace {

using tarnel_test::ReadFile;

// What a slot saw when a signal reached it.
struct Seen {
    std::string what;
    bool lock_free_elsewhere = false;  // another thread could take the logger's lock
    std::string file_text;             // the log file at that moment
};

class EarlyLogger : public testing::Test {
protected:
    void SetUp() override {
        logger.reset(new zLogger("Early Core Test"));
        // Both signals mark their place in standard output, so the captured text shows the order.
        QObject::connect(logger.get(), &zLogger::On_Play_Sound,
                         [this](QString name) { Record("<sound " + name.toStdString() + ">"); });
        QObject::connect(logger.get(), &zLogger::LogToWidget,
                         [this](Log_Level, QString line) { Record("<view " + line.toStdString() + ">"); });
    }

    void Record(const std::string& what) {
        bool free_elsewhere = false;
        std::thread other([&] {
            free_elsewhere = logger->Lock.tryLock();
            if (free_elsewhere) logger->Lock.unlock();
        });
        other.join();
        std::printf("%s", what.c_str());
        seen.push_back({what, free_elsewhere, File_Text()});
    }

    std::string File_Text() const {
        logger->Log_File.flush();
        return ReadFile(logger->Log_File_Path.toStdString());
    }

    HomeFolder home;
    std::unique_ptr<zLogger> logger;
    std::vector<Seen> seen;
};

bool Matches(const std::string& text, const std::string& pattern) {
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromStdString(pattern)))
        .match(QString::fromStdString(text))
        .hasMatch();
}

const std::string kTime = R"(\d\d:\d\d:\d\d:\d\d\d - )";

}  // namespace

TEST_F(EarlyLogger, SoundComesBeforeAnyOutputAndBothSignalsInsideTheLock) {
    const struct {
        int level;
        bool silent;
        const char* prefix;
        const char* sound;
    } cases[] = {
        {2, false, "Warning: ", "warning"},
        {3, false, "ERROR:   ", "error"},
        {3, true, "ERROR:   ", nullptr},
        {1, false, "Info:    ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix + std::string(c.silent ? "silent" : ""));
        seen.clear();
        const std::string file_before = File_Text();
        testing::internal::CaptureStdout();
        if (c.silent)
            logger->Print_Silent(c.level, "%s\n", "careful");
        else
            logger->Print(c.level, "%s\n", "careful");
        const std::string out = testing::internal::GetCapturedStdout();

        const std::string line = kTime + c.prefix + "careful";
        const std::string sound = c.sound ? "<sound " + std::string(c.sound) + ">" : "";
        // Console text carries colour sequences only on a terminal; here it is the bare line.
        EXPECT_TRUE(Matches(out, sound + line + "\n<view " + line + ">")) << out;
        ASSERT_EQ(seen.size(), c.sound ? 2u : 1u);
        for (const Seen& s : seen) EXPECT_FALSE(s.lock_free_elsewhere) << s.what;
        if (c.sound) {
            EXPECT_EQ(seen.front().file_text, file_before) << "the file was written before the sound";
        }
        EXPECT_TRUE(Matches(seen.back().file_text.substr(file_before.size()), line + "\n"));
    }
}

TEST_F(EarlyLogger, ALineInTwoCallsIsDecoratedOnceWrittenTwiceAndReachesTheViewOnce) {
    testing::internal::CaptureStdout();
    logger->Print(2, "first half, ");
    logger->Print(2, "second half %d\n", 2);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = kTime + "Warning: first half, second half 2";
    EXPECT_TRUE(Matches(out, "<sound warning>" + line + "\n<view " + line + ">")) << out;
    ASSERT_EQ(seen.size(), 2u);
    // The view gets the whole line once; the file got the two pieces as they came.
    EXPECT_TRUE(Matches(seen[1].file_text, line + "\n")) << seen[1].file_text;
}

TEST_F(EarlyLogger, OnlyPrintFetchesTheConsoleHandle) {
    ASSERT_TRUE(logger->Console_Setup_Pending);
    testing::internal::CaptureStdout();
    logger->Print_Silent(0, "quiet\n");
    EXPECT_TRUE(logger->Console_Setup_Pending);
    EXPECT_EQ(logger->Console_Handle, nullptr);
    logger->Print(0, "loud\n");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(logger->Console_Setup_Pending);
    EXPECT_EQ(logger->Console_Handle, stdout);
    EXPECT_EQ(out, "quiet\n<view quiet>loud\n<view loud>");
}

TEST_F(EarlyLogger, OutputsFollowTheirSwitchesOnlyAndTextStaysUtf8) {
    // The per-output thresholds of the later logger are not consulted.
    logger->Console_Threshold = logger->File_Threshold = logger->Widget_Threshold = -1;
    testing::internal::CaptureStdout();
    logger->Print(0, "Grüße %s\n", "ß");
    logger->Console_Output = false;
    logger->File_Output = false;
    logger->Print(0, "view only\n");
    logger->Disabled = true;
    logger->Print(3, "nothing\n");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Grüße ß\n<view Grüße ß><view view only>");
    EXPECT_EQ(File_Text(), "Grüße ß\n");
}

TEST(EarlyPrintMat, EveryElementIsPrintedAsADoubleWithoutTheType) {
    const struct {
        cv::Mat matrix;
        const char* name;
        const char* expected;
    } cases[] = {
        {(cv::Mat_<double>(1, 5) << 0.1, -0.25, 0.0, 1e-3, 2.0), "",
         "\nCols (X): 5 x Rows (Y): 1\n0.100000\t-0.250000\t0.000000\t0.001000\t2.000000\t\n\n"},
        {(cv::Mat_<double>(2, 1) << 3.5, -1.0), "D", "\nD\tCols (X): 1 x Rows (Y): 2\n3.500000\t\n-1.000000\t\n\n"},
        // Other element types are read as their values, never past the row's end.
        {(cv::Mat_<uchar>(1, 3) << 1, 2, 255), "b", "\nb\tCols (X): 3 x Rows (Y): 1\n1.000000\t2.000000\t255.000000\t\n\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        Print_Mat(c.matrix, c.name);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
}
