#pragma once
// Records the sample scene into takes, one per virtual sensor, through the take recorder
// and the host-side header writer.

#include <array>
#include <string>
#include <vector>

struct Sample_Sensor;

struct Sample_Take_Options {
    std::string folder = "sample_takes";
    int frames = 30;
    int width = 640;
    int height = 576;
    int sensors = 3;
    int fps = 30;
    int version = 9;
    bool half_distances = false;
    bool jpeg_color = true;
    bool threaded = true;
    double start_time = 100.0;   // capture time of the first frame, seconds
};

// Writes "<folder>/sensor_<k>.tvx" for every sensor; the folder is created when missing.
// False when a take cannot be written completely; error then names every such take, one
// line each.
bool Record_Sample_Takes(const Sample_Take_Options& options, std::vector<std::string>& files, std::string& error);

// A sensor's pose as a timeline clip's "Transform pos:" (metres) and "Transform rot:"
// (degrees about X, Y, Z, composed in z-y-x order): the transform that takes the recorded
// points into the scene's world axes.
struct Sample_Clip_Pose {
    std::array<float, 3> position{};
    std::array<float, 3> rotation_degrees{};
};
Sample_Clip_Pose Sample_Clip_Pose_Of(const Sample_Sensor& sensor);

// Writes a timeline settings file (".zSettings") that places the takes of Record_Sample_Takes
// on one track each, with each sensor's pose as its clip transform, and exports them, points
// and grid meshes as PLY and the fused texture as JPEG, into "<output folder>/<output name>.*".
bool Write_Sample_Timeline(const Sample_Take_Options& options, const std::vector<std::string>& files,
                           const std::string& timeline_path, const std::string& output_folder,
                           std::string& error);
