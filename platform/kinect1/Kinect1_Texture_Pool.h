#pragma once
// The textures of one sensor: a released texture's bytes go to the next texture of the same
// size, so a stream's frames reuse memory instead of allocating and zero-filling it each time.

#include "Kinect1_Texture.h"
#include "pixels/Recycler.h"

namespace kinect1 {

class Texture_Pool {
public:
    // A new texture (one reference). `zeroed` false: the caller writes every byte.
    Texture* Make(int width, int height, int bytes_per_pixel, bool zeroed);

private:
    // Colour, depth and extended depth, a few frames each.
    pixels::Recycler<Texture::Bytes> m_bytes{6};
};

}  // namespace kinect1
