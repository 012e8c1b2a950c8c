// Deep-detector results, 2D-to-3D bodies and joint statistics of Sensor_Base (filled in elsewhere).

#include "Sensor_Base.h"

void Sensor_Base::Internal_On_Deep_Bodies_3D(QVector<zBody_raw> bodies) { (void)bodies; }

void Sensor_Base::Internal_On_Deep_Bodies(std::vector<zDeepBody_Data> bodies, QVector<zBody_raw> depthsensor_bodies,
                                          float processing_time) {
    (void)bodies;
    (void)depthsensor_bodies;
    (void)processing_time;
}

void Sensor_Base::Internal_On_Deep_Faces(std::vector<zFace_expressions> faces) { (void)faces; }

void Sensor_Base::Convert_Bodies_2D_To_3D(const std::vector<zBody_2D>& bodies) { (void)bodies; }

void Sensor_Base::Dump_Joint_Depth_Error_Statistics() {}

void Sensor_Base::Dump_Joint_Depth_Difference_Statistics() {}
