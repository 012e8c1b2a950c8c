#pragma once
// The frames a timeline exports: its start frame, its end frame and every frame between them.
// Every count of frames (progress bars, run totals, the worker's end test) comes from here.
#include <cstdint>
#include <vector>

#include "Timeline_Settings.h"

// Frames from start to end, both included; 0 when end is before start. Wider than int: the
// range of two ints may hold more frames than an int counts.
inline std::int64_t Export_Frame_Count(int start_frame, int end_frame) {
    return end_frame < start_frame ? 0 : std::int64_t(end_frame) - start_frame + 1;
}

inline std::int64_t Export_Frame_Count(const Timeline_Settings& timeline) {
    return Export_Frame_Count(timeline.Export_Start_Frame, timeline.Export_End_Frame);
}

// A count as a progress bar or a run total holds it: at most the largest int.
int Capped_Frame_Count(std::int64_t frames);

// Timeline time of frame `index` of an export range that begins at start_frame.
inline double Export_Frame_Time(int start_frame, std::int64_t index, double frame_duration) {
    return start_frame * frame_duration + double(index) * frame_duration;
}

// Clip time of a timeline time for a clip on a timeline whose earliest recording start is
// `earliest`.
inline double Clip_Time(const Timeline_Clip& clip, double timeline_time, double earliest) {
    return timeline_time + earliest - clip.Clip_offset;
}

// Whether a clip contributes a frame at clip time u: between its in and out points, or
// before or after them while it holds its first or last frame.
inline bool Clip_Before_Its_Frames(const Timeline_Clip& clip, double u) {
    return u < clip.Clip_in_point && !clip.Clip_hold_first;
}
inline bool Clip_After_Its_Frames(const Timeline_Clip& clip, double u) {
    return u > clip.Clip_out_point && !clip.Clip_hold_last;
}
inline bool Clip_Contributes(const Timeline_Clip& clip, double u) {
    return !Clip_Before_Its_Frames(clip, u) && !Clip_After_Its_Frames(clip, u);
}

// A clip of the export with the earliest recording start its clip times count from.
struct Placed_Clip {
    Timeline_Clip clip;
    double earliest = 0.0;
};

// The first and last frames of start..end to which a clip contributes.
struct Frames_With_Clips {
    bool any = false;  // some frame of the range has a clip
    int first = 0;
    int last = 0;
};

// Frames of start..end (end not before start) that some clip contributes to, by the frame
// loop's own rule: every frame timed as a frame of the range that begins at start, as the
// loop times it whatever the bound, so that the loop finds the clips there too.
Frames_With_Clips Find_Frames_With_Clips(const std::vector<Placed_Clip>& clips, int start_frame, int end_frame,
                                         double frame_duration);

// A timeline's export range bounded to the frames some take clip contributes to, or why
// nothing of it can be exported. Without clips the range stays as asked.
struct Bounded_Range {
    enum Refusal {
        None,
        Outside_Clips,     // no frame of the range has a clip
        Too_Many_Frames,   // more frames than a run counts
        Numbers_Past_Int,  // frames numbered from the asked start would pass the largest int
    };
    Refusal refusal = None;
    int first = 0, last = 0;         // the frames exported
    std::int64_t frames = 0;          // last - first + 1
    std::int64_t highest_number = 0;  // number of the last frame, counted from the asked start
};
Bounded_Range Bound_Export_Range(const Timeline_Settings& timeline, const std::vector<Placed_Clip>& clips);
