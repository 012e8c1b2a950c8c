#pragma once
// Fixed figures of the Kinect v2: frame geometry, the body-joint and hand-state tables, the
// multi-source bits, the resolution queries, the sensor name and the SDK folder check.

#include <cstdint>

#include <QString>
#include <QVector>

#include "Sensor_Records.h"

namespace kinect2 {

constexpr int Color_Width = 1920;
constexpr int Color_Height = 1080;
constexpr int Depth_Width = 512;
constexpr int Depth_Height = 424;
constexpr int Depth_Pixels = Depth_Width * Depth_Height;
constexpr int Color_Pixels = Color_Width * Color_Height;
constexpr int Frame_Rate = 30;
constexpr float Min_Depth_M = 0.5f;
constexpr float Max_Depth_M = 8.0f;
constexpr int Body_Slots = 6;
constexpr int Sdk_Joint_Count = 25;
constexpr uint8_t No_Body = 255;

// Multi-source reader bits.
constexpr uint32_t Source_Color = 0x1;
constexpr uint32_t Source_Infrared = 0x2;
constexpr uint32_t Source_Depth = 0x8;
constexpr uint32_t Source_Body_Index = 0x10;
constexpr uint32_t Source_Body = 0x20;

uint32_t Multi_Source_Bits(bool color, bool infrared, bool depth, bool points, bool body_ids, bool bodies);

// The 31-joint skeleton's joint of an SDK joint; 31 for the hands and numbers outside 0 to 24.
int Joint_Map(int sdk_joint);
// SDK hand state -> 0 none, 1 open, 2 closed, 3 lasso.
int Hand_State(int sdk_state);
// Confidence of an SDK tracking state (0, 0.35, 1); other states keep `current`.
float Joint_Confidence(int tracking_state, float current);

// Streams 1 colour; 2, 4 and 7 the depth camera's size; others none.
QVector<Sensor_Resolution> Supported_Resolutions(int stream);
Sensor_Resolution Current_Resolution(int stream, bool color_open, bool ir_open, bool depth_open);

QString Sensor_Name(const QString& device_id);

// Where the SDK 2.0 installs, under the program-files folder.
QString Sdk_Folder(const QString& program_files);
constexpr float Sdk_Version = 2.01409f;

// The driver check: the SDK's environment variable, else its folder under PROGRAMFILES.
// `version` is left alone when the variable is set, 2.01409 when the folder exists, else 0.
bool Driver_Installed(float& version);

}  // namespace kinect2
