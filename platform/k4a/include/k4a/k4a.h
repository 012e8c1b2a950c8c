#pragma once

// Azure Kinect geometry without the device SDK: parses the raw calibration block a
// camera reports (JSON), derives the intrinsics of a depth mode and colour
// resolution, and maps depth images between the depth and colour cameras and into
// point clouds. Only what the take reader needs for raw-depth takes.

#include <cstddef>
#include <cstdint>

enum k4a_result_t : int
{
    K4A_RESULT_SUCCEEDED = 0,
    K4A_RESULT_FAILED
};

enum k4a_depth_mode_t : int
{
    K4A_DEPTH_MODE_OFF = 0,
    K4A_DEPTH_MODE_NFOV_2X2BINNED,  // 320 x 288
    K4A_DEPTH_MODE_NFOV_UNBINNED,   // 640 x 576
    K4A_DEPTH_MODE_WFOV_2X2BINNED,  // 512 x 512
    K4A_DEPTH_MODE_WFOV_UNBINNED,   // 1024 x 1024
    K4A_DEPTH_MODE_PASSIVE_IR       // 1024 x 1024
};

enum k4a_color_resolution_t : int
{
    K4A_COLOR_RESOLUTION_OFF = 0,
    K4A_COLOR_RESOLUTION_720P,      // 1280 x 720
    K4A_COLOR_RESOLUTION_1080P,     // 1920 x 1080
    K4A_COLOR_RESOLUTION_1440P,     // 2560 x 1440
    K4A_COLOR_RESOLUTION_1536P,     // 2048 x 1536
    K4A_COLOR_RESOLUTION_2160P,     // 3840 x 2160
    K4A_COLOR_RESOLUTION_3072P      // 4096 x 3072
};

enum k4a_image_format_t : int
{
    K4A_IMAGE_FORMAT_COLOR_MJPG = 0,    // JPEG bytes
    K4A_IMAGE_FORMAT_COLOR_NV12 = 1,    // not produced here
    K4A_IMAGE_FORMAT_COLOR_YUY2 = 2,    // not produced here
    K4A_IMAGE_FORMAT_COLOR_BGRA32 = 3,  // 4 bytes per pixel
    K4A_IMAGE_FORMAT_DEPTH16 = 4,       // uint16 millimetres
    K4A_IMAGE_FORMAT_IR16 = 5,          // uint16 intensity
    K4A_IMAGE_FORMAT_CUSTOM8 = 6,       // one byte per pixel
    K4A_IMAGE_FORMAT_CUSTOM = 8         // caller-defined layout
};

enum k4a_calibration_type_t : int
{
    K4A_CALIBRATION_TYPE_DEPTH = 0,
    K4A_CALIBRATION_TYPE_COLOR = 1
};

// Rigid transform: p' = R p + t, R row by row, t in millimetres.
struct k4a_calibration_extrinsics_t
{
    float rotation[9];
    float translation[3];
};

// Brown-Conrady lens with rational radial terms, in pixels of the mode's image.
struct k4a_calibration_intrinsics_t
{
    float cx, cy, fx, fy;
    float k1, k2, k3, k4, k5, k6;
    float codx, cody;
    float p2, p1;
    float metric_radius;  // largest valid radius on the z = 1 plane, 0: unlimited
};

struct k4a_calibration_camera_t
{
    k4a_calibration_extrinsics_t extrinsics;  // from the depth camera into this camera
    k4a_calibration_intrinsics_t intrinsics;
    int resolution_width;
    int resolution_height;
};

struct k4a_calibration_t
{
    k4a_calibration_camera_t depth_camera_calibration;
    k4a_calibration_camera_t color_camera_calibration;
    // extrinsics[source][target] between the depth (0) and colour (1) cameras
    k4a_calibration_extrinsics_t extrinsics[2][2];
    k4a_depth_mode_t depth_mode;
    k4a_color_resolution_t color_resolution;
};

typedef struct k4a_image_s *k4a_image_t;
typedef struct k4a_transformation_s *k4a_transformation_t;

