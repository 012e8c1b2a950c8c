#pragma once
// Records of the simulated camera core: device descriptions, lenses, clocks, failures and
// the frames a device produces. Camera coordinates are OpenCV's: x right, y down, z forward,
// millimetres.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simcam {

// Lens of one camera at one image size: pinhole intrinsics and Brown-Conrady distortion
// (k1, k2, p1, p2, k3 in OpenCV's order). Colour images are rendered with the distortion;
// depth images, and `Pinhole_Geometry`, use the pinhole part only.
struct Lens {
    int width = 0;
    int height = 0;
    double fx = 0.0;
    double fy = 0.0;
    double cx = 0.0;
    double cy = 0.0;
    std::array<double, 5> distortion{{0.0, 0.0, 0.0, 0.0, 0.0}};
};

// Rigid transform p' = R p + t; rotation row-major, translation in millimetres.
struct Rigid_Transform {
    std::array<double, 9> rotation{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    std::array<double, 3> translation{{0, 0, 0}};
};

struct Stream_Mode {
    int width = 0;
    int height = 0;
    int fps = 0;
};

enum class Clock_Unit { Millisecond, Microsecond, Hundred_Nanosecond, Nanosecond };

// Device clock: device seconds = (true seconds) x (1 + drift_ppm / 1e6) + offset_seconds,
// plus jitter drawn uniformly from [-jitter_seconds, +jitter_seconds], in `unit` ticks.
struct Clock_Settings {
    Clock_Unit unit = Clock_Unit::Microsecond;
    double offset_seconds = 0.0;
    double drift_ppm = 0.0;
    double jitter_seconds = 0.0;
};

// Injected failures.
struct Failure_Settings {
    bool open_fails = false;
    int start_error = 0;            // non-zero: Start returns this code
    int no_frames_ms = 0;           // a gap without frames of this length ...
    int no_frames_after_ms = 0;     // ... starting this long after the first frame
    bool calibration_missing = false;
    std::int64_t throw_at_frame = -1;  // frame index whose grab throws std::runtime_error
    std::uint32_t status = 0;          // device status a stand-in reports (0 = fine), e.g. 0x8301027F
};

// Where a device stands in the scene: position of its depth camera (world millimetres,
// y up, floor at y = 0, back wall at z = wall distance) and its view direction.
struct Device_Pose {
    std::array<double, 3> position_mm{{0.0, 1000.0, 0.0}};
    double yaw_deg = 0.0;     // positive turns towards +x
    double pitch_deg = -8.0;  // negative looks down
    double roll_deg = 0.0;
};

struct Device_Description {
    std::string family;    // e.g. "k4a", "realsense"; stand-ins select their devices by it
    std::string name;
    std::string serial;
    std::string usb_type;  // e.g. "3.2"
    std::vector<Stream_Mode> depth_modes;
    std::vector<Stream_Mode> color_modes;
    std::vector<Stream_Mode> ir_modes;
    Lens depth_lens;  // at the first depth mode's size
    // The infrared camera's own lens at the depth lens's size, when its image is not the depth
    // image's (same position and pose: the depth camera's sensor). None: the depth lens.
    std::optional<Lens> ir_lens;
    Lens color_lens;  // at the first colour mode's size
    // Colour lenses of sizes that are not a scaling of `color_lens` (another crop of the sensor).
    std::vector<Lens> other_color_lenses;
    // The configuration gave the lens; otherwise a stand-in may put its device's own lens in.
    bool depth_lens_configured = false;
    bool color_lens_configured = false;
    bool extrinsics_configured = false;
    Rigid_Transform depth_to_color;
    double min_depth_mm = 250.0;
    double max_depth_mm = 5500.0;
    bool body_tracking = false;
    Clock_Settings clock;
    Failure_Settings failures;
    Device_Pose pose;
    std::uint32_t seed = 1;  // holes and jitter
};

// Calibration as the device reports it for the chosen modes.
struct Calibration {
    Lens depth_lens;
    Lens color_lens;
    Rigid_Transform depth_to_color;
};

struct Joint {
    std::array<float, 3> position_mm{{0, 0, 0}};  // depth camera coordinates
    std::array<float, 2> depth_pixel{{0, 0}};
    std::array<float, 2> color_pixel{{0, 0}};
    int confidence = 0;  // 0 none, 1 low, 2 medium, 3 high
};

struct Body {
    int id = 0;
    std::array<Joint, 31> joints;  // numbered as Joint_Type
};

// What the host asks a device to stream.
struct Stream_Selection {
    Stream_Mode depth{};  // width 0: no depth, IR, points or bodies
    Stream_Mode color{};  // width 0: no colour
    bool ir = true;
    bool points = true;
    bool bodies = true;  // only when the device has body tracking
};

// One frame set; images are top row first without padding.
struct Frame_Set {
    std::uint64_t index = 0;      // frames since start, gaps included
    double scene_time = 0.0;      // seconds since the device's power-up on the true clock
    double host_time = 0.0;       // steady-clock seconds at capture (real-time mode) or scene time (step mode)
    std::int64_t device_time = 0; // device clock ticks
    Clock_Unit clock_unit = Clock_Unit::Microsecond;
    int depth_width = 0;
    int depth_height = 0;
    std::vector<std::uint16_t> depth;       // millimetres, 0 = hole
    std::vector<std::uint16_t> ir;          // intensity
    std::vector<float> points;              // x, y, z millimetres per depth pixel, 0 for holes
    std::vector<std::uint8_t> body_index;   // body id per depth pixel, 255 none
    int color_width = 0;
    int color_height = 0;
    std::vector<std::uint8_t> color;        // B, G, R, A per pixel
    std::vector<Body> bodies;
};

const char* Clock_Unit_Name(Clock_Unit unit);
std::int64_t Ticks_Per_Second(Clock_Unit unit);

}  // namespace simcam
