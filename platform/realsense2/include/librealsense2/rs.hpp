#pragma once
// C++ interface of the depth-camera library for the subset the RealSense plug-in uses:
// context and devices, sensors and options, pipeline and configuration, frames and stream
// profiles, the spatial and temporal filters and the point-cloud block. Errors are thrown as
// rs2::error. Devices are the simulated devices of family "realsense".

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "librealsense2/rs_types.h"

namespace rs2 {

namespace impl {
struct Device_State;
struct Frame_Data;
struct Pipeline_State;
struct Config_State;
struct Filter_State;
struct Profile_Data;
}  // namespace impl

class error : public std::runtime_error {
public:
    explicit error(const std::string& message) : std::runtime_error(message) {}
};

struct option_range {
    float min = 0.0f;
    float max = 0.0f;
    float step = 0.0f;
    float def = 0.0f;
};

class video_stream_profile;

class stream_profile {
public:
    stream_profile() = default;
    explicit stream_profile(std::shared_ptr<const impl::Profile_Data> data) : data_(std::move(data)) {}
    rs2_stream stream_type() const;
    rs2_format format() const;
    int stream_index() const;
    int fps() const;
    // Extrinsics from this stream's camera to the other stream's camera.
    rs2_extrinsics get_extrinsics_to(const stream_profile& to) const;
    template <class T>
    bool is() const { return T::accepts(*this); }
    template <class T>
    T as() const {
        if (!T::accepts(*this)) throw error("stream profile is not of the requested kind");
        return T(data_);
    }
    explicit operator bool() const { return data_ != nullptr; }
    static bool accepts(const stream_profile& p) { return p.data_ != nullptr; }
    const impl::Profile_Data* data() const { return data_.get(); }

protected:
    std::shared_ptr<const impl::Profile_Data> data_;
};

class video_stream_profile : public stream_profile {
public:
    video_stream_profile() = default;
    explicit video_stream_profile(std::shared_ptr<const impl::Profile_Data> data) : stream_profile(std::move(data)) {}
    explicit video_stream_profile(const stream_profile& p) : stream_profile(p.as<video_stream_profile>()) {}
    int width() const;
    int height() const;
    rs2_intrinsics get_intrinsics() const;
    static bool accepts(const stream_profile& p);
};

class frame {
public:
    frame() = default;
    explicit frame(std::shared_ptr<const impl::Frame_Data> data) : data_(std::move(data)) {}
    explicit operator bool() const { return data_ != nullptr; }
    const void* get_data() const;
    std::size_t get_data_size() const;
    // Device clock in milliseconds.
    double get_timestamp() const;
    unsigned long long get_frame_number() const;
    stream_profile get_profile() const;
    // Names of the processing blocks this frame came through, in order ("spatial", "temporal").
    // Stand-in only, to make the filter order observable.
    const std::vector<std::string>& processing_history() const;
    template <class T>
    bool is() const { return T::accepts(*this); }
    template <class T>
    T as() const { return T::accepts(*this) ? T(data_) : T(); }
    static bool accepts(const frame& f) { return f.data_ != nullptr; }
    const std::shared_ptr<const impl::Frame_Data>& data() const { return data_; }

protected:
    std::shared_ptr<const impl::Frame_Data> data_;
};

class video_frame : public frame {
public:
    video_frame() = default;
    explicit video_frame(std::shared_ptr<const impl::Frame_Data> data) : frame(std::move(data)) {}
    video_frame(const frame& f) : frame(f.as<video_frame>()) {}  // NOLINT: the library converts implicitly
    int get_width() const;
    int get_height() const;
    int get_bits_per_pixel() const;
    int get_bytes_per_pixel() const { return get_bits_per_pixel() / 8; }
    int get_stride_in_bytes() const;
    static bool accepts(const frame& f);
};

class depth_frame : public video_frame {
public:
    depth_frame() = default;
    explicit depth_frame(std::shared_ptr<const impl::Frame_Data> data) : video_frame(std::move(data)) {}
    depth_frame(const frame& f) : video_frame(f.as<depth_frame>()) {}  // NOLINT
    // Metres at a pixel.
    float get_distance(int x, int y) const;
    // Metres per depth unit of this frame.
    float get_units() const;
    static bool accepts(const frame& f);
};

struct texture_coordinate {
    float u;
    float v;
};
struct vertex {
    float x;
    float y;
    float z;
};

class points : public frame {
public:
    points() = default;
    explicit points(std::shared_ptr<const impl::Frame_Data> data) : frame(std::move(data)) {}
    points(const frame& f) : frame(f.as<points>()) {}  // NOLINT
    // Camera axes (x right, y down, z forward), metres; 0 for pixels without depth.
    const vertex* get_vertices() const;
    // Texture position as fractions of the texture image.
    const texture_coordinate* get_texture_coordinates() const;
    std::size_t size() const;
    static bool accepts(const frame& f);
};

class frameset : public frame {
public:
    frameset() = default;
    explicit frameset(std::shared_ptr<const impl::Frame_Data> data) : frame(std::move(data)) {}
    std::size_t size() const;
    frame operator[](std::size_t index) const;
    frame first_or_default(rs2_stream stream, rs2_format format = RS2_FORMAT_ANY) const;
    video_frame get_color_frame() const;
    depth_frame get_depth_frame() const;
    static bool accepts(const frame& f);
};

class depth_sensor;

class sensor {
public:
    sensor() = default;
    explicit sensor(std::shared_ptr<impl::Device_State> device, int index) : device_(std::move(device)), index_(index) {}
    std::string get_info(rs2_camera_info info) const;
    bool supports(rs2_option option) const;
    option_range get_option_range(rs2_option option) const;
    float get_option(rs2_option option) const;
    void set_option(rs2_option option, float value) const;
    std::vector<stream_profile> get_stream_profiles() const;
    bool is_depth_sensor() const;
    bool is_color_sensor() const;
    template <class T>
    bool is() const { return T::accepts(*this); }
    template <class T>
    T as() const {
        if (!T::accepts(*this)) throw error("sensor is not of the requested kind");
        return T(device_, index_);
    }
    explicit operator bool() const { return device_ != nullptr; }
    static bool accepts(const sensor& s) { return s.device_ != nullptr; }

protected:
    std::shared_ptr<impl::Device_State> device_;
    int index_ = -1;
};

class depth_sensor : public sensor {
public:
    depth_sensor() = default;
    depth_sensor(std::shared_ptr<impl::Device_State> device, int index) : sensor(std::move(device), index) {}
    // Metres per depth unit.
    float get_depth_scale() const { return get_option(RS2_OPTION_DEPTH_UNITS); }
    static bool accepts(const sensor& s) { return s.is_depth_sensor(); }
};

class color_sensor : public sensor {
public:
    color_sensor() = default;
    color_sensor(std::shared_ptr<impl::Device_State> device, int index) : sensor(std::move(device), index) {}
    static bool accepts(const sensor& s) { return s.is_color_sensor(); }
};

class device {
public:
    device() = default;
    explicit device(std::shared_ptr<impl::Device_State> state) : state_(std::move(state)) {}
    bool supports(rs2_camera_info info) const;
    std::string get_info(rs2_camera_info info) const;
    std::vector<sensor> query_sensors() const;
    // The first sensor of a kind; throws when the device has none.
    template <class T>
    T first() const {
        for (const sensor& s : query_sensors()) {
            if (T::accepts(s)) return s.as<T>();
        }
        throw error("device has no sensor of the requested kind");
    }
    explicit operator bool() const { return state_ != nullptr; }
    const std::shared_ptr<impl::Device_State>& state() const { return state_; }

private:
    std::shared_ptr<impl::Device_State> state_;
};

class device_list {
public:
    device_list() = default;
    explicit device_list(std::vector<device> devices) : devices_(std::move(devices)) {}
    uint32_t size() const { return static_cast<uint32_t>(devices_.size()); }
    // Throws when index is out of range.
    device operator[](uint32_t index) const;
    std::vector<device>::const_iterator begin() const { return devices_.begin(); }
    std::vector<device>::const_iterator end() const { return devices_.end(); }

private:
    std::vector<device> devices_;
};

class context {
public:
    context() = default;
    device_list query_devices() const;
    std::vector<sensor> query_all_sensors() const;
};

class config {
public:
    config();
    void enable_device(const std::string& serial);
    void enable_stream(rs2_stream stream, int index, int width, int height, rs2_format format = RS2_FORMAT_ANY,
                       int framerate = 0);
    void disable_stream(rs2_stream stream, int index = -1);
    void disable_all_streams();
    const std::shared_ptr<impl::Config_State>& state() const { return state_; }

private:
    std::shared_ptr<impl::Config_State> state_;
};

class pipeline_profile {
public:
    pipeline_profile() = default;
    explicit pipeline_profile(std::shared_ptr<impl::Pipeline_State> state) : state_(std::move(state)) {}
    device get_device() const;
    // Throws when the stream is not streaming.
    stream_profile get_stream(rs2_stream stream, int index = -1) const;
    std::vector<stream_profile> get_streams() const;
    explicit operator bool() const { return state_ != nullptr; }

private:
    std::shared_ptr<impl::Pipeline_State> state_;
};

class pipeline {
public:
    explicit pipeline(const context& ctx = context());
    ~pipeline();
    pipeline(const pipeline&) = delete;
    pipeline& operator=(const pipeline&) = delete;
    // Opens the configured device and starts its streams; throws on failure.
    pipeline_profile start(const config& cfg);
    void stop();
    // A new frame set without waiting; false when none.
    bool poll_for_frames(frameset* frames);
    // Waits up to timeout_ms for a new frame set; throws on time-out.
    frameset wait_for_frames(unsigned int timeout_ms = 15000);
    pipeline_profile get_active_profile() const;

private:
    std::shared_ptr<impl::Pipeline_State> state_;
};

class filter {
public:
    virtual ~filter() = default;
    // A new frame; the input is never changed.
    frame process(const frame& input) const;

protected:
    explicit filter(std::shared_ptr<impl::Filter_State> state) : state_(std::move(state)) {}
    std::shared_ptr<impl::Filter_State> state_;
};

// Edge-preserving hole filling and smoothing along rows and columns.
class spatial_filter : public filter {
public:
    spatial_filter();
};

// Blends each depth frame with the frames before it; holes take the last valid value.
class temporal_filter : public filter {
public:
    temporal_filter();
};

class pointcloud {
public:
    pointcloud();
    // Texture the next clouds with this frame's stream.
    void map_to(const frame& texture);
    points calculate(const frame& depth) const;

private:
    std::shared_ptr<const impl::Profile_Data> texture_;
};

}  // namespace rs2
