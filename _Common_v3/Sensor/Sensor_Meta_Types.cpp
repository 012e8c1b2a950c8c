/*
 * Gives Qt's meta-type system a name for each listed type, so that a queued connection can copy
 * such arguments into an event and deliver them later.
 */
#include "Sensor_Meta_Types.h"

#include <mutex>
#include <vector>

#include <QMetaType>
#include <QVector>

#include <cml/cml.h>

#include "Sensor_Records.h"
#include "zAruco.h"
#include "zBody.h"
#include "zDeepBody.h"
#include "zFace.h"

void Register_Sensor_Meta_Types() {
    static std::once_flag once;
    // Callers arriving during the first run wait for it, so the names are registered whenever the
    // function returns, on whichever thread.
    std::call_once(once, [] {
        // The string keeps the alias spelling because Qt looks up a signature's text, not the
        // underlying uint8_t. Queuing a pointer copies only the address, so the buffer must
        // outlive delivery.
        qRegisterMetaType<BYTE*>("BYTE*");
        qRegisterMetaType<UINT16*>("UINT16*");
        qRegisterMetaType<float*>("float*");
        qRegisterMetaType<cml::vector3f>("cml::vector3f");
        qRegisterMetaType<cml::matrix44f_c>("cml::matrix44f_c");
        qRegisterMetaType<zStreamType>("zStreamType");
        qRegisterMetaType<zBuffer_type>("zBuffer_type");
        qRegisterMetaType<Sensor_Resolution>("Sensor_Resolution");
        qRegisterMetaType<Sensor_Setting>("Sensor_Setting");
        qRegisterMetaType<zBody_raw>("zBody_raw");
        qRegisterMetaType<QVector<zBody_raw>>("QVector<zBody_raw>");
        qRegisterMetaType<std::vector<zBody_2D>>("std::vector<zBody_2D>");
        qRegisterMetaType<std::vector<zDeepBody_Data>>("std::vector<zDeepBody_Data>");
        qRegisterMetaType<std::vector<zFace_expressions>>("std::vector<zFace_expressions>");
        qRegisterMetaType<QVector<zFace_raw>>("QVector<zFace_raw>");
        qRegisterMetaType<QVector<zAruco_Marker>>("QVector<zAruco_Marker>");
        qRegisterMetaType<zArUco_Board>("zArUco_Board");
    });
}
