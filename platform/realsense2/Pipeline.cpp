// Configuration and pipeline: resolves stream requests against the device's modes, runs the
// simulated device in real time and turns its frame sets into library frames.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Internals.h"
#include "pixels/Pixels.h"

namespace rs2 {

namespace {

// Zero in a request field accepts any value: a request of 640 x 0 at 0 fps takes every mode 640
// pixels wide. Format and index are not compared here.
bool Matches(const simcam::Stream_Mode& mode, const impl::Stream_Request& request) {
    return (request.width == 0 || request.width == mode.width) &&
           (request.height == 0 || request.height == mode.height) && (request.fps == 0 || request.fps == mode.fps);
}

// The result points into config.requests, so it holds only until that list changes. enable_stream
// keeps one request per stream, which makes the first match the one that counts.
const impl::Stream_Request* Find_Request(const impl::Config_State& config, rs2_stream stream) {
    for (const impl::Stream_Request& request : config.requests) {
        if (request.stream == stream) return &request;
    }
    return nullptr;
}

[[noreturn]] void Cannot_Resolve() { throw error("Couldn't resolve requests"); }

// The order of the mode list decides between several matches: an open request gets the first mode
// of the list, whatever its size. The mode is returned by value, so it does not depend on the list
// afterwards.
simcam::Stream_Mode Resolve(const std::vector<simcam::Stream_Mode>& modes, const impl::Stream_Request& request) {
    for (const simcam::Stream_Mode& mode : modes) {
        if (Matches(mode, request)) return mode;
    }
    Cannot_Resolve();
}

// Without a serial the first device that has depth modes wins, so a device with colour alone is
// passed over; naming its serial still selects it. Each device is locked just for its own check.
std::shared_ptr<impl::Device_State> Select_Device(const impl::Config_State& config) {
    for (auto& device : impl::Current_Devices()) {
        std::lock_guard<std::mutex> guard(device->mutex);
        const bool has_depth = !device->description.depth_modes.empty();
        if (config.serial.empty() ? has_depth : device->description.serial == config.serial) return device;
    }
    throw error(config.serial.empty() ? "No device connected" : "No device with serial " + config.serial);
}

// Modes and profiles of the requested streams.
std::vector<std::shared_ptr<const impl::Profile_Data>> Resolve_Streams(const impl::Config_State& config,
                                                                        const simcam::Device_Description& d,
                                                                        simcam::Stream_Selection& selection) {
    std::vector<std::shared_ptr<const impl::Profile_Data>> streams;
    const impl::Stream_Request* depth = Find_Request(config, RS2_STREAM_DEPTH);
    const impl::Stream_Request* ir = Find_Request(config, RS2_STREAM_INFRARED);
    const impl::Stream_Request* color = Find_Request(config, RS2_STREAM_COLOR);
    // Whatever the caller's selection held is dropped first. Points and bodies are switched off
    // because no requested stream is built from them.
    selection = simcam::Stream_Selection{};
    selection.points = false;
    selection.bodies = false;
    selection.ir = ir != nullptr;
    if (depth != nullptr) {
        // An open format becomes Z16 in the profile below, so callers see a concrete format and
        // never RS2_FORMAT_ANY.
        if (depth->format != RS2_FORMAT_ANY && depth->format != RS2_FORMAT_Z16) Cannot_Resolve();
        selection.depth = Resolve(d.depth_modes, *depth);
        streams.push_back(impl::Make_Profile(d, RS2_STREAM_DEPTH, RS2_FORMAT_Z16, selection.depth));
    }
    if (ir != nullptr) {
        const bool rgb = ir->format == RS2_FORMAT_RGB8;
        // RGB8 infrared depends on the device model; the other infrared choices, Y8 and an open
        // format, both end as Y8.
        if (rgb && !impl::Has_Model(d, "D415")) Cannot_Resolve();
        if (!rgb && ir->format != RS2_FORMAT_ANY && ir->format != RS2_FORMAT_Y8) Cannot_Resolve();
        // Both come from the same imager: infrared follows the depth mode.
        if (depth != nullptr && !Matches(selection.depth, *ir)) Cannot_Resolve();
        // Infrared alone still needs a mode for the shared imager, so selection.depth is filled
        // although no depth profile is added. To_Frameset goes by the profiles, so depth data in
        // the set then yields no frame. With both requested, depth at 640 x 480 and infrared at
        // width 1280 has already failed above.
        if (depth == nullptr) selection.depth = Resolve(d.depth_modes, *ir);
        streams.push_back(
            impl::Make_Profile(d, RS2_STREAM_INFRARED, rgb ? RS2_FORMAT_RGB8 : RS2_FORMAT_Y8, selection.depth));
    }
    if (color != nullptr) {
        if (color->format != RS2_FORMAT_ANY && color->format != RS2_FORMAT_RGB8) Cannot_Resolve();
        selection.color = Resolve(d.color_modes, *color);
        streams.push_back(impl::Make_Profile(d, RS2_STREAM_COLOR, RS2_FORMAT_RGB8, selection.color));
    }
    // There are no default streams: a configuration without a depth, infrared or colour request is
    // refused.
    if (streams.empty()) Cannot_Resolve();
    return streams;
}

}  // namespace

namespace impl {

namespace {

// A stream frame of the profile's size, over the bytes of a released one where one fits (left as
// they were: each converter writes them, zeroing what the frame set does not cover).
std::shared_ptr<impl::Frame_Data> New_Frame(impl::Pipeline_State& state,
                                            const std::shared_ptr<const impl::Profile_Data>& profile,
                                            const simcam::Frame_Set& set, int bits_per_pixel) {
    // Widened before multiplying so the product is not formed in int. A 640 x 480 profile at 16
    // bits needs 614400 bytes.
    const std::size_t size = static_cast<std::size_t>(profile->width) * profile->height * (bits_per_pixel / 8);
    // Byte size is the one condition for reuse, so streams of different formats can pass buffers
    // to each other when their sizes agree.
    std::shared_ptr<impl::Frame_Data> f =
        state.frames.Take([size](const impl::Frame_Data& released) { return released.bytes.size() == size; });
    // The buffer is set aside while the assignment resets the other fields, so no kind, history or
    // units survive from the earlier use. The later resize allocates for a new frame and leaves a
    // fitting buffer alone.
    std::vector<std::uint8_t> bytes = std::move(f->bytes);
    *f = impl::Frame_Data();
    f->bytes = std::move(bytes);
    f->bytes.resize(size);
    f->profile = profile;
    f->width = profile->width;
    f->height = profile->height;
    f->bits_per_pixel = bits_per_pixel;
    f->number = set.index;
    // Ticks become milliseconds in floating point, which keeps fractions: 5000 ticks at 1000000
    // per second give 5 ms.
    f->timestamp_ms = 1000.0 * static_cast<double>(set.device_time) / simcam::Ticks_Per_Second(set.clock_unit);
    return f;
}

// Zeroes the bytes after the first `written` ones.
void Zero_After(impl::Frame_Data& f, std::size_t written) {
    // The count is in bytes, not pixels. When the frame is fully covered nothing is touched.
    if (written < f.bytes.size()) std::fill(f.bytes.begin() + std::ptrdiff_t(written), f.bytes.end(), std::uint8_t(0));
}

// Simulated depth comes in millimetres, while a library frame counts in steps of `units` metres.
// The frame records the same units it was scaled with, so readers can convert back even after the
// option changes.
std::shared_ptr<const impl::Frame_Data> Depth_Frame(impl::Pipeline_State& state,
                                                    const std::shared_ptr<const impl::Profile_Data>& profile,
                                                    const simcam::Frame_Set& set, float units) {
    auto f = New_Frame(state, profile, set, 16);
    f->kind = impl::Frame_Kind::Depth;
    f->units = units;
    auto* out = reinterpret_cast<std::uint16_t*>(f->bytes.data());
    // The smaller of the two sizes bounds the copy: a short image leaves zeros, meaning no depth,
    // at the end, and a long one is cut.
    const std::size_t count = std::min(set.depth.size(), f->bytes.size() / 2);
    const std::uint16_t* depth = set.depth.data();
    Zero_After(*f, count * 2);
    // The exact comparison works because the fallback in To_Frameset is this same literal. A value
    // that differs slightly just takes the scaling path below.
    if (units == 0.001f) {  // millimetres as they are
        std::memcpy(out, depth, count * 2);
        return f;
    }
    // With units of 0.0001 this is about 10, so 1500 mm becomes 15000. 7000 mm would be 70000 and
    // is held at 65535 before the cast, since converting an out-of-range double to a 16-bit
    // integer is undefined.
    const double per_mm = 0.001 / units;
    for (std::size_t i = 0; i < count; ++i) {
        const double value = std::round(depth[i] * per_mm);
        out[i] = static_cast<std::uint16_t>(std::min(value, 65535.0));
    }
    return f;
}

// The stereo module's automatic exposure: the gain that brings the frame's brightest percent of
// pixels to the top of the 8-bit range instead of clipping them (the room's near surfaces are
// brighter than an 8-bit view of the simulated intensity holds).
double Auto_Exposure_Gain(const std::uint16_t* ir, std::size_t count) {
    constexpr double Top_Share = 0.01, Top_Level = 250.0;
    // One bin for each 16-bit value, so any pixel can index it without a range check.
    std::vector<std::size_t> histogram(65536, 0);
    for (std::size_t i = 0; i < count; ++i) ++histogram[ir[i]];
    // The walk down from the top may pass this many pixels. With 1000 pixels, 10 of them at 5000
    // and 990 at 1000, it passes the 10, stops at level 1000 and gives a gain of 0.25. Below 100
    // pixels the count is 0 and the brightest pixel sets the level.
    const auto top_count = static_cast<std::size_t>(Top_Share * static_cast<double>(count));
    std::size_t above = 0;
    int level = 65535;
    while (level > 0 && above + histogram[std::size_t(level)] <= top_count) above += histogram[std::size_t(level--)];
    // A black or empty image ends at level 0; the lower bound of 1 avoids dividing by zero.
    return Top_Level / std::max(level, 1);
}

// The gain comes from this frame alone, so no exposure state is carried between frames and equal
// images give equal output.
std::shared_ptr<const impl::Frame_Data> IR_Frame(impl::Pipeline_State& state,
                                                 const std::shared_ptr<const impl::Profile_Data>& profile,
                                                 const simcam::Frame_Set& set) {
    const int channels = profile->format == RS2_FORMAT_RGB8 ? 3 : 1;
    auto f = New_Frame(state, profile, set, 8 * channels);
    const std::size_t count = std::min(set.ir.size(), f->bytes.size() / std::size_t(channels));
    const std::uint16_t* ir = set.ir.data();
    std::uint8_t* out = f->bytes.data();
    Zero_After(*f, count * std::size_t(channels));
    const double gain = Auto_Exposure_Gain(ir, count);
    for (std::size_t i = 0; i < count; ++i) {
        // Pixels brighter than the chosen level still exceed the range: at a gain of 0.25 a value
        // of 1000 gives 250, but 5000 gives 1250 and is held at 255.
        const auto v = static_cast<std::uint8_t>(std::min(255.0, std::round(ir[i] * gain)));
        for (int c = 0; c < channels; ++c) out[std::size_t(channels) * i + std::size_t(c)] = v;
    }
    return f;
}

std::shared_ptr<const impl::Frame_Data> Color_Frame(impl::Pipeline_State& state,
                                                    const std::shared_ptr<const impl::Profile_Data>& profile,
                                                    const simcam::Frame_Set& set) {
    auto f = New_Frame(state, profile, set, 24);
    // Counted in pixels, because the source holds four values per pixel and the frame three; the
    // smaller count keeps both buffers within bounds.
    const std::size_t count = std::min(set.color.size() / 4, f->bytes.size() / 3);
    pixels::Bgra_To_Rgb(set.color.data(), count, f->bytes.data());
    Zero_After(*f, count * 3);
    return f;
}

}  // namespace

// Children follow the order of state.streams: depth, infrared, colour. A stream whose image is
// missing from this set is left out, so callers cannot assume one child per configured stream.
frameset To_Frameset(impl::Pipeline_State& state, const simcam::Frame_Set& set) {
    auto f = std::make_shared<impl::Frame_Data>();
    f->kind = impl::Frame_Kind::Set;
    f->number = set.index;
    // Read once per set, so a changed option takes effect with the next set converted.
    const float units = impl::Device_Option(*state.device, impl::Sensor_Kind::Depth, RS2_OPTION_DEPTH_UNITS, 0.001f);
    for (const auto& profile : state.streams) {
        if (profile->stream == RS2_STREAM_DEPTH && !set.depth.empty()) f->children.push_back(Depth_Frame(state, profile, set, units));
        if (profile->stream == RS2_STREAM_INFRARED && !set.ir.empty()) f->children.push_back(IR_Frame(state, profile, set));
        if (profile->stream == RS2_STREAM_COLOR && !set.color.empty()) f->children.push_back(Color_Frame(state, profile, set));
    }
    // The set borrows its first child's profile; a set without children keeps a null one.
    if (!f->children.empty()) f->profile = f->children.front()->profile;
    return frameset(f);
}

}  // namespace impl

// ---- config ------------------------------------------------------------------------------------------

config::config() : state_(std::make_shared<impl::Config_State>()) {}

// Nothing is looked up here: an unknown serial shows up as an error from pipeline::start.
void config::enable_device(const std::string& serial) { state_->serial = serial; }

// The stream's earlier request is removed first, so a second call replaces the first instead of
// adding to it. Modes are checked at pipeline::start, not here.
void config::enable_stream(rs2_stream stream, int index, int width, int height, rs2_format format, int framerate) {
    disable_stream(stream);
    impl::Stream_Request request;
    request.stream = stream;
    request.index = index;
    request.width = width;
    request.height = height;
    request.format = format;
    request.fps = framerate;
    state_->requests.push_back(request);
}

// Disabling a stream that was never enabled changes nothing.
void config::disable_stream(rs2_stream stream, int) {
    auto& requests = state_->requests;
    requests.erase(std::remove_if(requests.begin(), requests.end(),
                                  [stream](const impl::Stream_Request& r) { return r.stream == stream; }),
                   requests.end());
}

void config::disable_all_streams() { state_->requests.clear(); }

// ---- pipeline profile ----------------------------------------------------------------------------------

device pipeline_profile::get_device() const {
    if (!state_) throw error("null pipeline profile");
    return device(state_->device);
}

// An index of -1 takes the first profile of the stream. This still works after the pipeline has
// stopped, since stop leaves the list of streams in place.
stream_profile pipeline_profile::get_stream(rs2_stream stream, int index) const {
    if (!state_) throw error("null pipeline profile");
    for (const auto& profile : state_->streams) {
        if (profile->stream == stream && (index == -1 || profile->index == index)) return stream_profile(profile);
    }
    throw error("stream " + std::to_string(stream) + " is not in the profile");
}

// A null profile gives an empty list here, where get_device and get_stream throw.
std::vector<stream_profile> pipeline_profile::get_streams() const {
    std::vector<stream_profile> streams;
    if (state_) {
        for (const auto& profile : state_->streams) streams.emplace_back(profile);
    }
    return streams;
}

// ---- pipeline ---------------------------------------------------------------------------------------------

pipeline::pipeline(const context&) {}

pipeline::~pipeline() { stop(); }

// The running session ends before anything is resolved, so a failed start leaves the pipeline
// stopped rather than on its old streams. The new state stays local until streaming has begun; an
// exception on the way discards it together with its camera.
pipeline_profile pipeline::start(const config& cfg) {
    stop();
    auto state = std::make_shared<impl::Pipeline_State>();
    state->device = Select_Device(*cfg.state());
    simcam::Device_Description description;
    {
        std::lock_guard<std::mutex> guard(state->device->mutex);
        // Copied under the lock so that resolving streams and opening the camera run without
        // holding the device.
        description = state->device->description;
    }
    simcam::Stream_Selection selection;
    state->streams = Resolve_Streams(*cfg.state(), description, selection);
    state->camera = std::make_unique<simcam::Device>(description);
    if (state->camera->Open() != simcam::Status_OK) throw error("failed to open device " + description.serial);
    const int status = state->camera->Start_Realtime(selection);
    if (status != simcam::Status_OK) throw error("failed to start streaming, status " + std::to_string(status));
    state_ = state;
    return pipeline_profile(state_);
}

// May be called repeatedly, and both start and the destructor rely on that.
void pipeline::stop() {
    if (!state_) return;
    // The profile may outlive the pipeline: it keeps the streams and device, not the camera.
    state_->camera->Stop();
    state_->camera->Close();
    // Profiles can share this state, so dropping the pipeline's own reference might not destroy
    // the camera; it is released explicitly.
    state_->camera.reset();
    state_.reset();
}

// When no set is ready, *frames keeps its previous content. Standard exceptions from the camera
// are rethrown as rs2::error, the type callers of this interface expect.
bool pipeline::poll_for_frames(frameset* frames) {
    if (!state_ || !state_->camera) throw error("pipeline is not started");
    std::shared_ptr<const simcam::Frame_Set> set;
    try {
        set = state_->camera->Poll();
    } catch (const std::exception& e) {
        throw error(e.what());
    }
    if (!set) return false;
    // With a null pointer the set is still taken from the camera, but the conversion is skipped
    // and the result is true.
    if (frames != nullptr) *frames = impl::To_Frameset(*state_, *set);
    return true;
}

// Conversion runs on the calling thread after the wait, so its time comes on top of the time-out.
// A missing set is an error here, unlike in poll_for_frames.
frameset pipeline::wait_for_frames(unsigned int timeout_ms) {
    if (!state_ || !state_->camera) throw error("pipeline is not started");
    std::shared_ptr<const simcam::Frame_Set> set;
    try {
        set = state_->camera->Wait(static_cast<int>(timeout_ms));
    } catch (const std::exception& e) {
        throw error(e.what());
    }
    if (!set) throw error("Frame didn't arrive within " + std::to_string(timeout_ms));
    return impl::To_Frameset(*state_, *set);
}

// The returned profile shares the live state and is not a copy of it.
pipeline_profile pipeline::get_active_profile() const {
    if (!state_) throw error("pipeline is not started");
    return pipeline_profile(state_);
}

}  // namespace rs2
