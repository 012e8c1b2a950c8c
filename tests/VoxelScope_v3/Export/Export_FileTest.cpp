/*
 * Checks the number formatting, the image sequence names and the buffered file class that exports
 * are written with. The formatting tests compare with snprintf or with fixed results. The file
 * tests share a fixture that gives each of them its own temporary folder; they write through
 * Export_File, close it and read the bytes back with separate code. Closing comes before reading,
 * because until then bytes may still wait in the buffer. Failures are checked through the return
 * values and the error text.
 */
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Export_Common.h"
#include "Export_File.h"
#include "Export_Fixture.h"
#include "TempDir.h"

namespace {

// The reference result. The longest finite float needs 47 characters (sign, 39 digits, point and
// six decimals), so the buffer cannot cut anything off.
std::string Printf_F(float v) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(v));
    return buffer;
}

// The string is built from the buffer and the return value of Format_Fixed6, so the test does not
// rely on a terminating zero.
std::string Fast_F(float v) {
    char buffer[128];
    return std::string(buffer, Format_Fixed6(buffer, v));
}

TEST(Export_Text, FixedSixMatchesTheCLibraryOnEdgeValues) {
    // 1/128 is 0.0078125 and 3/128 is 0.0234375, both exactly halfway at the sixth decimal.
    // Rounding half to even gives 0.007812 and 0.023438, which simple rounding up would miss. The
    // tiny negative values must keep their sign, as in "-0.000000".
    const float cases[] = {0.0f, -0.0f, 1.5f, -2.0f, 0.25f, 1.0f / 128.0f, 3.0f / 128.0f, -1.0f / 128.0f,
                           1e-7f, -1e-7f, 4.9999995e-7f, 5e-7f, 0.999999f, 0.9999995f, 123456.789f, -98765.4321f,
                           8.999e12f, 9.1e12f, 1e20f, -3.4e38f, FLT_MIN, -FLT_MIN, FLT_TRUE_MIN, 16777216.0f,
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()};
    for (float v : cases)
        EXPECT_EQ(Fast_F(v), Printf_F(v)) << "bits of " << v;
}

TEST(Export_Text, FixedSixMatchesTheCLibraryOnRandomFloats) {
    std::mt19937 random(42);
    std::uniform_int_distribution<std::uint32_t> bits;
    std::uniform_real_distribution<float> metres(-20.0f, 20.0f);
    for (int i = 0; i < 200000; ++i) {
        float v;
        // Even rounds take arbitrary bit patterns, which reach huge values, denormals, infinities
        // and NaNs; odd rounds take values between -20 and 20, where the decimals matter.
        if (i % 2 == 0) {
            const std::uint32_t b = bits(random);
            std::memcpy(&v, &b, 4);
        } else {
            v = metres(random);
        }
        // ASSERT stops at the first mismatch instead of printing thousands. The fixed seed makes
        // the same index fail again on the next run.
        ASSERT_EQ(Fast_F(v), Printf_F(v)) << i;
    }
}

TEST(Export_Text, IntegersAndColourBytes) {
    char buffer[32];
    EXPECT_EQ(std::string(buffer, Format_Int(buffer, -2147483648LL)), "-2147483648");
    EXPECT_EQ(std::string(buffer, Format_Int(buffer, 0)), "0");
    // The channel is scaled by 255 and cut off, not rounded: 0.999 gives 254.745 and so 254, 0.5
    // gives 127. Values outside 0 to 1 are clamped, and NaN has to be caught, since converting it
    // to an integer is undefined.
    const std::pair<float, int> colours[] = {{1.0f, 255}, {0.999f, 254}, {1.2f, 255}, {-0.1f, 0}, {0.5f, 127},
                                             {std::numeric_limits<float>::quiet_NaN(), 0}, {0.0f, 0}};
    for (auto [channel, byte] : colours)
        EXPECT_EQ(Colour_Byte(channel), byte) << channel;
}

// Schemes 0 and 1 put a dot before the number, 2 and 3 do not; 1 and 3 pad it to five digits. A
// longer number such as 123456 is kept whole, and an unknown scheme gives an empty path.
TEST(Export_Naming, ImageSequenceSchemes) {
    const QString folder = QStringLiteral("out/take_JPG/");
    EXPECT_EQ(Image_Sequence_Path(folder, "take", 12, 0, "jpg"), "out/take_JPG/take.12.jpg");
    EXPECT_EQ(Image_Sequence_Path(folder, "take", 12, 1, "jpg"), "out/take_JPG/take.00012.jpg");
    EXPECT_EQ(Image_Sequence_Path(folder, "take", 12, 2, "jpg"), "out/take_JPG/take12.jpg");
    EXPECT_EQ(Image_Sequence_Path(folder, "take", 12, 3, "jpg"), "out/take_JPG/take00012.jpg");
    EXPECT_EQ(Image_Sequence_Path(folder, "take", 123456, 1, "jpg"), "out/take_JPG/take.123456.jpg");
    EXPECT_TRUE(Image_Sequence_Path(folder, "take", 12, 4, "jpg").isEmpty());
}

