// Floor alignment of Sensor_Base (filled in elsewhere).

#include "Sensor_Base.h"

void Sensor_Base::Internal_Align_To_Floor() {}
