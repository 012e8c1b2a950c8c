// The sample the batch benches run: four 640 x 576 takes with JPEG colour recorded once per
// process (BATCH_BENCH_FRAMES frames each, 100 by default) and their timeline, and the take
// readers set up as the worker sets them up for it.
#pragma once

#include <QVector>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "Batch_Sample_Timeline.h"
#include "DataFuser.h"
#include "Sample_Take.h"
#include "TVX_Reader.h"
#include "Take_Reader_Setup.h"
#include "Timeline_File_Reader.h"

namespace batch_sample {

constexpr int Sensors = 4;

// Frames per take and of the timeline: BATCH_BENCH_FRAMES, 100 by default.
inline int Frame_Count() {
    static const int frames = [] {
        const char* text = std::getenv("BATCH_BENCH_FRAMES");
        const int n = text ? std::atoi(text) : 0;
        return n > 0 ? n : 100;
    }();
    return frames;
}

// Frames of the shorter timeline: a third of the takes' frames.
inline int Third_Of_Frames() {
    return std::max(1, Frame_Count() / 3);
}

// The takes and the timeline, made once in a folder removed at exit; the shorter timeline
// exports the first third of the same clips' frames.
struct Sample {
    std::string folder;
    std::vector<std::string> takes;
    Timeline_Settings timeline, third_timeline;

    Sample() {
        folder = (std::filesystem::temp_directory_path() / ("batch_bench_" + std::to_string(::getpid()))).string();
        Sample_Take_Options options;
        options.folder = folder + "/takes";
        options.frames = Frame_Count();
        options.sensors = Sensors;
        std::string error;
        if (!Record_Sample_Takes(options, takes, error)) {
            std::fprintf(stderr, "batch_bench: %s\n", error.c_str());
            std::exit(1);
        }
        Write_Sample_Timeline(folder + "/bench.zSettings", takes, Frame_Count(), folder + "/out", "bench", timeline);
        Write_Sample_Timeline(folder + "/bench_third.zSettings", takes, Frame_Count(), folder + "/out", "bench",
                              third_timeline, Third_Of_Frames());
    }
    ~Sample() { std::filesystem::remove_all(folder); }
};

inline const Sample& The_Sample() {
    static const Sample sample;
    return sample;
}

// The readers as the worker sets them up for the timeline, loading on the calling thread;
// `filters` off leaves the clip filters out.
inline std::vector<std::unique_ptr<TVX_Reader>> Open_Readers(const Sample& sample, bool filters = true) {
    std::vector<std::unique_ptr<TVX_Reader>> readers;
    for (const Timeline_Clip& clip : sample.timeline.Clips) {
        auto reader = std::make_unique<TVX_Reader>();
        Configure_Take_Reader(*reader, clip, sample.timeline.Output);
        reader->load_options.filters_on = filters ? 1 : 0;
        int count = 0;
        if (reader->Open_File(clip.Clip_file_path, count, false) == 0)
            readers.push_back(std::move(reader));
    }
    return readers;
}

inline std::vector<TVX_Frame_Data> Load_Frame(std::vector<std::unique_ptr<TVX_Reader>>& readers, int frame) {
    std::vector<TVX_Frame_Data> records;
    for (auto& reader : readers) {
        int slot = -1;
        reader->Load_Frame(unsigned(frame), true, slot, false);
        records.push_back(reader->Get_Newest_Frame());
        reader->Mark_Frame_Used(records.back().slot_index);
    }
    return records;
}

// A fuser set up for the frames as the export manager sets it up for the timeline: the texture
// stack sized for the sensors' colour images, at the timeline's texture scale.
inline void Set_Up_Fuser(DataFuser& fuser, const std::vector<TVX_Frame_Data>& frames) {
    QVector<int> widths, heights;
    for (const TVX_Frame_Data& f : frames)
        widths << f.color_width, heights << f.color_height;
    fuser.Set_Texture_Size(widths, heights);
    fuser.Set_Texture_Scale(The_Sample().timeline.Output.Fused_Texture_Scale);
}

inline double Cpu_Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline double Process_Cpu_Seconds() {
    return Cpu_Seconds(CLOCK_PROCESS_CPUTIME_ID);
}

inline double Thread_Cpu_Seconds() {
    return Cpu_Seconds(CLOCK_THREAD_CPUTIME_ID);
}

}  // namespace batch_sample
