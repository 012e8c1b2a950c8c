#pragma once
// A frame texture over its own bytes.

#include <vector>

#include "kinect1/Kinect1.h"

namespace kinect1 {

class Texture : public Frame_Texture {
public:
    Texture(int width, int height, int bytes_per_pixel);
    int Bytes_Per_Pixel() const override { return m_bytes_per_pixel; }
    Result Lock_Rect(int level, Locked_Rect* out) override;
    Result Unlock_Rect(int level) override;
    std::uint8_t* Data() { return m_bytes.data(); }

private:
    std::vector<std::uint8_t> m_bytes;
    int m_width;
    int m_bytes_per_pixel;
    bool m_locked = false;
};

}  // namespace kinect1
