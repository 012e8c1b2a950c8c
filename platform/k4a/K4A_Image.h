#pragma once

#include <k4a/k4a.h>

#include <atomic>
#include <vector>

// An image owns its bytes, or wraps a caller's buffer that a callback frees at the last release.
struct k4a_image_s
{
    k4a_image_format_t format;
    int width;
    int height;
    int stride;
    std::vector<uint8_t> bytes;
    uint8_t *external = nullptr;
    size_t external_size = 0;
    k4a_memory_destroy_cb_t *release_cb = nullptr;
    void *release_context = nullptr;
    uint64_t timestamp_usec = 0;
    std::atomic<int> references{1};

    uint8_t *data() { return external ? external : bytes.data(); }
    const uint8_t *data() const { return external ? external : bytes.data(); }
    size_t size() const { return external ? external_size : bytes.size(); }
};

// An image of the given format and size with rows of at least min_row_bytes.
bool K4A_Image_Matches(const k4a_image_s *image, k4a_image_format_t format, int width, int height, int min_row_bytes);
// A new zeroed image with one reference, or null.
k4a_image_s *K4A_Image_New(k4a_image_format_t format, int width, int height, int stride);
