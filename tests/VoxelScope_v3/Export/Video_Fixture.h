#pragma once
// Synthetic clips for the video tests and what ffprobe and ffmpeg read back from them.
#include <string>
#include <vector>

#include "FFMPEG_File_Output.h"

namespace video_test {

bool Have_FFmpeg_Tools();
#define REQUIRE_FFPROBE()                    \
    if (!video_test::Have_FFmpeg_Tools()) \
    GTEST_SKIP() << "ffprobe and ffmpeg are not installed"

// 64 x 48 output at fps, 2 Mbit/s; with audio 48 kHz stereo 16-bit AAC.
FFMPEG_File_Settings Clip_Settings(int codec, double fps, bool audio);

// A width x height RGB image whose content moves with the frame index.
std::vector<unsigned char> Moving_Image(int width, int height, int frame);

// Audio of frame k of a clip: a 440 Hz tone, the samples that fall between the frame's
// start and the next frame's, in the settings' bit depth and channel count.
std::vector<unsigned char> Frame_Audio(const FFMPEG_File_Settings& s, int frame, double amplitude = 0.5);

// Opens, writes frames moving images (with their audio when audio is on) and closes.
bool Write_Clip(const std::string& name, FFMPEG_File_Settings s, int frames, int image_width = 64,
                int image_height = 48);

struct Stream_Probe {
    std::string codec_name;
    std::string profile;
    int width = 0, height = 0;
    int frames = -1;  // decoded frames
    double frame_rate = 0;
    double start_time = 0;
    double duration = 0;  // the stream's, else the container's
    int sample_rate = 0, channels = 0;
    int has_b_frames = -1;
};
struct Probe {
    bool ok = false;
    std::string format_name;
    Stream_Probe video;
    bool has_audio = false;
    Stream_Probe audio;
};
Probe Probe_File(const std::string& path);

// The first decoded video frame as RGB24 bytes, every decoded frame (one after the other,
// none dropped or repeated), or the decoded audio as 16-bit samples.
std::vector<unsigned char> Decode_First_Frame(const std::string& path);
std::vector<unsigned char> Decode_Frames(const std::string& path);
std::vector<short> Decode_Audio(const std::string& path, int channels);

}  // namespace video_test
