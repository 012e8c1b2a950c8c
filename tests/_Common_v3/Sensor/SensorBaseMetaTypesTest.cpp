// Every type that travels in the sensor's signals and slots is known to Qt's meta-type system,
// so queued string-based connections can copy the arguments.

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QThread>

#include "Frame_Test_Sensor.h"

TEST(SensorBaseMetaTypes, EverySignalAndSlotArgumentIsRegistered) {
    frame_test::Frame_Test_Sensor sensor;  // the constructor registers the types
    const QMetaObject* meta = sensor.metaObject();
    int checked = 0;
    for (int m = Sensor_Base::staticMetaObject.methodOffset(); m < meta->methodCount(); ++m) {
        const QMetaMethod method = meta->method(m);
        // Declared for the host, never emitted; its record belongs to the host.
        if (method.name() == "ToGUI_New_Network_Stream_Info") continue;
        for (int p = 0; p < method.parameterCount(); ++p) {
            EXPECT_NE(method.parameterType(p), int(QMetaType::UnknownType))
                << method.methodSignature().constData() << " argument " << p;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(SensorBaseMetaTypes, QueuedConnectionsCopyBodiesAndMarkersAcrossThreads) {
    frame_test::Frame_Test_Sensor sensor;
    QThread receiver_thread;
    QObject receiver;
    receiver.moveToThread(&receiver_thread);
    receiver_thread.start();
    std::atomic<int> bodies_delivered{0};
    std::atomic<int> markers_delivered{0};
    QObject::connect(&sensor, &Sensor_Base::ToGUI_New_Bodies_Raw, &receiver,
                     [&](int, int, QVector<zBody_raw> bodies, float) { bodies_delivered += bodies.size(); },
                     Qt::QueuedConnection);
    QObject::connect(&sensor, &Sensor_Base::ToGUI_New_Markers, &receiver,
                     [&](int, QVector<zAruco_Marker> markers) { markers_delivered += markers.size() + 1; },
                     Qt::QueuedConnection);
    QVector<zBody_raw> bodies(2);
    emit sensor.ToGUI_New_Bodies_Raw(3, 0, bodies, 1.0f);
    emit sensor.ToGUI_New_Markers(3, QVector<zAruco_Marker>(1));
    for (int i = 0; i < 120000 && (bodies_delivered < 2 || markers_delivered < 2); ++i) QThread::msleep(1);
    receiver_thread.quit();
    receiver_thread.wait();
    EXPECT_EQ(bodies_delivered, 2);
    EXPECT_EQ(markers_delivered, 2);
}
