#include "Kinect2_Frame_Description.h"

#include <cmath>

#include "Kinect2_Payload.h"

namespace kinect2 {
namespace {

float Degrees(double radians) { return float(radians * 180.0 / 3.14159265358979323846); }

}  // namespace

Frame_Description::Frame_Description(const simcam::Lens& lens, int width, int height, unsigned bytes_per_pixel)
    : m_width(width), m_height(height), m_bytes_per_pixel(bytes_per_pixel) {
    const double fx = lens.fx > 0 ? lens.fx : 1.0, fy = lens.fy > 0 ? lens.fy : 1.0;
    const double half_w = 0.5 * lens.width / fx, half_h = 0.5 * lens.height / fy;
    m_horizontal = Degrees(2.0 * std::atan(half_w));
    m_vertical = Degrees(2.0 * std::atan(half_h));
    m_diagonal = Degrees(2.0 * std::atan(std::sqrt(half_w * half_w + half_h * half_h)));
}

HRESULT Frame_Description::get_Width(int* width) { return Put_Value(m_width, width); }
HRESULT Frame_Description::get_Height(int* height) { return Put_Value(m_height, height); }
HRESULT Frame_Description::get_HorizontalFieldOfView(float* degrees) { return Put_Value(m_horizontal, degrees); }
HRESULT Frame_Description::get_VerticalFieldOfView(float* degrees) { return Put_Value(m_vertical, degrees); }
HRESULT Frame_Description::get_DiagonalFieldOfView(float* degrees) { return Put_Value(m_diagonal, degrees); }
HRESULT Frame_Description::get_LengthInPixels(unsigned int* length) {
    return Put_Value(unsigned(m_width * m_height), length);
}
HRESULT Frame_Description::get_BytesPerPixel(unsigned int* bytes) { return Put_Value(m_bytes_per_pixel, bytes); }

IFrameDescription* Describe_Color(const simcam::Lens& color_lens, ColorImageFormat format) {
    const unsigned bytes = format == ColorImageFormat_Yuy2 || format == ColorImageFormat_Yuv ? 2u
                           : format == ColorImageFormat_Bayer                                ? 1u
                                                                                             : 4u;
    return new Frame_Description(color_lens, Color_Width, Color_Height, bytes);
}

IFrameDescription* Describe_Depth_Stream(const simcam::Lens& depth_lens, unsigned bytes_per_pixel) {
    return new Frame_Description(depth_lens, Depth_Width, Depth_Height, bytes_per_pixel);
}

}  // namespace kinect2

namespace kinect2 {

HRESULT Hand_Out_Description(IFrameDescription* made, IFrameDescription** out) {
    if (!out) {
        made->Release();
        return E_POINTER;
    }
    *out = made;
    return S_OK;
}

}  // namespace kinect2
