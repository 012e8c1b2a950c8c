#pragma once
// Behaviour every device class shares: frame timestamps, the deep detector's creation and
// wiring, the marker, board and 2D-body slots' work, the uninitialise sequence and the
// wrapper's probe object. A device class calls these from its own overrides and slots.

#include <functional>
#include <vector>

#include <QString>
#include <QVector>

#include "Sensor_Base.h"

// Host time of a frame arriving now: seconds from the sensor's timer minus Global_Time_Offset.
double Device_Frame_Time(const Sensor_Base& sensor);
// Conversion time in milliseconds between two Device_Frame_Time readings.
float Device_Conversion_Ms(double before, double after);

// Creates the deep detector when a deep-feature switch is on and none exists, and connects its
// four result signals (the 2D bodies to the device class's On_New_Bodies_2D slot).
void Device_Create_Deep_Detector(Sensor_Base& sensor);
// Connects the marker detector's Markers_Found and Board_Found to the device class's
// On_Markers_Found and On_Board_Found slots.
void Device_Connect_Marker_Results(Sensor_Base& sensor);

// The work of On_Markers_Found: store the list, run the pending length calibration, announce.
void Device_On_Markers_Found(Sensor_Base& sensor, const QVector<zAruco_Marker>& markers, bool is_rgb);
// A marker reported in axes whose x is the camera's left, given in axes whose x is its right (or
// the other way): the transform and its 3D layout points are reflected through x.
void Device_Reflect_Marker_X(zAruco_Marker& marker);
// The work of On_Board_Found: store the board, announce it.
void Device_On_Board_Found(Sensor_Base& sensor, const zArUco_Board& board, bool is_rgb);
// The work of On_New_Bodies_2D: announce, lift to 3D, match with the previous frame, run the body path.
void Device_On_New_Bodies_2D(Sensor_Base& sensor, const std::vector<zBody_2D>& bodies, float processing_time);

// How a device class lifts 2D bodies: with `points_grid_lift` the key points are read from the points
// frame (Get_Point_At_Pixel) instead of through Color_Pixel_To_3D; with `run_body_path` clear the
// lifted bodies are kept but not handed to the body path; with `mirror_width` above 0 the key points
// (announced as delivered, from mirrored views) are lifted with x taken as mirror_width - x.
struct Bodies_2D_Options {
    bool points_grid_lift = false;
    bool run_body_path = true;
    int mirror_width = 0;
};
void Device_On_New_Bodies_2D(Sensor_Base& sensor, const std::vector<zBody_2D>& bodies, float processing_time,
                             const Bodies_2D_Options& options);

// Stream choices and face detection the two Orbbec families preset for host types 1 and 2.
void Device_Preset_Orbbec_Stream_Choices(Sensor_Base& sensor);

// The line that closes the uninitialising text: its log level and words.
struct Uninitialized_Line {
    int level = 0;
    const char* text = "Ok\n";
};

// Uninitialise: logs `text` at level 1, ends the device thread (waiting for it), clears the
// stream and initialised flags, runs `close_device`, deletes the deep detector, logs `closing`.
void Device_Uninitialize(Sensor_Base& sensor, const char* text, const std::function<void()>& close_device,
                         Uninitialized_Line closing = Uninitialized_Line());

// The wrapper's probe: a device object that opens nothing (sensor 0, device 0, no name, flag false).
template <class Device>
QVector<Sensor_Base*> Probe_Find_Sensors(int first_index, bool flag) {
    Device probe(0, 0, QString(), false);
    return probe.Find_Sensors(first_index, flag);
}

template <class Device>
bool Probe_Driver_Installed(float& version) {
    Device probe(0, 0, QString(), false);
    return probe.Is_Driver_Installed(version);
}
