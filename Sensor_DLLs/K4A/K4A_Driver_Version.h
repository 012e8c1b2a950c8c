#pragma once
// The body-tracking SDK's version from its version header below the program-files folder.

#include <QString>

// "<program_files>/Azure Kinect Body Tracking SDK/sdk/include/k4abtversion.h".
QString K4A_Body_Tracking_Version_Header(const QString &program_files);
// major + minor x 0.1 + patch x 0.01 from the header's three version lines; 0 when the file
// does not open (missing lines count 0).
float K4A_Read_Body_Tracking_Version(const QString &header_path);
