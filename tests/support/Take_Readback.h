#pragma once
#include <functional>

#include <QJsonObject>

class TVX_Frame_Data;

namespace tarnel_test {

struct Take_Expectation {
    int min_frames = 1;
    int grid_width = 0;
    int grid_height = 0;
    bool load_bodies = false;
    // Further checks of one frame read back (frame index given).
    std::function<void(const TVX_Frame_Data&, int)> frame_check;
};

// Expects `takes` takes listed in the host summary, each opening and reading every frame with
// the grid size and rising points timestamps, then runs the frame check on it.
void Expect_Readable_Takes(const QJsonObject& summary, int takes, const Take_Expectation& expectation);

}  // namespace tarnel_test
