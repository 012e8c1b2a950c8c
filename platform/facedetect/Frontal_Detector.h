#pragma once

#include <cstdint>

namespace facedetect {

// Search settings of one frontal-face search.
struct Search_Options
{
    float scale = 1.2f;          // step between search scales
    int min_neighbors = 2;       // raw detections a face needs
    int min_object_width = 4;    // pixels
    int max_object_width = 0;    // pixels; 0 = no limit
    bool landmarks = true;       // place the 68 landmarks
};

// A frontal face detector on 8-bit grey images. Detect writes the faces it finds, best
// first, into result_buffer (Result_Buffer_Size bytes, layout of Face_Result_Buffer.h)
// and returns the result pointer, or null when it cannot search.
class Frontal_Detector
{
public:
    virtual ~Frontal_Detector() = default;
    virtual int *Detect(uint8_t *result_buffer, const uint8_t *grey, int width, int height, int step,
                        const Search_Options &options) = 0;
};

} // namespace facedetect
