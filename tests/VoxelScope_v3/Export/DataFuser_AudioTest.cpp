/*
 * Checks the audio mix of DataFuser end to end: synthetic clips go in, a WAV file in a temporary
 * folder comes out, and its samples are compared with values worked out by hand. A test builds a
 * job with Job, appends clips with Add, runs Mix_Audio_Clips and reads the result back with Load.
 * Where the soxi tool is installed, it gives a second opinion on the header that does not depend
 * on AudioFile. The later tests cover jobs that must be refused, writes that break off half way
 * and the sample format for each bit depth.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <cmath>
#include <functional>

#include "DataFuser.h"
#include "Export_Fixture.h"
#include "TempDir.h"

namespace {

using tarnel_test::RunCommand;
using tarnel_test::TempDir;

// Builds a clip in memory by asking value(channel, sample index) for every sample. The clip lasts
// samples / rate seconds, so 480000 samples at 48000 make 10 s.
AudioFile Clip(uint32_t rate, size_t samples, int channels, const std::function<float(int, size_t)>& value) {
    AudioFile a;
    auto b = AudioFile::AudioBuffer(size_t(channels), std::vector<float>(samples));
    for (int c = 0; c < channels; ++c)
        for (size_t i = 0; i < samples; ++i)
            b[size_t(c)][i] = value(c, i);
    EXPECT_TRUE(a.setAudioBuffer(std::move(b)));
    a.setSampleRate(rate);
    return a;
}

// Repeatable test signal within about ±0.833, so it never clips. Because 7919 and 2001 share no
// factor, 2001 samples in a row all differ: sample 0 is -1000/1200 = -0.833 and sample 1 is
// 916/1200 = 0.763. Neighbours are at least 85/1200 = 0.07 apart, so a cut that is off by one
// sample cannot pass.
float Pattern(size_t i) { return float(int((i * 7919) % 2001) - 1000) / 1200.0f; }

// The clip lists stay empty here; Add fills them. Start and end are timeline seconds, and the file
// gets (end - start) * rate samples per channel.
Audio_Mix_Job Job(const std::string& path, int channels, int bits, int rate, double start, double end) {
    Audio_Mix_Job job;
    job.Output_Path = QString::fromStdString(path);
    job.Channels = channels;
    job.Bit_Depth = bits;
    job.Sample_Rate = rate;
    job.Start_Time = start;
    job.End_Time = end;
    return job;
}

// Appends to the three lists together, because entry n of each describes the same clip and a job
// whose lists differ in length is refused.
void Add(Audio_Mix_Job& job, AudioFile clip, double in, double out) {
    job.Clips.append(std::move(clip));
    job.In_Points.append(in);
    job.Out_Points.append(out);
}

// A failed load is recorded but does not stop the caller, which is why the tests assert the
// channel or sample count before they index into the samples.
AudioFile Load(const std::string& path) {
    AudioFile a;
    EXPECT_TRUE(a.load(path)) << a.lastError();
    return a;
}

// Returns what soxi prints for one flag, without the trailing newline. On failure the answer is a
// text that equals no expected value, so the comparison fails with a readable message.
std::string Soxi(const std::string& flag, const std::string& path) {
    std::string out;
    if (RunCommand("soxi " + flag + " '" + path + "' 2>/dev/null", &out) != 0)
        return "soxi failed";
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

bool Have_Soxi() { return RunCommand("command -v soxi >/dev/null 2>&1") == 0; }

TEST(DataFuser_Audio, CutsOneClipToTheExportRange) {
    TempDir dir;
    const std::string path = dir.file("mix.wav");
    // Two seconds at 48000 give 96000 samples. The clip starts at timeline 0, so output sample i
    // must be clip sample 96000 + i.
    Audio_Mix_Job job = Job(path, 2, 16, 48000, 2.0, 4.0);
    Add(job, Clip(48000, 480000, 1, [](int, size_t i) { return Pattern(i); }), 0.0, 10.0);
    DataFuser().Mix_Audio_Clips(job);

    const AudioFile out = Load(path);
    EXPECT_EQ(out.getSampleRate(), 48000u);
    EXPECT_EQ(out.getBitDepth(), 16);
    ASSERT_EQ(out.getNumChannels(), 2);
    ASSERT_EQ(out.getNumSamplesPerChannel(), 96000u);
    for (size_t i = 0; i < 96000; ++i) {
        // The tolerance is just above one 16-bit step (1/32768), which allows for rounding and
        // nothing more.
        ASSERT_NEAR(out.samples[0][i], Pattern(96000 + i), 1.0 / 32000) << i;
        // A mono clip feeds both channels of a stereo mix with the same values.
        ASSERT_EQ(out.samples[1][i], out.samples[0][i]);
    }
    if (Have_Soxi()) {
        EXPECT_EQ(Soxi("-s", path), "96000");
        EXPECT_EQ(Soxi("-c", path), "2");
        EXPECT_EQ(Soxi("-r", path), "48000");
        EXPECT_EQ(Soxi("-b", path), "16");
    }
}

TEST(DataFuser_Audio, AveragesClipsWithEqualWeight) {
    TempDir dir;
    const std::string path = dir.file("mix.wav");
    // At 1000 samples per second the sample index is the time in milliseconds, so clip a enters at
    // exactly sample 500. The 32-bit file holds floats, which allows near-exact comparison.
    Audio_Mix_Job job = Job(path, 1, 32, 1000, 0.0, 1.0);
    // Clip a plays only from 0.5 s on; clip b all the time.
    Add(job, Clip(1000, 1000, 1, [](int, size_t) { return 0.8f; }), 0.5, 1.0);
    // The right channel of -1.0 is a marker: if it leaked into the mono mix, the expected 0.1 and
    // 0.5 would be missed by far.
    Add(job, Clip(1000, 1000, 2, [](int c, size_t) { return c == 0 ? 0.2f : -1.0f; }), 0.0, 1.0);
    DataFuser().Mix_Audio_Clips(job);
    const AudioFile out = Load(path);
    ASSERT_EQ(out.getNumChannels(), 1) << "mono: only the left channels are mixed";
    ASSERT_EQ(out.getNumSamplesPerChannel(), 1000u);
    EXPECT_FLOAT_EQ(out.samples[0][100], 0.1f) << "a silent clip still halves the other";
    EXPECT_FLOAT_EQ(out.samples[0][499], 0.1f);
    // Both clips sound from here: (0.8 + 0.2) / 2 = 0.5. One sample earlier it is still (0 + 0.2)
    // / 2 = 0.1.
    EXPECT_FLOAT_EQ(out.samples[0][500], 0.5f);
    EXPECT_FLOAT_EQ(out.samples[0][999], 0.5f);
}

TEST(DataFuser_Audio, TwoClipsAtDifferentRatesAndOffsets) {
    TempDir dir;
    const std::string path = dir.file("mix.wav");
    Audio_Mix_Job job = Job(path, 2, 24, 48000, 0.0, 2.0);
    // 48 kHz stereo from 0.5 s, 22.05 kHz mono from 1.0 s to 1.5 s.
    Add(job, Clip(48000, 96000, 2, [](int c, size_t) { return c == 0 ? 0.4f : -0.4f; }), 0.5, 2.0);
    // 44100 samples at 22050 last 2 s, but the out point ends the clip after 0.5 s. Its constant
    // level keeps the expected value independent of the resampling method.
    Add(job, Clip(22050, 44100, 1, [](int, size_t) { return 0.2f; }), 1.0, 1.5);
    DataFuser().Mix_Audio_Clips(job);

    const AudioFile out = Load(path);
    EXPECT_EQ(out.getSampleRate(), 48000u);
    EXPECT_EQ(out.getBitDepth(), 24);
    ASSERT_EQ(out.getNumSamplesPerChannel(), 96000u);
    struct Probe {
        double t, left, right;
    };
    // Each probe lies in the middle of a stretch with a fixed set of clips, 0.25 s from the
    // nearest change. The divisor stays 2 throughout: at 1.25 s left is (0.4 + 0.2) / 2 = 0.3 and
    // right is (-0.4 + 0.2) / 2 = -0.1.
    for (const Probe& p : {Probe{0.25, 0.0, 0.0}, Probe{0.75, 0.2, -0.2}, Probe{1.25, 0.3, -0.1},
                           Probe{1.75, 0.2, -0.2}}) {
        const size_t i = size_t(p.t * 48000);
        EXPECT_NEAR(out.samples[0][i], p.left, 2e-3) << "t " << p.t;
        EXPECT_NEAR(out.samples[1][i], p.right, 2e-3) << "t " << p.t;
    }
    if (Have_Soxi()) {
        EXPECT_EQ(Soxi("-s", path), "96000");
        EXPECT_EQ(Soxi("-b", path), "24");
    }
}

TEST(DataFuser_Audio, ResamplesToTheOutputRate) {
    TempDir dir;
    const std::string path = dir.file("mix.wav");
    Audio_Mix_Job job = Job(path, 1, 32, 48000, 0.0, 2.0);
    const double hz = 440.0;
    // Two seconds of a 440 Hz sine at 44100. If the samples were copied without resampling, the
    // tone would come out higher and shorter.
    Add(job, Clip(44100, 88200, 1, [&](int, size_t i) { return 0.5f * float(std::sin(2 * M_PI * hz * i / 44100.0)); }),
        0.0, 2.0);
    DataFuser().Mix_Audio_Clips(job);
    const AudioFile out = Load(path);
    ASSERT_EQ(out.getNumSamplesPerChannel(), 96000u);
    double worst = 0.0;
    // Skips 4800 samples (0.1 s) at both ends, so that only the steady middle of the tone is held
    // to the error bound.
    for (size_t i = 4800; i < 91200; ++i)
        worst = std::max(worst, std::fabs(out.samples[0][i] - 0.5 * std::sin(2 * M_PI * hz * i / 48000.0)));
    EXPECT_LT(worst, 1e-3);
}

TEST(DataFuser_Audio, ShortEmptyAndEarlyClips) {
    TempDir dir;
    const std::string path = dir.file("mix.wav");
    // At 100 samples per second the file has 200 samples, and the first clip's 50 samples fill
    // indices 0 to 49. Had the empty clip counted, the level would be 0.3 instead of 0.6.
    Audio_Mix_Job job = Job(path, 2, 32, 100, 0.0, 2.0);
    Add(job, Clip(100, 50, 1, [](int, size_t) { return 0.6f; }), -5.0, 10.0);  // ends after 0.5 s
    Add(job, AudioFile(), 0.0, 10.0);                                          // no samples: ignored
    DataFuser().Mix_Audio_Clips(job);
    const AudioFile out = Load(path);
    ASSERT_EQ(out.getNumSamplesPerChannel(), 200u);
    EXPECT_FLOAT_EQ(out.samples[0][0], 0.6f) << "an in point before the timeline start plays from 0";
    EXPECT_FLOAT_EQ(out.samples[0][49], 0.6f) << "the empty clip does not count in the divisor";
    // The out point lies at 10 s, but the clip has run out of samples, so silence follows rather
    // than a repeat or a held value.
    EXPECT_FLOAT_EQ(out.samples[0][50], 0.0f);
    EXPECT_FLOAT_EQ(out.samples[1][199], 0.0f);
}

TEST(DataFuser_Audio, ExtraChannelsAreSilent) {
    TempDir dir;
    const std::string path = dir.file("mix.wav");
    Audio_Mix_Job job = Job(path, 4, 16, 100, 0.0, 1.0);
    // Opposite signs on left and right reveal swapped channels. The channels beyond the first two
    // must be exactly zero, hence the comparison without tolerance below.
    Add(job, Clip(100, 100, 2, [](int c, size_t) { return c ? -0.5f : 0.5f; }), 0.0, 1.0);
    DataFuser().Mix_Audio_Clips(job);
    const AudioFile out = Load(path);
    ASSERT_EQ(out.getNumChannels(), 4);
    EXPECT_NEAR(out.samples[0][10], 0.5f, 1e-4);
    EXPECT_NEAR(out.samples[1][10], -0.5f, 1e-4);
    EXPECT_EQ(out.samples[2][10], 0.0f);
    EXPECT_EQ(out.samples[3][99], 0.0f);
}

TEST(DataFuser_Audio, JobsThatWriteNoFile) {
    TempDir dir;
    const std::string path = dir.file("mix.wav");
    // Takes the job by value and returns the extended copy, so every case starts from its own job
    // with one valid clip and differs from a good job only in the named point.
    const auto one_clip = [&](Audio_Mix_Job job) {
        Add(job, Clip(100, 100, 1, [](int, size_t) { return 0.1f; }), 0.0, 1.0);
        return job;
    };
    struct Case {
        const char* name;
        Audio_Mix_Job job;
    };
    Audio_Mix_Job mismatch = one_clip(Job(path, 2, 16, 100, 0.0, 1.0));
    // Now one clip and one in point face two out points.
    mismatch.Out_Points.append(3.0);
    // Some cases aim at limits of the WAV format: 1.0e9 s at 192000 is 1.92e14 samples, far beyond
    // a 32-bit size field, and 70000 channels do not fit the 16-bit channel field.
    const Case cases[] = {
        {"no output path", one_clip(Job("", 2, 16, 100, 0.0, 1.0))},
        {"list sizes differ", mismatch},
        {"no clips", Job(path, 2, 16, 100, 0.0, 1.0)},
        {"only an empty clip", [&] {
             Audio_Mix_Job j = Job(path, 2, 16, 100, 0.0, 1.0);
             Add(j, AudioFile(), 0.0, 1.0);
             return j;
         }()},
        {"reversed range", one_clip(Job(path, 2, 16, 100, 1.0, 0.5))},
        {"range not finite", one_clip(Job(path, 2, 16, 100, 0.0, std::nan("")))},
        {"infinite range", one_clip(Job(path, 2, 16, 100, 0.0, INFINITY))},
        {"beyond 32 bits", one_clip(Job(path, 2, 16, 192000, 0.0, 1.0e9))},
        {"no channels", one_clip(Job(path, 0, 16, 100, 0.0, 1.0))},
        {"too many channels", one_clip(Job(path, 70000, 16, 100, 0.0, 1.0))},
        {"no sample rate", one_clip(Job(path, 2, 16, 0, 0.0, 1.0))},
        {"bit depth 12", one_clip(Job(path, 2, 12, 100, 0.0, 1.0))},
        {"folder missing", one_clip(Job(dir.file("none/mix.wav"), 2, 16, 100, 0.0, 1.0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataFuser().Mix_Audio_Clips(c.job);
        // Both paths are checked after every case. The cases share one path, so a file left behind
        // by one would make the following ones fail too; the trace names the first.
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("none/mix.wav"))));
    }
}

// The writer fails with the file created (or emptied) and its header not whole: the mix
// answers false and leaves no file; a file it did not make is never removed for failing.
TEST(DataFuser_Audio, MixThatCannotBeWrittenLeavesNoFile) {
    TempDir dir;
    const std::string path = dir.file("mix.wav");
    const auto job = [&] {
        Audio_Mix_Job j = Job(path, 1, 16, 1000, 0.0, 1.0);
        Add(j, Clip(1000, 1000, 1, [](int, size_t) { return 0.1f; }), 0.0, 1.0);
        return j;
    };
    // The full file needs 2000 bytes of samples plus a header of at least 44. The limits therefore
    // stop the writer before the first byte, inside the header and inside the samples.
    for (rlim_t limit : {rlim_t(0), rlim_t(40), rlim_t(1000)}) {
        SCOPED_TRACE(limit);
        // Starts as true so that only a false from the mix itself can satisfy the check below.
        bool written = true;
        {
            const export_test::File_Size_Limit full(limit);
            written = DataFuser().Mix_Audio_Clips(job());
        }
        EXPECT_FALSE(written);
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
    }
    // The same job succeeds once the limit is gone, which shows that the limit caused the failures
    // above.
    EXPECT_TRUE(DataFuser().Mix_Audio_Clips(job()));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path)));
}

TEST(DataFuser_Audio, BitDepthsOfTheMix) {
    // All checks of this test come from soxi, so without it there is nothing left to verify.
    if (!Have_Soxi())
        GTEST_SKIP() << "soxi not installed";
    TempDir dir;
    for (int bits : {8, 16, 24, 32}) {
        const std::string path = dir.file("mix" + std::to_string(bits) + ".wav");
        Audio_Mix_Job job = Job(path, 1, bits, 8000, 0.0, 0.5);
        Add(job, Clip(8000, 8000, 1, [](int, size_t i) { return Pattern(i); }), 0.0, 1.0);
        DataFuser().Mix_Audio_Clips(job);
        EXPECT_EQ(Soxi("-b", path), std::to_string(bits));
        // WAV stores 8-bit samples unsigned and wider integers signed; the mix writes its 32-bit
        // files as floats.
        EXPECT_EQ(Soxi("-e", path), bits == 8    ? "Unsigned Integer PCM"
                                    : bits == 32 ? "Floating Point PCM"
                                                 : "Signed Integer PCM");
        EXPECT_EQ(Soxi("-s", path), "4000");
    }
}

}  // namespace
