// Marker requests and marker-length calibration of Sensor_Base (filled in elsewhere).

#include "Sensor_Base.h"

void Sensor_Base::Send_Frames_To_Aruco() {}

std::vector<cml::vector3f> Sensor_Base::Measure_Marker_Points(const zAruco_Marker& marker, bool is_rgb) {
    (void)marker;
    (void)is_rgb;
    return {};
}

void Sensor_Base::Calibrate_Marker_Length(bool is_rgb) { (void)is_rgb; }
