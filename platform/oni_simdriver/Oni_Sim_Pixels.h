#pragma once
// The pixels of one simulated frame set in a stream's pixel format.

#include <cstddef>
#include <cstdint>

#include <OniCTypes.h>

namespace simcam {
struct Frame_Set;
}  // namespace simcam

// Writes `size` bytes of the colour (RGB888 or YUV422), infrared or depth image of `frames`.
void Oni_Sim_Copy_Pixels(const simcam::Frame_Set& frames, OniSensorType type, OniPixelFormat format, std::uint8_t* out,
                         std::size_t size);
