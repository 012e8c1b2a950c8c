#pragma once
// Device-independent rules of the Orbbec plug-in: sensor type from the device name, the USB 3
// hint, default resolutions, setting values, depth range, depth view and the colour-pixel lookup.

#include <cstddef>
#include <string>
#include <vector>

#include <QVector>

#include "Sensor_Records.h"

// Sensor type from the device name (a later word wins): Astra 4, Femto 6, Bolt 7, Gemini 5, else 0.
int Orbbec_Type_From_Name(const std::string& name);

// Whether a device on this USB type text gets the hint to use a USB 3 port.
bool Orbbec_Needs_Usb3_Hint(const std::string& usb_type);

// Walks the list for the default resolution: `final_choice` ends the walk, each of `choices`
// becomes the candidate and the walk goes on. Without a match `current` stays.
Sensor_Resolution Orbbec_Default_Resolution(const QVector<Sensor_Resolution>& list, const Sensor_Resolution& final_choice,
                                            const QVector<Sensor_Resolution>& choices, const Sensor_Resolution& current);
Sensor_Resolution Orbbec_Default_Color_Resolution(const QVector<Sensor_Resolution>& list,
                                                  const Sensor_Resolution& current);
Sensor_Resolution Orbbec_Default_Depth_Resolution(const QVector<Sensor_Resolution>& list,
                                                  const Sensor_Resolution& current);

// Laser energy level of a setting value (value / 20, toward zero).
int Orbbec_Laser_Level(int value);
// Colour exposure of a setting value (value x 3.3, toward zero, computed exactly).
int Orbbec_Exposure(int value);

// Depth range in metres after the device's own range (Femto fall-back by the depth width).
void Orbbec_Depth_Range_Fallback(int sensor_type, int depth_width, double& min_depth, double& max_depth);

// Grey level of a raw depth (mm) in the view: near dark, far bright.
unsigned char Orbbec_Depth_Grey(unsigned short raw_mm, double min_depth, double max_depth);

// Orbbec_Depth_Grey of every raw depth for one depth range, rebuilt when the range changes.
class Orbbec_Depth_Grey_Table {
public:
    // The grey level of each raw depth, indexed by the depth (65536 entries).
    const unsigned char* Levels(double min_depth, double max_depth);

private:
    std::vector<unsigned char> levels;
    double min = 0.0, max = 0.0;
};

// Index of the point under a colour pixel, or -1 past the image. A pixel in the last column or
// row takes the last point column or row, so it never reads the next row's first point.
long long Orbbec_Point_Index(float x, float y, int color_width, int color_height, int points_width,
                             int points_height);
// Orbbec_Point_Index where the colour view and the points grid may be mirrored the other way from
// each other (`other_way`): the point's column is then turned over in the grid.
long long Orbbec_Point_Index(float x, float y, int color_width, int color_height, int points_width,
                             int points_height, bool other_way);

// A lens at the size of the image it maps (pixels).
struct Orbbec_Pinhole {
    float fx = 0.0f, fy = 0.0f, cx = 0.0f, cy = 0.0f;
    int width = 0, height = 0;
};

// How a colour view and a points grid of the depth camera (not aligned to the colour camera) see
// each other: both lenses, the colour-to-depth transform (metres; x right, y down, z forward) and
// each image's mirroring.
struct Orbbec_Registration {
    Orbbec_Pinhole color;  // at the colour view's size
    Orbbec_Pinhole depth;  // at the points grid's size
    cml::matrix44f_c color_to_depth;
    bool color_mirrored = false;
    bool depth_mirrored = false;
};

// Index of the point of a depth camera's points grid (x the camera's right, y up, z towards the
// viewer, metres) that the colour pixel (x, y) sees: the pixel's ray at the depth of the point
// found so far (first the one at `start`) is moved into the depth camera and projected into the
// grid, a few times over. `start` when no point on the way has depth, -1 when the ray leaves the grid.
long long Orbbec_Registered_Point_Index(float x, float y, const Orbbec_Registration& registration, const float* xyz,
                                        long long start);

// The colour view's column under points grid column x (of `width`), the view mirrored the other
// way from the grid (`other_way`) or not.
int Orbbec_Color_Column(int x, int width, bool other_way);

// The filter's points (x, y, z millimetres; x along the depth image's columns, y down, z
// forward) in metres in the points' axes: x the camera's right, y up, z towards the viewer. On
// a mirrored depth image the columns run to the camera's left, so x is negated with y and z;
// on an unmirrored one it is kept.
void Orbbec_Filter_To_Points(const float* filter_xyz, size_t count, bool depth_mirrored, float* points);
