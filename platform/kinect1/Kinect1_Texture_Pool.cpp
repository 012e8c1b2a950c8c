#include "Kinect1_Texture_Pool.h"

#include <algorithm>

namespace kinect1 {

Texture* Texture_Pool::Make(int width, int height, int bytes_per_pixel, bool zeroed) {
    const std::size_t size = static_cast<std::size_t>(width) * height * bytes_per_pixel;
    std::shared_ptr<Texture::Bytes> bytes = m_bytes.Take([size](const Texture::Bytes& b) { return b.size() == size; });
    if (bytes->size() != size)
        bytes->resize(size);  // new bytes, zeroed
    else if (zeroed)
        std::fill(bytes->begin(), bytes->end(), std::uint8_t(0));
    return new Texture(std::move(bytes), width, bytes_per_pixel);
}

}  // namespace kinect1
