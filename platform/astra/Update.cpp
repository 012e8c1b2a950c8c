// The update pump of the Astra SDK stand-in: delivers the newest frame set of every device, as one
// composite frame, to the frame-ready callbacks of its readers on the caller's thread. Devices
// restart on the thread that starts, stops or re-modes a stream, never inside the pump.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Internals.h"
#include "pixels/Pixels.h"
#include "simcam/Floor.h"
#include "simcam/Geometry.h"

namespace astra_stand_in {

namespace {

constexpr float Floor_Tolerance_Mm = 40.0f;
constexpr std::uint16_t Ir_Max = 1023;  // 10-bit infrared
// Simulated infrared (white paper about 2000 at 1.4 m) to the 10 significant bits of the SDK's
// infrared pixels: white paper saturates only nearer than 0.7 m, so print edges keep their shading.
constexpr std::uint16_t Ir_Divisor = 4;

// The scene joint (numbered as the 31-joint skeleton) behind each of the SDK's 19 joints.
constexpr int Scene_Joint_Of_Sdk_Joint[ASTRA_MAX_JOINTS] = {4,  2,  20, 21, 23, 26, 27, 29, 1, 0,
                                                            11, 12, 13, 15, 16, 17, 22, 28, 3};

simcam::Stream_Mode Mode_Of(const Stream_State& s) {
    return simcam::Stream_Mode{int(s.mode.width), int(s.mode.height), int(s.mode.fps)};
}

void Copy_Color(const simcam::Frame_Set& in, bool mirrored, Composite_Frame& out) {
    const int w = in.color_width, h = in.color_height;
    out.color_width = w;
    out.color_height = h;
    out.color.resize(std::size_t(w) * h * 3);
    if (!mirrored) {
        pixels::Bgra_To_Rgb(in.color.data(), std::size_t(w) * h, out.color.data());
        return;
    }
    for (int r = 0; r < h; ++r) {
        const std::uint8_t* bgra = &in.color[std::size_t(r) * w * 4];
        std::uint8_t* rgb = &out.color[(std::size_t(r) * w + (w - 1)) * 3];
        for (int c = 0; c < w; ++c, bgra += 4, rgb -= 3) {
            rgb[0] = bgra[2];
            rgb[1] = bgra[1];
            rgb[2] = bgra[0];
        }
    }
}

// The simulated points (x right, y down, z forward) in the SDK's axes: y changes sign.
void Copy_Points(const simcam::Frame_Set& in, Composite_Frame& out) {
    const std::size_t n = in.points.size() / 3;
    out.points.resize(n);
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four points (twelve floats, three vectors) at a time, flipping the sign bit of every y.
    static_assert(sizeof(astra_vector3f_t) == 3 * sizeof(float), "points are packed floats");
    const __m128 y0 = _mm_castsi128_ps(_mm_setr_epi32(0, int(0x80000000u), 0, 0));
    const __m128 y1 = _mm_castsi128_ps(_mm_setr_epi32(int(0x80000000u), 0, 0, int(0x80000000u)));
    const __m128 y2 = _mm_castsi128_ps(_mm_setr_epi32(0, 0, int(0x80000000u), 0));
    const float* from = in.points.data();
    float* to = reinterpret_cast<float*>(out.points.data());
    for (; i + 4 <= n; i += 4, from += 12, to += 12) {
        _mm_storeu_ps(to, _mm_xor_ps(_mm_loadu_ps(from), y0));
        _mm_storeu_ps(to + 4, _mm_xor_ps(_mm_loadu_ps(from + 4), y1));
        _mm_storeu_ps(to + 8, _mm_xor_ps(_mm_loadu_ps(from + 8), y2));
    }
#endif
    for (; i < n; ++i) out.points[i] = astra_vector3f_t{in.points[3 * i], -in.points[3 * i + 1], in.points[3 * i + 2]};
}

// (i - c) / f of every column (or row) i of a lens: a point's x (or y) per millimetre of depth,
// as Pinhole_Geometry::Deproject computes it.
std::vector<double> Ray_Factors(int count, double c, double f) {
    std::vector<double> factors(std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) factors[std::size_t(i)] = (float(i) - c) / f;
    return factors;
}

// Points of a depth image seen through `lens`, in the SDK's axes (y up).
void Points_From_Depth(const std::vector<std::uint16_t>& depth, const simcam::Lens& lens, Composite_Frame& out) {
    out.points.resize(depth.size());
    const std::vector<double> column = Ray_Factors(lens.width, lens.cx, lens.fx);
    const std::vector<double> row = Ray_Factors(lens.height, lens.cy, lens.fy);
    const std::size_t w = column.size();
    for (std::size_t v = 0, first = 0; w > 0 && v < row.size() && first + w <= depth.size(); ++v, first += w) {
        const std::uint16_t* line = &depth[first];
        astra_vector3f_t* points = &out.points[first];
        const double y = row[v];
        for (std::size_t u = 0; u < w; ++u) {
            const double mm = line[u];
            points[u] = astra_vector3f_t{float(column[u] * mm), -float(y * mm), float(mm)};
        }
    }
}

// The depth image resampled into the colour camera at the depth grid's size.
void Register(const simcam::Frame_Set& in, const Device_Link& link, std::vector<std::uint16_t>& out) {
    const simcam::Pinhole_Geometry& geometry = link.device.Geometry();
    out.resize(in.depth.size());
    simcam::Register_Depth(geometry.Depth_Lens(), in.depth.data(), link.config.description.depth_to_color,
                           link.Depth_Grid_Lens(in.depth_width, in.depth_height), out.data());
}

// One row of the body mask: the body's id where there is depth and a body.
void Body_Mask_Row(const std::uint16_t* depth, const std::uint8_t* body, int width, std::uint8_t body_id,
                   std::uint8_t* out) {
    for (int u = 0; u < width; ++u) {
        const int inside = int(depth[u] != 0) & int(body[u] != 255);  // no branch: vectorised
        out[u] = std::uint8_t(body_id * inside);
    }
}

// One row of the floor mask: 1 where the pixel's point lies within the tolerance of the plane
// (a, b, c, d). The point is rounded to floats as the SDK's points are; free of branches so the
// compiler vectorises it.
void Floor_Mask_Row(const std::uint16_t* depth, const double* column, double row, int width,
                    const std::array<double, 4>& floor, std::uint8_t* out) {
    const double a = floor[0], b = floor[1], c = floor[2], d = floor[3];
    for (int u = 0; u < width; ++u) {
        const double mm = depth[u];
        const double x = float(column[u] * mm), y = float(row * mm);
        const double distance = a * x + b * y + c * mm + d;
        out[u] = std::uint8_t(int(mm != 0) & int(std::fabs(distance) < Floor_Tolerance_Mm));
    }
}

void Fill_Masks(const simcam::Frame_Set& in, const simcam::Lens& lens, const std::array<double, 4>& floor,
                std::uint8_t body_id, astra_body_frame_t& out) {
    const int w = in.depth_width, h = in.depth_height;
    const bool fits = std::size_t(w) * h <= ASTRA_MASK_BYTES;
    out.body_mask.width = out.floor_mask.width = fits ? w : 0;
    out.body_mask.height = out.floor_mask.height = fits ? h : 0;
    if (!fits) return;
    const std::vector<double> column = Ray_Factors(w, lens.cx, lens.fx);
    const std::vector<double> row = Ray_Factors(h, lens.cy, lens.fy);
    for (int v = 0; v < h; ++v) {
        const std::size_t first = std::size_t(v) * w;
        Body_Mask_Row(&in.depth[first], &in.body_index[first], w, body_id, &out.body_mask.data[first]);
        Floor_Mask_Row(&in.depth[first], column.data(), row[v], w, floor, &out.floor_mask.data[first]);
    }
}

void Fill_Body(const simcam::Body& in, std::uint8_t id, astra_body_t& out) {
    out.id = id;
    out.status = 3;
    out.hand_pose_left = out.hand_pose_right = 0;
    for (int k = 0; k < ASTRA_MAX_JOINTS; ++k) {
        const simcam::Joint& joint = in.joints[Scene_Joint_Of_Sdk_Joint[k]];
        astra_joint_t& j = out.joints[k];
        j.joint_type = std::uint8_t(k);
        j.status = std::uint8_t(std::min(joint.confidence, 2));
        j.depth_position = {joint.depth_pixel[0], joint.depth_pixel[1]};
        j.world_position = {joint.position_mm[0], -joint.position_mm[1], joint.position_mm[2]};
    }
}

// Each row of a width-wide image of `count` pixels reversed in place.
template <typename T>
void Mirror_Rows(T* image, std::size_t count, int width) {
    if (width > 0) simcam::Mirror_Rows(image, width, int(count / std::size_t(width)), int(sizeof(T)));
}

// The depth grid's frames mirrored, as the SDK delivers them by default: images reversed row by
// row; the world's x grows along the mirrored columns, towards the camera's left.
void Mirror_Depth_Grid(int width, Composite_Frame& out) {
    if (out.has_depth) Mirror_Rows(out.depth.data(), out.depth.size(), width);
    if (out.has_points) {
        Mirror_Rows(out.points.data(), out.points.size(), width);
        for (astra_vector3f_t& p : out.points) p.x = -p.x;
    }
    if (!out.has_body) return;
    astra_body_frame_t& body = *out.body;
    const std::size_t mask = std::size_t(body.body_mask.width) * body.body_mask.height;
    Mirror_Rows(body.body_mask.data, mask, body.body_mask.width);
    Mirror_Rows(body.floor_mask.data, mask, body.floor_mask.width);
    body.floor_plane[0] = -body.floor_plane[0];
    for (int b = 0; b < body.body_count; ++b)
        for (astra_joint_t& j : body.bodies[b].joints) {
            j.depth_position.x = float(width - 1) - j.depth_position.x;
            j.world_position.x = -j.world_position.x;
        }
}

void Fill_Body_Frame(const simcam::Frame_Set& in, const Device_Link& link, astra_body_frame_t& out) {
    const std::array<double, 4> floor = simcam::Floor_Plane_In_Camera(link.config.description.pose);
    const std::uint8_t first_id = in.bodies.empty() ? 0 : std::uint8_t(in.bodies.front().id + 1);
    Fill_Masks(in, link.device.Geometry().Depth_Lens(), floor, first_id, out);
    out.floor_detected = 1;
    // In the SDK's axes (y up) the normal's y changes sign.
    out.floor_plane[0] = float(floor[0]);
    out.floor_plane[1] = float(-floor[1]);
    out.floor_plane[2] = float(floor[2]);
    out.floor_plane[3] = float(floor[3]);
    out.body_count = std::min<int>(int(in.bodies.size()), ASTRA_MAX_BODIES);
    for (int b = 0; b < out.body_count; ++b) Fill_Body(in.bodies[b], std::uint8_t(in.bodies[b].id + 1), out.bodies[b]);
}

}  // namespace

simcam::Lens Device_Link::Depth_Grid_Lens(int width, int height) const {
    const simcam::Pinhole_Geometry& geometry = device.Geometry();
    return simcam::Scale_Lens(registration ? geometry.Color_Lens() : geometry.Depth_Lens(), width, height);
}

astra_status_t Device_Link::Apply_Streams() {
    device.Stop();
    running = false;
    const auto started = [this](int type) { return streams[type].started; };
    simcam::Stream_Selection selection;
    const bool depth_grid = started(ASTRA_STREAM_DEPTH) || started(ASTRA_STREAM_POINT) || started(ASTRA_STREAM_BODY);
    if (depth_grid) {
        selection.depth = Mode_Of(streams[ASTRA_STREAM_DEPTH]);
    } else if (started(ASTRA_STREAM_INFRARED)) {
        selection.depth = Mode_Of(streams[ASTRA_STREAM_INFRARED]);  // infrared comes on the depth grid
    }
    if (started(ASTRA_STREAM_COLOR)) selection.color = Mode_Of(streams[ASTRA_STREAM_COLOR]);
    selection.ir = started(ASTRA_STREAM_INFRARED);
    selection.points = started(ASTRA_STREAM_POINT);
    selection.bodies = started(ASTRA_STREAM_BODY);
    if (selection.depth.width <= 0 && selection.color.width <= 0) return ASTRA_STATUS_SUCCESS;
    running = device.Start_Realtime(selection) == simcam::Status_OK;
    Update_Conversion_Lens();  // the device's lenses follow the started modes
    return running ? ASTRA_STATUS_SUCCESS : ASTRA_STATUS_DEVICE_ERROR;
}

void Device_Link::Build_Frame(const simcam::Frame_Set& in) {
    Composite_Frame& out = frame;
    const auto started = [this](int type) { return streams[type].started; };
    out.index = std::uint32_t(in.index);
    out.depth_width = in.depth_width;
    out.depth_height = in.depth_height;
    out.has_color = started(ASTRA_STREAM_COLOR) && !in.color.empty();
    if (out.has_color) Copy_Color(in, streams[ASTRA_STREAM_COLOR].mirroring != 0, out);
    out.has_ir = started(ASTRA_STREAM_INFRARED) && !in.ir.empty();
    if (out.has_ir) {
        out.ir.resize(in.ir.size());
        const std::uint16_t* ir = in.ir.data();
        for (std::size_t i = 0; i < in.ir.size(); ++i) out.ir[i] = std::min<std::uint16_t>(ir[i] / Ir_Divisor, Ir_Max);
    }
    const bool registered = registration && !in.depth.empty();
    out.has_depth = started(ASTRA_STREAM_DEPTH) && !in.depth.empty();
    // Registered depth goes straight into the depth image when that stream is on.
    std::vector<std::uint16_t>& registered_depth = out.has_depth ? out.depth : out.registered;
    if (registered)
        Register(in, *this, registered_depth);
    else if (out.has_depth)
        out.depth = in.depth;
    out.has_points = started(ASTRA_STREAM_POINT) && !in.points.empty();
    if (out.has_points && registered)
        Points_From_Depth(registered_depth, Depth_Grid_Lens(in.depth_width, in.depth_height), out);
    else if (out.has_points)
        Copy_Points(in, out);
    out.has_body = started(ASTRA_STREAM_BODY) && config.description.body_tracking && !in.depth.empty();
    if (out.has_body) Fill_Body_Frame(in, *this, *out.body);
    if (out.has_ir && streams[ASTRA_STREAM_INFRARED].mirroring != 0)
        Mirror_Rows(out.ir.data(), out.ir.size(), in.depth_width);
    if (streams[ASTRA_STREAM_DEPTH].mirroring != 0) Mirror_Depth_Grid(in.depth_width, out);
}

}  // namespace astra_stand_in

