// The timeline's WAV mix: cut every clip to the export range, resample, average, write.
#include <soxr.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "DataFuser.h"
#include "Export_Log.h"
#include "Failed_Output.h"

namespace {

using Samples = std::vector<float>;

// Largest channel count a WAV header holds.
constexpr int kMaxChannels = 0xFFFF;

// Whole part of a time in samples, or false when it is not a finite 64-bit value.
bool To_Sample_Index(double seconds, double rate, int64_t& index) {
    const double v = std::trunc(seconds * rate);
    if (!std::isfinite(v) || std::fabs(v) >= 9.0e18)
        return false;
    index = int64_t(v);
    return true;
}

struct Clip_Extract {
    double rate = 0.0;
    Samples left, right;
};

// Timeline samples first..last of one channel; zero outside [from, to) and outside the clip.
Samples Extract_Channel(const std::vector<float>& channel, int64_t first, int64_t last, int64_t from, int64_t to) {
    Samples out(size_t(std::max<int64_t>(0, last - first)), 0.0f);
    const int64_t n = int64_t(channel.size());
    const int64_t begin = std::max({first, from, int64_t(0)});
    const int64_t end = std::min({last, to, n});
    for (int64_t i = begin; i < end; ++i)
        out[size_t(i - first)] = channel[size_t(i)];
    return out;
}

// Resamples to exactly `length` samples (zero-padded); an extract of that length is kept.
bool Fit_To_Length(Samples& extract, double in_rate, double out_rate, size_t length, QString& error) {
    if (extract.size() == length)
        return true;
    Samples out(length, 0.0f);
    if (!extract.empty() && length > 0) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        size_t produced = 0;
        const soxr_error_t e = soxr_oneshot(in_rate / 1000.0, out_rate / 1000.0, 1, extract.data(), extract.size(),
                                            nullptr, out.data(), length, &produced, &io, nullptr, nullptr);
        if (e) {
            error = QString::fromUtf8(e);
            return false;
        }
    }
    extract.swap(out);
    return true;
}

bool All_Of_Length(const std::vector<Clip_Extract>& clips, Samples Clip_Extract::*channel, size_t length) {
    return std::all_of(clips.begin(), clips.end(),
                       [&](const Clip_Extract& c) { return (c.*channel).size() == length; });
}

// Mean over the clips, sample by sample; every clip weighs 1 / clip count.
Samples Average(const std::vector<Clip_Extract>& clips, Samples Clip_Extract::*channel, size_t length) {
    Samples mix(length, 0.0f);
    const float weight = 1.0f / float(clips.size());
    for (const Clip_Extract& c : clips) {
        const Samples& s = c.*channel;
        for (size_t i = 0; i < length; ++i)
            mix[i] += s[i] * weight;
    }
    return mix;
}

bool Mix(Audio_Mix_Job& job);

}  // namespace

bool DataFuser::Mix_Audio_Clips(Audio_Mix_Job job) {
    try {
        return Mix(job);
    } catch (const std::bad_alloc&) {
        Export_Log(3, "DataFuser::Mix_Audio_Clips - setting up mixed audio buffer for export\n");
    } catch (const std::length_error&) {
        Export_Log(3, "DataFuser::Mix_Audio_Clips - setting up mixed audio buffer for export\n");
    }
    return false;
}

