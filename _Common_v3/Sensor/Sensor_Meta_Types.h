#pragma once
// Registers, once per process, every type that travels in the sensor's queued signals and
// slots, under the names the string-based connections use.

void Register_Sensor_Meta_Types();
