#pragma once
// Helpers of the take writer tests: synthetic frames and take files.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TVX_Host_Header.h"
#include "TVX_Writer.h"

namespace tvx_test {

// Buffers of one synthetic sensor frame: points along the rays of `dir_vecs`.
struct Frame_Data {
    int width = 0;
    int height = 0;
    std::vector<float> points;
    std::vector<float> uvs;
    std::vector<uint8_t> color;     // 3 bytes per pixel
    std::vector<uint16_t> depth;
    std::vector<uint8_t> body_ids;
};

// A small pinhole sensor grid of width x height cells.
std::vector<float> Test_Dir_Vecs(int width, int height);

// Frame `index`: a tilted plane with a few empty cells, colour gradient, UV grid, body ids.
Frame_Data Make_Frame_Data(int width, int height, int index);

// Fills `frame` to point at `data` (colour as 3-byte pixels).
void Point_Frame_At(const Frame_Data& data, double time, TVX_Writer_Frame& frame);

// A header for a take of `version` whose DirVecs match Test_Dir_Vecs.
TVX_Host_Header Test_Header(int version, int width, int height);

// A body, face and marker with every field set from `seed`.
zBody_raw Make_Body(int seed);
zFace_raw Make_Face(int seed, int landmarks);
zAruco_Marker Make_Marker(int seed);
zArUco_Board Make_Board(int seed);

// True when /dev/full is the device whose writes fail with "No space left on device".
bool Full_Device_Available();

// Whole file as bytes.
std::vector<uint8_t> Read_Bytes(const std::string& path);

template <typename T>
T Read_At(const std::vector<uint8_t>& bytes, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

}  // namespace tvx_test
