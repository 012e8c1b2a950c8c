#pragma once
// Shared state behind the library's handles.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "librealsense2/rs.hpp"
#include "pixels/Recycler.h"
#include "simcam/Device.h"
#include "simcam/Types.h"

namespace rs2 {
namespace impl {

constexpr const char* Family = "realsense";

enum class Sensor_Kind { Depth, Color, Other };

struct Option_State {
    option_range range;
    float value = 0.0f;
};

struct Sensor_State {
    std::string name;
    Sensor_Kind kind = Sensor_Kind::Other;
    std::map<int, Option_State> options;
};

// One simulated device; lives for the process so option values persist across contexts.
struct Device_State {
    std::mutex mutex;
    simcam::Device_Description description;
    std::vector<Sensor_State> sensors;
};

// Stream of one camera of a device at one mode.
struct Profile_Data {
    rs2_stream stream = RS2_STREAM_ANY;
    rs2_format format = RS2_FORMAT_ANY;
    int index = 0;
    int width = 0;
    int height = 0;
    int fps = 0;
    rs2_intrinsics intrinsics{};
    int camera = 0;                  // 0 the depth imager (depth and infrared), 1 the colour camera
    rs2_extrinsics depth_to_color{};  // of the device
};

enum class Frame_Kind { Video, Depth, Points, Set };

struct Frame_Data {
    Frame_Kind kind = Frame_Kind::Video;
    std::shared_ptr<const Profile_Data> profile;
    int width = 0;
    int height = 0;
    int bits_per_pixel = 0;
    double timestamp_ms = 0.0;
    unsigned long long number = 0;
    float units = 0.001f;  // metres per depth unit (depth frames)
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> history;
    std::vector<std::shared_ptr<const Frame_Data>> children;  // frame sets
    std::vector<vertex> vertices;                             // points
    std::vector<texture_coordinate> texture;                  // points
};

struct Stream_Request {
    rs2_stream stream = RS2_STREAM_ANY;
    int index = -1;
    int width = 0;
    int height = 0;
    rs2_format format = RS2_FORMAT_ANY;
    int fps = 0;
};

struct Config_State {
    std::string serial;
    std::vector<Stream_Request> requests;
};

struct Pipeline_State {
    std::shared_ptr<Device_State> device;
    std::unique_ptr<simcam::Device> camera;
    std::vector<std::shared_ptr<const Profile_Data>> streams;
    // Released stream frames, taken again by the next frame of the same size (a few per stream).
    pixels::Recycler<Frame_Data> frames{8};
};

struct Filter_State {
    std::string name;
    mutable std::mutex mutex;
    mutable std::vector<std::uint16_t> history;  // temporal filter
    mutable int history_width = 0;
    mutable int history_height = 0;
};

// The devices of the current configuration, in its order.
std::vector<std::shared_ptr<Device_State>> Current_Devices();
bool Has_Model(const simcam::Device_Description& description, const char* model);

// Profiles a device offers (every mode of every stream and format).
std::vector<std::shared_ptr<const Profile_Data>> Device_Profiles(const simcam::Device_Description& description,
                                                                  Sensor_Kind kind);
std::shared_ptr<Profile_Data> Make_Profile(const simcam::Device_Description& description, rs2_stream stream,
                                           rs2_format format, const simcam::Stream_Mode& mode);
rs2_extrinsics To_Extrinsics(const simcam::Rigid_Transform& transform);
rs2_extrinsics Identity_Extrinsics();
rs2_extrinsics Inverse(const rs2_extrinsics& extrinsics);

// Option value of the device's first sensor of a kind (`fallback` when it has none).
float Device_Option(Device_State& device, Sensor_Kind kind, rs2_option option, float fallback);

// The library frames of one simulated frame set for the pipeline's streams.
frameset To_Frameset(Pipeline_State& state, const simcam::Frame_Set& set);

}  // namespace impl
}  // namespace rs2
