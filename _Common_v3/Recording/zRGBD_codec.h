#pragma once
// Packs a points frame and its colour into one 8-bit RGB image: the distance of each point
// as a hue (upper half), the point's colour through its UVs (lower half) and detail rows
// whose white bar lengths carry the sensor id, the distance range, the transform and sizes.

#include <cstdint>
#include <vector>

class zRGBD_codec {
public:
    zRGBD_codec();
    ~zRGBD_codec();

    // Encodes a w x h grid of points (x, y, z floats) with UVs (u, v floats) and an optional
    // colour image (3 bytes per pixel) into `output` (w x (2h + Detail_Row_Count) x 3 bytes,
    // R, G, B). `transform` is a 4x4 float matrix (elements 12-14 the translation). False,
    // output untouched, on missing input or sizes out of range.
    bool Encode(int sensor_id, const float* points, const float* uvs, int width, int height,
                const unsigned char* color, int color_width, int color_height, const float* transform,
                unsigned char* output);

    // Smallest and largest distance in (0.0001, Max_Range], padded by one range step.
    void Auto_Range(const float* distances, int width, int height, float& range_min, float& range_max) const;

    // Paints a white bar of trunc((value - lo) x bar_unit / (hi - lo)) pixels (trunc(value)
    // when hi equals lo) from column 0 in `row_count` rows starting at `first_row`.
    static void Write_Value_Bar(double value, double lo, double hi, int first_row, int row_count, int bar_unit,
                                int image_width, unsigned char* image);

    // Bar unit of an image `width` pixels wide.
    int Bar_Unit_For_Width(int width) const;
    // Rows of the encoded image for a grid of `height` rows.
    int Image_Height(int height) const { return 2 * height + (Extra_Rows ? Detail_Row_Count : 0); }

    // Copies the direction table (x, y, z per depth pixel).
    void Set_Direction_Table(const float* directions, int width, int height);
    const float* Direction_Table() const { return m_directions.empty() ? nullptr : m_directions.data(); }
    int Direction_Width = 0;
    int Direction_Height = 0;

    float Max_Range = 15.0f;  // metres
    float Range_Quantum = 0.1f;
    int Rows_Per_Bar = 4;
    int Bar_Margin = 55;
    int Bar_Step = 150;
    float Angle_Bound = 3.1415927f;
    unsigned char Fill_Color[3] = {255, 0, 255};
    bool Extra_Rows = true;    // the detail rows under the two halves
    int Detail_Row_Count = 88;  // 22 bars of 4 rows

    // Range of the last encoded frame (after rounding), metres.
    double Last_Range_Min = 0.0;
    double Last_Range_Max = 0.0;

private:
    void Compute_Distances(const float* points, int count);
    void Encode_Depth_Half(const float* uvs, int width, int height, double range_min, double range_max,
                           unsigned char* output) const;
    void Encode_Color_Half(const float* uvs, int width, int height, const unsigned char* color, int color_width,
                           int color_height, double range_min, double range_max, unsigned char* output) const;
    void Encode_Detail_Rows(int sensor_id, int width, int height, int color_width, int color_height,
                            double range_min, double range_max, const float* transform, unsigned char* output) const;

    std::vector<float> m_distances;
    std::vector<float> m_directions;
};
