#pragma once

#include <cstdint>
#include <vector>

namespace facedetect {

constexpr int Result_Buffer_Size = 0x20000;   // bytes a caller provides for one search
constexpr int Landmark_Count = 68;
constexpr int Values_Per_Face = 142;          // 16-bit values of one face entry

// One face of a search, in the pixels of the searched image.
struct Face
{
    int16_t x = 0, y = 0, width = 0, height = 0;
    int16_t confidence = 0;                   // 0 to 100
    int16_t angle = 0;                        // always 0: faces are searched upright
    int16_t landmarks[Landmark_Count][2] = {};
};

// Result layout: a 32-bit face count, then per face 142 16-bit values: x, y, width,
// height, confidence, angle and 68 (x, y) landmark pairs.
constexpr int Max_Faces = (Result_Buffer_Size - 4) / (Values_Per_Face * 2);

// Writes the faces (at most Max_Faces) into a buffer of Result_Buffer_Size bytes and
// returns it as the result pointer.
int *Write_Result(uint8_t *buffer, const std::vector<Face> &faces);

// Face count of a result; 0 for a null result.
int Result_Face_Count(const int *result);

// Face entry index of a result (index below the count).
Face Read_Result_Face(const int *result, int index);

} // namespace facedetect
