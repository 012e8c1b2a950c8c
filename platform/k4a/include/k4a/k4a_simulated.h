#pragma once
// What a capture of the simulated devices was made from, for the stand-ins built on this layer.

#include <k4a/k4a.h>

#include <memory>

namespace simcam {
struct Frame_Set;
}

// The frame set behind a capture; null for a null capture.
std::shared_ptr<const simcam::Frame_Set> k4a_capture_simulated_frames(k4a_capture_t capture);
// What the device adds to its scripted bodies' ids (the "body_id_offset" of its "k4a" object).
uint32_t k4a_capture_simulated_body_id_offset(k4a_capture_t capture);
