#include "Load_Ahead_Window.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

using Window = Load_Ahead_Window;

// A frame for `take_frames.size()` readers, every one active.
Window::Frame_Set Frame(int index, std::vector<int> take_frames) {
    Window::Frame_Set set;
    set.index = index;
    set.active.assign(take_frames.size(), true);
    set.take_frames = std::move(take_frames);
    return set;
}

std::vector<int> Readers_Of(const Window::Step& step) {
    std::vector<int> readers;
    for (const Window::Request& r : step.requests)
        readers.push_back(r.reader);
    return readers;
}

std::vector<int> Indices_Of(const Window::Step& step) {
    std::vector<int> indices;
    for (const Window::Frame_Set& set : step.gathered)
        indices.push_back(set.index);
    return indices;
}

// The reader's report of a load that succeeded, with a record named after the take frame.
Window::Step Report(Window& window, int reader) {
    const Window::Claim claim = window.Begin_Report(reader);
    TVX_Frame_Data record;
    record.frame_number = claim.take_frame;
    cml::matrix44f_c transform;
    transform.identity();
    return window.Finish_Report(reader, claim, false, std::move(record), transform);
}

// A fast reader goes on through the open frames while a slow one still loads the first; each
// reader has one load out at a time, and frames are gathered in order once both reported.
TEST(LoadAheadWindow, FastReaderRunsAheadAndFramesAreGatheredInOrder) {
    Window window(2);
    EXPECT_EQ(Readers_Of(window.Open(Frame(0, {10, 20}))), (std::vector<int>{0, 1}));
    EXPECT_TRUE(window.Open(Frame(1, {11, 21})).requests.empty()) << "both readers are busy";
    EXPECT_TRUE(window.Open(Frame(2, {12, 22})).requests.empty());

    Window::Step step = Report(window, 0);  // reader 0: frame 0 done, on to frame 1
    ASSERT_EQ(step.requests.size(), 1u);
    EXPECT_EQ(step.requests[0].reader, 0);
    EXPECT_EQ(step.requests[0].take_frame, 11);
    EXPECT_TRUE(step.gathered.empty());
    step = Report(window, 0);
    ASSERT_EQ(step.requests.size(), 1u);
    EXPECT_EQ(step.requests[0].take_frame, 12);
    step = Report(window, 0);
    EXPECT_TRUE(step.requests.empty()) << "no frame open past 2";
    EXPECT_TRUE(step.gathered.empty()) << "reader 1 still loads frame 0";

    step = Report(window, 1);
    EXPECT_EQ(Indices_Of(step), std::vector<int>{0});
    ASSERT_EQ(step.requests.size(), 1u);
    EXPECT_EQ(step.requests[0].take_frame, 21);
    EXPECT_EQ(step.gathered[0].records[0].frame_number, 10);
    EXPECT_EQ(step.gathered[0].records[1].frame_number, 20);
    EXPECT_EQ(Indices_Of(Report(window, 1)), std::vector<int>{1});

    // A frame opened while reader 0 is idle goes straight to it.
    step = window.Open(Frame(3, {13, 23}));
    EXPECT_EQ(Readers_Of(step), std::vector<int>{0});
    step = Report(window, 1);
    EXPECT_EQ(Indices_Of(step), std::vector<int>{2});
    EXPECT_EQ(step.gathered[0].records[0].frame_number, 12);
    EXPECT_EQ(step.gathered[0].records[1].frame_number, 22);
}

// A reader with nothing to load (no timestamps) does not hold a frame up; a failed load is
// marked and leaves no record; an inactive reader's record is not wanted.
TEST(LoadAheadWindow, EmptyFailedAndInactiveReadersStillCompleteTheirFrames) {
    Window window(3);
    Window::Frame_Set frame = Frame(0, {5, -1, 7});
    frame.active[2] = false;
    Window::Step step = window.Open(std::move(frame));
    EXPECT_EQ(Readers_Of(step), (std::vector<int>{0, 2}));
    EXPECT_TRUE(step.gathered.empty());

    const Window::Claim inactive = window.Begin_Report(2);
    ASSERT_TRUE(inactive.valid);
    EXPECT_FALSE(inactive.wants_record);
    EXPECT_EQ(inactive.take_frame, 7);
    window.Finish_Report(2, inactive, false, TVX_Frame_Data(), cml::matrix44f_c());

    const Window::Claim claim = window.Begin_Report(0);
    ASSERT_TRUE(claim.valid);
    EXPECT_TRUE(claim.wants_record);
    step = window.Finish_Report(0, claim, true, TVX_Frame_Data(), cml::matrix44f_c());
    ASSERT_EQ(Indices_Of(step), std::vector<int>{0});
    EXPECT_EQ(step.gathered[0].failed, (std::vector<bool>{true, false, false}));

    // A frame where no reader has anything to load is gathered as soon as it is opened.
    EXPECT_EQ(Indices_Of(window.Open(Frame(1, {-1, -1, -1}))), std::vector<int>{1});
}

