#include "Timeline_Audio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "DataFuser.h"
#include "Export_Log.h"

Audio_Mix_Job Gather_Timeline_Audio(const Timeline_Settings& timeline, double audio_start, int* failed) {
    const Output_Settings& out = timeline.Output;
    Audio_Mix_Job job;
    job.Channels = out.Audio_Channels();
    job.Output_Path = out.Output_Folder + QLatin1Char('/') + out.Output_Filename + QLatin1String(".wav");
    job.Bit_Depth = out.Audio_Bits();
    job.Sample_Rate = out.Audio_Sample_Rate_Hz();
    const double frame_duration = 1.0 / double(out.Timeline_FPS);
    job.Start_Time = out.Export_Start_Frame * frame_duration;
    job.End_Time = (double(out.Export_End_Frame) + 1.0) * frame_duration;

    for (int m = 0; m < timeline.Clips.size(); ++m) {
        const Timeline_Clip& clip = timeline.Clips[m];
        if (!clip.Is_Audio() || !clip.Complete || !Is_Track_Active(m, timeline))
            continue;
        AudioFile audio;
        if (!audio.load(QFile::encodeName(clip.Clip_file_path).toStdString())) {
            Export_Log(3, "Couldn't load audio file: %s\n", clip.Clip_file_path.toUtf8().constData());
            if (failed)
                ++*failed;
            continue;
        }
        job.Clips.append(std::move(audio));
        job.In_Points.append(clip.Clip_in_point - audio_start);
        job.Out_Points.append(clip.Clip_out_point - audio_start);
    }
    return job;
}

int Export_Timeline_Audio(const Timeline_Settings& timeline, double audio_start, DataFuser* fuser,
                          const Confirm_Overwrite& confirm) {
    if (!fuser)
        return 0;
    int failed = 0;
    Audio_Mix_Job job = Gather_Timeline_Audio(timeline, audio_start, &failed);
    if (timeline.Output.Warn_For_File_Overwrite && QFileInfo::exists(job.Output_Path) &&
        !(confirm && confirm(job.Output_Path))) {
        Export_Log(2, "Audio mix not written, the file exists: %s\n", job.Output_Path.toUtf8().constData());
        return failed;
    }
    // The mix comes before the export start that creates the output folders.
    const QString folder = QFileInfo(job.Output_Path).absolutePath();
    if (!QDir().mkpath(folder)) {
        Export_Log(3, "Couldn't create output folder for the audio mix: %s\n", folder.toUtf8().constData());
        return failed + 1;
    }
    return fuser->Mix_Audio_Clips(std::move(job)) ? failed : failed + 1;
}
