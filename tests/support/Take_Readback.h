#pragma once
#include <functional>
#include <vector>

#include <QJsonObject>
#include <QString>

#include "zCalibration.h"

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

// Expects `takes` takes listed in the host summary, each opening with exactly the frames its
// recorder accepted and reading every frame with the grid size and rising points timestamps,
// then runs the frame check on it.
void Expect_Readable_Takes(const QJsonObject& summary, int takes, const Take_Expectation& expectation);

// One frame of live points sensor_host kept beside a take (--keep-points).
struct Live_Points_Frame {
    double timestamp = 0.0;
    int width = 0;
    int height = 0;
    std::vector<float> points;  // width x height x 3, metres
};

// The frames of a ".points" file; empty when it cannot be read or is cut short.
std::vector<Live_Points_Frame> Read_Live_Points(const QString& path);

// How a take's points compare with the live points they were recorded from.
struct Take_Readback_Error {
    int code = -1;                // result of opening the take
    int sensor_code = -1;
    Sensor_Calibration_Data calibration;
    int frames_matched = 0;       // take frames whose points timestamp has a live frame
    long points_compared = 0;     // live points that are set (finite, not at the origin)
    long holes_not_kept = 0;      // live holes read back as points
    double max_mm = 0.0;
    double median_mm = 0.0;
};

// Reads every frame of `take` and compares each cell with the live frame of the same points
// timestamp: set live points by distance, live holes by expecting no point back.
Take_Readback_Error Compare_Take_With_Live(const QString& take, const std::vector<Live_Points_Frame>& live);

}  // namespace tarnel_test
