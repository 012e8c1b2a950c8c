#pragma once
// One Kinect v1 skeleton (20 joints, camera space) to a 31-joint body record: confidences,
// mirrored 3D positions, depth- and colour-image positions, and the derived Chest, collars and
// head tip.

#include "kinect1/Kinect1.h"
#include "zBody.h"

struct Kinect1_Skeleton_Frame_Info {
    int depth_code = -1;
    int color_code = -1;
    int depth_width = 0;
    int depth_height = 0;
    int color_width = 0;
    int color_height = 0;
    double timestamp = 0.0;
};

// Confidence of a runtime joint state: 1 tracked, 0.5 inferred, 0 otherwise.
float Kinect1_Joint_Confidence(int state);

// Fills `out` (a fresh record) from the skeleton and its bone orientations.
void Kinect1_Convert_Skeleton(const kinect1::Skeleton_Data& skeleton,
                              const kinect1::Bone_Orientation bones[kinect1::Skeleton_Joints],
                              const Kinect1_Skeleton_Frame_Info& info, zBody_raw& out);
