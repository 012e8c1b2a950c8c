#include "Video_Fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "TempDir.h"

namespace video_test {

namespace {

std::string Quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

double Rate_Of(const QString& text) {
    const QStringList parts = text.split('/');
    if (parts.size() != 2 || parts[1].toDouble() == 0)
        return 0;
    return parts[0].toDouble() / parts[1].toDouble();
}

double Number_Of(const QJsonValue& value, double fallback) {
    bool ok = false;
    const double d = value.toString().toDouble(&ok);
    return ok ? d : fallback;
}

long Frame_Sample(const FFMPEG_File_Settings& s, int frame) {
    int num = 0, den = 1;
    FFMPEG_File_Output::Frame_Rate_Of(s, &num, &den);
    return std::lround(static_cast<double>(frame) * s.Audio_Sample_Rate * den / num);
}

std::vector<unsigned char> Run_Binary(const std::string& command) {
    std::vector<unsigned char> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    unsigned char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    pclose(pipe);
    return out;
}

}  // namespace

bool Have_FFmpeg_Tools() {
    return tarnel_test::RunCommand("command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null") == 0;
}

FFMPEG_File_Settings Clip_Settings(int codec, double fps, bool audio) {
    FFMPEG_File_Settings s;
    s.Video_Codec = codec;
    s.Width = 64;
    s.Height = 48;
    s.FPS = static_cast<int>(fps);
    s.Frame_Rate = fps;
    s.Video_Bitrate = 2.0f;
    s.Audio_Enabled = audio;
    return s;
}

std::vector<unsigned char> Moving_Image(int width, int height, int frame) {
    std::vector<unsigned char> image(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &image[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>((x * 4 + frame * 8) & 255);
            p[1] = static_cast<unsigned char>((y * 5) & 255);
            p[2] = static_cast<unsigned char>(((x + y) * 3 + frame * 16) & 255);
        }
    return image;
}

std::vector<unsigned char> Frame_Audio(const FFMPEG_File_Settings& s, int frame, double amplitude) {
    const long first = Frame_Sample(s, frame), end = Frame_Sample(s, frame + 1);
    std::vector<unsigned char> pcm;
    for (long i = first; i < end; ++i) {
        const double v = amplitude * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / s.Audio_Sample_Rate);
        for (int c = 0; c < s.Audio_Channels; ++c) {
            if (s.Audio_Bits == 8) {
                pcm.push_back(static_cast<unsigned char>(std::lround(128.0 + 127.0 * v)));
            } else {
                const auto sample = static_cast<short>(std::lround(32767.0 * v));
                pcm.push_back(static_cast<unsigned char>(sample & 0xff));
                pcm.push_back(static_cast<unsigned char>((sample >> 8) & 0xff));
            }
        }
    }
    return pcm;
}

bool Write_Clip(const std::string& name, FFMPEG_File_Settings s, int frames, int image_width, int image_height) {
    FFMPEG_File_Output output;
    if (!output.Open_Output(name, s))
        return false;
    bool ok = true;
    for (int i = 0; i < frames; ++i) {
        const std::vector<unsigned char> image = Moving_Image(image_width, image_height, i);
        if (s.Audio_Enabled) {
            const std::vector<unsigned char> pcm = Frame_Audio(s, i);
            ok = output.Write_Frame(image.data(), image_width, image_height, pcm.data(),
                                    static_cast<int>(pcm.size())) && ok;
        } else {
            ok = output.Write_Frame(image.data(), image_width, image_height) && ok;
        }
    }
    return output.Close_Output() && ok;
}

Probe Probe_File(const std::string& path) {
    Probe probe;
    std::string out;
    const int status = tarnel_test::RunCommand(
        "ffprobe -v error -count_frames -show_entries "
        "stream=codec_type,codec_name,profile,width,height,nb_read_frames,avg_frame_rate,r_frame_rate,start_time,"
        "duration,sample_rate,channels,has_b_frames:format=format_name,duration -of json " +
            Quoted(path),
        &out);
    if (status != 0)
        return probe;
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    const QJsonObject format = root["format"].toObject();
    probe.format_name = format["format_name"].toString().toStdString();
    const double container_duration = Number_Of(format["duration"], 0);
    for (const QJsonValue& value : root["streams"].toArray()) {
        const QJsonObject st = value.toObject();
        const bool video = st["codec_type"].toString() == "video";
        Stream_Probe& p = video ? probe.video : probe.audio;
        if (!video)
            probe.has_audio = true;
        p.codec_name = st["codec_name"].toString().toStdString();
        p.profile = st["profile"].toString().toStdString();
        p.width = st["width"].toInt();
        p.height = st["height"].toInt();
        p.frames = static_cast<int>(Number_Of(st["nb_read_frames"], -1));
        p.frame_rate = Rate_Of(st["avg_frame_rate"].toString());
        if (p.frame_rate == 0)
            p.frame_rate = Rate_Of(st["r_frame_rate"].toString());
        p.start_time = Number_Of(st["start_time"], 0);
        p.duration = Number_Of(st["duration"], container_duration);
        p.sample_rate = static_cast<int>(Number_Of(st["sample_rate"], 0));
        p.channels = st["channels"].toInt();
        p.has_b_frames = st.contains("has_b_frames") ? st["has_b_frames"].toInt() : -1;
    }
    // A program stream has no durations, and ffprobe's estimate from its sparse times is
    // far off for tiny clips: take the span of the packets' decoding times.
    if (probe.format_name == "mpeg") {
        out.clear();
        tarnel_test::RunCommand("ffprobe -v error -show_entries packet=codec_type,dts_time,duration_time -of csv=p=0 " +
                                    Quoted(path),
                                &out);
        double first[2] = {1e30, 1e30}, end[2] = {-1e30, -1e30};
        for (const QString& line : QString::fromStdString(out).split('\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.split(',');
            if (f.size() < 3)
                continue;
            const int k = f[0] == "video" ? 0 : 1;
            first[k] = std::min(first[k], f[1].toDouble());
            end[k] = std::max(end[k], f[1].toDouble() + f[2].toDouble());
        }
        probe.video.duration = end[0] - first[0];
        probe.audio.duration = end[1] - first[1];
    }
    probe.ok = !probe.video.codec_name.empty() || probe.has_audio;
    return probe;
}

std::vector<unsigned char> Decode_First_Frame(const std::string& path) {
    return Run_Binary("ffmpeg -v error -i " + Quoted(path) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
}

std::vector<unsigned char> Decode_Frames(const std::string& path) {
    return Run_Binary("ffmpeg -v error -i " + Quoted(path) + " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
}

std::vector<short> Decode_Audio(const std::string& path, int channels) {
    const std::vector<unsigned char> bytes = Run_Binary("ffmpeg -v error -i " + Quoted(path) + " -vn -ac " +
                                                        std::to_string(channels) + " -f s16le -acodec pcm_s16le -");
    std::vector<short> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<short>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

}  // namespace video_test
