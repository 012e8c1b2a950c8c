// Astra: the composite frame of one frame set (640 x 480 RGB colour, infrared, depth, points,
// body frame with its masks), with depth as it is or registered into the colour camera (the
// plug-in's default).
#include "Conversions.h"
#include "Internals.h"

namespace {

Conversion Astra_Conversion(bool registered) {
    astra_stand_in::Configured_Device config;
    config.description = Bench_Device("astra", 640, 480, 640, 480);
    auto link = std::make_shared<astra_stand_in::Device_Link>(0, config);
    for (int type : {ASTRA_STREAM_COLOR, ASTRA_STREAM_INFRARED, ASTRA_STREAM_DEPTH, ASTRA_STREAM_POINT, ASTRA_STREAM_BODY})
        link->streams[type].started = true;
    link->registration = registered ? 1 : 0;
    const simcam::Stream_Selection selection{{640, 480, 30}, {640, 480, 30}, true, true, true};
    link->device.Open();
    link->device.Start(selection);  // the lenses the conversion reads
    const auto frames = Render_Frame_Set(config.description, selection);
    return {[frames, link] {
        link->Build_Frame(*frames);
        const astra_stand_in::Composite_Frame& f = link->frame;
        Keep_Bytes(f.color.data(), f.depth.data(), f.points.data(), f.body.get());
        return f.color.size() + 2 * (f.ir.size() + f.depth.size()) + sizeof(astra_vector3f_t) * f.points.size() +
               2 * std::size_t(f.depth_width) * f.depth_height;  // body and floor masks
    }};
}

}  // namespace

Conversion Astra_Conversion() { return Astra_Conversion(false); }
Conversion Astra_Conversion_Registered() { return Astra_Conversion(true); }
