// Marker requests of Sensor_Base and the measurement of markers with the sensor's own depth:
// which frames go to the marker detector, the depth-measured marker position and the
// marker-length calibration.

#include "Sensor_Base.h"

#include "Marker_Detector_Aruco.h"
#include "Marker_Detector_Calls.h"
#include "Marker_Sampling.h"
#include "Plugin_Globals.h"
#include "zGeometry.h"
#include "zLogger.h"

#include <QMetaObject>
#include <QThread>

#include <cmath>

namespace {

// Goes only with raw 16-bit infrared requests; the overloads that take the 8-bit view have no
// gamma argument.
constexpr float kIrGamma = 0.3f;
constexpr int kAreaSamples = 300;
// With fewer usable points than this a marker is skipped for every length mode, so a handful of
// stray depth values cannot move the length or the pose.
constexpr int kMinMeasuredPoints = 20;
constexpr float kMode1Threshold = 0.02f;
constexpr float kMode1Gain = 0.01f;
// Start and stop limits differ on purpose of stability: a gap of 0.05 m does not start mode 4, but
// once it is running the same gap keeps it stepping until 0.01 m is reached.
constexpr float kMode4Start = 0.1f;
constexpr float kMode4Done = 0.01f;
constexpr float kMode4Step = 0.001f;
constexpr int kMode4StepsPerCall = 3;
constexpr int kDebugMarkerList = 4;   // the sixth point list of the debug-render record

// A depth of exactly 0 is treated as no measurement, in addition to whatever Is_Valid_Point_3D
// rejects.
bool Counts(const cml::vector3f& p) { return p[2] != 0.0f && Is_Valid_Point_3D(p); }

// The detector serves queued requests on its own thread; a call from another thread is run
// there and waited for. A direct call when that thread is the calling one or is not running.
Qt::ConnectionType Detector_Connection(const Marker_Detector_Aruco* detector) {
    const QThread* owner = detector->thread();
    const bool direct = owner == nullptr || owner == QThread::currentThread() || !owner->isRunning();
    // A blocking queued call to the calling thread itself would deadlock, and one to a thread that
    // is not running would wait for an event loop that never serves it.
    return direct ? Qt::DirectConnection : Qt::BlockingQueuedConnection;
}

// Slots are found by name and argument type text, so the Q_ARG types must match the slot's
// declaration exactly. The wait keeps both the pixel pointer and the local result valid while the
// slot runs; a plain queued call could not return a value. If the invocation fails, the
// default-constructed board is returned.
zArUco_Board Detect_Board_RGB_Now(Marker_Detector_Aruco* detector, uint8_t* rgb, int width, int height, bool mirror) {
    zArUco_Board board;
    QMetaObject::invokeMethod(detector, "Detect_Board_RGB", Detector_Connection(detector),
                              Q_RETURN_ARG(zArUco_Board, board), Q_ARG(BYTE*, rgb), Q_ARG(int, width),
                              Q_ARG(int, height), Q_ARG(bool, mirror), Q_ARG(bool, false));
    return board;
}

QVector<zAruco_Marker> Detect_Markers_RGB_Now(Marker_Detector_Aruco* detector, uint8_t* rgb, int width, int height,
                                              double timestamp, bool mirror) {
    QVector<zAruco_Marker> markers;
    QMetaObject::invokeMethod(detector, "Detect_Markers_RGB", Detector_Connection(detector),
                              Q_RETURN_ARG(QVector<zAruco_Marker>, markers), Q_ARG(BYTE*, rgb), Q_ARG(int, width),
                              Q_ARG(int, height), Q_ARG(double, timestamp), Q_ARG(bool, mirror),
                              Q_ARG(bool, false));
    return markers;
}

QVector<zAruco_Marker> Detect_Markers_IR_Now(Marker_Detector_Aruco* detector, const IR_Buffer& ir, bool use_view,
                                             bool mirror) {
    QVector<zAruco_Marker> markers;
    // The two branches reach different overloads of the same slot: BYTE* for the 8-bit view,
    // UINT16* plus gamma for raw infrared. The caller picks the branch and must make sure that the
    // matching buffer exists.
    if (use_view)
        QMetaObject::invokeMethod(detector, "Detect_Markers_IR", Detector_Connection(detector),
                                  Q_RETURN_ARG(QVector<zAruco_Marker>, markers), Q_ARG(BYTE*, ir.RGB),
                                  Q_ARG(int, ir.Width), Q_ARG(int, ir.Height), Q_ARG(double, ir.Timestamp),
                                  Q_ARG(bool, mirror), Q_ARG(bool, false));
    else
        QMetaObject::invokeMethod(detector, "Detect_Markers_IR", Detector_Connection(detector),
                                  Q_RETURN_ARG(QVector<zAruco_Marker>, markers), Q_ARG(UINT16*, ir.Raw),
                                  Q_ARG(int, ir.Width), Q_ARG(int, ir.Height), Q_ARG(double, ir.Timestamp),
                                  Q_ARG(float, kIrGamma), Q_ARG(bool, mirror), Q_ARG(bool, false));
    return markers;
}

// Averages each axis over the points whose three components are finite, since a single NaN would
// spoil the whole sum. With no such point the result is (0, 0, 0), which cannot be told apart from
// a real mean at the origin.
cml::vector3f Mean_Of_Finite(const std::vector<cml::vector3f>& points) {
    cml::vector3f sum(0.0f, 0.0f, 0.0f);
    int count = 0;
    for (const cml::vector3f& p : points) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
        sum += p;
        ++count;
    }
    return count > 0 ? sum / static_cast<float>(count) : sum;
}

