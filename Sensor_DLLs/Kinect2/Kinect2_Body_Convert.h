#pragma once
// One tracked Kinect v2 body (25 SDK joints with orientations and hand states) to a 31-joint
// record: mapped joints, confidences from the tracking states, image positions, points in the
// system's axes (-x, y, -z), derived collars and the head tip along the neck's up axis.

#include <cstdint>

#include <cml/cml.h>

#include "Kinect2_Tables.h"
#include "zBody.h"

namespace kinect2 {

struct Body_Joint_Input {
    float position[3] = {0, 0, 0};     // SDK camera space, metres
    int tracking_state = 0;            // 0 not tracked, 1 inferred, 2 tracked
    float orientation[4] = {0, 0, 0, 1};  // quaternion x, y, z, w
    // Image positions in pixels, when the coordinate mapper gave them.
    bool mapped = false;
    float depth_xy[2] = {0, 0};
    float color_xy[2] = {0, 0};
};

struct Body_Input {
    uint64_t tracking_id = 0;
    int hand_left = 0;                 // SDK hand states
    int hand_right = 0;
    Body_Joint_Input joints[Sdk_Joint_Count];
};

struct Image_Sizes {
    int depth_width = Depth_Width;
    int depth_height = Depth_Height;
    int color_width = Color_Width;
    int color_height = Color_Height;
};

// Fills `body` (a fresh record) from `input`.
void Convert_Body(const Body_Input& input, double timestamp, const Image_Sizes& sizes, zBody_raw& body);

// Pixels of the body-index frame equal to `slot` get `record` in the map.
void Mark_Body_Pixels(const uint8_t* body_index, int pixels, int slot, uint8_t record, uint8_t* map);

}  // namespace kinect2
