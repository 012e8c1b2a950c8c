// Depth filters and the point-cloud block. Every block returns a new frame; its input stays
// as it was.
#include <cmath>
#include <cstdlib>

#include "Internals.h"

namespace rs2 {

namespace {

constexpr int Spatial_Delta = 20;   // depth units: larger steps are edges
constexpr int Hole_Fill_Radius = 2;
// Weight of the new depth; the remaining 0.6 stays with the history.
constexpr float Temporal_Alpha = 0.4f;
constexpr int Temporal_Delta = 20;

// The pixel bytes are duplicated, so a filter can write to the copy while other holders of the
// input keep reading it. Profile, units and timestamp carry over.
std::shared_ptr<impl::Frame_Data> Copy_Of(const impl::Frame_Data& input, const std::string& block) {
    auto out = std::make_shared<impl::Frame_Data>(input);
    out->history.push_back(block);
    return out;
}

std::uint16_t* Values(impl::Frame_Data& f) { return reinterpret_cast<std::uint16_t*>(f.bytes.data()); }

// Each valid pixel becomes the mean of itself and its row neighbours on the same surface; a hole
// takes the valid value left of it up to two pixels away.
void Spatial(const std::uint16_t* in, std::uint16_t* out, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const std::uint16_t* row = in + static_cast<size_t>(y) * width;
        std::uint16_t* dst = out + static_cast<size_t>(y) * width;
        // Far enough left that no column of a row counts as near it, so row[last_valid] is not
        // read before a valid pixel was seen. It restarts with each row, so fills do not cross
        // rows.
        int last_valid = -1000;
        for (int x = 0; x < width; ++x) {
            const int d = row[x];
            if (d == 0) {
                // The fill comes from the input row, so filled pixels do not feed further fills:
                // 900 0 0 0 becomes 900 900 900 0.
                dst[x] = x - last_valid <= Hole_Fill_Radius ? row[last_valid] : 0;
                continue;
            }
            last_valid = x;
            int sum = d, count = 1;
            for (int nx : {x - 1, x + 1}) {
                if (nx < 0 || nx >= width || row[nx] == 0 || std::abs(row[nx] - d) >= Spatial_Delta) continue;
                sum += row[nx];
                ++count;
            }
            // Adding half the count rounds to nearest. For 1000 1010 1040 the middle pixel takes
            // in 1000 but not 1040, which is 30 away: (2010 + 1) / 2 gives 1005.
            dst[x] = static_cast<std::uint16_t>((sum + count / 2) / count);
        }
    }
}

// An empty history passes the frame through unchanged. A hole repeats the previous output for as
// long as it lasts.
void Temporal(const std::uint16_t* in, std::uint16_t* out, const std::vector<std::uint16_t>& history, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const int current = in[i];
        const int previous = history.empty() ? 0 : history[i];
        if (current == 0) {
            out[i] = static_cast<std::uint16_t>(previous);
        } else if (previous != 0 && std::abs(current - previous) < Temporal_Delta) {
            // Close values blend: 1010 after 1000 gives 0.4 * 1010 + 0.6 * 1000 = 1004. A jump to
            // 1030 is taken as it is, so a moved surface does not smear.
            out[i] = static_cast<std::uint16_t>(
                std::lround(Temporal_Alpha * static_cast<float>(current) + (1.0f - Temporal_Alpha) * previous));
        } else {
            out[i] = static_cast<std::uint16_t>(current);
        }
    }
}

}  // namespace

namespace impl {
std::shared_ptr<Filter_State> Filter_Named(const char* name) {
    auto state = std::make_shared<Filter_State>();
    state->name = name;
    return state;
}
}  // namespace impl

frame filter::process(const frame& input) const {
    // Frames that are not depth come back as the same frame, without an entry in their processing
    // history.
    if (!depth_frame::accepts(input)) return input;
    const impl::Frame_Data& in = *input.data();
    auto out = Copy_Of(in, state_->name);
    const auto* source = reinterpret_cast<const std::uint16_t*>(in.bytes.data());
    if (state_->name == "spatial") {
        Spatial(source, Values(*out), in.width, in.height);
    } else {
        // Copies of a filter share one state. The lock spans reading, blending and storing, so
        // concurrent calls cannot mix their histories.
        std::lock_guard<std::mutex> guard(state_->mutex);
        // Old values of another size would belong to other pixels or be too few for the loop, so
        // blending starts afresh.
        if (state_->history_width != in.width || state_->history_height != in.height) state_->history.clear();
        const size_t count = static_cast<size_t>(in.width) * in.height;
        Temporal(source, Values(*out), state_->history, count);
        // The output is stored, not the input, so each frame's influence fades gradually over the
        // following ones.
        state_->history.assign(Values(*out), Values(*out) + count);
        state_->history_width = in.width;
        state_->history_height = in.height;
    }
    return frame(out);
}

spatial_filter::spatial_filter() : filter(impl::Filter_Named("spatial")) {}
temporal_filter::temporal_filter() : filter(impl::Filter_Named("temporal")) {}

// ---- point cloud ------------------------------------------------------------------------------------

pointcloud::pointcloud() = default;

void pointcloud::map_to(const frame& texture) {
    if (!texture || !texture.data()->profile) throw error("texture frame has no stream profile");
    // Only the profile is kept; the texture's pixels are not needed to compute coordinates.
    texture_ = texture.data()->profile;
}

points pointcloud::calculate(const frame& depth) const {
    if (!depth_frame::accepts(depth)) throw error("point cloud needs a depth frame");
    const impl::Frame_Data& in = *depth.data();
    auto out = std::make_shared<impl::Frame_Data>();
    out->kind = impl::Frame_Kind::Points;
    out->profile = in.profile;
    out->width = in.width;
    out->height = in.height;
    out->timestamp_ms = in.timestamp_ms;
    out->number = in.number;
    const size_t count = static_cast<size_t>(in.width) * in.height;
    // One vertex per pixel, holes included, so index i means the same pixel in the depth image,
    // the vertices and the texture coordinates.
    out->vertices.assign(count, vertex{0.0f, 0.0f, 0.0f});
    out->texture.assign(count, texture_coordinate{0.0f, 0.0f});
    const rs2_intrinsics& intrinsics = in.profile->intrinsics;
    rs2_extrinsics to_texture = impl::Identity_Extrinsics();
    // Streams of the same imager share a viewpoint, so identity serves for them; only a different
    // camera needs the device's transform.
    if (texture_ && texture_->camera != in.profile->camera) to_texture = in.profile->depth_to_color;
    const auto* values = reinterpret_cast<const std::uint16_t*>(in.bytes.data());
    for (size_t i = 0; i < count; ++i) {
        if (values[i] == 0) continue;
        // Pixels lie row by row: at width 640, index 1283 is column 3 of row 2.
        const float pixel[2] = {static_cast<float>(i % in.width), static_cast<float>(i / in.width)};
        float point[3];
        rs2_deproject_pixel_to_point(point, &intrinsics, pixel, values[i] * in.units);
        out->vertices[i] = vertex{point[0], point[1], point[2]};
        if (!texture_) continue;
        float seen[3], texture_pixel[2];
        rs2_transform_point_to_point(seen, &to_texture, point);
        rs2_project_point_to_pixel(texture_pixel, &texture_->intrinsics, seen);
        // Not clamped: a point outside the texture camera's view gets fractions below 0 or above
        // 1.
        out->texture[i] = texture_coordinate{texture_pixel[0] / texture_->width, texture_pixel[1] / texture_->height};
    }
    return points(out);
}

}  // namespace rs2
