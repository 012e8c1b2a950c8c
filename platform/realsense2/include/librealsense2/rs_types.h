#pragma once
// Plain types, codes and projection helpers of the depth-camera library, for the subset the
// RealSense plug-in uses. Backed by the simulated camera core.

#define RS2_API_MAJOR_VERSION 2
#define RS2_API_MINOR_VERSION 50
#define RS2_API_PATCH_VERSION 0
#define RS2_API_VERSION (((RS2_API_MAJOR_VERSION) * 10000) + ((RS2_API_MINOR_VERSION) * 100) + (RS2_API_PATCH_VERSION))

typedef enum rs2_stream {
    RS2_STREAM_ANY = 0,
    RS2_STREAM_DEPTH = 1,
    RS2_STREAM_COLOR = 2,
    RS2_STREAM_INFRARED = 3
} rs2_stream;

typedef enum rs2_format {
    RS2_FORMAT_ANY = 0,
    RS2_FORMAT_Z16 = 1,
    RS2_FORMAT_RGB8 = 5,
    RS2_FORMAT_Y8 = 9
} rs2_format;

typedef enum rs2_option {
    RS2_OPTION_EXPOSURE = 3,
    RS2_OPTION_WHITE_BALANCE = 9,
    RS2_OPTION_ENABLE_AUTO_EXPOSURE = 10,
    RS2_OPTION_ENABLE_AUTO_WHITE_BALANCE = 11,
    RS2_OPTION_VISUAL_PRESET = 12,
    RS2_OPTION_LASER_POWER = 13,
    RS2_OPTION_EMITTER_ENABLED = 18,
    RS2_OPTION_DEPTH_UNITS = 28
} rs2_option;

typedef enum rs2_camera_info {
    RS2_CAMERA_INFO_NAME = 0,
    RS2_CAMERA_INFO_SERIAL_NUMBER = 1,
    RS2_CAMERA_INFO_USB_TYPE_DESCRIPTOR = 9
} rs2_camera_info;

typedef enum rs2_distortion { RS2_DISTORTION_NONE = 0, RS2_DISTORTION_BROWN_CONRADY = 4 } rs2_distortion;

// Pinhole lens in pixels; coeffs are k1, k2, p1, p2, k3.
typedef struct rs2_intrinsics {
    int width;
    int height;
    float ppx;
    float ppy;
    float fx;
    float fy;
    rs2_distortion model;
    float coeffs[5];
} rs2_intrinsics;

// p' = R p + t; rotation column-major, translation in metres.
typedef struct rs2_extrinsics {
    float rotation[9];
    float translation[3];
} rs2_extrinsics;

typedef struct rs2_vertex {
    float xyz[3];
} rs2_vertex;

typedef struct rs2_pixel {
    int ij[2];
} rs2_pixel;

#ifdef __cplusplus
extern "C" {
#endif

// Camera point (metres) to pixel.
void rs2_project_point_to_pixel(float pixel[2], const rs2_intrinsics* intrin, const float point[3]);
// Pixel and depth (metres, along z) to a camera point.
void rs2_deproject_pixel_to_point(float point[3], const rs2_intrinsics* intrin, const float pixel[2], float depth);
void rs2_transform_point_to_point(float to_point[3], const rs2_extrinsics* extrin, const float from_point[3]);
// Colour pixel to the depth pixel that sees the same surface: searches the depth image (row-major,
// depth_scale metres per unit) along the colour pixel's ray between depth_min and depth_max metres.
// Writes (-1, -1) when no depth pixel matches.
void rs2_project_color_pixel_to_depth_pixel(float to_pixel[2], const unsigned short* data, float depth_scale,
                                            float depth_min, float depth_max, const rs2_intrinsics* depth_intrin,
                                            const rs2_intrinsics* color_intrin, const rs2_extrinsics* color_to_depth,
                                            const rs2_extrinsics* depth_to_color, const float from_pixel[2]);

#ifdef __cplusplus
}
#endif
