// Stream sets, readers, streams and their properties in the Astra SDK stand-in.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "Internals.h"
#include "simcam/Geometry.h"

namespace astra_stand_in {

// Guarded by Sdk_Mutex(). The entries are weak, so the list does not keep a device open: a link
// ends with its last stream set or reader.
std::vector<std::weak_ptr<Device_Link>>& Links() {
    static std::vector<std::weak_ptr<Device_Link>> links;
    return links;
}

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The SDK lock is released again on return, so a caller can go on to take a link's mutex without
// holding both.
bool Sdk_Is_Up() {
    Lock lock(Sdk_Mutex());
    return Is_Initialized();
}

// N of "device/sensor<N>"; -1 for any other text.
int Device_Index_Of(const char* uri) {
    static const char prefix[] = "device/sensor";
    // sizeof counts the closing zero, so one is taken off to compare the 13 characters of the
    // prefix.
    if (uri == nullptr || std::strncmp(uri, prefix, sizeof(prefix) - 1) != 0) return -1;
    const std::string digits(uri + sizeof(prefix) - 1);
    // At most six digits are accepted, which keeps std::stoi within int. "device/sensor12" gives
    // 12, while "device/sensor" and "device/sensor1a" give -1.
    if (digits.empty() || digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return -1;
    return std::stoi(digits);
}

// The caller holds Sdk_Mutex(), since this both reads and prunes the shared list.
std::shared_ptr<Device_Link> Live_Link(int index) {
    auto& links = Links();
    links.erase(std::remove_if(links.begin(), links.end(), [](const auto& l) { return l.expired(); }), links.end());
    for (const auto& weak : links) {
        std::shared_ptr<Device_Link> link = weak.lock();
        // A reader can drop the last reference without the SDK lock, so a link may expire even
        // after the pruning above; lock() then returns null and the entry is passed over.
        if (link && link->index == index) return link;
    }
    return nullptr;
}

// astra_reader_get_stream asks this before it indexes the stream slots, so an arbitrary integer
// from the caller never becomes an index.
bool Is_Stream_Type(int type) {
    return type == ASTRA_STREAM_DEPTH || type == ASTRA_STREAM_COLOR || type == ASTRA_STREAM_INFRARED ||
           type == ASTRA_STREAM_BODY || type == ASTRA_STREAM_POINT;
}

// Includes the null test, so the property functions can pass a handle straight in. For the three
// types accepted here Modes_Of() returns a list, which is why those functions dereference it
// without a check.
bool Is_Image_Stream(const astra_stream_impl* s) {
    return s != nullptr && (s->type == ASTRA_STREAM_DEPTH || s->type == ASTRA_STREAM_COLOR ||
                            s->type == ASTRA_STREAM_INFRARED);
}

bool Is_Depth_Stream(const astra_stream_impl* s) { return s != nullptr && s->type == ASTRA_STREAM_DEPTH; }

// A stream handle reaches its device through its reader, so it must not be null and the reader
// must still exist.
Device_Link& Link_Of(const astra_stream_impl* s) { return *s->reader->link; }

// Holds the lock of a stream's device.
class Link_Lock {
public:
    // The guard keeps a reference to the mutex, not a share of the link, so the reader has to
    // outlive this object.
    explicit Link_Lock(const astra_stream_impl* s) : m_lock(Link_Of(s).mutex) {}

private:
    Lock m_lock;
};

bool Available(const astra_stream_impl* s) {
    const Device_Link& link = Link_Of(s);
    // Bodies and points are worked out from depth and have no mode list of their own, so they
    // depend on the depth modes; bodies also need body tracking switched on in the configuration.
    if (s->type == ASTRA_STREAM_BODY) return link.config.description.body_tracking && !link.config.description.depth_modes.empty();
    if (s->type == ASTRA_STREAM_POINT) return !link.config.description.depth_modes.empty();
    const auto* modes = link.Modes_Of(s->type);
    return modes != nullptr && !modes->empty();
}

// The lens of an image stream's camera at its current mode.
simcam::Lens Lens_Of(const astra_stream_impl* s) {
    const Device_Link& link = Link_Of(s);
    const simcam::Device_Description& d = link.config.description;
    const astra_imagestream_mode_t& mode = link.streams[s->type].mode;
    // Infrared uses the depth camera's lens: both images come from the same camera.
    const simcam::Lens& base = s->type == ASTRA_STREAM_COLOR ? d.color_lens : d.depth_lens;
    // Without a mode there is no size to scale to, so the configured lens is returned as it is.
    if (mode.width == 0 || mode.height == 0) return base;
    // Colour cannot simply be scaled, because some colour modes are another crop of the sensor
    // with a lens of their own.
    if (s->type == ASTRA_STREAM_COLOR) return simcam::Color_Lens_For(d, simcam::Stream_Mode{int(mode.width), int(mode.height), int(mode.fps)});
    return simcam::Scale_Lens(base, int(mode.width), int(mode.height));
}

}  // namespace

// Gives the streams their starting state from the configuration. The device is built but not
// opened; astra_streamset_open does that.
Device_Link::Device_Link(int i, const Configured_Device& c) : index(i), config(c), device(c.description) {
    streams[ASTRA_STREAM_COLOR].mirroring = c.extras.color_mirrored ? 1 : 0;
    streams[ASTRA_STREAM_INFRARED].mirroring = c.extras.ir_mirrored ? 1 : 0;
    streams[ASTRA_STREAM_DEPTH].mirroring = c.extras.depth_mirrored ? 1 : 0;
    for (int type = 0; type < Stream_Slots; ++type) {
        const auto* modes = Modes_Of(type);
        if (modes == nullptr || modes->empty()) continue;
        // The first mode in a list is the one a stream starts with, so the order in the
        // configuration matters. Streams without a list keep a mode of all zeros, which other
        // methods read as "no mode".
        const simcam::Stream_Mode& m = modes->front();
        streams[type].mode = {std::uint32_t(m.width), std::uint32_t(m.height), Pixel_Format_Of(type),
                              std::uint8_t(m.fps)};
    }
    // Comes last because it reads the depth mode set by the loop.
    Update_Conversion_Lens();
}

// Runs when the last stream set or reader lets go of the link. The device is closed here, while
// the frame and the stream states still exist, as members are destroyed only after this body.
Device_Link::~Device_Link() { device.Close(); }

void Device_Link::Update_Conversion_Lens() {
    // Registered depth pixels are the colour camera's.
    const astra_imagestream_mode_t& mode = streams[ASTRA_STREAM_DEPTH].mode;
    // The lens is worked out before the lock is taken, so a conversion waits only for the copy.
    // Callers hold the link's mutex, or are the constructor, so mode and registration do not
    // change meanwhile.
    const simcam::Lens lens = mode.width == 0 || mode.height == 0
                                  ? config.description.depth_lens
                                  : Depth_Grid_Lens(int(mode.width), int(mode.height));
    std::lock_guard<std::mutex> lock(m_conversion_mutex);
    m_conversion_lens = lens;
}

simcam::Lens Device_Link::Conversion_Lens() const {
    std::lock_guard<std::mutex> lock(m_conversion_mutex);
    return m_conversion_lens;
}

// Null means that the type has no modes to choose from, as for bodies and points; an empty list
// means that this device offers none. Callers that accept any type must check for both.
const std::vector<simcam::Stream_Mode>* Device_Link::Modes_Of(int type) const {
    switch (type) {
        case ASTRA_STREAM_DEPTH: return &config.description.depth_modes;
        case ASTRA_STREAM_COLOR: return &config.description.color_modes;
        case ASTRA_STREAM_INFRARED: return &config.description.ir_modes;
        default: return nullptr;
    }
}

int Device_Link::Pixel_Format_Of(int type) const {
    switch (type) {
        case ASTRA_STREAM_DEPTH: return ASTRA_PIXEL_FORMAT_DEPTH_MM;
        case ASTRA_STREAM_COLOR: return ASTRA_PIXEL_FORMAT_RGB888;
        case ASTRA_STREAM_INFRARED: return ASTRA_PIXEL_FORMAT_GRAY16;
        case ASTRA_STREAM_POINT: return ASTRA_PIXEL_FORMAT_POINT;
        default: return ASTRA_PIXEL_FORMAT_UNKNOWN;
    }
}

}  // namespace astra_stand_in

