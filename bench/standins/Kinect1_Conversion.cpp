// Kinect v1: the colour texture, the packed depth with player indices and the extended depth of
// one frame set at 640 x 480, each a texture from the sensor's pool released after use, as the
// runtime hands them.
#include <cstring>

#include "Conversions.h"
#include "Kinect1_Frames.h"
#include "Kinect1_Texture_Pool.h"

Conversion Kinect1_Conversion() {
    const auto frames = Render_Frame_Set(Bench_Device("kinect1", 640, 480, 640, 480),
                                         simcam::Stream_Selection{{640, 480, 30}, {640, 480, 30}, false, false, true});
    auto textures = std::make_shared<kinect1::Texture_Pool>();
    return {[frames, textures] {
        const simcam::Frame_Set& f = *frames;
        const std::size_t pixels = std::size_t(f.color_width) * f.color_height;
        kinect1::Texture* color = textures->Make(f.color_width, f.color_height, 4, false);
        std::memcpy(color->Data(), f.color.data(), pixels * 4);
        kinect1::Texture* depth = textures->Make(f.depth_width, f.depth_height, 2, false);
        kinect1::Packed_Depth_Image(f, true, reinterpret_cast<std::uint16_t*>(depth->Data()));
        kinect1::Texture* extended =
            textures->Make(f.depth_width, f.depth_height, int(sizeof(kinect1::Depth_Pixel)), false);
        kinect1::Extended_Depth_Image(f, true, reinterpret_cast<kinect1::Depth_Pixel*>(extended->Data()));
        Keep_Bytes(color->Data(), depth->Data(), extended->Data());
        color->Release();
        depth->Release();
        extended->Release();
        return pixels * 4 + f.depth.size() * (2 + sizeof(kinect1::Depth_Pixel));
    }};
}
