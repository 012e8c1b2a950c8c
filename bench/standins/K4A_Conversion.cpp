// Azure Kinect: the capture of one frame set (1920 x 1080 colour as MJPG, the plug-in's
// default, or BGRA; NFOV unbinned depth and infrared), released after use.
#include "Conversions.h"
#include "K4A_Device.h"

namespace {

Conversion K4A_Conversion(k4a_image_format_t format) {
    const simcam::Device_Description description = Bench_Device("k4a", 640, 576, 1920, 1080);
    const auto frames =
        Render_Frame_Set(description, simcam::Stream_Selection{{640, 576, 30}, {1920, 1080, 30}, true, false, true});
    auto device = std::make_shared<k4a_device_s>();
    device->device = std::make_unique<simcam::Device>(description);
    device->config.color_format = format;
    device->config.color_resolution = K4A_COLOR_RESOLUTION_1080P;
    device->config.depth_mode = K4A_DEPTH_MODE_NFOV_UNBINNED;
    device->config.camera_fps = K4A_FRAMES_PER_SECOND_30;
    return {[frames, device] {
        k4a_capture_t capture = K4A_Capture_From(*device, *frames);
        std::size_t bytes = 0;
        for (k4a_image_t image : {k4a_capture_get_color_image(capture), k4a_capture_get_depth_image(capture),
                                  k4a_capture_get_ir_image(capture)}) {
            if (image == nullptr) continue;
            bytes += k4a_image_get_size(image);
            Keep_Bytes(k4a_image_get_buffer(image));
            k4a_image_release(image);
        }
        k4a_capture_release(capture);
        return bytes;
    }};
}

}  // namespace

Conversion K4A_Conversion_MJPG() { return K4A_Conversion(K4A_IMAGE_FORMAT_COLOR_MJPG); }
Conversion K4A_Conversion_BGRA() { return K4A_Conversion(K4A_IMAGE_FORMAT_COLOR_BGRA32); }
