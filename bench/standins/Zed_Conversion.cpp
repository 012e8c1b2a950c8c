// ZED: the depth and coloured point-cloud measures of one 1280 x 720 frame set (depth on the
// left camera's grid), in metres, right-handed y up, as the plug-in retrieves them.
#include "Conversions.h"
#include "Measures.h"

Conversion Zed_Conversion() {
    simcam::Device_Description description = Bench_Device("zed", 1280, 720, 1280, 720);
    description.depth_lens = description.color_lens;
    description.depth_to_color = simcam::Rigid_Transform();
    const auto frames =
        Render_Frame_Set(description, simcam::Stream_Selection{{1280, 720, 30}, {1280, 720, 30}, false, true, true});
    auto mats = std::make_shared<std::pair<sl::Mat, sl::Mat>>();
    return {[frames, mats] {
        sl_sim::Fill_Depth_Measure(*frames, sl::UNIT::METER, mats->first);
        sl_sim::Fill_Cloud_Measure(*frames, sl::UNIT::METER, sl::COORDINATE_SYSTEM::RIGHT_HANDED_Y_UP, mats->second);
        Keep_Bytes(mats->first.getPtr<float>(), mats->second.getPtr<float>());
        return sizeof(float) * (mats->first.getWidth() * mats->first.getHeight() +
                                4 * mats->second.getWidth() * mats->second.getHeight());
    }};
}
