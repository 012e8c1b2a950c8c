#pragma once
// The capture host's side of a take: it opens the file, writes the File tag, the version
// byte, the File header with its calibration chunk and the DirVecs and InitUVs chunks,
// fills the writer's header fields and starts the writer thread. The host is not part of
// the system; this stands where it would, for tests and the sample generator.

#include <cstdint>
#include <string>
#include <vector>

#include <cml/cml.h>

#include "TVX_Writer.h"
#include "zCalibration.h"

class recorder_TVX;

struct TVX_Host_Header {
    int version = 9;
    // Recording date and time, in the File header's order.
    int date_first = 1;
    int date_second = 1;
    int year = 2024;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int sensor_code = 20;             // code as versions 7+ store it; converted for versions 4 to 6
    float frame_rate = 30.0f;
    cml::matrix44f_c transform;       // sensor transform of the take (versions 6+)
    std::string capture_text;         // versions 7+
    int32_t capture_value_1 = 0;
    int32_t capture_value_2 = 0;
    float depth_min = 0.0f;           // metres; 0 and 0 read as 0.1 and 10
    float depth_max = 0.0f;
    uint8_t color_orientation = 0;    // versions 7 and 8
    bool raw_depth = false;           // versions 7+: Points chunks hold 16-bit depth
    Sensor_Calibration_Data calibration;

    // DirVecs (versions 2+): unit direction (x, y, z) of each depth pixel, device axes.
    std::vector<float> dir_vecs;
    // InitUVs (versions 6+): width x height (u, v) pairs; empty writes a 0 x 0 table.
    int uv_width = 0;
    int uv_height = 0;
    std::vector<float> initial_uvs;
    bool u_from_table = false;        // the per-frame U channel is left out
    bool v_from_table = false;        // the per-frame V channel is left out

    bool compress_tables = true;      // DirVecs and InitUVs as QuickLZ blocks

    TVX_Host_Header() { transform.identity(); }
};

// The number versions 4 to 6 store for a sensor code (codes without one are stored as they are).
int Stored_Sensor_Number(int version, int sensor_code);

// The header's sensor code of a plug-in's sensor type (`Sensor_Type`); 0 for kinds without a code.
int Sensor_Code_Of_Type(int sensor_type);

// Unit ray directions of a pinhole depth camera, in the device axes the take stores points
// in (x to the left, y up, z forward from the sensor): width x height x 3 floats.
std::vector<float> Pinhole_Dir_Vecs(int width, int height, double fx, double fy, double cx, double cy);

// Writes the header chunks at the start of the writer's open file and records in the
// writer where the distance range and the content flags are to be patched.
bool Write_TVX_Host_Header(TVX_Writer& writer, const TVX_Host_Header& header);

// Opens `path`, writes the header, sets the writer up for a new recording (file version,
// raw-depth flag, frame rate, calibration, initial UVs, counters) and, when `threaded`,
// starts its writer thread. False (and logged) when the take cannot be started; the file is
// then closed.
bool Begin_TVX_Take(TVX_Writer& writer, const std::string& path, const TVX_Host_Header& header, bool threaded);

// The same for a recorder: also sets its file path, first-frame flag and recording flag.
bool Begin_TVX_Recording(recorder_TVX& recorder, const std::string& path, const TVX_Host_Header& header,
                         bool threaded);