// Element 14 is 3 * 4 + 2: column 3, row 2 of the column-major 4x4 matrix, which is the z of the
// translation.
float Marker_Z(const zAruco_Marker& marker) { return marker.transform.data()[14]; }

// The detector's length and calibration state, read and written on its own thread.
float Detector_Marker_Length(Marker_Detector_Aruco* detector) {
    float length = 0.0f;
    // The lambda writes to a local variable through a reference, which is valid only because this
    // call does not return before the lambda has run.
    Run_On_Detector_And_Wait(detector, [detector, &length] { length = detector->Marker_Length; });
    return length;
}

void Set_Detector_Marker_Length(Marker_Detector_Aruco* detector, float length) {
    // Lengths are kept in metres on this side while the setter takes millimetres: 0.15 becomes
    // 150.
    Run_On_Detector_And_Wait(detector, [detector, length] { detector->Set_Marker_Length_MM(length * 1000.0f); });
}

bool Detector_Calibrating_Length(Marker_Detector_Aruco* detector) {
    bool on = false;
    Run_On_Detector_And_Wait(detector, [detector, &on] { on = detector->Calibrate_Length; });
    return on;
}

void Set_Detector_Calibrating_Length(Marker_Detector_Aruco* detector, bool on) {
    Run_On_Detector_And_Wait(detector, [detector, on] { detector->Calibrate_Length = on; });
}