using namespace astra_stand_in;

namespace {

void Deliver(Device_Link& link) {
    astra_frame_impl frame{&link.frame};
    std::vector<astra_reader_impl*>& readers = link.readers;
    // Callbacks may unregister themselves: walk by index and re-check the bounds.
    for (std::size_t r = 0; r < readers.size(); ++r) {
        astra_reader_impl* reader = readers[r];
        for (std::size_t c = 0; c < reader->callbacks.size(); ++c) {
            astra_callback_impl entry = *reader->callbacks[c];
            entry.callback(entry.tag, reader, &frame);
            if (r >= readers.size() || readers[r] != reader) return;
        }
    }
}

// The links alive now; empty when the SDK is down.
std::vector<std::shared_ptr<Device_Link>> Live_Links(bool& initialized) {
    std::lock_guard<std::recursive_mutex> lock(Sdk_Mutex());
    std::vector<std::shared_ptr<Device_Link>> live;
    initialized = Is_Initialized();
    if (!initialized) return live;
    for (const auto& weak : Links())
        if (std::shared_ptr<Device_Link> link = weak.lock()) live.push_back(std::move(link));
    return live;
}

// Builds and delivers the device's newest frame set, if any.
astra_status_t Update_Link(Device_Link& link) {
    if (!link.running) {
        const bool wanted = std::any_of(link.streams.begin(), link.streams.end(),
                                        [](const Stream_State& s) { return s.started; });
        // Started streams whose device did not start.
        return wanted ? ASTRA_STATUS_DEVICE_ERROR : ASTRA_STATUS_SUCCESS;
    }
    std::shared_ptr<const simcam::Frame_Set> frames;
    try {
        frames = link.device.Poll();
    } catch (const std::exception&) {
        return ASTRA_STATUS_DEVICE_ERROR;
    }
    if (!frames) return ASTRA_STATUS_SUCCESS;
    link.Build_Frame(*frames);
    Deliver(link);
    return ASTRA_STATUS_SUCCESS;
}

}  // namespace

