#pragma once
// The debug-geometry record the host hands to Create_Wrapper. The plug-in keeps its own copy;
// only the marker-length calibration writes into it (the 3D points it samples in a marker).

#include <cstdint>
#include <vector>

#include <cml/cml.h>

#include "zBody.h"

struct Debug_Item_16 { uint8_t bytes[16]; };
struct Debug_Item_24 { uint8_t bytes[24]; };
struct Debug_Item_28 { uint8_t bytes[28]; };
struct Debug_Item_8 { uint8_t bytes[8]; };

struct zDebug_Render_Data {
    std::vector<cml::vector3f> First_List;
    std::vector<cml::vector3f> Point_Lists[8];
    std::vector<Debug_Item_16> Items_16;
    std::vector<cml::vector3f> Colors;
    std::vector<Debug_Item_24> Items_24;
    std::vector<cml::matrix44f_c> Matrices;
    std::vector<Debug_Item_28> Items_28_A;
    std::vector<Debug_Item_28> Items_28_B;
    uint32_t Values[13] = {0, 0, 0, 0, 0, 0x3f800000u, 0, 0, 0, 0, 0, 0, 0};  // the sixth is the float 1.0
    std::vector<Debug_Item_8> Items_8_A;
    std::vector<Debug_Item_8> Items_8_B;
    std::vector<zBody_raw> Bodies;
};
