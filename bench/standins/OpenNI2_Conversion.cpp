// OpenNI2 simulated driver: the pixels of the colour (640 x 480 RGB888), depth and infrared
// streams' frames into the runtime's frame buffers.
#include <vector>

#include "Conversions.h"
#include "Oni_Sim_Pixels.h"

Conversion OpenNI2_Conversion() {
    const auto frames = Render_Frame_Set(Bench_Device("openni2", 640, 480, 640, 480),
                                         simcam::Stream_Selection{{640, 480, 30}, {640, 480, 30}, true, false, false});
    const std::size_t color_bytes = std::size_t(frames->color_width) * frames->color_height * 3;
    const std::size_t depth_bytes = frames->depth.size() * 2;
    auto buffers = std::make_shared<std::vector<std::vector<std::uint8_t>>>(
        std::vector<std::vector<std::uint8_t>>{std::vector<std::uint8_t>(color_bytes),
                                               std::vector<std::uint8_t>(depth_bytes),
                                               std::vector<std::uint8_t>(depth_bytes)});
    return {[frames, buffers, color_bytes, depth_bytes] {
        auto& b = *buffers;
        Oni_Sim_Copy_Pixels(*frames, ONI_SENSOR_COLOR, ONI_PIXEL_FORMAT_RGB888, b[0].data(), color_bytes);
        Oni_Sim_Copy_Pixels(*frames, ONI_SENSOR_DEPTH, ONI_PIXEL_FORMAT_DEPTH_1_MM, b[1].data(), depth_bytes);
        Oni_Sim_Copy_Pixels(*frames, ONI_SENSOR_IR, ONI_PIXEL_FORMAT_GRAY16, b[2].data(), depth_bytes);
        Keep_Bytes(b[0].data(), b[1].data(), b[2].data());
        return color_bytes + 2 * depth_bytes;
    }};
}
