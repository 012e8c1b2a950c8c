// Size, bytes per pixel and fields of view of one stream.
#pragma once

#include "Kinect2_Ref.h"
#include "simcam/Types.h"

namespace kinect2 {

class Frame_Description final : public Ref_Counted<IFrameDescription> {
public:
    // Fields of view from the lens at the given image size.
    Frame_Description(const simcam::Lens& lens, int width, int height, unsigned bytes_per_pixel);

    HRESULT get_Width(int* width) override;
    HRESULT get_Height(int* height) override;
    HRESULT get_HorizontalFieldOfView(float* degrees) override;
    HRESULT get_VerticalFieldOfView(float* degrees) override;
    HRESULT get_DiagonalFieldOfView(float* degrees) override;
    HRESULT get_LengthInPixels(unsigned int* length) override;
    HRESULT get_BytesPerPixel(unsigned int* bytes) override;

private:
    int m_width;
    int m_height;
    unsigned m_bytes_per_pixel;
    float m_horizontal;
    float m_vertical;
    float m_diagonal;
};

// A new description for the given stream kind: colour in a format, or the 512 x 424 streams.
IFrameDescription* Describe_Color(const simcam::Lens& color_lens, ColorImageFormat format);
IFrameDescription* Describe_Depth_Stream(const simcam::Lens& depth_lens, unsigned bytes_per_pixel);
// Hands a new description to the caller (released again for a null out-pointer).
HRESULT Hand_Out_Description(IFrameDescription* made, IFrameDescription** out);

}  // namespace kinect2