// After frames are dropped (a stop, a new timeline) a load that was out still belongs to its
// reader: its late report fills none of the new frames, and the reader is asked for its new
// frame only once that report has come. A report without a request is ignored.
TEST(LoadAheadWindow, LoadsOutWhenFramesAreDroppedNeverFillTheNewFrames) {
    Window window(2);
    window.Open(Frame(0, {1, 2}));
    const Window::Claim before = window.Begin_Report(0);
    ASSERT_TRUE(before.valid);
    window.Drop_Frames();
    // Reader 0's report was under way during the drop: it ends its load and nothing else.
    Window::Step step = window.Finish_Report(0, before, false, TVX_Frame_Data(), cml::matrix44f_c());
    EXPECT_TRUE(step.requests.empty());
    EXPECT_TRUE(step.gathered.empty());
    EXPECT_FALSE(window.Begin_Report(7).valid);

    // Reader 1 still loads take frame 2: only reader 0 is asked at once.
    EXPECT_EQ(Readers_Of(window.Open(Frame(0, {3, 4}))), std::vector<int>{0});
    EXPECT_TRUE(Report(window, 0).gathered.empty());
    const Window::Claim late = window.Begin_Report(1);
    ASSERT_TRUE(late.valid);
    EXPECT_TRUE(late.dropped);
    EXPECT_FALSE(late.wants_record);
    TVX_Frame_Data stale;
    stale.frame_number = 2;
    step = window.Finish_Report(1, late, false, std::move(stale), cml::matrix44f_c());
    EXPECT_TRUE(step.gathered.empty()) << "the late report does not complete the new frame";
    ASSERT_EQ(step.requests.size(), 1u);
    EXPECT_EQ(step.requests[0].reader, 1);
    EXPECT_EQ(step.requests[0].take_frame, 4);

    step = Report(window, 1);
    ASSERT_EQ(Indices_Of(step), std::vector<int>{0});
    EXPECT_EQ(step.gathered[0].records[0].frame_number, 3);
    EXPECT_EQ(step.gathered[0].records[1].frame_number, 4);
    EXPECT_FALSE(window.Begin_Report(1).valid) << "no load is out";
}

}  // namespace

namespace {

// Each request names the reader's load after it among the frames open when it is made: the
// next frame's take frame, past frames the reader has nothing to load for, or -1.
TEST(LoadAheadWindow, RequestsNameTheLoadAfterThemAmongTheOpenFrames) {
    Window window(2);
    Window::Step step = window.Open(Frame(0, {10, 20}));
    ASSERT_EQ(step.requests.size(), 2u);
    EXPECT_EQ(step.requests[0].next_take_frame, -1) << "no later frame open yet";
    window.Open(Frame(1, {11, -1}));
    window.Open(Frame(2, {11, -1}));
    window.Open(Frame(3, {13, 23}));

    step = Report(window, 0);
    ASSERT_EQ(step.requests.size(), 1u);
    EXPECT_EQ(step.requests[0].take_frame, 11);
    EXPECT_EQ(step.requests[0].next_take_frame, 11) << "the same take frame twice";
    step = Report(window, 1);
    ASSERT_EQ(step.requests.size(), 1u);
    EXPECT_EQ(step.requests[0].take_frame, 23) << "frames 1 and 2 have nothing for reader 1";
    EXPECT_EQ(step.requests[0].next_take_frame, -1);
    step = Report(window, 0);
    EXPECT_EQ(step.requests[0].take_frame, 11);
    EXPECT_EQ(step.requests[0].next_take_frame, 13);
    step = Report(window, 0);
    EXPECT_EQ(step.requests[0].take_frame, 13);
    EXPECT_EQ(step.requests[0].next_take_frame, -1);
}

}  // namespace
