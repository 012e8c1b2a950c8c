#pragma once
// The stacked texture of every fused frame as one video file per timeline.
#include <QString>
#include <vector>

#include "Exporter_Base.h"
#include "FFMPEG_File_Output.h"
#include "Fused_Data.h"

struct Output_Settings;

class Exporter_Video : public Exporter_Base {
    Q_OBJECT
public:
    explicit Exporter_Video(QObject* parent = nullptr);
    ~Exporter_Video() override;

    // Path, bit rate, frame rate, hardware switch and codec from the timeline's settings.
    void Set_Settings(const QString& path, const Output_Settings& settings);
    // FFmpeg codec id of a "Video Codec:" choice; other choices keep current.
    static int Codec_Of_Setting(int setting, int current);
    // The name the file is written under: Path with the codec's extension.
    QString Video_File_Path() const;

    // At the timeline's first exported frame, with the size of its texture; false (logged)
    // when the file cannot be opened. Without a size (the frame has no image) the file is
    // opened at the first frame that has one, with that image's size, and begins with a
    // black frame for each frame before it.
    bool Open_Video(int width, int height);
    // At the timeline's end; false when nothing was open or finishing the file failed (the
    // file is then removed). "Saved Video:" is logged here, once the file is complete.
    bool Close_Video();
    bool Is_Open() const { return Output.Is_Open(); }

    QString Path;  // folder + name + ".mp4"
    int Codec = 173;
    bool Hardware = true;
    float Bitrate = 10.0f;  // Mbit/s
    double FPS = 30.0;
    FFMPEG_File_Output Output;
    int Frames_Written = 0;  // frames encoded into the open file

public slots:
    // Encodes the frame's texture; a frame without one (no clip contributes, or its image
    // could not be made) is a black frame of the video's size, so that the video keeps one
    // frame per exported frame and stays in step with the timeline's audio.
    bool Export_Frame(Fused_Data data);

private:
    bool Open_File(int width, int height);
    bool Write_Picture(const Fused_Data* image, int frame_number);
    bool Write_Black_Frame();

    bool Size_Awaited = false;  // opened without a size: the first image gives it
    int Frames_Before_Size = 0;  // frames without image while the size was awaited
    std::vector<unsigned char> Black_Image;  // of the video's size
};
