#include "zRGBD_codec.h"

zRGBD_codec::zRGBD_codec() = default;
zRGBD_codec::~zRGBD_codec() = default;

bool zRGBD_codec::Encode(int, const float*, const float*, int, int, const unsigned char*, int, int, const float*,
                         unsigned char*)
{
    return false;
}

void zRGBD_codec::Auto_Range(const float*, int, int, float& range_min, float& range_max) const
{
    range_min = 0.0f;
    range_max = Max_Range;
}

void zRGBD_codec::Write_Value_Bar(double, double, double, int, int, int, int, unsigned char*) {}

int zRGBD_codec::Bar_Unit_For_Width(int width) const
{
    const int usable = width - Bar_Margin - Rows_Per_Bar;
    return usable < 0 ? 0 : (usable / Bar_Step) * Bar_Step;
}

void zRGBD_codec::Set_Direction_Table(const float* directions, int width, int height)
{
    if (!directions || width < 1 || height < 1) {
        m_directions.clear();
        Direction_Width = Direction_Height = 0;
        return;
    }
    m_directions.assign(directions, directions + static_cast<std::size_t>(width) * height * 3);
    Direction_Width = width;
    Direction_Height = height;
}

void zRGBD_codec::Compute_Distances(const float*, int) {}
void zRGBD_codec::Encode_Depth_Half(const float*, int, int, float, float, unsigned char*) const {}
void zRGBD_codec::Encode_Color_Half(const float*, int, int, const unsigned char*, int, int, float, float,
                                    unsigned char*) const {}
void zRGBD_codec::Encode_Detail_Rows(int, int, int, int, int, float, float, const float*, unsigned char*) const {}