// Parses the camera's raw calibration text (raw_size bytes, a trailing NUL allowed)
// for the given modes. Fails on malformed text, missing cameras or parameters, and
// a depth mode that is off or unknown.
k4a_result_t k4a_calibration_get_from_raw(const char *raw, size_t raw_size, k4a_depth_mode_t depth_mode,
                                          k4a_color_resolution_t color_resolution,
                                          k4a_calibration_t *calibration);

// Image size of a mode; false for off or unknown modes.
bool k4a_depth_mode_size(k4a_depth_mode_t mode, int *width, int *height);
bool k4a_color_resolution_size(k4a_color_resolution_t resolution, int *width, int *height);

// Projection helpers. valid is 0 when the point lies outside the lens model.
k4a_result_t k4a_calibration_3d_to_2d(const k4a_calibration_t *calibration, const float point_mm[3],
                                      k4a_calibration_type_t source, k4a_calibration_type_t target,
                                      float pixel[2], int *valid);
k4a_result_t k4a_calibration_2d_to_3d(const k4a_calibration_t *calibration, const float pixel[2], float depth_mm,
                                      k4a_calibration_type_t source, k4a_calibration_type_t target,
                                      float point_mm[3], int *valid);
// A pixel of `source` seen at depth_mm along that camera's axis, as a pixel of `target`;
// valid is 0 when the pixel has no ray, the depth is not positive or the point falls outside
// the target's lens model.
k4a_result_t k4a_calibration_2d_to_2d(const k4a_calibration_t *calibration, const float source_pixel[2],
                                      float depth_mm, k4a_calibration_type_t source,
                                      k4a_calibration_type_t target, float target_pixel[2], int *valid);

// Transformation: lookup tables of the calibration's two cameras. Null on failure.
k4a_transformation_t k4a_transformation_create(const k4a_calibration_t *calibration);
void k4a_transformation_destroy(k4a_transformation_t transformation);

// Images: zeroed storage of stride x height bytes (stride 0: the format's packed stride).
k4a_result_t k4a_image_create(k4a_image_format_t format, int width, int height, int stride, k4a_image_t *image);
uint8_t *k4a_image_get_buffer(k4a_image_t image);
size_t k4a_image_get_size(k4a_image_t image);
int k4a_image_get_width_pixels(k4a_image_t image);
int k4a_image_get_height_pixels(k4a_image_t image);
int k4a_image_get_stride_bytes(k4a_image_t image);
k4a_image_format_t k4a_image_get_format(k4a_image_t image);
void k4a_image_release(k4a_image_t image);

// Depth image of the depth camera into a DEPTH16 image of the colour camera's size:
// each colour pixel gets the depth (along the colour camera's axis) of the nearest
// surface, 0 where none.
k4a_result_t k4a_transformation_depth_image_to_color_camera(k4a_transformation_t transformation,
                                                            const k4a_image_t depth_image,
                                                            k4a_image_t transformed_depth_image);

// BGRA32 colour image into a BGRA32 image of the depth camera's size: each depth
// pixel with depth gets the colour it sees, 0 where it has no depth, falls outside
// the colour image or is hidden from the colour camera.
k4a_result_t k4a_transformation_color_image_to_depth_camera(k4a_transformation_t transformation,
                                                            const k4a_image_t depth_image,
                                                            const k4a_image_t color_image,
                                                            k4a_image_t transformed_color_image);

// Depth image of `camera`'s size into a CUSTOM image of 3 x int16 per pixel (X, Y, Z
// millimetres in that camera: x right, y down, z forward); 0, 0, 0 where there is no depth.
k4a_result_t k4a_transformation_depth_image_to_point_cloud(k4a_transformation_t transformation,
                                                           const k4a_image_t depth_image,
                                                           k4a_calibration_type_t camera,
                                                           k4a_image_t xyz_image);

// ---------------------------------------------------------------------------------------------
// Devices, backed by the simulated cameras of family "k4a" (none without a configuration).

enum k4a_buffer_result_t : int
{
    K4A_BUFFER_RESULT_SUCCEEDED = 0,
    K4A_BUFFER_RESULT_FAILED,
    K4A_BUFFER_RESULT_TOO_SMALL  // *size holds the bytes needed
};

