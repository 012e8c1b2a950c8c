#pragma once
// The sensor-transform FBX file of a timeline: a "Sensors" group with one node per sensor
// (its position and orientation) and a camera under each.
#include <QString>
#include <string>
#include <vector>

#include <cml/cml.h>

// Position and orientation of one sensor node.
struct Sensor_Pose {
    double translation[3] = {0.0, 0.0, 0.0};  // metres x scale
    double rotation[3] = {0.0, 0.0, 0.0};     // degrees about X, Y, Z (R = Rz * Ry * Rx)
};

// The pose of a column-major transform: its translation times scale, and the X-Y-Z Euler
// angles of its 3x3 block with each column normalised (scale does not change the angles).
Sensor_Pose Sensor_Pose_Of(const cml::matrix44f_c& transform, float scale);

// Writer and version names for the "FBX version:" and "FBX ASCII:" settings. Version codes
// 0 to 9 name FBX200611 ... FBX201900; any other code keeps the writer's default (null).
const char* FBX_Writer_Description(int version_code, bool ascii);
const char* FBX_Version_Name(int version_code);

// Writes the file (nothing when path is empty). A sensor without a transform is placed at
// the origin. Failures are logged; false when the file could not be written.
bool Write_Sensor_Transforms_FBX(const QString& path, const std::vector<std::string>& sensor_names,
                                 const std::vector<cml::matrix44f_c>& transforms, float scale, int version_code,
                                 bool ascii);
