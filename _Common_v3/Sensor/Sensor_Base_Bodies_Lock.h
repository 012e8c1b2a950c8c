#pragma once
// The lock of a sensor's body lists (the current Bodies record, the previous lists, the deep
// results and the flip history). The device thread and the thread that owns the sensor both
// deliver bodies; every writer of those lists holds this lock.

#include <QRecursiveMutex>

class Sensor_Base;

QRecursiveMutex& Body_Lists_Lock(Sensor_Base& sensor);
