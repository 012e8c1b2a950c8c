// The simulated camera's room: the marker printed on its back wall, seen by the colour camera.
#include "Detector_Fixture.h"

#include <simcam/Device.h>
#include <simcam/Registry.h>
#include <simcam/Scene.h>

#include <opencv2/imgproc.hpp>

using namespace marker_test;

namespace {

class Simulated_Wall : public Detector_Test {};

}  // namespace

TEST_F(Simulated_Wall, MarkerOnTheWallIsFoundWithItsCornersAndPose) {
    const simcam::Scene_Settings& scene = simcam::Shared_Scene().Settings();
    ASSERT_EQ(scene.marker_dictionary, 4);
    simcam::Device_Description description = simcam::Default_Device("k4a", "000001");
    const double distance_mm = 1200.0;
    description.pose.position_mm = {scene.marker_center_mm[0], scene.marker_center_mm[1],
                                    scene.wall_distance_mm - distance_mm};
    description.pose.pitch_deg = 0.0;
    description.pose.yaw_deg = 0.0;
    simcam::Device device(description);
    ASSERT_EQ(device.Open(), simcam::Status_OK);
    simcam::Stream_Selection selection;
    selection.depth = description.depth_modes.at(0);
    selection.color = description.color_modes.at(0);
    selection.bodies = false;
    ASSERT_EQ(device.Start(selection), simcam::Status_OK);
    simcam::Frame_Set frames;
    ASSERT_TRUE(device.Step(frames));
    simcam::Calibration calibration;
    ASSERT_TRUE(device.Get_Calibration(calibration));

    const simcam::Lens& lens = calibration.color_lens;
    camera = Camera{cv::Matx33d(lens.fx, 0, lens.cx, 0, lens.fy, lens.cy, 0, 0, 1), cv::Size(lens.width, lens.height)};
    Make_Detector(false);
    detector->Set_Marker_Length(static_cast<float>(scene.marker_size_mm));
    detector->Settings_Changed = false;
    cv::Mat rgb;
    cv::cvtColor(cv::Mat(frames.color_height, frames.color_width, CV_8UC4, frames.color.data()), rgb,
                 cv::COLOR_BGRA2RGB);
    const QVector<zAruco_Marker> markers = Detect_RGB(rgb);
    ASSERT_EQ(markers.size(), 1);
    EXPECT_EQ(markers[0].id, scene.marker_id);

    // The marker faces the camera straight ahead; the colour camera sits depth_to_color away.
    const auto& offset = calibration.depth_to_color.translation;
    const cv::Vec3d centre(offset[0] * 0.001, offset[1] * 0.001, (distance_mm + offset[2]) * 0.001);
    const Pose pose{cv::Vec3d(CV_PI, 0, 0), centre};
    const double side = scene.marker_size_mm * 0.001;
    std::vector<cv::Point2f> corners;
    for (const cml::vector2f& c : markers[0].corners) corners.emplace_back(c[0], c[1]);
    EXPECT_LT(Max_Corner_Error(corners, Project_Corners(side, pose, camera)), 0.5);
    EXPECT_LT(cv::norm(cv::Vec3d(markers[0].tvec[0], markers[0].tvec[1], markers[0].tvec[2]) - centre), 0.002);
}