// Mode 4 of the marker-length calibration on marker 0: starts when the pose puts the marker more
// than 0.1 m farther away than its measured surface, then moves the length by 1 mm per step
// (at most three steps per call, each followed by a re-detection of the current frame) until
// the two agree within 0.01 m.
void Calibrate_Length_Steps(Sensor_Base& sensor, QVector<zAruco_Marker>& markers, bool is_rgb,
                            const cml::vector3f& measured, float& length) {
    // Reads markers[0] without a check, so the list must not be empty; the caller ensures this by
    // calling from inside its loop over the same list.
    Marker_Detector_Aruco* detector = sensor.Marker_Detector;
    // The call that finds the large gap only raises the flag. Stepping begins with the next call,
    // on a fresh measurement.
    if (!Detector_Calibrating_Length(detector)) {
        if (-Depth_Beyond_Pose(Marker_Z(markers[0]), measured[2]) > kMode4Start)
            Set_Detector_Calibrating_Length(detector, true);
        return;
    }
    for (int step = 0; step < kMode4StepsPerCall; ++step) {
        // Worked out anew in each step because a re-detection may have replaced the marker, while
        // the measured surface stays the same for the whole call.
        const float farther = -Depth_Beyond_Pose(Marker_Z(markers[0]), measured[2]);
        // Agreement is tested before a step is made, so the result of the third step is judged
        // only by the next call.
        if (std::fabs(farther) <= kMode4Done) {
            Set_Detector_Calibrating_Length(detector, false);
            if (Global_Logger)
                Global_Logger->Print(1, "Marker length calibrated for sensor: %s (%.0f mm)\n", qPrintable(sensor.Name),
                                     length * 1000.0f);
            return;
        }
        // A marker assumed larger than it is looks farther away than it is.
        length += farther > 0 ? -kMode4Step : kMode4Step;
        // Has to precede the re-detection, which otherwise would still compute the pose from the
        // old length. A pose at 1.15 m against a surface at 1.00 m shortens 0.200 m to 0.199 m
        // here.
        Set_Detector_Marker_Length(detector, length);
        // Stays empty when detection on the stream in question is switched off, which ends the
        // call after this one step.
        QVector<zAruco_Marker> redetected;
        if (is_rgb && sensor.Markers_On_Color)
            redetected = Detect_Markers_RGB_Now(detector, sensor.Color.RGB, sensor.Color.Width, sensor.Color.Height,
                                                sensor.Color.Timestamp, sensor.Color_View_Mirrored);
        if (!is_rgb && sensor.Markers_On_IR)
            redetected = Detect_Markers_IR_Now(detector, sensor.IR, sensor.IR_Is_8Bit && sensor.IR.RGB != nullptr,
                                               sensor.IR_View_Mirrored);
        // A re-detection without markers (none found, or thinned out by the detector's interval)
        // leaves the list as it was; the calibration goes on with the next results.
        if (redetected.isEmpty()) return;
        // Writes through to the sensor's own marker list, so the caller's loop carries on over the
        // new markers and their new count.
        markers = redetected;
    }
}

}  // namespace

void Sensor_Base::Send_Frames_To_Aruco() {
    // Mode 0 sends on every call, mode 1 once per pending request, and other modes send nothing.
    const bool requested = Marker_Mode == 0 || (Marker_Mode == 1 && Marker_Request_Pending);
    // Cleared before the detector is checked, so a request is used up by this call even when there
    // is no detector to serve it.
    Marker_Request_Pending = false;
    if (!requested || Marker_Detector == nullptr) return;

    // The 8-bit view is preferred for both marker and board requests; raw infrared is the
    // fallback, and without either buffer no infrared request goes out.
    const bool ir_view = IR_Is_8Bit && IR.RGB != nullptr;
    if (Markers_On_Color)
        emit ToAruco_Detect_Markers_RGB(Color.RGB, Color.Width, Color.Height, Color.Timestamp, Color_View_Mirrored,
                                        false);
    if (Markers_On_IR) {
        if (ir_view)
            emit ToAruco_Detect_Markers_IR(IR.RGB, IR.Width, IR.Height, IR.Timestamp, IR_View_Mirrored, false);
        else if (IR.Raw != nullptr)
            emit ToAruco_Detect_Markers_IR(IR.Raw, IR.Width, IR.Height, IR.Timestamp, kIrGamma, IR_View_Mirrored,
                                           false);
    }
    if (Board_On_Color || Board_Request_Color) {
        const bool tracking =
            Board_On_Color && Color.Timestamp - Marker_Detector->Get_Last_Board_Time() > Board_Interval;
        // Returns only after the detection has run, because the wrapper calls directly or blocks.
        // How the emitted requests are run depends on how their signals are connected.
        Detect_Board_RGB_Now(Marker_Detector, Color.RGB, Color.Width, Color.Height, Color_View_Mirrored || tracking);
    }
    if (Board_On_IR || Board_Request_IR) {
        if (ir_view)
            emit ToAruco_Detect_Board_IR(IR.RGB, IR.Width, IR.Height, IR_View_Mirrored, false);
        else if (IR.Raw != nullptr)
            emit ToAruco_Detect_Board_IR(IR.Raw, IR.Width, IR.Height, kIrGamma, IR_View_Mirrored, false);
    }
}

