// Body intake of Sensor_Base (filled in elsewhere).

#include "Sensor_Base.h"

void Sensor_Base::Internal_On_Bodies(QVector<zBody_raw> bodies) { (void)bodies; }

void Sensor_Base::Internal_On_Bodies_From_DeepOnly() {}
