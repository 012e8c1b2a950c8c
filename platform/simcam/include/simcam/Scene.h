#pragma once
// The simulated room: a floor, a back wall with a printed ArUco marker and a ChArUco board,
// and a swaying person with a scripted 31-joint pose, ray-cast into depth, IR, colour,
// points and a body-index mask.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "simcam/Types.h"

namespace simcam {

struct Scene_Settings {
    double wall_distance_mm = 4000.0;   // back wall plane z
    int marker_dictionary = 4;          // OpenCV predefined dictionary (5x5, 50 markers)
    int marker_id = 20;                 // outside the board's ids (0 to 16)
    double marker_size_mm = 250.0;
    std::array<double, 2> marker_center_mm{{-900.0, 1400.0}};  // x, y on the wall
    // A second marker, of the ARUCO_MIP_16h3 dictionary: 4 x 4 code bits (most significant first,
    // row by row, 1 white) inside a one-cell black border; the code is id 7 of its table.
    std::uint16_t mip16h3_code = 0x859b;
    int mip16h3_id = 7;
    double mip16h3_size_mm = 177.2;    // the detector's default length for this dictionary
    std::array<double, 2> mip16h3_center_mm{{-900.0, 1850.0}};
    int board_squares_x = 5;
    int board_squares_y = 7;
    double board_square_mm = 150.0;
    double board_marker_mm = 110.0;
    std::array<double, 2> board_center_mm{{1100.0, 1250.0}};
    bool person = true;
    std::array<double, 2> person_position_mm{{0.0, 2600.0}};  // x, z of the waist on the floor
    double sway_amplitude_mm = 120.0;
    double sway_period_s = 4.0;
};

// World position of the 31 joints at a time (millimetres, y up).
using Pose = std::array<std::array<double, 3>, 31>;

class Scene {
public:
    explicit Scene(const Scene_Settings& settings = {});
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The scripted pose at a time.
    Pose Pose_At(double seconds) const;
    // True when the person's surface or the room is hit along the ray; world coordinates.
    double Trace(const std::array<double, 3>& origin, const std::array<double, 3>& direction, double seconds) const;

    const Scene_Settings& Settings() const { return m_settings; }
    // The printed part of the wall (grey, one byte per texel; the wall around it is plain) and the
    // texel size in millimetres.
    const std::vector<std::uint8_t>& Wall_Texture() const;
    double Wall_Texel_Mm() const;

    struct Impl;
    const Impl& Internals() const { return *m_impl; }

private:
    Scene_Settings m_settings;
    std::unique_ptr<Impl> m_impl;
};

// The process-wide scene that every simulated device renders.
const Scene& Shared_Scene();

}  // namespace simcam
