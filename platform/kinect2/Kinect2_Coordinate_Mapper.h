// Mappings between depth pixels, colour pixels and camera space on the device's pinhole
// geometry. Depth pixels are at their centres (column c at x = c).
#pragma once

#include <memory>
#include <vector>

#include "Kinect2_Camera.h"
#include "Kinect2_Ref.h"

namespace kinect2 {

class Coordinate_Mapper final : public Ref_Counted<ICoordinateMapper> {
public:
    explicit Coordinate_Mapper(std::shared_ptr<Camera> camera);

    HRESULT MapCameraPointToDepthSpace(CameraSpacePoint camera_point, DepthSpacePoint* depth_point) override;
    HRESULT MapCameraPointToColorSpace(CameraSpacePoint camera_point, ColorSpacePoint* color_point) override;
    HRESULT MapDepthPointToCameraSpace(DepthSpacePoint depth_point, UINT16 depth, CameraSpacePoint* camera_point) override;
    HRESULT MapDepthPointToColorSpace(DepthSpacePoint depth_point, UINT16 depth, ColorSpacePoint* color_point) override;
    HRESULT MapCameraPointsToDepthSpace(UINT camera_point_count, const CameraSpacePoint* camera_points,
                                        UINT depth_point_count, DepthSpacePoint* depth_points) override;
    HRESULT MapCameraPointsToColorSpace(UINT camera_point_count, const CameraSpacePoint* camera_points,
                                        UINT color_point_count, ColorSpacePoint* color_points) override;
    HRESULT MapDepthFrameToCameraSpace(UINT depth_point_count, const UINT16* depth_frame_data, UINT camera_point_count,
                                       CameraSpacePoint* camera_space_points) override;
    HRESULT MapDepthFrameToColorSpace(UINT depth_point_count, const UINT16* depth_frame_data, UINT color_point_count,
                                      ColorSpacePoint* color_space_points) override;
    HRESULT MapColorFrameToDepthSpace(UINT depth_data_point_count, const UINT16* depth_frame_data,
                                      UINT depth_point_count, DepthSpacePoint* depth_space_points) override;
    HRESULT MapColorFrameToCameraSpace(UINT depth_data_point_count, const UINT16* depth_frame_data,
                                       UINT camera_point_count, CameraSpacePoint* camera_space_points) override;
    HRESULT GetDepthCameraIntrinsics(CameraIntrinsics* intrinsics) override;

private:
    CameraSpacePoint Depth_To_Camera(float x, float y, UINT16 depth) const;
    ColorSpacePoint Depth_To_Color(float x, float y, UINT16 depth) const;
    DepthSpacePoint Camera_To_Depth(const CameraSpacePoint& point) const;
    ColorSpacePoint Camera_To_Color(const CameraSpacePoint& point) const;
    // For every colour pixel the nearest surface point (depth camera, mm) seen through it, from
    // each depth pixel's footprint; false where no depth pixel covers it.
    void Surface_Behind_Color_Pixels(const UINT16* depth, std::vector<float>& points_mm,
                                     std::vector<bool>& covered) const;

    std::shared_ptr<Camera> m_camera;
    const simcam::Pinhole_Geometry& m_geometry;
};

}  // namespace kinect2