astra_status_t astra_update(void) {
    bool initialized = false;
    const std::vector<std::shared_ptr<Device_Link>> links = Live_Links(initialized);
    if (!initialized) return ASTRA_STATUS_UNINITIALIZED;
    astra_status_t status = ASTRA_STATUS_SUCCESS;
    for (const std::shared_ptr<Device_Link>& link : links) {
        // A device another thread is updating or controlling is left to that thread.
        std::unique_lock<std::recursive_mutex> lock(link->mutex, std::try_to_lock);
        if (!lock.owns_lock()) continue;
        const astra_status_t link_status = Update_Link(*link);
        if (link_status != ASTRA_STATUS_SUCCESS) status = link_status;
    }
    return status;
}

astra_status_t astra_frame_get_image(astra_reader_frame_t frame, astra_stream_type_t type, astra_image_frame_t* image) {
    if (frame == nullptr || frame->frame == nullptr || image == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    const Composite_Frame& f = *frame->frame;
    *image = astra_image_frame_t{};
    image->frame_index = f.index;
    image->width = std::uint32_t(f.depth_width);
    image->height = std::uint32_t(f.depth_height);
    switch (type) {
        case ASTRA_STREAM_COLOR:
            if (!f.has_color) return ASTRA_STATUS_INVALID_OPERATION;
            image->width = std::uint32_t(f.color_width);
            image->height = std::uint32_t(f.color_height);
            image->pixel_format = ASTRA_PIXEL_FORMAT_RGB888;
            image->data = f.color.data();
            image->byte_length = f.color.size();
            return ASTRA_STATUS_SUCCESS;
        case ASTRA_STREAM_INFRARED:
            if (!f.has_ir) return ASTRA_STATUS_INVALID_OPERATION;
            image->pixel_format = ASTRA_PIXEL_FORMAT_GRAY16;
            image->data = f.ir.data();
            image->byte_length = f.ir.size() * 2;
            return ASTRA_STATUS_SUCCESS;
        case ASTRA_STREAM_DEPTH:
            if (!f.has_depth) return ASTRA_STATUS_INVALID_OPERATION;
            image->pixel_format = ASTRA_PIXEL_FORMAT_DEPTH_MM;
            image->data = f.depth.data();
            image->byte_length = f.depth.size() * 2;
            return ASTRA_STATUS_SUCCESS;
        case ASTRA_STREAM_POINT:
            if (!f.has_points) return ASTRA_STATUS_INVALID_OPERATION;
            image->pixel_format = ASTRA_PIXEL_FORMAT_POINT;
            image->data = f.points.data();
            image->byte_length = f.points.size() * sizeof(astra_vector3f_t);
            return ASTRA_STATUS_SUCCESS;
        default: return ASTRA_STATUS_INVALID_PARAMETER;
    }
}

astra_status_t astra_frame_get_bodyframe(astra_reader_frame_t frame, const astra_body_frame_t** body_frame) {
    if (frame == nullptr || frame->frame == nullptr || body_frame == nullptr) return ASTRA_STATUS_INVALID_PARAMETER;
    *body_frame = nullptr;
    if (!frame->frame->has_body) return ASTRA_STATUS_INVALID_OPERATION;
    *body_frame = frame->frame->body.get();
    return ASTRA_STATUS_SUCCESS;
}
