#include "Kinect1_Texture.h"

namespace kinect1 {

Texture::Texture(int width, int height, int bytes_per_pixel, bool zeroed)
    : m_size(static_cast<std::size_t>(width) * height * bytes_per_pixel),
      m_bytes(zeroed ? new std::uint8_t[m_size]() : new std::uint8_t[m_size]),
      m_width(width),
      m_bytes_per_pixel(bytes_per_pixel) {}

Result Texture::Lock_Rect(int level, Locked_Rect* out) {
    if (out == nullptr) return Error_Pointer;
    if (level != 0 || m_locked) return Error_Invalid_Argument;
    m_locked = true;
    out->bits = m_size == 0 ? nullptr : m_bytes.get();
    out->size = static_cast<int>(m_size);
    out->pitch = m_size == 0 ? 0 : m_width * m_bytes_per_pixel;
    return Ok;
}

Result Texture::Unlock_Rect(int level) {
    if (level != 0 || !m_locked) return Error_Invalid_Argument;
    m_locked = false;
    return Ok;
}

}  // namespace kinect1
