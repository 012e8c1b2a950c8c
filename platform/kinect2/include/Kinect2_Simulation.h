// Test-side view of the simulated Kinect v2: live interface objects and the producer
// threads of the open sensor, for leak and shutdown checks.
#pragma once

#include <cstddef>

namespace kinect2 {

// Interface objects created and not yet destroyed (sensors, sources, readers, frames ...).
std::size_t Live_Object_Count();
// Producer threads running now (one per frame source of an open sensor with a device).
std::size_t Running_Producer_Count();

}  // namespace kinect2
