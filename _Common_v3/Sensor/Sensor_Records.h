#pragma once
// Small records and enumerations of the sensor class that the host and the back-ends share.

#include <cstdint>

#include <QMetaType>
#include <QVector>

#include <cml/cml.h>

#include "Faces_Record.h"

// Pixel types of the marker-request signals and their detector slots (their names are part of
// the string-based signatures).
typedef uint8_t BYTE;
typedef uint16_t UINT16;

// Stream codes; 3 and 6 occur only in the stream-enable matrix.
enum zStreamType : int {
    zStream_None = 0,
    zStream_Color = 1,
    zStream_IR = 2,
    zStream_Three = 3,
    zStream_Depth = 4,
    zStream_Points = 5,
    zStream_Six = 6,
    zStream_Bodies = 7
};

// Which ring slots a timestamp search looks at: 0 free, 1 in use, anything else all.
enum zBuffer_type : int { zBuffer_Free = 0, zBuffer_In_Use = 1, zBuffer_All = 2 };

// Rows of the stream-enable matrix.
enum Stream_Destination : int {
    Destination_Host = 0,
    Destination_Network = 1,
    Destination_Recording = 2,
    Destination_Derived = 3
};

constexpr int Stream_Destination_Count = 4;
constexpr int Stream_Type_Count = 8;
constexpr int Sensor_Ring_Size = 30;

// Width, height and frames per second of a stream mode.
struct Sensor_Resolution {
    int Width = 0;
    int Height = 0;
    int FPS = 0;

    bool operator==(const Sensor_Resolution& other) const {
        return Width == other.Width && Height == other.Height && FPS == other.FPS;
    }
    bool operator!=(const Sensor_Resolution& other) const { return !(*this == other); }
};

// One adjustable camera setting.
struct Sensor_Setting {
    int Kind = 0;
    int Value = 0;
    int Min = 0;
    int Max = 0;
    int Default = 0;
    bool Has_Auto = false;
    bool Auto = false;
};

// The marker-board layout the sensor asks the detector for.
struct Marker_Board_Settings_Record {
    int Dictionary = 0;
    int Board_Type = 0;
    int First_Marker_Id = 1;
    float Board_Length = 0.378f;    // metres
    float Marker_Length = 0.028f;   // metres
    int Columns = 5;
    int Rows = 7;
};

Q_DECLARE_METATYPE(zStreamType)
Q_DECLARE_METATYPE(zBuffer_type)
Q_DECLARE_METATYPE(Sensor_Resolution)
Q_DECLARE_METATYPE(Sensor_Setting)
