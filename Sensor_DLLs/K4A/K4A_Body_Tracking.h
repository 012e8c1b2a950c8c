#pragma once
// The body tracker's results as the system's bodies: the 32 -> 31 joint map with the derived
// Chest and Head_Tip, confidences, image positions, body-index bytes and the newest result.

#include <cstdint>

#include <cml/cml.h>
#include <k4abt/k4abt.h>

#include "zBody.h"

// Joint_Type of a tracker joint; -1 for the joints the system has no place for.
int K4A_Joint_Target(int tracker_joint);
// Confidence of a tracker confidence level (none 0, low 0.5, medium 1, high 2, other 0).
float K4A_Joint_Confidence(int level);

// The head joint's pose (rotation of its orientation, translation in metres) under `flip`,
// moved by `offset` along its own axes; the translation is flip applied to head + R offset.
cml::matrix44f_c K4A_Head_Tip_Transform(const k4abt_skeleton_t& skeleton, const cml::vector3f& offset,
                                        const cml::matrix44f_c& flip);

// What image positions of joints are measured against.
struct K4A_Body_Images {
    const k4a_calibration_t* calibration = nullptr;
    bool depth_open = false;
    int depth_width = 0, depth_height = 0;
    bool color_open = false;
    int color_width = 0, color_height = 0;
};

// One tracked skeleton as a 31-joint body of the device tracker (sensor type 12).
void K4A_Convert_Body(const k4abt_skeleton_t& skeleton, uint32_t id, double timestamp, const K4A_Body_Images& images,
                      zBody_raw& body);

// Body-index map byte: 255 (background) stays, a body's index becomes its id's low 8 bits.
uint8_t K4A_Body_Index_Byte(uint8_t index, k4abt_frame_t result);

// Pops up to `limit` waiting results without waiting and keeps the newest (null when none);
// the older ones are released.
k4abt_frame_t K4A_Pop_Newest_Result(k4abt_tracker_t tracker, int limit, int32_t timeout_ms = 0);
