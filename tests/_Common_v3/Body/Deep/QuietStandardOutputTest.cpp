// Silencing standard output and error around the SDK's initialisation.
#include "Quiet_Standard_Output.h"

#include <TempDir.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace {

bool Same_File(int a, const struct stat& b) {
    struct stat now {};
    return fstat(a, &now) == 0 && now.st_dev == b.st_dev && now.st_ino == b.st_ino;
}

}  // namespace

TEST(QuietStandardOutput, SilencesBothStreamsAndRestoresTheOriginals) {
    tarnel_test::TempDir dir;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    struct stat output {
    }, error{};
    ASSERT_EQ(fstat(STDOUT_FILENO, &output), 0);
    ASSERT_EQ(fstat(STDERR_FILENO, &error), 0);
    testing::internal::CaptureStdout();  // moves descriptor 1 to a file of gtest's
    struct stat captured {};
    ASSERT_EQ(fstat(STDOUT_FILENO, &captured), 0);
    {
        Quiet_Standard_Output quiet;
        EXPECT_FALSE(Same_File(STDOUT_FILENO, captured));
        std::printf("lost line\n");
        std::fprintf(stderr, "lost error\n");
    }
    std::printf("kept line\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kept line\n");
    EXPECT_TRUE(Same_File(STDOUT_FILENO, output));
    EXPECT_TRUE(Same_File(STDERR_FILENO, error));
    // Nothing is created in the working folder (no file named after a device).
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    std::filesystem::current_path(before);
}
