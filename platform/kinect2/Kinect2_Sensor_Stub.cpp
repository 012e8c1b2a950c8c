/*
 * Reports failure, with a nulled out-pointer, for any sensor request.
 */
#include "Kinect.h"

HRESULT GetDefaultKinectSensor(IKinectSensor** sensor) {
    if (!sensor) return E_POINTER;
    *sensor = nullptr;
    return E_FAIL;
}
