#include "Kinect1_Texture.h"

namespace kinect1 {

Texture::Texture(int width, int height, int bytes_per_pixel)
    : m_bytes(static_cast<std::size_t>(width) * height * bytes_per_pixel, 0),
      m_width(width),
      m_bytes_per_pixel(bytes_per_pixel) {}

Result Texture::Lock_Rect(int level, Locked_Rect* out) {
    if (out == nullptr) return Error_Pointer;
    if (level != 0 || m_locked) return Error_Invalid_Argument;
    m_locked = true;
    out->bits = m_bytes.empty() ? nullptr : m_bytes.data();
    out->size = static_cast<int>(m_bytes.size());
    out->pitch = m_bytes.empty() ? 0 : m_width * m_bytes_per_pixel;
    return Ok;
}

Result Texture::Unlock_Rect(int level) {
    if (level != 0 || !m_locked) return Error_Invalid_Argument;
    m_locked = false;
    return Ok;
}

}  // namespace kinect1
