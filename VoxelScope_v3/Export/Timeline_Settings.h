#pragma once
// One timeline of the batch program: its clips, tracks, export range and output settings.
#include <QColor>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>
#include <array>

#include "Output_Settings.h"

// One clip block of a timeline file. A path ending in ".tvx" is a take clip, one ending in
// ".wav" an audio clip (any letter case); other clips are ignored by the worker.
struct Timeline_Clip {
    bool Complete = false;  // set when the clip is appended to the timeline's list
    int Clip_track = 0;
    QString Clip_name;
    QString Clip_sensor_name;
    QString Clip_file_path;  // as written: absolute or relative to the current directory
    QColor Clip_color = QColor(200, 200, 200, 255);
    double Clip_offset = 0.0;     // seconds; timeline time t is clip time t - offset
    double Clip_in_point = 0.0;   // seconds, clip time
    double Clip_out_point = 0.0;  // seconds, clip time
    bool Clip_hold_first = false;
    bool Clip_hold_last = false;

    bool Hirez_Points = false;
    float Z_Tweak_Multiplier = 1.0f;
    bool Remove_Points_Outside_Color = false;
    int Edge_Filter = 1;
    int Smooth_Points = 2;
    bool Green_Screen_Enable = false;
    int Green_Screen_Threshold = 190;
    int Green_Screen_Spill_Suppression = 75;
    int Green_Screen_Erode = 2;

    std::array<float, 3> Transform_pos{{0.0f, 0.0f, 0.0f}};  // metres
    std::array<float, 3> Transform_rot{{0.0f, 0.0f, 0.0f}};  // degrees about X, Y, Z
    bool Crop_pre_transform_use = false;
    std::array<float, 3> Crop_pre_transform_min{{0.0f, 0.0f, 0.0f}};
    std::array<float, 3> Crop_pre_transform_max{{0.0f, 0.0f, 0.0f}};
    bool Offset_transform_use = false;
    std::array<float, 3> Offset_transform_pos{{0.0f, 0.0f, 0.0f}};
    std::array<float, 3> Offset_transform_rot{{0.0f, 0.0f, 0.0f}};

    bool Is_Take() const { return Clip_file_path.endsWith(QLatin1String(".tvx"), Qt::CaseInsensitive); }
    bool Is_Audio() const { return Clip_file_path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive); }
};

struct Timeline_Settings {
    bool Valid = false;       // true once the file has been opened and read
    QString Timeline_File;    // path of the timeline file itself, set by the caller
    int Timeline_Num_Tracks = 0;
    bool Timeline_Snap_To_Frames = true;
    bool Timeline_Allow_Clip_Overlap = false;
    int Export_Start_Frame = 0;
    int Export_End_Frame = 0;
    QVector<int> Mute_Tracks;  // one entry per "Mute Track:" line, duplicates kept
    int Solo_Track = -1;       // -1: none
    QVector<Timeline_Clip> Clips;
    Output_Settings Output;
    // One line per timeline or clip number key whose value did not read as a number.
    QStringList Value_Warnings;
};

// Whether the clip at clip_index plays under the timeline's mute and solo tracks.
bool Is_Track_Active(int clip_index, const Timeline_Settings& timeline);

Q_DECLARE_METATYPE(Timeline_Clip)
Q_DECLARE_METATYPE(Timeline_Settings)
