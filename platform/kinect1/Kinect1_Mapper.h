#pragma once
// The coordinate mapper of a sensor: the geometry its frames are rendered with.

#include "kinect1/Kinect1.h"
#include "simcam/Types.h"

namespace kinect1 {

class Mapper : public Coordinate_Mapper {
public:
    explicit Mapper(const simcam::Device_Description& device) : m_device(device) {}
    Result Map_Depth_Frame_To_Camera(Image_Resolution depth_resolution, std::uint32_t depth_pixel_count,
                                     const Depth_Pixel* depth, std::uint32_t point_count, Vector4* out) override;
    Result Map_Depth_Frame_To_Color_Frame(Image_Resolution depth_resolution, std::uint32_t depth_pixel_count,
                                          const Depth_Pixel* depth, Image_Type color_type,
                                          Image_Resolution color_resolution, std::uint32_t point_count,
                                          Color_Point* out) override;
    Result Map_Color_Frame_To_Camera(Image_Type color_type, Image_Resolution color_resolution,
                                     Image_Resolution depth_resolution, std::uint32_t depth_pixel_count,
                                     const Depth_Pixel* depth, std::uint32_t point_count, Vector4* out) override;

private:
    simcam::Device_Description m_device;
};

}  // namespace kinect1
