// One tracked body slot from a simulated 31-joint body: the 25 sensor joints in camera space,
// bone orientations, tracking states, hand states and a 64-bit tracking id.
#pragma once

#include "Kinect2_Payload.h"
#include "simcam/Types.h"

namespace kinect2 {

// The tracking id of simulated body id: above 32 bits, as the sensor's ids are.
UINT64 Tracking_Id_Of(int body_id);
// Parent joint in the sensor's skeleton (SpineBase is its own parent).
JointType Joint_Parent(JointType joint);

Body_Slot Body_Slot_From(const simcam::Body& body);

}  // namespace kinect2
