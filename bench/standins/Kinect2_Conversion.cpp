// Kinect v2: the payload of one frame set (raw YUY2 colour, depth, infrared, body index,
// bodies), recycled as the producer does, and the BGRA conversion of the colour the plug-in asks for.
#include <vector>

#include "Conversions.h"
#include "Kinect2_Color_Convert.h"
#include "Kinect2_Device_Setup.h"
#include "Kinect2_Payload_Builder.h"
#include "pixels/Recycler.h"
#include "simcam/Registry.h"

Conversion Kinect2_Conversion() {
    const kinect2::Device_Setup setup = kinect2::Setup_From(simcam::Default_Device("kinect2", "BENCH1"));
    const auto frames = Render_Frame_Set(
        setup.description, simcam::Stream_Selection{{kinect2::Depth_Width, kinect2::Depth_Height, 30},
                                                     {kinect2::Color_Width, kinect2::Color_Height, 30}, true, false, true});
    auto builder = std::make_shared<kinect2::Payload_Builder>(setup);
    auto payloads = std::make_shared<pixels::Recycler<kinect2::Payload>>(2);
    auto bgra = std::make_shared<std::vector<std::uint8_t>>(std::size_t(kinect2::Color_Pixels) * 4);
    const DWORD types = FrameSourceTypes_Color | FrameSourceTypes_Depth | FrameSourceTypes_Infrared |
                        FrameSourceTypes_BodyIndex | FrameSourceTypes_Body;
    return {[frames, builder, payloads, bgra, types] {
        const std::shared_ptr<kinect2::Payload> payload = payloads->Take();
        builder->Build(types, *frames, *payload);
        kinect2::Yuy2_To_Bgra(payload->color.data(), kinect2::Color_Width, kinect2::Color_Height, bgra->data(), false);
        Keep_Bytes(payload->color.data(), payload->depth.data(), bgra->data());
        return payload->color.size() + 2 * payload->depth.size() + 2 * payload->infrared.size() +
               payload->body_index.size() + bgra->size();
    }};
}
