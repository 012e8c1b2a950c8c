// The image buffer object and the reference counting of the runtime's objects.

#include <new>
#include <vector>

#include "kinect1/Kinect1.h"

namespace kinect1 {

std::uint32_t Unknown::Add_Ref() { return ++m_references; }

std::uint32_t Unknown::Release() {
    const std::uint32_t left = --m_references;
    if (left == 0) delete this;
    return left;
}

namespace {

int Bytes_Per_Pixel(Image_Format format) {
    switch (format) {
        case Format_Infrared_16: return 2;
        case Format_Color_32: return 4;
        case Format_Depth_16: return 2;
    }
    return 0;
}

class Image_Buffer : public Image {
public:
    Result Allocate(int width, int height, Image_Format format) override {
        const int bytes = Bytes_Per_Pixel(format);
        if (width <= 0 || height <= 0 || bytes == 0 || width > 8192 || height > 8192) return Error_Invalid_Argument;
        try {
            m_buffer.assign(static_cast<std::size_t>(width) * height * bytes, 0);
        } catch (const std::bad_alloc&) {
            return Error_Out_Of_Memory;
        }
        m_width = width;
        m_height = height;
        return Ok;
    }
    std::uint8_t* Buffer() override { return m_buffer.empty() ? nullptr : m_buffer.data(); }
    std::size_t Buffer_Size() const override { return m_buffer.size(); }
    int Width() const override { return m_width; }
    int Height() const override { return m_height; }

private:
    std::vector<std::uint8_t> m_buffer;
    int m_width = 0;
    int m_height = 0;
};

}  // namespace

Image* Create_Image() { return new (std::nothrow) Image_Buffer(); }

}  // namespace kinect1
