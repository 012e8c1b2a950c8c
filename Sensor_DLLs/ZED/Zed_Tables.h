#pragma once
// Fixed tables of the ZED device class: model codes and names, settings application names,
// resolution codes with their rate limits, depth ranges and calibration names.

#include <QString>
#include <QVector>

#include "Sensor_Records.h"

// SDK model code (0 to 8) to the class's model (1 to 9); other codes keep `previous`.
int Zed_Model_From_SDK(int sdk_code, int previous);
// Sensor name of a model with its serial number ("ZED2_1234", any unknown model "ZED_1234").
QString Zed_Sensor_Name(int model, int serial);
// Application name of the persisted settings for a host application type.
QString Zed_Settings_App_Name(int host_type);
// Resolution code of a requested size; the fps is limited to the code's range in place.
int Zed_Resolution_Code(Sensor_Resolution& requested);
// Nearest depth the model measures, in metres.
float Zed_Min_Depth(int model);
// Calibration name and model number of a model.
QString Zed_Calibration_Name(int model);
float Zed_Calibration_Model(int model);
// Initialising log line of a model (one %d for the device index, one for the serial).
const char* Zed_Initializing_Text(int model);
// Resolutions of the colour stream (4), empty for any other stream.
QVector<Sensor_Resolution> Zed_Supported_Resolutions(int stream);
// Setting value (0 to 2) to a depth mode (1 to 3); -1 for other values.
int Zed_Depth_Mode_From_Setting(int value);
// Setting value (0 or 1) to a body detection model (0 or 2); -1 for other values.
int Zed_Body_Model_From_Setting(int value);
// Whether two resolutions open the camera the same way (same code, same limited rate).
bool Zed_Same_Opening(Sensor_Resolution a, Sensor_Resolution b);