// Turns one detected marker into 3D points from the sensor's depth. An invalid marker, fewer than
// four corners or a sample mode other than 0 or 1 gives an empty list and leaves the debug list
// untouched.
std::vector<cml::vector3f> Sensor_Base::Measure_Marker_Points(const zAruco_Marker& marker, bool is_rgb) {
    std::vector<cml::vector3f> points;
    if (!marker.valid || marker.corners.size() < 4 || (Marker_Sample_Mode != 0 && Marker_Sample_Mode != 1))
        return points;
    // Corners are pixels of the image they were detected in, so is_rgb must name that image; the
    // wrong projection would look up depth at unrelated places.
    auto point_at = [&](const cml::vector2f& pixel) {
        return is_rgb ? Color_Pixel_To_3D(pixel) : Infrared_Pixel_To_3D(pixel);
    };
    const cml::vector3f centre = point_at(Marker_Centre(marker.corners));

    if (Marker_Sample_Mode == 0) {
        if (Counts(centre)) points.push_back(centre);
        for (const cml::vector2f& pixel : Marker_Ray_Samples(marker.corners)) {
            const cml::vector3f p = point_at(pixel);
            // Samples one marker length or more from the centre are taken as background or
            // foreground: with a 0.2 m marker, a hit 0.5 m behind the centre is dropped.
            if (Counts(p) && (p - centre).length() < marker.marker_length) points.push_back(p);
        }
    } else {
        // Random_Points may hold fewer than 300 pairs, and the smaller count keeps the index in
        // range. No numbers are drawn here, so an unchanged table samples the same relative places
        // each time.
        const int samples = std::min<int>(kAreaSamples, static_cast<int>(Random_Points.size()));
        for (int i = 0; i < samples; ++i) {
            const cml::vector3f p =
                point_at(Marker_Area_Sample(marker.corners, Random_Points[i][0], Random_Points[i][1]));
            if (Counts(p)) points.push_back(p);
        }
        Remove_Far_Samples(points, centre);
    }
    // Overwritten for each marker, so after a pass over several markers it shows the last one that
    // was sampled.
    Debug_Render_Copy.Point_Lists[kDebugMarkerList] = points;
    return points;
}

void Sensor_Base::Calibrate_Marker_Length(bool is_rgb) {
    if (Marker_Detector == nullptr) return;
    // A reference, not a copy: modes 2 and 4 change the sensor's own markers through it.
    QVector<zAruco_Marker>& markers = is_rgb ? Color_Markers : IR_Markers;
    float length = Detector_Marker_Length(Marker_Detector);

    for (int k = 0; k < markers.size(); ++k) {
        const std::vector<cml::vector3f> points = Measure_Marker_Points(markers[k], is_rgb);
        // The measurement above runs in mode 0 too, which keeps the debug points up to date
        // although nothing is calibrated.
        if (Marker_Length_Mode == 0 || static_cast<int>(points.size()) < kMinMeasuredPoints) continue;
        const cml::vector3f measured = Mean_Of_Finite(points);

        if (Marker_Length_Mode == 1) {
            // Positive when the surface lies farther away than the pose says, meaning the assumed
            // length is too small. Pose 1.00 m and surface 1.05 m give 0.05, above the 0.02 limit,
            // so the length grows by 0.01 * 0.05 = 0.0005 m. Small steps let many frames average
            // out noise.
            const float beyond = Depth_Beyond_Pose(Marker_Z(markers[k]), measured[2]);
            if (std::fabs(beyond) > kMode1Threshold) length += kMode1Gain * beyond;
        } else if (Marker_Length_Mode == 2) {
            // Only the position is replaced by the measured mean; the rotation from the detector
            // stays.
            cml::matrix_set_translation(markers[k].transform, measured);
        } else if (Marker_Length_Mode == 4 && k == 0) {
            // Marker 0 alone drives mode 4, as several markers would pull the one shared length in
            // different directions.
            Calibrate_Length_Steps(*this, markers, is_rgb, measured, length);
        }
    }
    // Mode 1 adds up the corrections of all markers and sends the sum once. Mode 4 has already
    // sent each of its steps.
    if (Marker_Length_Mode == 1) Set_Detector_Marker_Length(Marker_Detector, length);
}

