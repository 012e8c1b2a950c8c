#include "Sample_Take.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "Sample_Scene.h"
#include "TVX_Host_Header.h"
#include "recorder_TVX.h"

namespace {

// Frames a writer may hold before the generator waits for it (bounds memory, never drops).
constexpr size_t Max_Queued_Frames = 8;

constexpr int Sample_Sensor_Code = 60;      // Intel RealSense
constexpr int Sample_Sensor_Type = 9;

Sensor_Calibration_Data Sample_Calibration(const Sample_Sensor& sensor) {
    Sensor_Calibration_Data c;
    c.sensor_type = Sample_Sensor_Type;
    c.sensor_name = "Sample Sensor " + std::to_string(sensor.id + 1);
    c.calibration_source = "Tarnel Sample";
    c.color_valid = c.depth_valid = true;
    c.color_width = c.depth_width = sensor.width;
    c.color_height = c.depth_height = sensor.height;
    c.color_fx = c.depth_fx = sensor.fx;
    c.color_fy = c.depth_fy = sensor.fy;
    c.color_cx = c.depth_cx = sensor.cx;
    c.color_cy = c.depth_cy = sensor.cy;
    return c;
}

TVX_Host_Header Sample_Header(const Sample_Take_Options& options, const Sample_Sensor& sensor,
                              const std::vector<float>& uv_grid) {
    TVX_Host_Header h;
    h.version = options.version;
    h.date_first = 17;
    h.date_second = 12;
    h.year = 2024;
    h.hour = 12;
    h.sensor_code = Sample_Sensor_Code;
    h.frame_rate = float(options.fps);
    h.transform = sensor.transform;
    h.capture_text = "Tarnel sample take";
    h.depth_min = 0.3f;
    h.depth_max = 6.0f;
    h.calibration = Sample_Calibration(sensor);
    h.dir_vecs = Pinhole_Dir_Vecs(sensor.width, sensor.height, sensor.fx, sensor.fy, sensor.cx, sensor.cy);
    h.uv_width = sensor.width;
    h.uv_height = sensor.height;
    h.initial_uvs = uv_grid;
    return h;
}

struct Sensor_Take {
    Sample_Sensor sensor;
    std::unique_ptr<recorder_TVX> recorder;
    Sample_Frame frames[2];
};

void Wait_For_Writer(TVX_Writer& writer) {
    while (writer.threaded && writer.Queued_Frames() >= Max_Queued_Frames) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Capture time of frame `frame` of sensor `sensor`.
double Frame_Time(const Sample_Take_Options& options, int sensor, int frame) {
    return options.start_time + double(frame) / options.fps + 0.001 * sensor;
}

// Degrees per radian as the converter turns "Transform rot:" back into radians.
constexpr float Degrees_Per_Radian = 1.0f / 0.017453292f;

std::string Absolute(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

bool Record_Sample_Takes(const Sample_Take_Options& options, std::vector<std::string>& files, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(options.folder, ec);
    if (ec) {
        error = "cannot create folder " + options.folder + ": " + ec.message();
        return false;
    }

    std::vector<Sensor_Take> takes(size_t(options.sensors));
    files.clear();
    error.clear();
    for (int k = 0; k < options.sensors; ++k) {
        Sensor_Take& take = takes[size_t(k)];
        take.sensor = Sample_Sensor::On_Ring(k, options.sensors, options.width, options.height);
        take.recorder.reset(new recorder_TVX);
        take.recorder->writer->half_distances = options.half_distances ? 1 : 0;
        take.recorder->writer->jpeg_color = options.jpeg_color ? 1 : 0;
        Render_Sample_Frame(Sample_Scene(), take.sensor, 0.0, nullptr, take.frames[0]);
        const std::string path = (std::filesystem::path(options.folder) / ("sensor_" + std::to_string(k + 1) + ".tvx")).string();
        if (!Begin_TVX_Recording(*take.recorder, path, Sample_Header(options, take.sensor, take.frames[0].uvs),
                                 options.threaded))
            error += (error.empty() ? "" : "\n") + ("cannot start take " + path);
        files.push_back(path);
    }
    if (!error.empty())
        return false;

    Sample_Scene scene;
    const QVector<zFace_raw> no_faces;
    const QVector<zAruco_Marker> no_markers;
    const zArUco_Board no_board;
    for (int i = 0; i < options.frames; ++i) {
        const double scene_time = double(i) / options.fps;
        scene.Set_Time(scene_time);
        for (Sensor_Take& take : takes) {
            Sample_Frame& frame = take.frames[i % 2];
            const Sample_Frame* previous = i > 0 ? &take.frames[(i + 1) % 2] : nullptr;
            const double time = Frame_Time(options, take.sensor.id, i);
            Render_Sample_Frame(scene, take.sensor, time, previous, frame);
            const QVector<zBody_raw> bodies{frame.body};
            Wait_For_Writer(*take.recorder->writer);
            take.recorder->Add_Frame(take.sensor.id, take.sensor.transform.data(), frame.color.data(),
                                     take.sensor.width, take.sensor.height, nullptr, 0, time, frame.points.data(),
                                     take.sensor.width, take.sensor.height, time, 0.0, frame.uvs.data(),
                                     frame.body_ids.data(), bodies, no_faces, no_markers, no_board, nullptr);
        }
    }

    // Every take that failed is named, one line each.
    error.clear();
    for (size_t k = 0; k < takes.size(); ++k) {
        TVX_Writer& writer = *takes[k].recorder->writer;
        takes[k].recorder->Stop_Recording();
        std::string failure;
        if (writer.Has_Write_Error())
            failure = "take " + files[k] + " could not be written completely";
        else if (writer.frame_counter != options.frames)
            failure = "take " + files[k] + " holds " + std::to_string(writer.frame_counter) + " of " +
                      std::to_string(options.frames) + " frames";
        if (!failure.empty())
            error += (error.empty() ? "" : "\n") + failure;
    }
    return error.empty();
}

Sample_Clip_Pose Sample_Clip_Pose_Of(const Sample_Sensor& sensor) {
    // The reader turns the recorded device axes (x left, z forward) into sensor axes (x right,
    // z back), which the sensor transform's columns (right, up, back) take into the world.
    const cml::matrix44f_c& pose = sensor.transform;
    Sample_Clip_Pose result;
    float angles[3] = {0.0f, 0.0f, 0.0f};
    cml::matrix_to_euler(pose, angles[0], angles[1], angles[2], cml::euler_order_zyx);
    for (int i = 0; i < 3; ++i) {
        result.rotation_degrees[size_t(i)] = angles[i] * Degrees_Per_Radian;
        result.position[size_t(i)] = pose(i, 3);
    }
    return result;
}

bool Write_Sample_Timeline(const Sample_Take_Options& options, const std::vector<std::string>& files,
                           const std::string& timeline_path, const std::string& output_folder,
                           std::string& error) {
    std::FILE* f = std::fopen(timeline_path.c_str(), "w");
    if (!f) {
        error = "cannot create timeline file " + timeline_path;
        return false;
    }
    std::fprintf(f, "// Sample timeline: %d sensors, %d frames\n", int(files.size()), options.frames);
    std::fprintf(f, "Timeline Num Tracks:\t%d\n", int(files.size()));
    std::fprintf(f, "Timeline Snap To Frames:\t1\n");
    std::fprintf(f, "Timeline Allow Clip Overlap:\t1\n");
    std::fprintf(f, "Export Start Frame:\t0\n");
    std::fprintf(f, "Export End Frame:\t%d\n", options.frames - 1);
    for (size_t k = 0; k < files.size(); ++k) {
        std::fprintf(f, "----\n");
        std::fprintf(f, "Clip track:\t%d\n", int(k));
        std::fprintf(f, "Clip name:\tSample take %d\n", int(k + 1));
        std::fprintf(f, "Clip sensor name:\tSample Sensor %d\n", int(k + 1));
        std::fprintf(f, "Clip file path:\t%s\n", Absolute(files[k]).c_str());
        std::fprintf(f, "Clip offset:\t0\n");
        std::fprintf(f, "Clip in point:\t%.17g\n", Frame_Time(options, int(k), 0));
        std::fprintf(f, "Clip out point:\t%.17g\n", Frame_Time(options, int(k), options.frames - 1));
        std::fprintf(f, "Clip hold first:\t1\n");
        std::fprintf(f, "Clip hold last:\t1\n");
        std::fprintf(f, "Edge Filter:\t0\n");
        std::fprintf(f, "Smooth Points:\t0\n");
        // The converter places each take's points with its clip's transform.
        const Sample_Clip_Pose pose =
            Sample_Clip_Pose_Of(Sample_Sensor::On_Ring(int(k), int(files.size()), options.width, options.height));
        std::fprintf(f, "Transform pos:\t%.9g\t%.9g\t%.9g\n", pose.position[0], pose.position[1], pose.position[2]);
        std::fprintf(f, "Transform rot:\t%.9g\t%.9g\t%.9g\n", pose.rotation_degrees[0], pose.rotation_degrees[1],
                     pose.rotation_degrees[2]);
        std::fprintf(f, "#### End TVX Clip ####\n");
    }
    std::fprintf(f, "----\n");
    std::fprintf(f, "Output Folder:\t%s\n", Absolute(output_folder).c_str());
    std::fprintf(f, "Output Filename:\tsample\n");
    std::fprintf(f, "Timeline FPS:\t%d\n", options.fps);
    std::fprintf(f, "Point PLY:\t1\n");
    std::fprintf(f, "Point PLY Colors:\t1\n");
    std::fprintf(f, "Point PLY Binary:\t1\n");
    std::fprintf(f, "Geom PLY:\t1\n");
    std::fprintf(f, "Geom PLY Texture:\t2\n");
    std::fprintf(f, "Mesh Fusion Algorithm:\t0\n");
    std::fprintf(f, "JPG:\t1\n");
    std::fprintf(f, "Fused Texture Scale:\t1.0\n");
    const bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !ok) {
        error = "cannot write timeline file " + timeline_path;
        return false;
    }
    return true;
}
