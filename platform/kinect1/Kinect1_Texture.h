#pragma once
// A frame texture over its own bytes.

#include <cstddef>
#include <memory>

#include "kinect1/Kinect1.h"

namespace kinect1 {

class Texture : public Frame_Texture {
public:
    // `zeroed` false: the caller writes every byte.
    Texture(int width, int height, int bytes_per_pixel, bool zeroed = true);
    int Bytes_Per_Pixel() const override { return m_bytes_per_pixel; }
    Result Lock_Rect(int level, Locked_Rect* out) override;
    Result Unlock_Rect(int level) override;
    std::uint8_t* Data() { return m_bytes.get(); }

private:
    std::size_t m_size;
    std::unique_ptr<std::uint8_t[]> m_bytes;
    int m_width;
    int m_bytes_per_pixel;
    bool m_locked = false;
};

}  // namespace kinect1
