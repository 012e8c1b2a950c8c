#include "Marker_Detector_Aruco.h"

#include <aruco/aruco.h>

#include <cfloat>

Marker_Detector_Aruco::Marker_Detector_Aruco(QObject* parent) : QObject(parent), Last_Length_Change(FLT_MAX) {
    Pose_A.identity();
    Pose_B.identity();
    Pose_D.identity();
    Extra_Transform.identity();
}

Marker_Detector_Aruco::~Marker_Detector_Aruco() = default;

void Marker_Detector_Aruco::Set_Calibration(const Sensor_Calibration& calibration) { Calibration = calibration; }

void Marker_Detector_Aruco::Set_Marker_Length(float length_mm) {
    Settings_Changed = true;
    Marker_Length_Preset = 8;
    Marker_Length = length_mm * 0.001f;
    Init_Marker_Points_3D();
}

void Marker_Detector_Aruco::Set_Marker_Length_MM(float length_mm) { Set_Marker_Length(length_mm); }

void Marker_Detector_Aruco::Reset_Detection_Mode() {
    Standalone_Mode = true;
    Probing_Mode = true;
    Auto_Mirror = false;
    Mirror_Retried = false;
    Mirror_Detected = false;
}

void Marker_Detector_Aruco::Init_Marker_Points_3D() {}
void Marker_Detector_Aruco::Track_Markers(QVector<zAruco_Marker>&, const QVector<zAruco_Marker>&) {}
void Marker_Detector_Aruco::Weight_Markers(QVector<zAruco_Marker>&, int, int) {}
void Marker_Detector_Aruco::Compute_Marker_Points_3D(zAruco_Marker&) {}
float Marker_Detector_Aruco::Refine_Marker_Corners(zAruco_Marker&, const cv::Mat&, const cv::Mat&, const cv::Mat&) {
    return -1.0f;
}
void Marker_Detector_Aruco::Refine_Detected_Corners(std::vector<std::vector<cv::Point2f>>&, const cv::Mat&) {}
QVector<zAruco_Marker> Marker_Detector_Aruco::Internal_Detect_Markers(const cv::Mat&, bool, double) { return {}; }
zArUco_Board Marker_Detector_Aruco::Internal_Detect_Board(const cv::Mat&, bool) { return zArUco_Board(); }
void Marker_Detector_Aruco::Refine_Marker_Length(QVector<zAruco_Marker>&, double, const cv::Mat&, const float*, int,
                                                 int) {}

QVector<zAruco_Marker> Marker_Detector_Aruco::Detect_Markers_IR(UINT16*, int, int, double, float, bool, bool, float*,
                                                                int, int) {
    return {};
}
QVector<zAruco_Marker> Marker_Detector_Aruco::Detect_Markers_IR(BYTE*, int, int, double, bool, bool, float*, int,
                                                                int) {
    return {};
}
QVector<zAruco_Marker> Marker_Detector_Aruco::Detect_Markers_RGB(BYTE*, int, int, double, bool, bool, float*, int,
                                                                 int) {
    return {};
}
zArUco_Board Marker_Detector_Aruco::Detect_Board_IR(UINT16*, int, int, float, bool, bool) { return zArUco_Board(); }
zArUco_Board Marker_Detector_Aruco::Detect_Board_IR(BYTE*, int, int, bool, bool) { return zArUco_Board(); }
zArUco_Board Marker_Detector_Aruco::Detect_Board_RGB(BYTE*, int, int, bool, bool) { return zArUco_Board(); }

cml::matrix44f_c Marker_Detector_Aruco::Aruco_to_transform(cv::Vec3d, cv::Vec3d) {
    cml::matrix44f_c m;
    m.identity();
    return m;
}

void Marker_Detector_Aruco::Save_Board_Image(QString) {}