namespace {

bool Mix(Audio_Mix_Job& job) {
    if (job.Output_Path.isEmpty()) {
        Export_Log(3, "DataFuser::Mix_Audio_Clips - no output filename given\n");
        return false;
    }
    if (job.Clips.size() != job.In_Points.size() || job.Clips.size() != job.Out_Points.size()) {
        Export_Log(3, "DataFuser::Mix_Audio_Clips - data sizes don't match (%d / %d / %d)\n", int(job.Clips.size()),
                   int(job.In_Points.size()), int(job.Out_Points.size()));
        return false;
    }
    const int channels = job.Channels;
    const double out_rate = job.Sample_Rate;

    // Target length; a range that is empty, reversed, not finite or beyond 32 bits has no mix.
    const double span = std::trunc((job.End_Time - job.Start_Time) * out_rate);
    const bool range_ok = out_rate >= 1.0 && std::isfinite(span) && span >= 0.0 &&
                          span <= double(std::numeric_limits<int32_t>::max()) && channels <= kMaxChannels;
    const size_t length = range_ok ? size_t(span) : 0;

    std::vector<Clip_Extract> extracts;
    for (int k = 0; range_ok && k < job.Clips.size(); ++k) {
        const AudioFile& clip = job.Clips[k];
        if (clip.samples.empty() || clip.samples[0].empty() || clip.getSampleRate() == 0)
            continue;
        const double rate = clip.getSampleRate();
        int64_t first, last, from, to;
        if (!To_Sample_Index(job.Start_Time, rate, first) || !To_Sample_Index(job.End_Time, rate, last) ||
            !To_Sample_Index(job.In_Points[k] - job.Time_Offset, rate, from) ||
            !To_Sample_Index(job.Out_Points[k] - job.Time_Offset, rate, to))
            continue;
        // A clip at a much higher rate than the output still needs no more than the target
        // length times the rate ratio; anything beyond 32 bits is not a usable range.
        if (last - first > int64_t(std::numeric_limits<int32_t>::max()))
            continue;
        Clip_Extract e;
        e.rate = rate;
        e.left = Extract_Channel(clip.samples[0], first, last, from, to);
        if (channels >= 2)
            e.right = clip.samples.size() == 1 ? e.left : Extract_Channel(clip.samples[1], first, last, from, to);
        extracts.push_back(std::move(e));
    }

    QString soxr_error;
    for (Clip_Extract& e : extracts) {
        if (!Fit_To_Length(e.left, e.rate, out_rate, length, soxr_error) ||
            (channels >= 2 && !Fit_To_Length(e.right, e.rate, out_rate, length, soxr_error))) {
            Export_Log(3, "DataFuser::Mix_Audio_Clips - resampling & mixing audio data: %s\n",
                       soxr_error.toUtf8().constData());
            return false;
        }
    }

    const bool left_ready = channels >= 1 && !extracts.empty() && All_Of_Length(extracts, &Clip_Extract::left, length);
    const bool right_ready = channels >= 2 && !extracts.empty() && All_Of_Length(extracts, &Clip_Extract::right, length);
    if (!range_ok || (!left_ready && !right_ready)) {
        Export_Log(3, "Error mixing audio, no data available\n");
        return false;
    }

    auto mix = AudioFile::AudioBuffer(size_t(channels));
    mix[0] = left_ready ? Average(extracts, &Clip_Extract::left, length) : Samples(length, 0.0f);
    if (channels >= 2)
        mix[1] = right_ready ? Average(extracts, &Clip_Extract::right, length) : Samples(length, 0.0f);
    for (size_t c = 2; c < mix.size(); ++c)
        mix[c].assign(length, 0.0f);
    extracts.clear();

    AudioFile out;
    out.setBitDepth(job.Bit_Depth);
    out.setSampleRate(uint32_t(job.Sample_Rate));
    if (!out.setAudioBuffer(std::move(mix))) {
        Export_Log(3, "DataFuser::Mix_Audio_Clips - setting up mixed audio buffer for export\n");
        return false;
    }
    const QByteArray path = job.Output_Path.toUtf8();
    const std::string file_name = QFile::encodeName(job.Output_Path).toStdString();
    const bool existed = QFileInfo::exists(job.Output_Path);
    if (!out.save(file_name)) {
        Export_Log(3, "DataFuser::Mix_Audio_Clips - exporting mixed audio file: %s\n", path.constData());
        // The writer may fail after creating (or emptying) the file, before its header is whole.
        if (!existed || QFileInfo(job.Output_Path).size() == 0)
            tarnel_files::Remove_Failed_Output(file_name);
        return false;
    }
    Export_Log(1, "Saved mixed audio file:      %s\n", path.constData());
    return true;
}

}  // namespace
