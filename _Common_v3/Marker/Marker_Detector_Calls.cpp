#include "Marker_Detector_Calls.h"

#include "Marker_Detector_Aruco.h"

#include <QMetaObject>
#include <QThread>

#include <memory>

void Run_On_Detector(Marker_Detector_Aruco* detector, const std::function<void()>& call) {
    const QThread* owner = detector->thread();
    if (owner == nullptr || owner == QThread::currentThread() || !owner->isRunning())
        call();
    else
        QMetaObject::invokeMethod(detector, call, Qt::QueuedConnection);
}

void Send_Calibration_To_Detector(Marker_Detector_Aruco* detector, const Sensor_Calibration& calibration) {
    if (detector == nullptr) return;
    auto copy = std::make_shared<const Sensor_Calibration>(calibration);
    Run_On_Detector(detector, [detector, copy] { detector->Set_Calibration(*copy); });
}
