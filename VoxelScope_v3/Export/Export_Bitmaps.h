#pragma once
// The bitmaps the export manager hands to the image outputs: the fused texture as one
// 24-bit image and the sensors' depth grids as 16-bit raw depth images.
#include <vector>

#include "TVX_Frame_Data.h"

struct FIBITMAP;

// A 24-bit bitmap of the fused texture (3 bytes per pixel: red, green, blue; rows top to
// bottom). Its pixels run backwards through the texture: column l of scan line k (as the
// image library numbers them, 0 first) gets texture pixel width*height - 1 - (k*width + l).
// Null when the size is not positive or the bitmap cannot be made.
FIBITMAP* Texture_Bitmap(const unsigned char* texture, int width, int height);
// The same into an existing bitmap when it is a 24-bit one of that size (no allocation);
// otherwise the bitmap is freed and a new one made.
FIBITMAP* Texture_Bitmap(const unsigned char* texture, int width, int height, FIBITMAP* reuse);

// One 16-bit grey bitmap per record, of the grid's size: depth x multiplier x 1000 per cell,
// the first grid row at the top. A record whose depth grid is missing or short gets an
// all-zero image, so the list keeps one image per sensor.
std::vector<FIBITMAP*> Raw_Depth_Bitmaps(const std::vector<TVX_Frame_Data>& frames, float multiplier);

void Free_Bitmaps(std::vector<FIBITMAP*>& bitmaps);
