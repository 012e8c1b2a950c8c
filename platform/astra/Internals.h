#pragma once
// Inner records of the Astra SDK stand-in. Sdk_Mutex() guards the SDK's count and the list of
// links; each link's own mutex guards the link (its streams, device, frame and readers), so two
// devices build and deliver their frames at once. A thread holding Sdk_Mutex() never waits for a
// link's mutex; a link's conversion lens has a lock of its own.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "astra/capi/astra.h"
#include "astra_core/capi/astra_core.h"
#include "simcam/Device.h"
#include "simcam/Types.h"

struct astra_reader_impl;

namespace astra_stand_in {

// What an Astra device adds to the simulated description (read from the same configuration).
struct Astra_Extras {
    int chip_id = 1;
    int usb_vendor_id = 0x2BC5;
    int usb_product_id = 1281;
    int initialize_error = 0;      // non-zero: astra_initialize returns it
    bool streamset_fails = false;  // opening the stream set fails
    bool reader_fails = false;     // creating a reader fails
    // The image streams' mirroring when the device opens (the SDK mirrors all three).
    bool color_mirrored = true, ir_mirrored = true, depth_mirrored = true;
};

struct Configured_Device {
    simcam::Device_Description description;
    Astra_Extras extras;
};

// The configured devices of family "astra", in configuration order.
std::vector<Configured_Device> Configured_Devices();

std::recursive_mutex& Sdk_Mutex();
bool Is_Initialized();

constexpr int Stream_Slots = 8;  // indexed by astra_stream_type_t

struct Stream_State {
    bool started = false;
    astra_imagestream_mode_t mode{};
    int mirroring = 1;  // the SDK's image streams come mirrored left to right
    astra_result_token_t token = 0;
};

// One composite frame as listeners see it.
struct Composite_Frame {
    std::uint32_t index = 0;
    bool has_color = false, has_ir = false, has_depth = false, has_points = false, has_body = false;
    int color_width = 0, color_height = 0, depth_width = 0, depth_height = 0;
    std::vector<std::uint8_t> color;  // RGB
    std::vector<std::uint16_t> ir;    // 10 significant bits
    std::vector<std::uint16_t> depth; // millimetres
    std::vector<std::uint16_t> registered;  // registered depth for the points while the depth stream is off
    std::vector<astra_vector3f_t> points;
    std::unique_ptr<astra_body_frame_t> body = std::make_unique<astra_body_frame_t>();
};

// One opened device, shared by every stream set of its URI. Members are guarded by `mutex`.
struct Device_Link {
    Device_Link(int index, const Configured_Device& config);
    ~Device_Link();

    // Recursive: frame-ready callbacks run under it and may control their own device.
    std::recursive_mutex mutex;
    int index;
    Configured_Device config;  // fixed once opened
    simcam::Device device;
    std::array<Stream_State, Stream_Slots> streams;
    int registration = 0;
    int skeleton_optimization = 0;
    bool running = false;
    Composite_Frame frame;
    std::vector<astra_reader_impl*> readers;  // live readers of this device, in creation order

    const std::vector<simcam::Stream_Mode>* Modes_Of(int type) const;
    // The lens of the depth grid: the depth camera's, or with registration on the colour
    // camera's at the depth grid's size.
    simcam::Lens Depth_Grid_Lens(int width, int height) const;
    int Pixel_Format_Of(int type) const;
    // Starts the simulated device for the started streams (or stops it when none is);
    // ASTRA_STATUS_DEVICE_ERROR when the device does not start.
    astra_status_t Apply_Streams();
    void Build_Frame(const simcam::Frame_Set& frames);

    // The depth stream's lens for coordinate conversions. A copy under a lock of its own: a
    // conversion (one call per pixel) never waits for another device's frame delivery.
    simcam::Lens Conversion_Lens() const;
    // After the depth mode, the registration or the device's streams changed.
    void Update_Conversion_Lens();

private:
    mutable std::mutex m_conversion_mutex;
    simcam::Lens m_conversion_lens;
};

// Links that may still be alive, in opening order.
std::vector<std::weak_ptr<Device_Link>>& Links();

}  // namespace astra_stand_in

struct astra_streamset_impl {
    std::shared_ptr<astra_stand_in::Device_Link> link;
};

struct astra_stream_impl {
    astra_reader_impl* reader = nullptr;
    int type = 0;
};

struct astra_callback_impl {
    astra_reader_impl* reader = nullptr;
    astra_frame_ready_callback_t callback = nullptr;
    void* tag = nullptr;
};

struct astra_reader_impl {
    std::shared_ptr<astra_stand_in::Device_Link> link;
    std::array<astra_stream_impl, astra_stand_in::Stream_Slots> streams;
    std::vector<std::unique_ptr<astra_callback_impl>> callbacks;
};

struct astra_frame_impl {
    astra_stand_in::Composite_Frame* frame = nullptr;
};
