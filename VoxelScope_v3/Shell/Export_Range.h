#pragma once
// The frames a timeline exports: its start frame, its end frame and every frame between them.
// Every count of frames (progress bars, run totals, the worker's end test) comes from here.
#include "Timeline_Settings.h"

inline int Export_Frame_Count(int start_frame, int end_frame) {
    return end_frame < start_frame ? 0 : end_frame - start_frame + 1;
}

inline int Export_Frame_Count(const Timeline_Settings& timeline) {
    return Export_Frame_Count(timeline.Export_Start_Frame, timeline.Export_End_Frame);
}
