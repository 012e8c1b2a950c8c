// The simulated wall's marker seen by the Kinect v2 device class: found in the colour frames by
// the sensor's marker detector and moved onto the measured depth under its centre, which lands
// within a centimetre of where the scene puts that centre.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <QCoreApplication>

#include "Marker_Detector_Aruco.h"
#include "Sensor_Kinect2.h"
#include "Simulated_Devices_File.h"
#include "simcam/Scene.h"
#include "simcam/Types.h"

namespace {

// The marker's centre in the points' axes (metres; x right, y up, z towards the viewer, so the
// wall lies at negative z), for a device at the default pose.
cml::vector3f Wall_Marker_Centre_In_Points() {
    const simcam::Scene_Settings scene;
    const simcam::Device_Pose pose;
    const double x = scene.marker_center_mm[0] - pose.position_mm[0];
    const double y = scene.marker_center_mm[1] - pose.position_mm[1];
    const double z = scene.wall_distance_mm - pose.position_mm[2];
    // Camera pitched down by a (x right, y down, z forward), then the points' axes.
    const double a = -pose.pitch_deg * M_PI / 180.0;
    const double cam_y = -(std::cos(a) * y + std::sin(a) * z);
    const double cam_z = -std::sin(a) * y + std::cos(a) * z;
    return cml::vector3f(float(x / 1000.0), float(-cam_y / 1000.0), float(-cam_z / 1000.0));
}

}  // namespace

TEST(SensorKinect2Marker, ColourMarkerSitsOnTheMeasuredWallUnderItsCentre) {
    tarnel_test::Simulated_Devices_File devices(
        "kinect2.json", R"({"devices": [{"family": "kinect2", "serial": "K2MARK01", "color_raw_format": "bgra"}]})");
    Sensor_Kinect2 sensor(2, "Kinect_v2_K2MARK01", false);
    Marker_Detector_Aruco& detector = *sensor.Marker_Detector;
    detector.Standalone_Mode = false;
    detector.Probing_Mode = false;
    detector.Set_Marker_Length(static_cast<float>(simcam::Scene_Settings().marker_size_mm));
    sensor.Markers_On_Color = true;
    sensor.Set_Stream_Enabled(zStream_Color, 0, true, false);
    sensor.Set_Stream_Enabled(zStream_Depth, 0, true, false);
    ASSERT_TRUE(sensor.Initialize(false, false, true, false, true, false, false, false, false));

    // A first lookup switches the colour-to-camera table on; results are placed once it holds depth.
    sensor.Color_Pixel_To_3D(cml::vector2f(960, 540));
    zAruco_Marker found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        bool placed = false;
        for (const zAruco_Marker& m : sensor.Color_Markers) {
            if (m.id == 20 && m.transform(2, 3) != 0.0f) {
                found = m;
                placed = true;
            }
        }
        if (placed) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sensor.Uninitialize();
    ASSERT_EQ(found.id, 20) << "marker 20 not placed";
    const cml::vector3f truth = Wall_Marker_Centre_In_Points();
    const cml::vector3f placed(found.transform(0, 3), found.transform(1, 3), found.transform(2, 3));
    EXPECT_LT((placed - truth).length(), 0.01f) << "placed " << placed[0] << ", " << placed[1] << ", " << placed[2]
                                                 << "; truth " << truth[0] << ", " << truth[1] << ", " << truth[2];
}
