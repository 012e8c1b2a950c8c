#include "Kinect1_Texture.h"

namespace kinect1 {

Texture::Texture(std::shared_ptr<Bytes> bytes, int width, int bytes_per_pixel)
    : m_bytes(std::move(bytes)), m_width(width), m_bytes_per_pixel(bytes_per_pixel) {}

Result Texture::Lock_Rect(int level, Locked_Rect* out) {
    if (out == nullptr) return Error_Pointer;
    if (level != 0 || m_locked) return Error_Invalid_Argument;
    m_locked = true;
    const std::size_t size = m_bytes->size();
    out->bits = size == 0 ? nullptr : m_bytes->data();
    out->size = static_cast<int>(size);
    out->pitch = size == 0 ? 0 : m_width * m_bytes_per_pixel;
    return Ok;
}

Result Texture::Unlock_Rect(int level) {
    if (level != 0 || !m_locked) return Error_Invalid_Argument;
    m_locked = false;
    return Ok;
}

}  // namespace kinect1
