// Frame sets of a simulated device as captures of DEPTH16, IR16 and BGRA32 or MJPG images.
#include "K4A_Device.h"
#include "K4A_Image.h"

#include <k4a/k4a_simulated.h>

#include <cstring>
#include <new>

namespace
{
uint64_t Device_Microseconds(const simcam::Device &device, int64_t ticks)
{
    const double usec = device.Clock().To_Seconds(ticks) * 1e6;
    // Negative times become 0, because converting a negative double to an unsigned integer is
    // undefined. Fractions of a microsecond are cut off.
    return usec > 0.0 ? uint64_t(usec) : 0;
}

// Copies the data, so the image does not depend on the frame set. Returns null if the byte count
// differs from the buffer made for this format and size, which keeps the memcpy within both
// buffers.
k4a_image_t Image_Of(k4a_image_format_t format, int width, int height, const void *data, size_t bytes,
                     uint64_t timestamp)
{
    k4a_image_s *image = K4A_Image_New(format, width, height, 0);
    if (!image || image->bytes.size() != bytes)
    {
        k4a_image_release(image);
        return nullptr;
    }
    std::memcpy(image->bytes.data(), data, bytes);
    image->timestamp_usec = timestamp;
    return image;
}

// Fills the image by hand, because the size of its buffer is known only once the encoder has run.
k4a_image_t Jpeg_Of(k4a_device_s &device, const simcam::Frame_Set &frames, uint64_t timestamp)
{
    k4a_image_s *image = new (std::nothrow) k4a_image_s;
    if (!image)
        return nullptr;
    image->format = K4A_IMAGE_FORMAT_COLOR_MJPG;
    image->width = frames.color_width;
    image->height = frames.color_height;
    // Compressed data has no fixed number of bytes per row.
    image->stride = 0;
    image->timestamp_usec = timestamp;
    if (!device.jpeg.Encode(frames.color.data(), frames.color_width, frames.color_height, image->bytes))
    {
        k4a_image_release(image);
        return nullptr;
    }
    return image;
}

// Configuration_Valid lets only MJPG and BGRA32 through when colour is on, so whatever is not MJPG
// here is BGRA32.
k4a_image_t Color_Of(k4a_device_s &device, const simcam::Frame_Set &frames, uint64_t timestamp)
{
    if (frames.color.empty())
        return nullptr;
    if (device.config.color_format == K4A_IMAGE_FORMAT_COLOR_MJPG)
        return Jpeg_Of(device, frames, timestamp);
    return Image_Of(K4A_IMAGE_FORMAT_COLOR_BGRA32, frames.color_width, frames.color_height, frames.color.data(),
                    frames.color.size(), timestamp);
}
}  // namespace

// Called by k4a_device_get_capture with capture_mutex held, as the conversion may use the device's
// JPEG encoder. The caller then adds the frame set and the body id offset. An image that cannot be
// made is left null and does not fail the capture.
k4a_capture_t K4A_Capture_From(k4a_device_s &device, const simcam::Frame_Set &frames)
{
    k4a_capture_s *capture = new (std::nothrow) k4a_capture_s;
    if (!capture)
        return nullptr;
    // One time for all images of the set, so they can be matched by timestamp.
    const uint64_t timestamp = Device_Microseconds(*device.device, frames.device_time);
    const size_t depth_bytes = frames.depth.size() * sizeof(uint16_t);
    if (device.config.color_resolution != K4A_COLOR_RESOLUTION_OFF)
        capture->color = Color_Of(device, frames, timestamp);
    if (device.config.depth_mode != K4A_DEPTH_MODE_OFF && !frames.ir.empty())
        capture->ir = Image_Of(K4A_IMAGE_FORMAT_IR16, frames.depth_width, frames.depth_height, frames.ir.data(),
                               frames.ir.size() * sizeof(uint16_t), timestamp);
    // Passive IR has no depth image, although its IR image is delivered above.
    if (device.config.depth_mode != K4A_DEPTH_MODE_OFF && device.config.depth_mode != K4A_DEPTH_MODE_PASSIVE_IR &&
        !frames.depth.empty())
        capture->depth = Image_Of(K4A_IMAGE_FORMAT_DEPTH16, frames.depth_width, frames.depth_height,
                                  frames.depth.data(), depth_bytes, timestamp);
    return capture;
}

namespace
{
// Adds a reference for the caller, who has to release it. An image fetched this way therefore
// outlives its capture.
k4a_image_t Referenced(k4a_image_t image)
{
    k4a_image_reference(image);
    return image;
}
}  // namespace

k4a_image_t k4a_capture_get_color_image(k4a_capture_t capture) { return capture ? Referenced(capture->color) : nullptr; }
k4a_image_t k4a_capture_get_ir_image(k4a_capture_t capture) { return capture ? Referenced(capture->ir) : nullptr; }
k4a_image_t k4a_capture_get_depth_image(k4a_capture_t capture) { return capture ? Referenced(capture->depth) : nullptr; }

void k4a_capture_reference(k4a_capture_t capture)
{
    if (capture)
        capture->references.fetch_add(1);
}

void k4a_capture_release(k4a_capture_t capture)
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The images are released rather than deleted, because callers may hold references of their
    // own.
    if (!capture || capture->references.fetch_sub(1) != 1)
        return;
    k4a_image_release(capture->color);
    k4a_image_release(capture->ir);
    k4a_image_release(capture->depth);
    delete capture;
}

// Returns a shared pointer, so the frame set stays alive for the caller even after the capture is
// released.
std::shared_ptr<const simcam::Frame_Set> k4a_capture_simulated_frames(k4a_capture_t capture)
{
    return capture ? capture->frames : nullptr;
}

uint32_t k4a_capture_simulated_body_id_offset(k4a_capture_t capture)
{
    return capture ? capture->body_id_offset : 0;
}
