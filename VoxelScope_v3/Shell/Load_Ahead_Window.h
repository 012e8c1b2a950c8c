#pragma once
// Bookkeeping of the export frames whose takes are loaded ahead of fusion. Every reader loads
// the frames in order, one at a time, and goes on with its next frame as soon as it has
// reported the one before, so that no reader waits for the slowest take of a frame. The
// worker's thread opens frames and the readers' loader threads report; the window only
// tracks who loads what and never calls a reader itself. A window serves one set of readers
// for their whole life: made once they are open, destroyed once they are closed.
#include <cml/cml.h>

#include <deque>
#include <mutex>
#include <vector>

#include "TVX_Frame_Data.h"

class Load_Ahead_Window {
public:
    // One export frame: what each reader is asked for and what it gave.
    struct Frame_Set {
        int index = -1;        // frame of the export range
        int generation = 0;    // the worker's generation when the frame was opened
        std::vector<int> take_frames;  // per reader; -1: nothing to load
        std::vector<bool> active;      // the reader's clip covers the frame
        std::vector<bool> failed;      // the reader's load failed
        std::vector<TVX_Frame_Data> records;
        std::vector<cml::matrix44f_c> transforms;
        int pending = 0;  // readers that have not reported yet
    };
    // A load to ask of a reader now.
    struct Request {
        int reader = -1;
        int take_frame = -1;
        int next_take_frame = -1;  // the reader's load after it in the frames open now; -1: none
    };
    // What a step of the window leaves the caller to do: loads to ask for, frames gathered.
    struct Step {
        std::vector<Request> requests;
        std::vector<Frame_Set> gathered;
    };
    // A reader's report as the window sees it before the record is taken.
    struct Claim {
        bool valid = false;        // the report ends a load the window asked for
        bool dropped = false;      // that load's frame was dropped: the report only ends it
        bool wants_record = false; // the frame uses the reader's record
        int index = -1;            // frame of the export range
        int take_frame = -1;
    };

    explicit Load_Ahead_Window(int readers);

    // Forgets every open frame (a stop, a new timeline). A load still out stays the reader's
    // until its report ends it; only then does the reader get its next load.
    void Drop_Frames();
    // Opens the next frame (indices rise by one); loads that can start at once are returned.
    Step Open(Frame_Set set);
    // First half of a report from reader's loader thread (the record is taken between the halves).
    Claim Begin_Report(int reader);
    // Second half: stores the record (when it was wanted and the load did not fail) and
    // answers with the reader's next load and the frame when this report completed it.
    Step Finish_Report(int reader, const Claim& claim, bool failed, TVX_Frame_Data record,
                       const cml::matrix44f_c& transform);

private:
    Frame_Set* Find(int index);
    // Hands reader its next load, skipping frames it has nothing to load for.
    void Next_Load(int reader, Step& step);
    // The take frame reader loads next after frame index among the frames open now, or -1.
    int Load_After(int reader, int index);
    void Mark_Reported(Frame_Set& set, int reader);
    void Collect_Gathered(Step& step);

    std::mutex lock_;
    int generation_ = 0;             // raised by every Drop_Frames
    std::deque<Frame_Set> open_;     // rising indices
    std::vector<int> next_index_;    // per reader: the frame it loads next
    std::vector<bool> busy_;         // per reader: a load is out
    std::vector<int> load_generation_;  // per reader: the generation its load was asked in
};
