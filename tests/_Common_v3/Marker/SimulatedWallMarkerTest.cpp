// The simulated camera's room: the markers printed on its back wall, seen by the colour camera.
#include "Detector_Fixture.h"

#include <simcam/Device.h>
#include <simcam/Registry.h>
#include <simcam/Scene.h>

#include <opencv2/imgproc.hpp>

#include <array>

using namespace marker_test;

namespace {

class Simulated_Wall : public Detector_Test {};

}  // namespace

TEST_F(Simulated_Wall, MarkersOnTheWallAreFoundWithTheirCornersAndPose) {
    // The wall carries a marker of OpenCV's dictionary 4 and one of ARUCO_MIP_16h3, which the
    // detector's default (standalone) back-end reads.
    const simcam::Scene_Settings& scene = simcam::Shared_Scene().Settings();
    ASSERT_EQ(scene.marker_dictionary, 4);
    const struct {
        bool standalone;
        int id;
        double size_mm;
        std::array<double, 2> centre_mm;
    } cases[] = {{false, scene.marker_id, scene.marker_size_mm, scene.marker_center_mm},
                 {true, scene.mip16h3_id, scene.mip16h3_size_mm, scene.mip16h3_center_mm}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standalone ? "standalone" : "OpenCV");
        simcam::Device_Description description = simcam::Default_Device("k4a", "000001");
        const double distance_mm = 1200.0;
        description.pose.position_mm = {c.centre_mm[0], c.centre_mm[1], scene.wall_distance_mm - distance_mm};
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
        camera =
            Camera{cv::Matx33d(lens.fx, 0, lens.cx, 0, lens.fy, lens.cy, 0, 0, 1), cv::Size(lens.width, lens.height)};
        Make_Detector(c.standalone);
        detector->Set_Marker_Length(static_cast<float>(c.size_mm));
        detector->Settings_Changed = false;
        cv::Mat rgb;
        cv::cvtColor(cv::Mat(frames.color_height, frames.color_width, CV_8UC4, frames.color.data()), rgb,
                     cv::COLOR_BGRA2RGB);
        QVector<zAruco_Marker> markers = Detect_RGB(rgb);
        QVector<zAruco_Marker> wanted;
        for (const zAruco_Marker& m : markers)
            if (m.id == c.id) wanted.push_back(m);
        ASSERT_EQ(wanted.size(), 1);

        // The marker faces the camera straight ahead; the colour camera sits depth_to_color away.
        const auto& offset = calibration.depth_to_color.translation;
        const cv::Vec3d centre(offset[0] * 0.001, offset[1] * 0.001, (distance_mm + offset[2]) * 0.001);
        const Pose pose{cv::Vec3d(CV_PI, 0, 0), centre};
        const double side = c.size_mm * 0.001;
        std::vector<cv::Point2f> corners;
        for (const cml::vector2f& p : wanted[0].corners) corners.emplace_back(p[0], p[1]);
        // The 16h3 print is whole millimetres (177 for 177.2) and its corners come from the
        // standalone layer's line fit.
        EXPECT_LT(Max_Corner_Error(corners, Project_Corners(side, pose, camera)), c.standalone ? 1.0 : 0.5);
        EXPECT_LT(cv::norm(cv::Vec3d(wanted[0].tvec[0], wanted[0].tvec[1], wanted[0].tvec[2]) - centre), 0.003);
        EXPECT_TRUE(wanted[0].valid);
        EXPECT_LT(wanted[0].view_angle, 2.0f);
    }
}
