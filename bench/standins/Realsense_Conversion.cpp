// RealSense: the library frame set of one frame set (848 x 480 Z16 depth, Y8 infrared,
// 1280 x 720 RGB8 colour), as the pipeline hands it over.
#include "Conversions.h"
#include "Internals.h"

Conversion Realsense_Conversion() {
    const simcam::Device_Description description = Bench_Device("realsense", 848, 480, 1280, 720);
    const auto frames =
        Render_Frame_Set(description, simcam::Stream_Selection{{848, 480, 30}, {1280, 720, 30}, true, false, false});
    auto state = std::make_shared<rs2::impl::Pipeline_State>();
    state->device = std::make_shared<rs2::impl::Device_State>();
    state->device->description = description;
    state->streams = {rs2::impl::Make_Profile(description, RS2_STREAM_DEPTH, RS2_FORMAT_Z16, {848, 480, 30}),
                      rs2::impl::Make_Profile(description, RS2_STREAM_INFRARED, RS2_FORMAT_Y8, {848, 480, 30}),
                      rs2::impl::Make_Profile(description, RS2_STREAM_COLOR, RS2_FORMAT_RGB8, {1280, 720, 30})};
    return {[frames, state] {
        rs2::frameset set = rs2::impl::To_Frameset(*state, *frames);
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < set.size(); ++i) {
            const rs2::frame f = set[i];
            bytes += f.get_data_size();
            Keep_Bytes(f.get_data());
        }
        return bytes;
    }};
}
