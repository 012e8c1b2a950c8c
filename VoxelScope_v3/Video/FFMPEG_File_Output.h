#pragma once
// A video file with one video stream and optionally one audio stream, written through
// FFmpeg: RGB images in, scaled to the output size and encoded; PCM samples in, resampled
// to the encoder's format and encoded in whole frames; packets interleaved into the
// container. Shared by the video exporter and the plug-ins' movie recorder, so it depends
// on FFmpeg, Qt Core and the process logger only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <QThread>

struct AVAudioFifo;
struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

// Filled by the callers field by field; the offsets of the first 21 fields are fixed.
struct FFMPEG_File_Settings {
    bool Video_Enabled = true;
    std::int32_t Video_Codec = 27;  // FFmpeg codec id: 27 H.264, 173 HEVC, 1 MPEG-1, 2 MPEG-2, 12 MPEG-4, 7 MJPEG
    bool Print_Codec_Name = false;
    bool Allow_NVIDIA = false;
    bool Allow_QuickSync = false;
    bool Allow_AMD = false;
    float Video_Bitrate = 10.0f;  // Mbit/s
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t FPS = 0;
    std::int32_t GOP_Size = -1;  // -1: half the frame rate
    std::int32_t Max_B_Frames = 1;  // limited to 0..4
    bool Mirror = false;            // mirror the input left to right
    bool Flip = false;              // encode upside down
    bool BGR_Input = false;         // else RGB
    bool Audio_Enabled = false;
    std::int32_t Audio_Codec = 86018;  // AAC
    float Audio_Bitrate = 0.192f;      // Mbit/s
    std::int32_t Audio_Sample_Rate = 48000;
    std::int32_t Audio_Bits = 16;  // bits per input sample: 8 (unsigned) or 16 (signed)
    std::int32_t Audio_Channels = 2;
    // Exact frames per second (29.97); 0 uses FPS.
    double Frame_Rate = 0.0;
};

// Encoder state of one stream.
struct FFMPEG_Stream_State {
    bool Ready = false;
    AVCodecContext* Context = nullptr;
    const AVCodec* Encoder = nullptr;
    AVStream* Stream = nullptr;
    AVFrame* Frame = nullptr;  // video: the encoder-format picture; audio: one encoder frame
    AVPacket* Packet = nullptr;
    std::int64_t Next_PTS = 0;  // in the codec time base
    int Try_Again_Count = 0;    // sends that gave no packet yet
    std::int64_t Start_Offset = 0;  // added to the packet times in containers without times
    bool Start_Offset_Known = false;
    // Video.
    int Pixel_Format = 0;
    SwsContext* Scaler = nullptr;
    int Scaler_Flags = 0;
    // Audio.
    SwrContext* Resampler = nullptr;
    AVAudioFifo* Fifo = nullptr;          // resampled samples waiting for a full frame
    std::vector<std::int16_t> Sample_Queue;  // input samples, interleaved by channel
};

class FFMPEG_File_Output : public QThread {
public:
    FFMPEG_File_Output();
    ~FFMPEG_File_Output() override;
    FFMPEG_File_Output(const FFMPEG_File_Output&) = delete;
    FFMPEG_File_Output& operator=(const FFMPEG_File_Output&) = delete;

    // Creates the file; the extension of the name is first replaced by the codec's
    // container (".mp4", ".mpg", ".avi", ".mov"). Adjusts the group size and B-frames of
    // the settings in place. False (printed) on any failure, leaving the object closed.
    bool Open_Output(const std::string& file_name, FFMPEG_File_Settings& settings);

    // Encodes one image of width x height 3-byte pixels (top row first, no row padding) as
    // the next frame, scaled to the output size; pcm/pcm_bytes, when given, are queued as
    // audio first. False when not open or when converting, encoding or writing failed.
    bool Write_Frame(const unsigned char* pixels, int width, int height, const unsigned char* pcm = nullptr,
                     int pcm_bytes = 0);

    // Appends little-endian PCM samples of the configured bit depth (8-bit unsigned or
    // 16-bit signed, interleaved by channel) to the audio queue; nothing without audio.
    void Queue_Audio_Samples(const unsigned char* pcm, int byte_count);

    // Drains the encoders, writes the trailer and closes the file; false when not open or
    // when any of it failed, and then the file is removed.
    bool Close_Output();

    bool Is_Open() const { return m_open; }
    // The name the file was created under.
    const std::string& File_Name() const { return m_file_name; }
    const FFMPEG_File_Settings& Settings() const { return m_settings; }

    // The name with its extension replaced by the container of the codec; other codecs keep it.
    static std::string File_Name_For_Codec(const std::string& file_name, int codec);

    // Frames per second as FFmpeg's rational; rates of the 1000/1001 family (29.97) exact.
    static void Frame_Rate_Of(const FFMPEG_File_Settings& settings, int* numerator, int* denominator);

    // The encoder for the codec of the settings, hardware ones first when allowed and when
    // they open at the settings' size; none when no candidate opens.
    static const AVCodec* Find_Encoder_H264(const FFMPEG_File_Settings& settings);
    static const AVCodec* Find_Encoder_HEVC(const FFMPEG_File_Settings& settings);
    static const AVCodec* Find_Encoder_MPEG1(const FFMPEG_File_Settings& settings);
    static const AVCodec* Find_Encoder_MPEG2(const FFMPEG_File_Settings& settings);
    static const AVCodec* Find_Encoder_MPEG4(const FFMPEG_File_Settings& settings);
    static const AVCodec* Find_Encoder_MJPEG(const FFMPEG_File_Settings& settings);
    static bool Can_Open_Encoder(const AVCodec* encoder, int codec, int pixel_format, int width, int height,
                                 int fps_numerator, int fps_denominator);

    bool Flush_On_Close = true;
    bool Dump_Format = false;  // print the library's format dump after the streams are set up

private:
    bool Setup_Video_Stream();
    bool Setup_Audio_Stream();
    bool Convert_Video_Frame(const unsigned char* pixels, int width, int height);
    bool Encode_Video_Frame(AVFrame* frame);
    void Start_At_Zero(FFMPEG_Stream_State& state, AVPacket* packet);
    bool Encode_Queued_Audio(bool final);
    bool Resample_Queue(bool final);
    bool Encode_Audio_Frame();
    bool Send_And_Write(FFMPEG_Stream_State& state, AVFrame* frame, const char* send_error,
                        const char* receive_error, const char* write_error);
    bool Flush_Encoders();
    void Reset_Stream(FFMPEG_Stream_State& state);
    // Frees everything and closes the file; false when closing failed.
    bool Free_Output();
    // Removes the file this object created (a regular file only).
    void Remove_Created_File();

    FFMPEG_File_Settings m_settings;
    std::string m_file_name;
    FFMPEG_Stream_State m_video;
    FFMPEG_Stream_State m_audio;
    bool m_open = false;
    bool m_file_created = false;  // the file was created by Open_Output
    AVFormatContext* m_format = nullptr;
    bool m_sequence_only = false;  // the container stores no packet times (AVI)
    std::vector<unsigned char> m_mirror_buffer;
    std::int64_t m_audio_frame_samples = 0;
};
