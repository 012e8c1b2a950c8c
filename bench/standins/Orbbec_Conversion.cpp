// Orbbec SDK: the frames of one frame set (640 x 576 Y16 depth, Y8 infrared, 1280 x 720 RGB
// colour), with depth as it is or aligned to the colour camera (D2C, the plug-in's choice where
// the device offers it).
#include "Conversions.h"
#include "Internals.h"
#include "simcam/Device.h"

namespace {

Conversion Orbbec_Conversion(bool aligned) {
    const simcam::Device_Description description = Bench_Device("orbbec", 640, 576, 1280, 720);
    const simcam::Stream_Selection selection{{640, 576, 30}, {1280, 720, 30}, true, false, false};
    const auto frames = Render_Frame_Set(description, selection);
    auto device = std::make_shared<simcam::Device>(description);  // its lenses at the chosen modes
    device->Open();
    device->Start(selection);
    return {[frames, device, description, aligned] {
        const uint64_t time_us = ob::Microseconds(*frames);
        const simcam::Pinhole_Geometry& geometry = device->Geometry();
        auto depth = aligned ? ob::Aligned_Depth_Of(*frames, description.depth_to_color, geometry.Depth_Lens(),
                                                    geometry.Color_Lens(), time_us)
                             : ob::Depth_Of(*frames, time_us);
        auto color = ob::Color_Of(*frames, time_us);
        auto ir = ob::IR_Of(*frames, time_us);
        auto set = std::make_shared<ob::FrameSet>(time_us, color, ir, depth);
        Keep_Bytes(set.get(), color->data(), ir->data(), depth->data());
        return std::size_t(color->dataSize()) + ir->dataSize() + depth->dataSize();
    }};
}

}  // namespace

Conversion Orbbec_Conversion() { return Orbbec_Conversion(false); }
Conversion Orbbec_Conversion_Aligned() { return Orbbec_Conversion(true); }
