// Face fan-out and pixel-to-point lookup of Sensor_Base (filled in elsewhere).

#include "Sensor_Base.h"

void Sensor_Base::Detect_Faces(bool infrared) { (void)infrared; }

cml::vector3f Sensor_Base::Get_Point_At_Pixel(cml::vector2f pixel) {
    (void)pixel;
    return cml::vector3f(0.0f, 0.0f, 0.0f);
}