using namespace astra_stand_in;

// ---- stream sets and readers ------------------------------------------------------------------------

astra_status_t astra_streamset_open(const char* uri, astra_streamsetconnection_t* stream_set) {
    // The output is cleared right after this check, so the later error returns leave the caller
    // with a null handle.
    if (stream_set == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    *stream_set = nullptr;
    const int index = Device_Index_Of(uri);
    if (index < 0) return ASTRA_STATUS_INVALID_PARAMETER;
    // Held from the search to the insertion, so two threads opening the same URI share one link
    // instead of each making one.
    Lock lock(Sdk_Mutex());
    if (!Is_Initialized()) return ASTRA_STATUS_UNINITIALIZED;
    std::shared_ptr<Device_Link> link = Live_Link(index);
    if (!link) {
        // The configuration is read again only when no link is alive. A device that is already
        // open keeps the settings it was opened with, and a streamset failure configured later
        // does not affect it.
        const std::vector<Configured_Device> devices = Configured_Devices();
        // The index counts the configured Astra devices from 0: with two devices, sensor0 and
        // sensor1 exist and sensor2 is an invalid parameter.
        if (index >= int(devices.size())) return ASTRA_STATUS_INVALID_PARAMETER;
        if (devices[index].extras.streamset_fails) return ASTRA_STATUS_DEVICE_ERROR;
        link = std::make_shared<Device_Link>(index, devices[index]);
        link->device.Open();  // a device that does not open is still listed; its streams do not start
        Links().push_back(link);
    }
    *stream_set = new astra_streamset_impl{link};
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_streamset_close(astra_streamsetconnection_t* stream_set) {
    if (stream_set == nullptr || *stream_set == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    Lock lock(Sdk_Mutex());
    // Gives up this stream set's share of the link. Readers created from it hold their own share
    // and go on working.
    delete *stream_set;
    *stream_set = nullptr;
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_reader_create(astra_streamsetconnection_t stream_set, astra_reader_t* reader) {
    if (reader == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    *reader = nullptr;
    if (stream_set == nullptr || !stream_set->link) return ASTRA_STATUS_INVALID_PARAMETER;
    // Checked before the link's mutex is taken, which keeps to the rule that no thread waits for a
    // link while holding the SDK lock.
    if (!Sdk_Is_Up()) return ASTRA_STATUS_UNINITIALIZED;
    Device_Link& link = *stream_set->link;
    if (link.config.extras.reader_fails) return ASTRA_STATUS_DEVICE_ERROR;
    auto* created = new astra_reader_impl;
    created->link = stream_set->link;
    // Each slot gets its reader and its type, so a stream handle alone is enough to find the
    // device and the state it stands for.
    for (int type = 0; type < Stream_Slots; ++type) created->streams[type] = astra_stream_impl{created, type};
    // The reader is complete before it is listed, so whoever walks the list under this mutex never
    // meets a half-built one.
    Lock lock(link.mutex);
    link.readers.push_back(created);
    *reader = created;
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_reader_destroy(astra_reader_t* reader) {
    if (reader == nullptr || *reader == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    const std::shared_ptr<Device_Link> link = (*reader)->link;  // outlives the lock
    Lock lock(link->mutex);
    auto& readers = link->readers;
    // Taken off the list before it is deleted, both under the mutex, so a frame delivery holding
    // it cannot meet a dangling pointer. Stream handles and callback ids of this reader end here
    // too.
    readers.erase(std::remove(readers.begin(), readers.end(), *reader), readers.end());
    delete *reader;
    *reader = nullptr;
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_reader_get_stream(astra_reader_t reader, astra_stream_type_t type,
                                       astra_streamconnection_t* stream) {
    // The handle points into the reader itself: nothing is allocated, asking twice for a type
    // gives the same pointer, and it is valid until the reader is destroyed.
    if (reader == nullptr || stream == nullptr || !Is_Stream_Type(type)) return ASTRA_STATUS_INVALID_PARAMETER;
    *stream = &reader->streams[type];
    return ASTRA_STATUS_SUCCESS;
}

// ---- stream control ---------------------------------------------------------------------------------

astra_status_t astra_stream_is_available(astra_streamconnection_t stream, int* available) {
    if (stream == nullptr || available == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    Link_Lock lock(stream);
    *available = Available(stream) ? 1 : 0;
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_stream_start(astra_streamconnection_t stream) {
    if (stream == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    Link_Lock lock(stream);
    if (!Available(stream)) return ASTRA_STATUS_INVALID_OPERATION;
    Device_Link& link = Link_Of(stream);
    // The flag belongs to the device, not to the reader, and is no counter: a second start, even
    // from another reader, changes nothing, and a single stop ends the stream for all of them.
    if (link.streams[stream->type].started) return ASTRA_STATUS_SUCCESS;
    // Set first because Apply_Streams() works from these flags; it is taken back below if the
    // device does not start.
    link.streams[stream->type].started = true;
    const astra_status_t status = link.Apply_Streams();
    if (status != ASTRA_STATUS_SUCCESS) link.streams[stream->type].started = false;
    return status;
}

astra_status_t astra_stream_stop(astra_streamconnection_t stream) {
    if (stream == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    Link_Lock lock(stream);
    if (!Available(stream)) return ASTRA_STATUS_INVALID_OPERATION;
    Device_Link& link = Link_Of(stream);
    if (!link.streams[stream->type].started) return ASTRA_STATUS_SUCCESS;
    // Cleared first so that Apply_Streams() no longer counts this stream; with none left it stops
    // the device.
    link.streams[stream->type].started = false;
    return link.Apply_Streams();
}

astra_status_t astra_reader_register_frame_ready_callback(astra_reader_t reader, astra_frame_ready_callback_t callback,
                                                          void* client_tag, astra_reader_callback_id_t* id) {
    if (reader == nullptr || callback == nullptr || id == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    Lock lock(reader->link->mutex);
    // The id handed out is the record's address. Each record is allocated on its own, so the
    // address stays the same when the vector grows.
    reader->callbacks.push_back(std::make_unique<astra_callback_impl>(astra_callback_impl{reader, callback, client_tag}));
    *id = reader->callbacks.back().get();
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_reader_unregister_frame_ready_callback(astra_reader_callback_id_t* id) {
    if (id == nullptr || *id == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    Lock lock((*id)->reader->link->mutex);  // an update delivering the device's frames holds it: removal waits
    auto& callbacks = (*id)->reader->callbacks;
    // Compares by *id, so the caller's id may be cleared only after the erase.
    callbacks.erase(std::remove_if(callbacks.begin(), callbacks.end(), [id](const auto& c) { return c.get() == *id; }),
                    callbacks.end());
    *id = nullptr;
    return ASTRA_STATUS_SUCCESS;
}

// ---- image-stream properties ------------------------------------------------------------------------

astra_status_t astra_imagestream_request_modes(astra_streamconnection_t stream, astra_result_token_t* token,
                                               uint32_t* count) {
    if (!Is_Image_Stream(stream) || token == nullptr || count == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    static std::atomic<astra_result_token_t> next_token{0};
    // Counted across all devices and starting at 1, so that 0 can mean "no request yet".
    const astra_result_token_t issued = ++next_token;
    Link_Lock lock(stream);
    // Only the latest token of a stream type is kept on the device: a new request, from whichever
    // reader, makes the earlier token invalid.
    stream->reader->link->streams[stream->type].token = issued;
    *token = issued;
    *count = std::uint32_t(Link_Of(stream).Modes_Of(stream->type)->size());
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_imagestream_get_modes_result(astra_streamconnection_t stream, astra_result_token_t token,
                                                  astra_imagestream_mode_t* modes, uint32_t count) {
    if (!Is_Image_Stream(stream) || (modes == nullptr && count > 0)) return ASTRA_STATUS_INVALID_PARAMETER;
    Link_Lock lock(stream);
    Device_Link& link = Link_Of(stream);
    if (token == 0 || link.streams[stream->type].token != token) return ASTRA_STATUS_INVALID_PARAMETER_TOKEN;
    const auto& list = *link.Modes_Of(stream->type);
    // Copies no more than the smaller of the two sizes: with room for 10 and 8 modes, entries 8
    // and 9 stay as the caller left them.
    for (std::uint32_t i = 0; i < count && i < list.size(); ++i)
        modes[i] = {std::uint32_t(list[i].width), std::uint32_t(list[i].height), link.Pixel_Format_Of(stream->type),
                    std::uint8_t(list[i].fps)};
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_imagestream_set_mode(astra_streamconnection_t stream, const astra_imagestream_mode_t* mode) {
    if (!Is_Image_Stream(stream) || mode == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    Link_Lock lock(stream);
    Device_Link& link = Link_Of(stream);
    if (mode->pixel_format != link.Pixel_Format_Of(stream->type)) return ASTRA_STATUS_INVALID_PARAMETER;
    const auto& list = *link.Modes_Of(stream->type);
    // Size and frame rate must all match an offered mode; nothing is rounded to the nearest one.
    const bool offered = std::any_of(list.begin(), list.end(), [mode](const simcam::Stream_Mode& m) {
        return std::uint32_t(m.width) == mode->width && std::uint32_t(m.height) == mode->height && m.fps == mode->fps;
    });
    if (!offered) return ASTRA_STATUS_INVALID_PARAMETER;
    Stream_State& state = link.streams[stream->type];
    // Compared before the stored mode is overwritten, so that setting the current mode again does
    // not restart a running device.
    const bool changed = state.mode.width != mode->width || state.mode.height != mode->height || state.mode.fps != mode->fps;
    state.mode = *mode;
    // Conversions use a copy of the depth lens at the depth mode's size, so the copy has to follow
    // the new mode.
    link.Update_Conversion_Lens();
    if (changed && state.started) return link.Apply_Streams();
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_imagestream_get_mode(astra_streamconnection_t stream, astra_imagestream_mode_t* mode) {
    if (!Is_Image_Stream(stream) || mode == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    Link_Lock lock(stream);
    *mode = Link_Of(stream).streams[stream->type].mode;
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_imagestream_get_hfov(astra_streamconnection_t stream, float* hfov) {
    if (!Is_Image_Stream(stream) || hfov == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    Link_Lock lock(stream);
    // The angle is in radians, twice the arctangent of half the width over fx: width 640 with fx
    // 320 gives 2 * atan(1), about 1.571. The lens is the one for the current mode. A focal length
    // that is not positive gives 0 instead of a division by zero.
    const simcam::Lens lens = Lens_Of(stream);
    *hfov = lens.fx > 0 ? float(2.0 * std::atan(lens.width * 0.5 / lens.fx)) : 0.0f;
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_imagestream_get_vfov(astra_streamconnection_t stream, float* vfov) {
    if (!Is_Image_Stream(stream) || vfov == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    Link_Lock lock(stream);
    // As for the width, with height and fy: 480 with fy 567.7 gives about 0.80 radians.
    const simcam::Lens lens = Lens_Of(stream);
    *vfov = lens.fy > 0 ? float(2.0 * std::atan(lens.height * 0.5 / lens.fy)) : 0.0f;
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_imagestream_set_mirroring(astra_streamconnection_t stream, int mirroring) {
    if (!Is_Image_Stream(stream)) return ASTRA_STATUS_INVALID_PARAMETER;
    Link_Lock lock(stream);
    // Stored as 0 or 1, so the getter returns 1 after a call with 5.
    Link_Of(stream).streams[stream->type].mirroring = mirroring != 0;
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_imagestream_get_mirroring(astra_streamconnection_t stream, int* mirroring) {
    if (!Is_Image_Stream(stream) || mirroring == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    Link_Lock lock(stream);
    *mirroring = Link_Of(stream).streams[stream->type].mirroring;
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_imagestream_get_usb_info(astra_streamconnection_t stream, astra_usb_info_t* info) {
    if (!Is_Image_Stream(stream) || info == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    Link_Lock lock(stream);
    const Astra_Extras& extras = Link_Of(stream).config.extras;
    info->vid = std::uint16_t(extras.usb_vendor_id);
    info->pid = std::uint16_t(extras.usb_product_id);
    return ASTRA_STATUS_SUCCESS;
}

// ---- depth and body streams -------------------------------------------------------------------------

astra_status_t astra_depthstream_get_serialnumber(astra_streamconnection_t stream, char* serial, uint32_t length) {
    // A length of 0 has to be refused, because length - 1 below is unsigned and would wrap to a
    // huge count.
    if (!Is_Depth_Stream(stream) || serial == nullptr || length == 0) return ASTRA_STATUS_INVALID_PARAMETER;
    Link_Lock lock(stream);
    const std::string& text = Link_Of(stream).config.description.serial;
    // Leaves room for the closing zero and cuts a longer serial: "ABC123" with length 4 becomes
    // "ABC".
    const std::size_t n = std::min<std::size_t>(text.size(), length - 1);
    std::memcpy(serial, text.data(), n);
    serial[n] = '\0';
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_depthstream_get_chip_id(astra_streamconnection_t stream, astra_chip_id_t* chip_id) {
    if (!Is_Depth_Stream(stream) || chip_id == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    Link_Lock lock(stream);
    *chip_id = Link_Of(stream).config.extras.chip_id;
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_depthstream_set_registration(astra_streamconnection_t stream, int registration) {
    if (!Is_Depth_Stream(stream)) return ASTRA_STATUS_INVALID_PARAMETER;
    Link_Lock lock(stream);
    Link_Of(stream).registration = registration != 0;
    // With registration on, depth pixels lie on the colour camera's grid, so conversions need
    // another lens from here on.
    Link_Of(stream).Update_Conversion_Lens();
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_depthstream_get_registration(astra_streamconnection_t stream, int* registration) {
    if (!Is_Depth_Stream(stream) || registration == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    Link_Lock lock(stream);
    *registration = Link_Of(stream).registration;
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_convert_depth_to_world(astra_streamconnection_t stream, float x, float y, float z, float* world_x,
                                            float* world_y, float* world_z) {
    if (!Is_Depth_Stream(stream) || world_x == nullptr || world_y == nullptr || world_z == nullptr)
        return ASTRA_STATUS_INVALID_PARAMETER;
    const Device_Link& link = Link_Of(stream);
    const simcam::Lens lens = link.Conversion_Lens();
    // On a mirrored depth image column x is the camera's column width - 1 - x and the world's x
    // grows along the image's columns.
    const bool mirrored = link.streams[ASTRA_STREAM_DEPTH].mirroring != 0;
    float point[3];
    // In a mirrored image of width 640, column 100 is the camera's column 539. The x that results
    // is negated below, so mirroring is undone for the lens and then applied again to the world's
    // x.
    simcam::Pinhole_Geometry::Deproject(lens, mirrored ? float(lens.width - 1) - x : x, y, z, point);
    *world_x = mirrored ? -point[0] : point[0];
    *world_y = -point[1];  // the SDK's y points up
    *world_z = point[2];
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_bodystream_set_skeleton_optimization(astra_streamconnection_t stream, int optimization) {
    if (stream == nullptr || stream->type != ASTRA_STREAM_BODY) return ASTRA_STATUS_INVALID_PARAMETER;
    Link_Lock lock(stream);
    // The value is kept as given, without a range check, and is shared by all readers of the
    // device.
    Link_Of(stream).skeleton_optimization = optimization;
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_bodystream_get_skeleton_optimization(astra_streamconnection_t stream, int* optimization) {
    if (stream == nullptr || stream->type != ASTRA_STREAM_BODY || optimization == nullptr)
        return ASTRA_STATUS_INVALID_PARAMETER;
    Link_Lock lock(stream);
    *optimization = Link_Of(stream).skeleton_optimization;
    return ASTRA_STATUS_SUCCESS;
}
