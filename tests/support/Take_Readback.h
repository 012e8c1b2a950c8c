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

// A frame check expecting more than half the points of a width x height grid in front of the
// camera, their z below `max_z`.
std::function<void(const TVX_Frame_Data&, int)> Most_Points_In_Front(int width, int height, float max_z);

// A frame check expecting more than half the points of a width x height grid set (z not zero)
// and every set point with negative z.
std::function<void(const TVX_Frame_Data&, int)> Most_Points_Set_All_Negative_Z(int width, int height);

// Expects `takes` takes listed in the host summary, each opening and reading every frame with
// the grid size and rising points timestamps, then runs the frame check on it.
void Expect_Readable_Takes(const QJsonObject& summary, int takes, const Take_Expectation& expectation);

}  // namespace tarnel_test
