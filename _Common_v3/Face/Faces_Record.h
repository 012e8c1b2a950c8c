#pragma once

#include "zFace.h"

#include <QVector>

// A sensor's 2D face output: one face per tracked body of the current body list.
struct Faces_Record
{
    float Detection_Rate = 0.0f;  // passes per second of the last detection pass
    float Face_Time = 0.0f;       // milliseconds of the last face pass of the sensor
    QVector<zFace_raw> Faces;
};