enum k4a_wait_result_t : int
{
    K4A_WAIT_RESULT_SUCCEEDED = 0,
    K4A_WAIT_RESULT_FAILED,
    K4A_WAIT_RESULT_TIMEOUT
};

constexpr int32_t K4A_WAIT_INFINITE = -1;

enum k4a_fps_t : int
{
    K4A_FRAMES_PER_SECOND_5 = 0,
    K4A_FRAMES_PER_SECOND_15,
    K4A_FRAMES_PER_SECOND_30
};

enum k4a_wired_sync_mode_t : int
{
    K4A_WIRED_SYNC_MODE_STANDALONE = 0,
    K4A_WIRED_SYNC_MODE_MASTER,
    K4A_WIRED_SYNC_MODE_SUBORDINATE
};

enum k4a_firmware_signature_t : int
{
    K4A_FIRMWARE_SIGNATURE_MSFT = 0,
    K4A_FIRMWARE_SIGNATURE_TEST,
    K4A_FIRMWARE_SIGNATURE_UNSIGNED
};

enum k4a_log_level_t : int
{
    K4A_LOG_LEVEL_CRITICAL = 0,
    K4A_LOG_LEVEL_ERROR,
    K4A_LOG_LEVEL_WARNING,
    K4A_LOG_LEVEL_INFO,
    K4A_LOG_LEVEL_TRACE,
    K4A_LOG_LEVEL_OFF
};

enum k4a_color_control_command_t : int
{
    K4A_COLOR_CONTROL_EXPOSURE_TIME_ABSOLUTE = 0,
    K4A_COLOR_CONTROL_AUTO_EXPOSURE_PRIORITY,
    K4A_COLOR_CONTROL_BRIGHTNESS,
    K4A_COLOR_CONTROL_CONTRAST,
    K4A_COLOR_CONTROL_SATURATION,
    K4A_COLOR_CONTROL_SHARPNESS,
    K4A_COLOR_CONTROL_WHITEBALANCE,
    K4A_COLOR_CONTROL_BACKLIGHT_COMPENSATION,
    K4A_COLOR_CONTROL_GAIN,
    K4A_COLOR_CONTROL_POWERLINE_FREQUENCY
};

enum k4a_color_control_mode_t : int
{
    K4A_COLOR_CONTROL_MODE_AUTO = 0,
    K4A_COLOR_CONTROL_MODE_MANUAL
};

struct k4a_device_configuration_t
{
    k4a_image_format_t color_format;
    k4a_color_resolution_t color_resolution;
    k4a_depth_mode_t depth_mode;
    k4a_fps_t camera_fps;
    bool synchronized_images_only;
    int32_t depth_delay_off_color_usec;
    k4a_wired_sync_mode_t wired_sync_mode;
    uint32_t subordinate_delay_off_master_usec;
    bool disable_streaming_indicator;
};

// Everything off: MJPG, colour off, depth off, 30 fps, standalone.
constexpr k4a_device_configuration_t K4A_DEVICE_CONFIG_INIT_DISABLE_ALL = {
    K4A_IMAGE_FORMAT_COLOR_MJPG, K4A_COLOR_RESOLUTION_OFF, K4A_DEPTH_MODE_OFF, K4A_FRAMES_PER_SECOND_30,
    false, 0, K4A_WIRED_SYNC_MODE_STANDALONE, 0, false};

struct k4a_version_t
{
    uint32_t major, minor, iteration;
};

struct k4a_hardware_version_t
{
    k4a_version_t rgb;
    k4a_version_t depth;
    k4a_version_t audio;
    k4a_version_t depth_sensor;
    uint32_t firmware_build;      // 0 release, 1 debug
    uint32_t firmware_signature;  // k4a_firmware_signature_t
};

struct k4a_float3_t
{
    float x, y, z;
};

struct k4a_imu_sample_t
{
    float temperature;
    k4a_float3_t acc_sample;
    uint64_t acc_timestamp_usec;
    k4a_float3_t gyro_sample;
    uint64_t gyro_timestamp_usec;
};

