#pragma once
// Fixed tables of the Kinect v1 device class: status texts, names, resolution codes, the joint
// map and the skeleton projection constants.

#include <string>

#include <QString>

#include "Sensor_Records.h"
#include "kinect1/Kinect1.h"

// Log text of a sensor status failure; null for statuses without a text.
const char* Kinect1_Error_Message(kinect1::Result status);

// "Kinect_v1_<part>" from a connection id: its last non-empty "\"-separated part without "&";
// empty when the id has no such part.
QString Kinect1_Name_From_Connection_Id(const std::wstring& id);
QString Kinect1_Index_Name(int index);

// Resolution codes of a size (-1 for other sizes); depth has no 1280 x 960.
int Kinect1_Color_Code(const Sensor_Resolution& resolution);
int Kinect1_Depth_Code(const Sensor_Resolution& resolution);
// Size of a code at 30 fps; {0, 0, 0} outside 0 to 3.
Sensor_Resolution Kinect1_Code_Resolution(int code);

// An adjustable-settings entry; both automatic bytes take `automatic`.
Sensor_Setting Kinect1_Setting(int kind, int value, int minimum, int maximum, int fallback, bool automatic);

// Joint of the 31-joint body for a runtime joint number; 31 outside 0 to 19.
int Kinect1_Joint_Map(int joint);

struct Kinect1_Projection {
    float centre_x;
    float centre_y;
    float scale;
    float rounding_centre_x;
};
// Projection constants of a depth resolution code.
Kinect1_Projection Kinect1_Projection_For(int depth_code);
constexpr float Kinect1_Focal = 285.63f;
