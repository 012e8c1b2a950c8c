#pragma once
// The simulated room's floor and back wall, and how far a fused cloud of takes lies from them.

#include <QStringList>

#include "Host_Takes_Families.h"

namespace host_takes {

struct Plane_Error {
    int code = 0;          // first non-zero result of opening or loading a take
    long floor_points = 0;
    long wall_points = 0;
    double max_mm = 0.0;   // over floor and wall points
    double p99_mm = 0.0;
    double median_mm = 0.0;
};

// Reads the first frame of each take (the n-th take stands at Device_Poses[n]) with Take
// Converter's reader and clip transform, fuses them into one cloud and measures the points
// near the floor (y = 0) and the back wall (z = 4 m) against those planes.
Plane_Error Fuse_Onto_Scene_Planes(const QStringList& takes, const Family& family);

// Where the person stands in the first frame of one take placed at `pose` with the clip
// transform: the mean x and z (metres) of the points between knee and head height in front of
// the wall, and how many there are. A mirrored cloud puts the person on the other side of the
// device, which the room does not.
struct Person_Place {
    int code = 0;
    long points = 0;
    double x = 0.0, z = 0.0;
};
Person_Place Find_Person(const QString& take, const Pose& pose, const Family& family);

}  // namespace host_takes
