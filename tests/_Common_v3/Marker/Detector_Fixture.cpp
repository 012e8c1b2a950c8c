#include "Detector_Fixture.h"

#include "Plugin_Globals.h"

namespace marker_test {

Sensor_Calibration Calibration_For(const Camera& camera) {
    Sensor_Calibration calibration;
    const float fx = static_cast<float>(camera.K(0, 0)), cx = static_cast<float>(camera.K(0, 2));
    const float fy = static_cast<float>(camera.K(1, 1)), cy = static_cast<float>(camera.K(1, 2));
    for (int lens : {0, 1})
        calibration.Set_Lens_Intrinsics("Synthetic", "test", camera.size.width, camera.size.height, cx, cy, fx, fy,
                                        0, 0, 0, 0, 0, lens);
    return calibration;
}

void Detector_Test::SetUp() {
    camera = Make_Camera(cv::Size(960, 540), 700.0);
    saved_order = Host_Euler_Order;
    Host_Euler_Order = cml::euler_order_zyx;
}

void Detector_Test::TearDown() {
    detector.reset();
    Host_Euler_Order = saved_order;
}

void Detector_Test::Make_Detector(bool standalone) {
    detector.reset(new Marker_Detector_Aruco());
    detector->Standalone_Mode = standalone;
    detector->Set_Calibration(Calibration_For(camera));
    QObject::connect(detector.get(), &Marker_Detector_Aruco::Markers_Found,
                     [this](QVector<zAruco_Marker> m, bool rgb) {
                         log.markers.push_back(m);
                         log.markers_rgb.push_back(rgb);
                     });
    QObject::connect(detector.get(), &Marker_Detector_Aruco::Board_Found, [this](zArUco_Board b, bool rgb) {
        log.boards.push_back(b);
        log.boards_rgb.push_back(rgb);
    });
}

cv::Mat Detector_Test::Marker_Image(bool standalone, const Pose& pose, double length) const {
    cv::Mat image(camera.size, CV_8UC3, cv::Scalar::all(110));
    const cv::Mat cells =
        standalone ? Cells_From_Code(kMip16h3Code, 4)
                   : Cells_From_Dictionary(cv::aruco::getPredefinedDictionary(cv::aruco::DICT_5X5_50), 3);
    Render_Square(image, cells, length, 1, pose, camera);
    return image;
}

QVector<zAruco_Marker> Detector_Test::Detect_RGB(cv::Mat& image, double timestamp, const float* points,
                                                  int points_width, int points_height) {
    return detector->Detect_Markers_RGB(image.data, image.cols, image.rows, timestamp, false, true,
                                        const_cast<float*>(points), points_width, points_height);
}

}  // namespace marker_test
