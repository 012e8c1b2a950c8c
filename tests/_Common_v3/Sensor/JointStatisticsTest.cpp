// Joint names and the joint depth statistics files.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Joint_Names.h"
#include "Sensor_Body_Ops.h"
#include "TempDir.h"

namespace {

// Checks the joint names, the statistics of one joint over many rows, and the files written from
// the rows. Rows collect in a list owned by the caller; the one that brings it to 500 triggers a
// dump to a .csv with the rows and a .txt with one summary line per joint, after which the list is
// empty. A value of zero or less means the joint had no sample in that row.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(JointNames, EveryJointAndOutOfRange) {
    // One name per joint in index order; the loop below reads this table up to Joint_Count. The
    // same names form the header of the .csv, so changing one changes the file too.
    const char* const names[] = {
        "Waist",      "Spine",       "Chest",      "Neck",       "Head",         "Head_Tip", "Nose",
        "Eye L",      "Eye R",       "Ear L",      "Ear R",      "UpperLeg L",   "LowerLeg L", "Foot L",
        "Toes L",     "UpperLeg R",  "LowerLeg R", "Foot R",     "Toes R",       "Collar L", "UpperArm L",
        "ForeArm L",  "Hand L",      "FingerTips L", "Thumb L",  "Collar R",     "UpperArm R", "ForeArm R",
        "Hand R",     "FingerTips R", "Thumb R"};
    for (int j = 0; j < Joint_Count; ++j) EXPECT_EQ(Joint_Type_To_String(j), names[j]) << j;
    for (int j : {-1, 31, 32, 1000}) EXPECT_EQ(Joint_Type_To_String(j), "Unknown") << j;
}

// One row per value. The braces zero the row, so the other joints have no samples.
QVector<Joint_Statistics_Row> Rows_With_Joint_Values(int joint, const std::vector<float>& values) {
    QVector<Joint_Statistics_Row> rows;
    for (float v : values) {
        Joint_Statistics_Row row{};
        row[size_t(joint)] = v;
        rows.append(row);
    }
    return rows;
}

// In the second case 0 and -4 are dropped, leaving 1, 2, 2, 3: mean 8 / 4 = 2, median 2, mode 2.
// An even count takes the mean of the two middle values, and a tie for the most frequent value
// gives mode 0. NaN counts as a sample but not in the mean, which is (1 + 3) / 2 = 2; the median
// of 3 fits an order of 1, 3, NaN.
TEST(JointStatistics, SamplesMeanMedianMode) {
    const struct {
        const char* name;
        std::vector<float> values;
        long samples;
        double mean, median, mode;
    } cases[] = {
        {"no samples", {0, 0, -1}, 0, 0, 0, 0},
        {"odd count with a mode", {2, 1, 2, 3, 0, -4}, 4, 2, 2, 2},
        {"even count, shared mode", {4, 1, 3, 2}, 4, 2.5, 2.5, 0},
        {"single value", {0.5f}, 1, 0.5, 0.5, 0.5},
        {"not a number is a sample, not in the mean", {1, NaN, 3}, 3, 2, 3, 0},
    };
    for (const auto& c : cases) {
        const Joint_Statistics s = Compute_Joint_Statistics(Rows_With_Joint_Values(7, c.values), 7);
        EXPECT_EQ(s.samples, c.samples) << c.name;
        EXPECT_NEAR(s.mean, c.mean, 1e-6) << c.name;
        EXPECT_NEAR(s.median, c.median, 1e-6) << c.name;
        EXPECT_NEAR(s.mode, c.mode, 1e-6) << c.name;
    }
}

// A newline at the end of the text adds no empty last line, so the line counts below are exact.
std::vector<std::string> Lines_Of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The first 499 rows return false and write nothing; the 500th returns true, writes both files and
// empties the list.
TEST(JointStatistics, FiveHundredRowsAreDumpedAndCleared) {
    tarnel_test::TempDir dir;
    const std::string start = dir.file("Front_Cam 1");
    QVector<Joint_Statistics_Row> rows;
    for (int i = 0; i < Joint_Statistics_Rows_Per_Dump - 1; ++i) {
        Joint_Statistics_Row row{};
        row[0] = float(i % 4);  // 0, 1, 2, 3: 0 is no sample
        row[3] = 0.25f;
        row[30] = float(i) / 1000.0f;
        EXPECT_FALSE(Add_Joint_Statistics_Row(rows, row, start));
    }
    EXPECT_EQ(rows.size(), 499);
    EXPECT_TRUE(tarnel_test::ReadFile(start + ".csv").empty());

    Joint_Statistics_Row last{};
    last[0] = 1.23456f;
    EXPECT_TRUE(Add_Joint_Statistics_Row(rows, last, start));
    EXPECT_TRUE(rows.isEmpty());

    const std::vector<std::string> csv = Lines_Of(tarnel_test::ReadFile(start + ".csv"));
    ASSERT_EQ(csv.size(), 501u);
    EXPECT_EQ(csv[0].rfind("Waist, Spine, Chest, Neck, Head, Head_Tip, Nose, Eye L, ", 0), 0u);
    EXPECT_EQ(csv[0].substr(csv[0].size() - 23), ", FingerTips R, Thumb R");
    EXPECT_EQ(csv[2].rfind("1.0000, 0.0000, 0.0000, 0.2500, ", 0), 0u);
    EXPECT_EQ(csv[2].substr(csv[2].size() - 8), ", 0.0010");
    EXPECT_EQ(csv[500].rfind("1.2346, 0.0000", 0), 0u);

    const std::vector<std::string> txt = Lines_Of(tarnel_test::ReadFile(start + ".txt"));
    ASSERT_EQ(txt.size(), 31u);
    // 375 samples of 1, 2, 3 (125 each, plus the last row's 1.23456): no single mode.
    EXPECT_EQ(txt[0].rfind("0\tjoint: Waist\t\tsamples: 375\tmean: ", 0), 0u);
    // In sorted order 125 ones and 1.23456 come before the twos, so the middle one of 375 samples,
    // the 188th, is 2. Ones and twos are equally frequent, which gives mode 0.
    EXPECT_NE(txt[0].find("\tmedian: 2.0000\tmode: 0.0000"), std::string::npos) << txt[0];
    // The last row holds 0 for this joint, hence 499 samples and not 500. Shorter names are
    // followed by more tabs.
    EXPECT_EQ(txt[3], "3\tjoint: Neck\t\t\tsamples: 499\tmean: 0.2500\tmedian: 0.2500\tmode: 0.2500");
    EXPECT_EQ(txt[11], "11\tjoint: UpperLeg L\tsamples: 0\tmean: 0.0000\tmedian: 0.0000\tmode: 0.0000");
    // The row with i = 0 holds 0 and is no sample, so 0.001 to 0.498 remain, with mean 0.2495.
    EXPECT_EQ(txt[30].rfind("30\tjoint: Thumb R\t\tsamples: 498\tmean: 0.2495\t", 0), 0u) << txt[30];
}

// The list starts above the limit, with 503 rows, so the dump must also start when the count is
// past 500 and not just equal to it. True means that a dump was due, not that the files exist;
// clearing regardless keeps the list from growing while the folder cannot be written.
TEST(JointStatistics, RowsAreClearedEvenWhenTheFilesCannotBeWritten) {
    QVector<Joint_Statistics_Row> rows(Joint_Statistics_Rows_Per_Dump + 3);
    EXPECT_TRUE(Add_Joint_Statistics_Row(rows, Joint_Statistics_Row{}, "/nonexistent-folder/Front_X"));
    EXPECT_TRUE(rows.isEmpty());
}

}  // namespace
