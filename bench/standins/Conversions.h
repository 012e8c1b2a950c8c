#pragma once
// One stand-in's conversion of a rendered frame set, ready to run again and again.

#include <cstddef>
#include <functional>
#include <memory>

#include "simcam/Types.h"

struct Conversion {
    // Converts the frame set once, as the stand-in does for every frame; returns the bytes it wrote.
    std::function<std::size_t()> run;
};

// One frame set of a device in the given modes, rendered in step mode (the same every time).
std::shared_ptr<const simcam::Frame_Set> Render_Frame_Set(const simcam::Device_Description& description,
                                                          const simcam::Stream_Selection& selection);
// Keeps the compiler from dropping writes nobody reads (an opaque call).
void Keep_Bytes(const void* a, const void* b = nullptr, const void* c = nullptr, const void* d = nullptr);

// The family's device as the configuration would describe it, with body tracking.
simcam::Device_Description Bench_Device(const char* family, int depth_w, int depth_h, int color_w, int color_h);

Conversion Kinect1_Conversion();
Conversion Kinect2_Conversion();
Conversion K4A_Conversion_MJPG();
Conversion K4A_Conversion_MJPG_Moving();
Conversion K4A_Conversion_BGRA();
Conversion Realsense_Conversion();
Conversion Orbbec_Conversion();
Conversion Orbbec_Conversion_Aligned();
Conversion Astra_Conversion();
Conversion Astra_Conversion_Registered();
Conversion OpenNI2_Conversion();
Conversion Zed_Conversion();