typedef struct k4a_device_s *k4a_device_t;
typedef struct k4a_capture_s *k4a_capture_t;

typedef void(k4a_logging_message_cb_t)(void *context, k4a_log_level_t level, const char *file, int line,
                                       const char *message);
typedef void(k4a_memory_destroy_cb_t)(void *buffer, void *context);

uint32_t k4a_device_get_installed_count(void);
// Fails for an index without a device or a device set to fail opening.
k4a_result_t k4a_device_open(uint32_t index, k4a_device_t *device);
void k4a_device_close(k4a_device_t device);
// With a null or short buffer: TOO_SMALL and *size := bytes needed (terminating NUL included).
k4a_buffer_result_t k4a_device_get_serialnum(k4a_device_t device, char *serial_number, size_t *size);
k4a_result_t k4a_device_get_version(k4a_device_t device, k4a_hardware_version_t *version);
k4a_result_t k4a_device_get_sync_jack(k4a_device_t device, bool *sync_in_jack_connected,
                                      bool *sync_out_jack_connected);
// Checks the configuration against the device and its sync jacks, then starts streaming.
k4a_result_t k4a_device_start_cameras(k4a_device_t device, const k4a_device_configuration_t *config);
void k4a_device_stop_cameras(k4a_device_t device);
// The simulated devices have no motion sensor: starting it fails, reading it times out.
k4a_result_t k4a_device_start_imu(k4a_device_t device);
void k4a_device_stop_imu(k4a_device_t device);
k4a_wait_result_t k4a_device_get_imu_sample(k4a_device_t device, k4a_imu_sample_t *imu_sample, int32_t timeout_ms);
// Newest capture not read yet, waiting up to timeout_ms (K4A_WAIT_INFINITE: no limit).
k4a_wait_result_t k4a_device_get_capture(k4a_device_t device, k4a_capture_t *capture, int32_t timeout_ms);
k4a_result_t k4a_device_get_calibration(k4a_device_t device, k4a_depth_mode_t depth_mode,
                                        k4a_color_resolution_t color_resolution, k4a_calibration_t *calibration);
// The raw calibration block (JSON, NUL-terminated) with the buffer protocol of the serial number.
k4a_buffer_result_t k4a_device_get_raw_calibration(k4a_device_t device, uint8_t *data, size_t *data_size);
k4a_result_t k4a_device_set_color_control(k4a_device_t device, k4a_color_control_command_t command,
                                          k4a_color_control_mode_t mode, int32_t value);
k4a_result_t k4a_device_get_color_control(k4a_device_t device, k4a_color_control_command_t command,
                                          k4a_color_control_mode_t *mode, int32_t *value);
// Null callback removes the handler. Messages at or above min_level (numerically below) are passed.
k4a_result_t k4a_set_debug_message_handler(k4a_logging_message_cb_t *message_cb, void *message_cb_context,
                                           k4a_log_level_t min_level);

// Captures and their images hold references: every get returns one the caller releases.
k4a_image_t k4a_capture_get_color_image(k4a_capture_t capture);
k4a_image_t k4a_capture_get_ir_image(k4a_capture_t capture);
k4a_image_t k4a_capture_get_depth_image(k4a_capture_t capture);
void k4a_capture_reference(k4a_capture_t capture);
void k4a_capture_release(k4a_capture_t capture);

void k4a_image_reference(k4a_image_t image);
// Device timestamp of the image in microseconds since the cameras started.
uint64_t k4a_image_get_device_timestamp_usec(k4a_image_t image);
uint64_t k4a_image_get_timestamp_usec(k4a_image_t image);
// An image around the caller's buffer; buffer_release_cb(buffer, context) runs at the last release.
k4a_result_t k4a_image_create_from_buffer(k4a_image_format_t format, int width, int height, int stride,
                                          uint8_t *buffer, size_t buffer_size,
                                          k4a_memory_destroy_cb_t *buffer_release_cb, void *buffer_release_cb_context,
                                          k4a_image_t *image);
