// Azure Kinect: the capture of one frame set (1920 x 1080 colour as MJPG, the plug-in's
// default, or BGRA; NFOV unbinned depth and infrared), released after use. MJPG rows the scene
// did not change since the previous frame keep their coded bytes: "k4a_mjpg" converts the same
// frame set again and again (the room and a person standing still), "k4a_mjpg_moving" two frame
// sets half a second apart in turn (every row the person crosses is coded again).
#include <vector>

#include "Conversions.h"
#include "K4A_Device.h"

namespace {

const simcam::Stream_Selection Selection{{640, 576, 30}, {1920, 1080, 30}, true, false, true};

// Frame sets of one device in step mode, `apart` frames from each other.
std::vector<std::shared_ptr<const simcam::Frame_Set>> Frame_Sets(const simcam::Device_Description& description,
                                                                 int count, int apart) {
    simcam::Device device(description);
    device.Open();
    device.Start(Selection);
    std::vector<std::shared_ptr<const simcam::Frame_Set>> sets;
    for (int i = 0; i < count; ++i) {
        auto frames = std::make_shared<simcam::Frame_Set>();
        for (int step = 0; step < (i == 0 ? 1 : apart); ++step) device.Step(*frames);
        sets.push_back(frames);
    }
    return sets;
}

Conversion K4A_Conversion(k4a_image_format_t format, int frame_sets) {
    const simcam::Device_Description description = Bench_Device("k4a", 640, 576, 1920, 1080);
    const auto sets = Frame_Sets(description, frame_sets, 15);
    auto device = std::make_shared<k4a_device_s>();
    device->device = std::make_unique<simcam::Device>(description);
    device->config.color_format = format;
    device->config.color_resolution = K4A_COLOR_RESOLUTION_1080P;
    device->config.depth_mode = K4A_DEPTH_MODE_NFOV_UNBINNED;
    device->config.camera_fps = K4A_FRAMES_PER_SECOND_30;
    auto next = std::make_shared<std::size_t>(0);
    return {[sets, device, next] {
        k4a_capture_t capture = K4A_Capture_From(*device, *sets[(*next)++ % sets.size()]);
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

Conversion K4A_Conversion_MJPG() { return K4A_Conversion(K4A_IMAGE_FORMAT_COLOR_MJPG, 1); }
Conversion K4A_Conversion_MJPG_Moving() { return K4A_Conversion(K4A_IMAGE_FORMAT_COLOR_MJPG, 2); }
Conversion K4A_Conversion_BGRA() { return K4A_Conversion(K4A_IMAGE_FORMAT_COLOR_BGRA32, 1); }
