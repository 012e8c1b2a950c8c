/*
 * Tests how a timeline's audio is turned into a WAV file. Gather_Timeline_Audio translates the
 * output settings into a mix job and loads the usable clips, shifting their times by the offset it
 * is given; Export_Timeline_Audio writes the mix, asking a callback before it replaces an existing
 * file. Write_Clip and Audio_Clip supply real WAV files in a temporary folder and the timeline
 * entries that point to them, so the tests can judge results by sample values, lengths and file
 * sizes.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "DataFuser.h"
#include "TempDir.h"
#include "Timeline_Audio.h"

namespace {

using tarnel_test::TempDir;

// A one-second 1 kHz mono clip of constant value.
QString Write_Clip(const TempDir& dir, const std::string& name, float value) {
    // The constant value works as a label: a test can read the first sample of a loaded clip and
    // know which file it came from. The checks are EXPECT, since ASSERT macros cannot be used in a
    // function that returns a value.
    AudioFile a;
    EXPECT_TRUE(a.setAudioBuffer(AudioFile::AudioBuffer{std::vector<float>(1000, value)}));
    a.setSampleRate(1000);
    a.setBitDepth(32);
    const std::string path = dir.file(name);
    EXPECT_TRUE(a.save(path));
    return QString::fromStdString(path);
}

// Complete is set here because gathering skips a clip without it; a test that wants a skipped clip
// clears the flag again.
Timeline_Clip Audio_Clip(const QString& path, int track, double in, double out) {
    Timeline_Clip c;
    c.Complete = true;
    c.Clip_file_path = path;
    c.Clip_track = track;
    c.Clip_in_point = in;
    c.Clip_out_point = out;
    return c;
}

TEST(Timeline_Audio, FormatAndRangeFromTheOutputSettings) {
    struct Case {
        int channels_key, bits_key, rate_key;
        int channels, bits, rate;
    };
    // The keys are choices, not amounts: bit depth keys 0, 1, 2 and 3 give 8, 16, 24 and 32 bits.
    // Bit depth key 7 gives 16 bits like key 1, and rate key 12 gives 44100 Hz.
    const Case cases[] = {
        {1, 1, 7, 2, 16, 48000}, {0, 2, 7, 1, 24, 48000}, {1, 0, 0, 2, 8, 8000},
        {1, 3, 11, 2, 32, 192000}, {1, 7, 12, 2, 16, 44100},
    };
    for (const Case& c : cases) {
        Timeline_Settings t;
        t.Output.Audio_Number_of_Channels = c.channels_key;
        t.Output.Audio_Bit_Depth = c.bits_key;
        t.Output.Audio_Sampling_Rate = c.rate_key;
        t.Output.Output_Folder = "out/dir";
        t.Output.Output_Filename = "take 1";
        t.Output.Timeline_FPS = 25.0f;
        t.Output.Export_Start_Frame = 50;
        t.Output.Export_End_Frame = 125;
        const Audio_Mix_Job job = Gather_Timeline_Audio(t, 0.0);
        EXPECT_EQ(job.Channels, c.channels);
        EXPECT_EQ(job.Bit_Depth, c.bits);
        EXPECT_EQ(job.Sample_Rate, c.rate);
        EXPECT_EQ(job.Output_Path, QString("out/dir/take 1.wav"));
        EXPECT_DOUBLE_EQ(job.Time_Offset, 0.0);
        // Frame 50 at 25 frames per second starts at 50 / 25 = 2.0 s; the end is (125 + 1) / 25 =
        // 5.04 s.
        EXPECT_DOUBLE_EQ(job.Start_Time, 2.0);
        // Through the end of the last exported frame, as long as the video's 76 frames.
        EXPECT_DOUBLE_EQ(job.End_Time, 5.04);
        EXPECT_TRUE(job.Clips.isEmpty());
    }
}

TEST(Timeline_Audio, UsesCompleteActiveWavClipsOnly) {
    TempDir dir;
    const QString a = Write_Clip(dir, "a.WAV", 0.5f);
    const QString b = Write_Clip(dir, "b.wav", 0.25f);
    Timeline_Settings t;
    t.Mute_Tracks = {3};
    t.Clips.append(Audio_Clip(a, 0, 12.0, 14.0));                       // upper-case extension
    t.Clips.append(Audio_Clip(b, 3, 0.0, 1.0));                         // muted track
    Timeline_Clip incomplete = Audio_Clip(b, 0, 0.0, 1.0);
    incomplete.Complete = false;
    t.Clips.append(incomplete);
    // Neither this take nor missing.wav is ever written to disk, and both entries must be skipped
    // without disturbing the clips around them.
    t.Clips.append(Audio_Clip(QString::fromStdString(dir.file("take.tvx")), 0, 0.0, 1.0));
    t.Clips.append(Audio_Clip(QString::fromStdString(dir.file("missing.wav")), 0, 0.0, 1.0));
    t.Clips.append(Audio_Clip(b, 1, 10.5, 11.0));

    // The offset of 10 s is subtracted from both points: 12.0 to 14.0 becomes 2.0 to 4.0, and 10.5
    // to 11.0 becomes 0.5 to 1.0. The two clips that remain keep their timeline order.
    const Audio_Mix_Job job = Gather_Timeline_Audio(t, 10.0);
    ASSERT_EQ(job.Clips.size(), 2);
    EXPECT_EQ(job.In_Points, (QVector<double>{2.0, 0.5}));
    EXPECT_EQ(job.Out_Points, (QVector<double>{4.0, 1.0}));
    EXPECT_FLOAT_EQ(job.Clips[0].samples[0][0], 0.5f);
    EXPECT_EQ(job.Clips[0].getSampleRate(), 1000u);
    EXPECT_FLOAT_EQ(job.Clips[1].samples[0][0], 0.25f);
}

TEST(Timeline_Audio, WritesTheMixAndRespectsTheOverwriteWarning) {
    TempDir dir;
    Timeline_Settings t;
    t.Output.Output_Folder = QString::fromStdString(dir.path());
    t.Output.Output_Filename = "mix";
    t.Output.Audio_Number_of_Channels = 0;
    t.Output.Audio_Sampling_Rate = 0;  // 8000 Hz
    t.Output.Timeline_FPS = 10.0f;
    t.Output.Export_End_Frame = 5;  // frames 0 to 5: 0.6 s
    t.Clips.append(Audio_Clip(Write_Clip(dir, "a.wav", 0.5f), 0, 0.0, 1.0));
    const QString out = QString::fromStdString(dir.file("mix.wav"));
    DataFuser fuser;

    // The call without a fuser has to come first, while no mix.wav exists, or the check for a
    // missing file would prove nothing.
    Export_Timeline_Audio(t, 0.0, nullptr);
    EXPECT_FALSE(QFileInfo::exists(out)) << "no fuser, nothing done";

    EXPECT_EQ(Export_Timeline_Audio(t, 0.0, &fuser), 0) << "no failures";
    ASSERT_TRUE(QFileInfo::exists(out));
    AudioFile mix;
    ASSERT_TRUE(mix.load(out.toStdString()));
    EXPECT_EQ(mix.getSampleRate(), 8000u);
    EXPECT_EQ(mix.getNumChannels(), 1);
    EXPECT_EQ(mix.getNumSamplesPerChannel(), 4800u) << "as long as the video's six frames";

    // Existing file, warning on: replaced only when the user agrees.
    QFile::resize(out, 10);
    // Cutting the file to 10 bytes marks it: a size of 10 after an export means it was left alone,
    // a larger size means it was written anew.
    int asked = 0;
    Export_Timeline_Audio(t, 0.0, &fuser, [&](const QString& p) {
        ++asked;
        EXPECT_EQ(p, out);
        return false;
    });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(QFileInfo(out).size(), 10);
    Export_Timeline_Audio(t, 0.0, &fuser);
    EXPECT_EQ(QFileInfo(out).size(), 10) << "nobody to ask: the file is kept";
    Export_Timeline_Audio(t, 0.0, &fuser, [&](const QString&) { return true; });
    EXPECT_GT(QFileInfo(out).size(), 10);

    // Warning off: replaced without a question.
    QFile::resize(out, 10);
    t.Output.Warn_For_File_Overwrite = false;
    Export_Timeline_Audio(t, 0.0, &fuser, [&](const QString&) {
        ADD_FAILURE() << "asked although the warning is off";
        return false;
    });
    EXPECT_GT(QFileInfo(out).size(), 10);
}

TEST(Timeline_Audio, NoActiveClipWritesNothing) {
    TempDir dir;
    Timeline_Settings t;
    t.Output.Output_Folder = QString::fromStdString(dir.path());
    t.Output.Output_Filename = "mix";
    t.Output.Export_End_Frame = 30;
    // Solo track 0 is below the two mute entries, so the solo rule applies and rejects the clip on
    // track 1. That track is also muted, so the mute rule would reject it too.
    t.Solo_Track = 0;
    t.Mute_Tracks = {1, 2};
    t.Clips.append(Audio_Clip(Write_Clip(dir, "a.wav", 0.5f), 1, 0.0, 1.0));  // not the solo track
    DataFuser fuser;
    Export_Timeline_Audio(t, 0.0, &fuser);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("mix.wav"))));
}

}  // namespace
