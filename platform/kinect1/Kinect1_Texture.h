#pragma once
// A frame texture over its bytes, which may be recycled from a released texture of the same size.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kinect1/Kinect1.h"

namespace kinect1 {

class Texture : public Frame_Texture {
public:
    using Bytes = std::vector<std::uint8_t>;

    // bytes: width x height x bytes_per_pixel of them.
    Texture(std::shared_ptr<Bytes> bytes, int width, int bytes_per_pixel);
    int Bytes_Per_Pixel() const override { return m_bytes_per_pixel; }
    Result Lock_Rect(int level, Locked_Rect* out) override;
    Result Unlock_Rect(int level) override;
    std::uint8_t* Data() { return m_bytes->data(); }

private:
    std::shared_ptr<Bytes> m_bytes;
    int m_width;
    int m_bytes_per_pixel;
    bool m_locked = false;
};

}  // namespace kinect1
