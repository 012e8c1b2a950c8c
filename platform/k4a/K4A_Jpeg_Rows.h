#pragma once
// MJPG colour as the camera sends it: a baseline JPEG (4:2:2, quality 90) with a restart marker
// after every MCU row. Each row's coded bytes depend on its own pixels only, so rows whose pixels
// are those of the previous frame keep their bytes and only the others are encoded again.

#include <cstddef>
#include <cstdint>
#include <vector>

class K4A_Jpeg_Rows
{
public:
    K4A_Jpeg_Rows() = default;
    ~K4A_Jpeg_Rows();
    K4A_Jpeg_Rows(const K4A_Jpeg_Rows &) = delete;
    K4A_Jpeg_Rows &operator=(const K4A_Jpeg_Rows &) = delete;

    // The JPEG of a BGRA image without row padding; false when TurboJPEG fails.
    bool Encode(const uint8_t *bgra, int width, int height, std::vector<uint8_t> &jpeg);

private:
    void Reset(int width, int height);
    // Codes one MCU row (at most 8 pixel rows) as a JPEG of its own and keeps its entropy-coded
    // bytes, and the first time the headers for the whole image.
    bool Encode_Row(const uint8_t *bgra, int rows, int index);
    bool Keep_Headers(const uint8_t *jpeg, size_t sos_end);
    void Assemble(std::vector<uint8_t> &jpeg) const;

    void *m_compressor = nullptr;
    unsigned char *m_buffer = nullptr;  // TurboJPEG's output of one row, reused
    unsigned long m_buffer_size = 0;
    int m_width = 0;
    int m_height = 0;
    std::vector<uint8_t> m_pixels;                 // the BGRA pixels the kept rows were coded from
    std::vector<std::vector<uint8_t>> m_rows;      // entropy-coded bytes of each MCU row
    std::vector<uint8_t> m_headers;                // SOI up to the end of SOS, for the whole image
};
