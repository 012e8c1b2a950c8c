#pragma once
// The frame records of a sensor: one current record per stream, each followed by its ring of
// slots. Field order and types are read by the host; keep them.
//
// Copy_From copies a current record into a slot. It refuses (returns false, copies nothing)
// a record whose width or height is 0 or above Max_Frame_Side. A slot's pixel buffers are
// reallocated only when it has none or the frame size changed.

#include <cstdint>
#include <vector>

#include <QVector>

#include <cml/cml.h>
#include <opencv2/core/mat.hpp>

#include "zBody.h"

constexpr int Max_Frame_Side = 8192;

// True when a frame of this size may be copied into a slot.
bool Is_Copyable_Frame_Size(int width, int height);

struct Color_Buffer {
    bool Valid = true;
    float FPS = 0.0f;
    int Width = 0;
    int Height = 0;
    double Timestamp = 0.0;
    double Previous_Timestamp = 0.0;
    float Processing_Time = 0.0f;  // ms
    uint8_t* RGB = nullptr;        // Width x Height x 3
    int Width2 = 0;                // alternative image size a back-end may set
    int Height2 = 0;
    uint8_t* Encoded = nullptr;    // encoded image a back-end may provide
    int Encoded_Length = 0;
    int Reserved = 0;

    Color_Buffer() = default;
    Color_Buffer(const Color_Buffer&) = delete;
    Color_Buffer& operator=(const Color_Buffer&) = delete;
    ~Color_Buffer();

    bool Copy_From(const Color_Buffer& source);
    // Sizes RGB for width x height (reallocating only on a size change) and sets the size.
    void Resize(int width, int height);
};

struct IR_Buffer {
    bool Valid = true;
    float Gamma = 3.0f;
    bool Flag_A = false;           // read by the stream-6 rule of the enable matrix
    bool Flag_B = false;
    float FPS = 0.0f;
    int Width = 0;
    int Height = 0;
    double Timestamp = 0.0;
    double Previous_Timestamp = 0.0;
    float Processing_Time = 0.0f;
    uint16_t* Raw = nullptr;       // Width x Height
    uint8_t* RGB = nullptr;        // displayable view, Width x Height x 3

    IR_Buffer() = default;
    IR_Buffer(const IR_Buffer&) = delete;
    IR_Buffer& operator=(const IR_Buffer&) = delete;
    ~IR_Buffer();

    bool Copy_From(const IR_Buffer& source);
    void Resize(int width, int height);
};

struct Depth_Buffer {
    bool Valid = true;
    uint64_t Frame_Counter = 0;
    float Gamma = 1.0f;
    bool Flag_A = true;
    bool Flag_B = false;           // read by the stream-6 rule of the enable matrix
    float FPS = 0.0f;
    int32_t Value_A = 0;
    int32_t Value_B = 0;
    int Width = 0;
    int Height = 0;
    double Timestamp = 0.0;
    double Previous_Timestamp = 0.0;
    float Processing_Time = 0.0f;
    uint16_t* Raw = nullptr;       // depth values
    uint8_t* RGB = nullptr;        // coloured depth view, Width x Height x 3

    Depth_Buffer() = default;
    Depth_Buffer(const Depth_Buffer&) = delete;
    Depth_Buffer& operator=(const Depth_Buffer&) = delete;
    ~Depth_Buffer();

    bool Copy_From(const Depth_Buffer& source);
    void Resize(int width, int height);
};

struct Points_Buffer {
    bool Flag_A = false;
    bool Flag_B = false;
    bool Flag_C = false;
    bool Crop_On = false;
    float Crop_Min[3] = {-10.0f, -10.0f, 0.0f};  // metres
    float Crop_Max[3] = {10.0f, 10.0f, 10.0f};
    int Texture_Stream = 0;        // zStreamType: 1 colour, 2 infrared, 4 depth, 0 none
    float FPS = 0.0f;
    int Width = 0;
    int Height = 0;
    double Timestamp = 0.0;
    double Previous_Timestamp = 0.0;
    float Processing_Time = 0.0f;
    float* XYZ = nullptr;          // 3 per cell, metres, 0 for no point
    float* UVs = nullptr;          // 2 per cell
    float* Grid_2 = nullptr;       // 3 per cell
    uint8_t* Mask = nullptr;       // 1 per cell
    bool Flag_D = false;
    std::vector<cml::vector3f> Direction_Vectors;
    bool Flag_E = false;
    bool UV_Flag_U = false;
    bool UV_Flag_V = false;
    float* UV_Table = nullptr;     // 2 per cell, the table handed to the take file

    Points_Buffer() = default;
    Points_Buffer(const Points_Buffer&) = delete;
    Points_Buffer& operator=(const Points_Buffer&) = delete;
    ~Points_Buffer();

    bool Copy_From(const Points_Buffer& source);
    // Sizes XYZ and UVs for the grid (reallocating only on a size change) and sets the size.
    void Resize(int width, int height);
    // Zeroes every point outside the crop box or with a coordinate that is not a number.
    void Apply_Crop();
};

struct Bodies_Buffer {
    bool Valid = true;
    float FPS = 0.0f;
    double Timestamp = 0.0;
    double Previous_Timestamp = 0.0;
    float Processing_Time = 0.0f;
    cv::Mat Image;                 // body-index image
    QVector<zBody_raw> Sensor_Bodies;
    QVector<zBody_raw> Bodies_From_2D;
    QVector<zBody_raw> Deep_Bodies_3D;
    QVector<zBody_raw> Merged_Bodies;

    void Copy_From(const Bodies_Buffer& source);
};