class Export_File_Test : public ::testing::Test {
protected:
    tarnel_test::TempDir dir;
};

TEST_F(Export_File_Test, WritesBuffersSeeksAndReportsPositions) {
    Export_File file(4096);
    ASSERT_TRUE(file.Open(dir.file("a.bin")));
    // A placeholder that is overwritten after the rest is written, the way a header gets a count
    // known only at the end.
    file.Write_Value(std::int32_t(0));
    std::string big(10000, 'x');  // larger than the buffer
    file.Put(big);
    file.Put_Int(42);
    // The position includes bytes still in the buffer: 4 + 10000 + 2 = 10006. Seeking back and
    // closing must not shorten the file to the four bytes rewritten.
    EXPECT_EQ(file.Position(), 4 + 10000 + 2);
    ASSERT_TRUE(file.Seek(0));
    file.Write_Value(std::int32_t(0x01020304));
    ASSERT_TRUE(file.Close());
    const std::string bytes = tarnel_test::ReadFile(dir.file("a.bin"));
    ASSERT_EQ(bytes.size(), 10006u);
    // The lowest byte comes first, so 0x01020304 is stored as 04 03 02 01.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(bytes.substr(10004), "42");
}

// Bytes written past the buffer land after what was buffered before them and before what is
// buffered after, small or larger than the buffer.
TEST_F(Export_File_Test, UnbufferedBytesKeepTheirPlaceAmongBufferedOnes) {
    Export_File file(4096);
    ASSERT_TRUE(file.Open(dir.file("u.bin")));
    const std::string small(10, 's'), large(9000, 'L');
    file.Put("head:");
    file.Write_Unbuffered(small.data(), small.size());
    file.Put("|");
    file.Write_Unbuffered(large.data(), large.size());
    file.Put_Int(7);
    EXPECT_EQ(file.Position(), 5 + 10 + 1 + 9000 + 1);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(tarnel_test::ReadFile(dir.file("u.bin")), "head:" + small + "|" + large + "7");
}

TEST_F(Export_File_Test, CreateWriteAndCloseFailuresAreReported) {
    Export_File missing;
    EXPECT_FALSE(missing.Open(dir.file("no/such/folder/a.txt")));
    EXPECT_TRUE(missing.Failed());
    EXPECT_NE(missing.Error().find("No such file"), std::string::npos) << missing.Error();

    const std::string full = dir.file("full.txt");
    MAKE_FULL_DISK_FILE(full);
    Export_File file;
    ASSERT_TRUE(file.Open(full));
    file.Put("some text that never reaches the disk\n");
    // A full disk has to show here at the latest, so a caller must check the result of Close
    // before treating the file as complete.
    EXPECT_FALSE(file.Close());
    EXPECT_NE(file.Error().find("No space left"), std::string::npos) << file.Error();

    // A failed file is discarded.
    file.Discard();
    EXPECT_FALSE(std::ifstream(full).good());
}

void Write_Text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file written over an earlier one holds only the new bytes, whatever the earlier one was:
// a file of ours keeps its permission bits, a link still leads to its target (which gets the
// bytes), a file of two names shows them under both, a file we may not write stays refused.
TEST_F(Export_File_Test, WritingOverAnEarlierFileKeepsItsModeLinksAndNames) {
    const std::string own = dir.file("own.ply");
    // Far longer than the "new" written later, so a file that is not shortened would show its old
    // tail.
    Write_Text(own, std::string(5000, 'o'));
    ASSERT_EQ(chmod(own.c_str(), 0640), 0);

    const std::string target = dir.file("target.ply"), link = dir.file("link.ply");
    Write_Text(target, "old target bytes");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    const std::string first = dir.file("first.ply"), second = dir.file("second.ply");
    Write_Text(first, "old bytes of two names");
    ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);

    for (const std::string& path : {own, link, first}) {
        Export_File file;
        ASSERT_TRUE(file.Open(path)) << path << ": " << file.Error();
        file.Put("new");
        ASSERT_TRUE(file.Close()) << path;
    }
    struct stat info {};
    ASSERT_EQ(stat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(tarnel_test::ReadFile(own), "new");
    // lstat looks at the link itself, where stat would follow it to the target and hide that the
    // link had been replaced by a file.
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(tarnel_test::ReadFile(target), "new");
    EXPECT_EQ(tarnel_test::ReadFile(first), "new");
    // Holds only if the bytes go into the existing file. Writing a new file and renaming it over
    // the first name would leave the old bytes under the second.
    EXPECT_EQ(tarnel_test::ReadFile(second), "new");

    if (geteuid() != 0) {  // root may write any file
        const std::string locked = dir.file("locked.ply");
        Write_Text(locked, "kept");
        ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
        Export_File file;
        // The folder is writable, so deleting and recreating the file would work; Open must refuse
        // instead and leave the content alone.
        EXPECT_FALSE(file.Open(locked));
        EXPECT_EQ(tarnel_test::ReadFile(locked), "kept");
    }
}

