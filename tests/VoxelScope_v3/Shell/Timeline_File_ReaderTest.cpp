/*
 * Tests the reader that turns tab-separated "key: values" text into Timeline_Settings, and the
 * rule that decides whether a clip's track is active. Clip keys fill a pending clip, which joins
 * the list only when a closing line arrives; timeline and output keys go straight into the
 * settings. The cases pin down what malformed lines, bad numbers and repeated reads leave behind,
 * including the exact warning texts. Most tests go through Read_Text, which writes the text to a
 * temporary file and reads it back.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "TempDir.h"
#include "Timeline_File_Reader.h"

namespace {

using tarnel_test::TempDir;

// Writes the text unchanged to a file, reads it and returns the settings. Because it expects the
// read to succeed, it does not suit tests of files that fail to open. Timeline_File is filled in
// before the read and compared afterwards: the reader resets other fields to their defaults but
// must leave this one alone.
Timeline_Settings Read_Text(const std::string& text) {
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("t.zSettings"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text.data(), qint64(text.size()));
    f.close();
    Timeline_Settings t;
    t.Timeline_File = path;
    EXPECT_TRUE(Read_Timeline_File(path, t));
    EXPECT_TRUE(t.Valid);
    EXPECT_TRUE(t.Output.Valid);
    EXPECT_EQ(t.Timeline_File, path);
    return t;
}

// A clip block with a non-default value for nearly every key, so that a key that is not stored
// shows up as a default. Its last line, "Offset transform rot:", already closes the block, so text
// appended after it belongs to a new clip.
const char* const kTakeClip =
    "Clip track:\t1\n"
    "Clip name:\tFront left\n"
    "Clip sensor name:\tAzure Kinect 000123\n"
    "Clip file path:\tD:/takes/Take 01/front.TVX\n"
    "Clip color R:\t10\nClip color G:\t20\nClip color B:\t30\n"
    "Clip offset:\t1.25\nClip in point:\t2.5\nClip out point:\t12.75\n"
    "Clip hold first:\t1\nClip hold last:\t0\n"
    "Hirez Points:\t1\nZ Tweak Multiplier:\t1.01\nRemove Points Outside Color:\t1\n"
    "Edge Filter:\t3\nSmooth Points:\t0\n"
    "Green Screen Enable:\t1\nGreen Screen Threshold:\t150\nGreen Screen Spill Suppression:\t40\n"
    "Green Screen Erode:\t4\n"
    "Transform pos:\t0.5\t1.5\t-2\n"
    "Transform rot:\t0\t90\t180\n"
    "Crop pre transform use:\t1\n"
    "Crop pre transform min:\t-1\t-1\t0.5\n"
    "Crop pre transform max:\t1\t2\t4\n"
    "Offset transform use:\t1\n"
    "Offset transform pos:\t0.1\t0.2\t0.3\n"
    "Offset transform rot:\t5\t6\t7\n";

TEST(Timeline_File_Reader, FullTakeClipAndTimelineKeys) {
    const std::string text = std::string("// Timeline\n----\nTimeline Num Tracks:\t3\n") +
                             "Timeline Snap To Frames:\t0\nTimeline Allow Clip Overlap:\t1\n" +
                             "Export Start Frame:\t10\nExport End Frame:\t20\nSolo Track:\t2\n" +
                             "Timeline FPS:\t25\n" + kTakeClip + "#### End TVX Clip ####\n";
    const Timeline_Settings t = Read_Text(text);
    EXPECT_EQ(t.Timeline_Num_Tracks, 3);
    EXPECT_FALSE(t.Timeline_Snap_To_Frames);
    EXPECT_TRUE(t.Timeline_Allow_Clip_Overlap);
    // The two export range keys are stored twice, in the timeline settings and in the output
    // settings, and both copies must agree.
    EXPECT_EQ(t.Export_Start_Frame, 10);
    EXPECT_EQ(t.Export_End_Frame, 20);
    EXPECT_EQ(t.Output.Export_Start_Frame, 10);
    EXPECT_EQ(t.Output.Export_End_Frame, 20);
    EXPECT_FLOAT_EQ(t.Output.Timeline_FPS, 25.0f);
    EXPECT_EQ(t.Solo_Track, 2);

    // "Offset transform rot:" closes the block, "#### End TVX Clip ####" adds an empty clip.
    ASSERT_EQ(t.Clips.size(), 2);
    const Timeline_Clip& c = t.Clips[0];
    EXPECT_TRUE(c.Complete);
    // The path ends in ".TVX", so the take check must ignore the case of the extension.
    EXPECT_TRUE(c.Is_Take());
    EXPECT_FALSE(c.Is_Audio());
    EXPECT_EQ(c.Clip_track, 1);
    EXPECT_EQ(c.Clip_name, QString("Front left"));
    EXPECT_EQ(c.Clip_sensor_name, QString("Azure Kinect 000123"));
    EXPECT_EQ(c.Clip_file_path, QString("D:/takes/Take 01/front.TVX"));
    EXPECT_EQ(c.Clip_color, QColor(10, 20, 30, 255));
    EXPECT_DOUBLE_EQ(c.Clip_offset, 1.25);
    EXPECT_DOUBLE_EQ(c.Clip_in_point, 2.5);
    EXPECT_DOUBLE_EQ(c.Clip_out_point, 12.75);
    EXPECT_TRUE(c.Clip_hold_first);
    EXPECT_FALSE(c.Clip_hold_last);
    EXPECT_TRUE(c.Hirez_Points);
    EXPECT_FLOAT_EQ(c.Z_Tweak_Multiplier, 1.01f);
    EXPECT_TRUE(c.Remove_Points_Outside_Color);
    EXPECT_EQ(c.Edge_Filter, 3);
    EXPECT_EQ(c.Smooth_Points, 0);
    EXPECT_TRUE(c.Green_Screen_Enable);
    EXPECT_EQ(c.Green_Screen_Threshold, 150);
    EXPECT_EQ(c.Green_Screen_Spill_Suppression, 40);
    EXPECT_EQ(c.Green_Screen_Erode, 4);
    EXPECT_EQ(c.Transform_pos, (std::array<float, 3>{0.5f, 1.5f, -2.0f}));
    EXPECT_EQ(c.Transform_rot, (std::array<float, 3>{0.0f, 90.0f, 180.0f}));
    EXPECT_TRUE(c.Crop_pre_transform_use);
    EXPECT_EQ(c.Crop_pre_transform_min, (std::array<float, 3>{-1.0f, -1.0f, 0.5f}));
    EXPECT_EQ(c.Crop_pre_transform_max, (std::array<float, 3>{1.0f, 2.0f, 4.0f}));
    EXPECT_TRUE(c.Offset_transform_use);
    // These comparisons are exact, so the text "0.1" must be rounded to the same float as the
    // literal 0.1f.
    EXPECT_EQ(c.Offset_transform_pos, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(c.Offset_transform_rot, (std::array<float, 3>{5.0f, 6.0f, 7.0f}));

    // The second entry is a fresh clip with every default and an empty path.
    const Timeline_Clip& e = t.Clips[1];
    // Complete is set by the closing line itself, not by any key, which is why a clip without a
    // single value still counts as complete.
    EXPECT_TRUE(e.Complete);
    EXPECT_TRUE(e.Clip_file_path.isEmpty());
    EXPECT_EQ(e.Clip_color, QColor(200, 200, 200, 255));
    EXPECT_EQ(e.Edge_Filter, 1);
    EXPECT_EQ(e.Smooth_Points, 2);
    EXPECT_EQ(e.Green_Screen_Threshold, 190);
    EXPECT_EQ(e.Green_Screen_Spill_Suppression, 75);
    EXPECT_EQ(e.Green_Screen_Erode, 2);
    EXPECT_FLOAT_EQ(e.Z_Tweak_Multiplier, 1.0f);
    EXPECT_FALSE(e.Is_Take());
    EXPECT_FALSE(e.Is_Audio());
}

TEST(Timeline_File_Reader, LineAndBlockRules) {
    // Each case carries its own check, as the fields of interest differ from one case to the next;
    // the name only labels a failure.
    struct Case {
        const char* name;
        std::string text;
        std::function<void(const Timeline_Settings&)> check;
    };
    const Case cases[] = {
        {"only comments", "// a\n\n----\n   \n// b\n",
         [](const Timeline_Settings& t) {
             // Comment, dash and blank lines set nothing, yet the read succeeds and leaves the
             // defaults, with -1 meaning that no track is solo.
             EXPECT_TRUE(t.Clips.isEmpty());
             EXPECT_EQ(t.Solo_Track, -1);
             EXPECT_TRUE(t.Timeline_Snap_To_Frames);
             EXPECT_EQ(t.Timeline_Num_Tracks, 0);
         }},
        {"two values for a scalar key", "Clip track:\t1\t2\n#### End Audio Clip ####\n",
         [](const Timeline_Settings& t) { EXPECT_EQ(t.Clips.at(0).Clip_track, 0); }},
        {"two values for a vector key", "Transform pos:\t1\t2\n#### End Audio Clip ####\n",
         [](const Timeline_Settings& t) {
             // A vector line needs exactly three values. With two, the whole line is dropped, so X
             // stays 0 instead of taking the 1.
             EXPECT_EQ(t.Clips.at(0).Transform_pos, (std::array<float, 3>{0, 0, 0}));
         }},
        {"name with spaces, name without value",
         "Clip name:\tmy clip  name\nClip name:\n#### End Audio Clip ####\n",
         [](const Timeline_Settings& t) { EXPECT_EQ(t.Clips.at(0).Clip_name, QString("my clip  name")); }},
        {"doubled tab", "Export End Frame:\t\t42\n",
         [](const Timeline_Settings& t) { EXPECT_EQ(t.Export_End_Frame, 42); }},
        {"word for a switch", "Timeline Snap To Frames:\ttrue\n",
         [](const Timeline_Settings& t) { EXPECT_FALSE(t.Timeline_Snap_To_Frames); }},
        {"indented key, comment after text", "   \tSolo Track:\t4\nClip name:\tx // y\n#### End TVX Clip ####\n",
         [](const Timeline_Settings& t) {
             // White space before a key is ignored, and "//" starts a comment only at the
             // beginning of a line; inside a value it is kept as text.
             EXPECT_EQ(t.Solo_Track, 4);
             EXPECT_EQ(t.Clips.at(0).Clip_name, QString("x // y"));
         }},
        {"block without end line", "Clip file path:\ta.tvx\nClip track:\t2\n",
         [](const Timeline_Settings& t) { EXPECT_TRUE(t.Clips.isEmpty()); }},
        {"values never leak into the next clip",
         "Clip file path:\ta.tvx\nClip track:\t5\nGreen Screen Erode:\t9\n#### End TVX Clip ####\n"
         "Clip file path:\tb.WAV\n#### End Audio Clip ####\n",
         [](const Timeline_Settings& t) {
             // The second clip gives only a path, so it must show the defaults, track 0 and erode
             // 2, and not the 5 and 9 of the clip before it.
             ASSERT_EQ(t.Clips.size(), 2);
             EXPECT_EQ(t.Clips[0].Clip_track, 5);
             EXPECT_EQ(t.Clips[1].Clip_track, 0);
             EXPECT_EQ(t.Clips[1].Green_Screen_Erode, 2);
             EXPECT_TRUE(t.Clips[1].Is_Audio());
         }},
        {"end line with trailing text still ends the block",
         "Clip file path:\ta.tvx\n#### End TVX Clip #### (take)\t1\t2\n",
         [](const Timeline_Settings& t) { EXPECT_EQ(t.Clips.size(), 1); }},
        {"offset rot with wrong count ends the block without storing",
         "Offset transform rot:\t1\t2\n",
         [](const Timeline_Settings& t) {
             // The line has two separate effects: storing needs three values, while closing the
             // block needs only the key. With two values the clip is added and its rotation stays
             // at zero.
             ASSERT_EQ(t.Clips.size(), 1);
             EXPECT_EQ(t.Clips[0].Offset_transform_rot, (std::array<float, 3>{0, 0, 0}));
         }},
        {"mute tracks accumulate", "Mute Track:\t1\nMute Track:\t1\nMute Track:\t3\n",
         [](const Timeline_Settings& t) { EXPECT_EQ(t.Mute_Tracks, (QVector<int>{1, 1, 3})); }},
        {"bad numbers read as 0",
         "Clip offset:\tsoon\nClip in point:\t1e999\nClip color R:\t300\nClip color G:\t-4\n"
         "Transform pos:\tx\t1.5\tnope\n#### End TVX Clip ####\n",
         [](const Timeline_Settings& t) {
             // Text and numbers beyond a double, such as 1e999, become 0. Colours are limited to 0
             // to 255, so 300 gives 255 and -4 gives 0, while blue keeps its default of 200
             // because no line sets it. In a vector only the bad parts become 0: "x 1.5 nope"
             // gives 0, 1.5, 0.
             const Timeline_Clip& c = t.Clips.at(0);
             EXPECT_EQ(c.Clip_offset, 0.0);
             EXPECT_EQ(c.Clip_in_point, 0.0);
             EXPECT_EQ(c.Clip_color, QColor(255, 0, 200, 255));
             EXPECT_EQ(c.Transform_pos, (std::array<float, 3>{0.0f, 1.5f, 0.0f}));
         }},
        {"output keys in the same file", "Output Folder:\tout\nGeom PLY:\t1\nClip track:\t1\n",
         [](const Timeline_Settings& t) {
             EXPECT_EQ(t.Output.Output_Folder, QString("out"));
             EXPECT_TRUE(t.Output.Geom_PLY);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(Read_Text(c.text));
    }
}

TEST(Timeline_File_Reader, RereadingGivesTheSameLists) {
    TempDir dir;
    const QString path = QString::fromStdString(dir.file("t.zSettings"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("Mute Track:\t2\nClip file path:\ta.tvx\n#### End TVX Clip ####\n");
    f.close();
    Timeline_Settings t;
    ASSERT_TRUE(Read_Timeline_File(path, t));
    // Solo_Track is changed between the reads, and the file has no key for it. Finding -1
    // afterwards shows that a read starts from the defaults, which is also what keeps the clip and
    // mute lists from doubling.
    t.Solo_Track = 7;
    ASSERT_TRUE(Read_Timeline_File(path, t));
    EXPECT_EQ(t.Clips.size(), 1);
    EXPECT_EQ(t.Mute_Tracks, QVector<int>{2});
    EXPECT_EQ(t.Solo_Track, -1);
}

TEST(Timeline_File_Reader, FileThatCannotBeOpenedChangesNothingElse) {
    TempDir dir;
    Timeline_Settings t;
    // The settings are filled beforehand so that a change would be noticed. A failed open clears
    // Valid and must leave the track count and the clip list as they were.
    t.Valid = true;
    t.Timeline_Num_Tracks = 5;
    t.Clips.append(Timeline_Clip());
    EXPECT_FALSE(Read_Timeline_File(QString::fromStdString(dir.file("none.zSettings")), t));
    EXPECT_FALSE(t.Valid);
    EXPECT_EQ(t.Timeline_Num_Tracks, 5);
    EXPECT_EQ(t.Clips.size(), 1);
}

TEST(Timeline_File_Reader, ReadsFromABuffer) {
    QByteArray bytes("Timeline Num Tracks:\t2\nClip file path:\tx.wav\n#### End Audio Clip ####\n");
    // The buffer works on the byte array through a pointer, so the array is declared first and
    // outlives it. Read_Timeline is called directly with an opened device, without a file path.
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    Timeline_Settings t;
    Read_Timeline(buffer, t);
    EXPECT_TRUE(t.Valid);
    EXPECT_EQ(t.Timeline_Num_Tracks, 2);
    EXPECT_EQ(t.Clips.size(), 1);
}

TEST(Timeline_File_Reader, ValuesThatAreNotNumbersAreNamed) {
    QByteArray bytes(
        "Export End Frame:\tlast\nClip offset:\tsoon\nTransform pos:\t1\tx\t3\nClip name:\tno number\n"
        "#### End TVX Clip ####\n");
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    Timeline_Settings t;
    Read_Timeline(buffer, t);
    // Warnings follow the order of the lines in the text. A vector line gives a single warning
    // that shows its values joined by spaces and names the bad one by axis, so the middle "x" is
    // reported as Y. "no number" causes no warning, since a clip name is plain text.
    EXPECT_EQ(t.Value_Warnings, (QStringList{"value \"last\" of \"Export End Frame:\" is not a number; it reads as 0",
                                             "value \"soon\" of \"Clip offset:\" is not a number; it reads as 0",
                                             "value \"1 x 3\" of \"Transform pos:\": Y \"x\" is not a number; Y reads as 0"}));
    // The shared range key warns in the output settings too; the worker logs it once.
    EXPECT_EQ(t.Output.Value_Warnings,
              QStringList{"value \"last\" of \"Export End Frame:\" is not a number; it reads as 0"});
}

// Values that read as numbers but not as finite numbers of the key's type (a float or a
// double) read as 0 and are named like values that are not numbers; a float value too small
// for a normal float is kept as the float nearest to it.
TEST(Timeline_File_Reader, ValuesOutOfRangeReadAsZeroAndAreNamed) {
    // 1e-40 lies below the smallest normal float, about 1.2e-38, but can still be held with
    // reduced precision. The assertion stops the test where the literal has already been turned
    // into zero, as the expected value would then be wrong.
    const float denormal = 1e-40f;
    ASSERT_EQ(std::fpclassify(denormal), FP_SUBNORMAL);
    // The stored column applies to the float keys only. 1e300 exceeds the largest float, about
    // 3.4e38, so it warns and gives 0. 1e-50 is smaller than the tiniest float, so it simply
    // rounds to 0 without a warning.
    const struct {
        const char* value;
        bool warned;
        float stored;  // in the float keys
    } values[] = {
        {"1e300", true, 0.0f}, {"-1e300", true, 0.0f}, {"nan", true, 0.0f},   {"inf", true, 0.0f},
        {"-inf", true, 0.0f},  {"1e-40", false, denormal}, {"1e-50", false, 0.0f}, {"2.5", false, 2.5f},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.value);
        const std::string value = v.value;
        // One value is tried in several places: in a whole vector, between two good numbers, in
        // single float keys of the clip and of the output settings, and in a double key. The 1 and
        // 3 around it in "Transform rot:" must survive even when the value itself becomes 0.
        const std::string text = "Transform pos:\t" + value + "\t" + value + "\t" + value + "\nTransform rot:\t1\t" +
                                 value + "\t3\nZ Tweak Multiplier:\t" + value + "\nClip offset:\t" + value +
                                 "\n#### End TVX Clip ####\nScale Multiplier:\t" + value + "\n";
        const Timeline_Settings t = Read_Text(text);
        ASSERT_EQ(t.Clips.size(), 1);
        const Timeline_Clip& clip = t.Clips[0];
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(clip.Transform_pos[size_t(i)], v.stored) << i;
        EXPECT_EQ(clip.Transform_rot[0], 1.0f);
        EXPECT_EQ(clip.Transform_rot[1], v.stored);
        EXPECT_EQ(clip.Transform_rot[2], 3.0f);
        EXPECT_EQ(clip.Z_Tweak_Multiplier, v.stored);
        EXPECT_EQ(t.Output.Scale_Multiplier, v.stored);
        // The double key holds what a float cannot.
        const double offset = std::strtod(v.value, nullptr);
        // For 1e300 the double key keeps the number although the float keys read 0, and 1e-50
        // stays above zero here. strtod also accepts "nan" and "inf", so the finite check is what
        // turns those into an expected 0.
        EXPECT_EQ(clip.Clip_offset, std::isfinite(offset) ? offset : 0.0);
        const QString out_of_range = QStringLiteral("value \"%1\" of \"%2\" is not finite or out of range; it reads as 0");
        const QString component = QStringLiteral("%1 \"%2\" is not finite or out of range");
        QStringList timeline_warnings, output_warnings;
        if (v.warned) {
            // The expected warnings are added in the order of the lines in the text, because the
            // lists are compared as a whole. The component text is filled in first and then
            // inserted, so "nan" gives: X "nan" is not finite or out of range, and the same for Y
            // and Z.
            timeline_warnings << QString("value \"%1 %1 %1\" of \"Transform pos:\": %2, %3, %4; X, Y and Z read as 0")
                                     .arg(v.value, component.arg("X", v.value), component.arg("Y", v.value),
                                          component.arg("Z", v.value))
                              << QString("value \"1 %1 3\" of \"Transform rot:\": %2; Y reads as 0")
                                     .arg(v.value, component.arg("Y", v.value))
                              << out_of_range.arg(v.value, "Z Tweak Multiplier:");
            // 1e300 and -1e300 fit in a double, so "Clip offset:" adds a warning only for nan and
            // the two infinities.
            if (!std::isfinite(offset))
                timeline_warnings << out_of_range.arg(v.value, "Clip offset:");
            output_warnings << out_of_range.arg(v.value, "Scale Multiplier:");
        }
        // For values that should not warn, both expected lists are still empty, so an unwanted
        // warning fails here as well.
        EXPECT_EQ(t.Value_Warnings, timeline_warnings);
        EXPECT_EQ(t.Output.Value_Warnings, output_warnings);
    }
}

// A line of three values names each value that reads as 0 and keeps the others; a value
// written as a number too large for its key's type is out of range, not "not a number".
TEST(Timeline_File_Reader, WarningsNameTheValuesThatReadAsZero) {
    // The limit depends on the key's type. 1e30 fits in a float and is not reported, while 1e39
    // does not; 99999999999 is too large for the integer track. Spelling is judged separately: 1e3
    // is not a valid integer, and the trailing x makes 1e400x not a number instead of a number out
    // of range.
    const struct {
        const char* line;
        const char* warning;
    } cases[] = {
        {"Transform rot:\t1e300\t0\t1e30\n",
         "value \"1e300 0 1e30\" of \"Transform rot:\": X \"1e300\" is not finite or out of range; X reads as 0"},
        {"Offset transform pos:\t2\tnear\t1e39\n",
         "value \"2 near 1e39\" of \"Offset transform pos:\": Y \"near\" is not a number, Z \"1e39\" is not finite or "
         "out of range; Y and Z read as 0"},
        {"Clip offset:\t1e400\n", "value \"1e400\" of \"Clip offset:\" is not finite or out of range; it reads as 0"},
        {"Clip in point:\t-.5e400\n",
         "value \"-.5e400\" of \"Clip in point:\" is not finite or out of range; it reads as 0"},
        {"Clip track:\t99999999999\n",
         "value \"99999999999\" of \"Clip track:\" is not finite or out of range; it reads as 0"},
        {"Clip track:\t1e3\n", "value \"1e3\" of \"Clip track:\" is not a number; it reads as 0"},
        {"Clip offset:\t1e400x\n", "value \"1e400x\" of \"Clip offset:\" is not a number; it reads as 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Timeline_Settings t = Read_Text(std::string(c.line) + "#### End TVX Clip ####\n");
        EXPECT_EQ(t.Value_Warnings, QStringList{c.warning});
    }
    // The loop compares only the warning texts, so this read checks the stored values: X becomes 0
    // while 1e30 in the same line is kept.
    const Timeline_Settings rot = Read_Text("Transform rot:\t1e300\t0\t1e30\n#### End TVX Clip ####\n");
    ASSERT_EQ(rot.Clips.size(), 1);
    EXPECT_EQ(rot.Clips[0].Transform_rot, (std::array<float, 3>{{0.0f, 0.0f, 1e30f}}));
}

TEST(Timeline_File_Reader, TrackActivity) {
    struct Case {
        QVector<int> mutes;
        int solo;
        int clip_track;
        int clip_index;
        bool active;
    };
    // The solo track decides only while its number is below the count of mute entries; otherwise
    // the mute list does. With mutes {1, 3} and solo 1, 1 is below 2, so track 1 is active
    // although it is muted. With mutes {1} and solo 1, 1 is not below 1, so track 0 is active
    // because it is not in the list.
    const Case cases[] = {
        {{}, -1, 3, 0, true},      // nothing muted or solo
        {{}, -1, 3, 9, true},      // no rule at all: even an index outside the list
        {{1}, -1, 1, 0, false},    // muted
        {{1}, -1, 2, 0, true},     // other track
        {{1}, -1, 1, 9, false},    // index outside the list
        {{1, 3}, 1, 1, 0, true},   // solo below the mute entry count
        {{1, 3}, 1, 0, 0, false},  // not the solo track
        {{1}, 1, 0, 0, true},      // solo not below the entry count: mute rule
        {{}, 0, 0, 0, true},       // solo with an empty mute list falls through to the mute rule
        {{-1}, -1, -1, 0, true},   // negative tracks are never muted
    };
    for (const Case& c : cases) {
        // The timeline holds exactly one clip, so index 0 is valid and index 9 is outside the
        // list. Such an index is inactive once a mute entry exists, but active when there is no
        // rule to apply.
        Timeline_Settings t;
        t.Mute_Tracks = c.mutes;
        t.Solo_Track = c.solo;
        Timeline_Clip clip;
        clip.Clip_track = c.clip_track;
        t.Clips.append(clip);
        EXPECT_EQ(Is_Track_Active(c.clip_index, t), c.active)
            << "solo " << c.solo << " track " << c.clip_track << " index " << c.clip_index;
    }
}

}  // namespace