// Writes `size` bytes of `fill` through Reserve and Commit (as the binary writers do), then
// `tail` through Put.
void Write_Pattern(Export_File& file, std::size_t size, char fill, const std::string& tail) {
    // Reserve hands out room for `size` bytes and Commit takes the end of what was filled. With
    // size 0 both pointers are equal and only the tail is written.
    char* p = file.Reserve(size);
    std::memset(p, fill, size);
    file.Commit(p + size);
    file.Put(tail);
}

// A file's buffer goes on to the next file of its thread: every file holds its own bytes only,
// whether the next one is smaller, larger, open at the same time or on another thread.
TEST_F(Export_File_Test, EachFileHoldsOnlyItsOwnBytesWhenBuffersGoOnToTheNext) {
    // Small and empty files follow large ones, and each has its own fill letter, so bytes left in
    // a reused buffer would show up in the comparison.
    const struct {
        std::size_t size;
        char fill;
    } files[] = {{3u << 20, 'a'}, {5, 'b'}, {0, 'c'}, {9u << 20, 'd'}, {1u << 20, 'e'}, {17, 'f'}};
    for (std::size_t i = 0; i < std::size(files); ++i) {
        const std::string path = dir.file("seq" + std::to_string(i) + ".bin");
        {
            Export_File file;
            ASSERT_TRUE(file.Open(path));
            Write_Pattern(file, files[i].size, files[i].fill, "end");
            ASSERT_TRUE(file.Close());
        }
        EXPECT_EQ(tarnel_test::ReadFile(path), std::string(files[i].size, files[i].fill) + "end") << i;
    }

    // Two files at once on one thread, the inner one made while the outer holds the kept buffer.
    {
        Export_File outer;
        ASSERT_TRUE(outer.Open(dir.file("outer.bin")));
        Write_Pattern(outer, 2u << 20, 'o', "");
        {
            Export_File inner;
            ASSERT_TRUE(inner.Open(dir.file("inner.bin")));
            Write_Pattern(inner, 7, 'i', "!");
            ASSERT_TRUE(inner.Close());
        }
        // Written after the inner file is closed: the outer one must still hold its own buffer and
        // position.
        outer.Put("?");
        ASSERT_TRUE(outer.Close());
    }
    EXPECT_EQ(tarnel_test::ReadFile(dir.file("inner.bin")), std::string(7, 'i') + "!");
    EXPECT_EQ(tarnel_test::ReadFile(dir.file("outer.bin")), std::string(2u << 20, 'o') + "?");

    // Threads writing side by side, each file after file.
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([this, t] {
            for (int k = 0; k < 6; ++k) {
                Export_File file;
                if (file.Open(dir.file("t" + std::to_string(t) + "_" + std::to_string(k) + ".bin"))) {
                    // Sizes run 512 KiB, 1 MiB, 1.5 MiB and start over at k = 3, so each thread
                    // goes from a large file to a smaller one. A failed Open is not checked here;
                    // it shows when the contents are compared after the join.
                    Write_Pattern(file, std::size_t((k % 3) + 1) << 19, char('A' + t), std::to_string(k));
                    file.Close();
                }
            }
        });
    for (std::thread& w : writers)
        w.join();
    for (int t = 0; t < 4; ++t)
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(tarnel_test::ReadFile(dir.file("t" + std::to_string(t) + "_" + std::to_string(k) + ".bin")),
                      std::string(std::size_t((k % 3) + 1) << 19, char('A' + t)) + std::to_string(k))
                << t << " " << k;
}

}  // namespace
