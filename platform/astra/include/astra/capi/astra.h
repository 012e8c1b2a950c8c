#pragma once
// C interface of the Astra SDK's streams and frames, for the subset the Orbbec Astra plug-in uses:
// image-stream modes, fields of view, USB information, depth-chip id and serial number,
// mirroring, registration, the body tracker's option, depth-to-world conversion and the contents of
// a composite frame (colour, infrared, depth, points, body frame with masks and floor).
//
// Axes of points and world positions: x right, y up, z forward, millimetres.

#include <stddef.h>
#include <stdint.h>

#include "astra_core/capi/astra_core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ASTRA_PIXEL_FORMAT_UNKNOWN = 0,
    ASTRA_PIXEL_FORMAT_DEPTH_MM = 100,  // uint16 millimetres
    ASTRA_PIXEL_FORMAT_RGB888 = 200,    // 3 bytes per pixel
    ASTRA_PIXEL_FORMAT_GRAY16 = 301,    // uint16, 10 significant bits for infrared
    ASTRA_PIXEL_FORMAT_POINT = 400,     // three floats per pixel, millimetres
} astra_pixel_format_t;

typedef struct {
    uint32_t width;
    uint32_t height;
    int32_t pixel_format;
    uint8_t fps;
} astra_imagestream_mode_t;

typedef struct {
    uint16_t vid;
    uint16_t pid;
} astra_usb_info_t;

// Depth-chip ids; 0 is a chip the SDK does not know, and newer chips may report other values.
typedef int32_t astra_chip_id_t;
enum {
    ASTRA_CHIP_ID_UNKNOWN = 0,
    ASTRA_CHIP_ID_FIRST = 1,
    ASTRA_CHIP_ID_SECOND = 2,
    ASTRA_CHIP_ID_THIRD = 3,
};

typedef uint32_t astra_result_token_t;

// ---- image streams (colour, infrared, depth) ----------------------------------------------------

// Asks for the stream's modes: a token for astra_imagestream_get_modes_result and their count.
astra_status_t astra_imagestream_request_modes(astra_streamconnection_t stream, astra_result_token_t* token,
                                               uint32_t* count);
// Copies up to `count` modes of a token; ASTRA_STATUS_INVALID_PARAMETER_TOKEN for a stale token.
astra_status_t astra_imagestream_get_modes_result(astra_streamconnection_t stream, astra_result_token_t token,
                                                  astra_imagestream_mode_t* modes, uint32_t count);
// A mode the stream does not offer is refused (ASTRA_STATUS_INVALID_PARAMETER); the mode stays.
astra_status_t astra_imagestream_set_mode(astra_streamconnection_t stream, const astra_imagestream_mode_t* mode);
astra_status_t astra_imagestream_get_mode(astra_streamconnection_t stream, astra_imagestream_mode_t* mode);
// Fields of view of the stream's current mode, radians.
astra_status_t astra_imagestream_get_hfov(astra_streamconnection_t stream, float* hfov);
astra_status_t astra_imagestream_get_vfov(astra_streamconnection_t stream, float* vfov);
astra_status_t astra_imagestream_set_mirroring(astra_streamconnection_t stream, int mirroring);
astra_status_t astra_imagestream_get_mirroring(astra_streamconnection_t stream, int* mirroring);
astra_status_t astra_imagestream_get_usb_info(astra_streamconnection_t stream, astra_usb_info_t* info);

// ---- depth stream ----------------------------------------------------------------------------------

// The serial number, cut to length - 1 bytes and always terminated.
astra_status_t astra_depthstream_get_serialnumber(astra_streamconnection_t stream, char* serial, uint32_t length);
astra_status_t astra_depthstream_get_chip_id(astra_streamconnection_t stream, astra_chip_id_t* chip_id);
astra_status_t astra_depthstream_set_registration(astra_streamconnection_t stream, int registration);
astra_status_t astra_depthstream_get_registration(astra_streamconnection_t stream, int* registration);
// Depth pixel (x, y) with a depth z (millimetres) to a world point, through the depth lens.
astra_status_t astra_convert_depth_to_world(astra_streamconnection_t stream, float x, float y, float z, float* world_x,
                                            float* world_y, float* world_z);

// ---- body stream -------------------------------------------------------------------------------------

astra_status_t astra_bodystream_set_skeleton_optimization(astra_streamconnection_t stream, int optimization);
astra_status_t astra_bodystream_get_skeleton_optimization(astra_streamconnection_t stream, int* optimization);

// ---- frames ------------------------------------------------------------------------------------------

typedef struct {
    uint32_t width;
    uint32_t height;
    int32_t pixel_format;
    uint32_t frame_index;
    const void* data;
    size_t byte_length;
} astra_image_frame_t;

#define ASTRA_MAX_JOINTS 19
#define ASTRA_MAX_BODIES 6
#define ASTRA_MASK_BYTES 307200  // 640 x 480

typedef struct {
    float x, y;
} astra_vector2f_t;

typedef struct {
    float x, y, z;
} astra_vector3f_t;

typedef struct {
    uint8_t joint_type;             // 0 to 18
    uint8_t status;                 // 0 not tracked, 1 low confidence, 2 tracked
    astra_vector2f_t depth_position;  // depth-image pixels
    astra_vector3f_t world_position;  // millimetres
} astra_joint_t;

typedef struct {
    uint8_t id;
    uint8_t status;                 // 0 not tracking, 1 lost, 2 tracking started, 3 tracking
    uint8_t hand_pose_left;         // 0 unknown, 1 grip
    uint8_t hand_pose_right;
    astra_joint_t joints[ASTRA_MAX_JOINTS];
} astra_body_t;

typedef struct {
    uint8_t data[ASTRA_MASK_BYTES];  // one byte per depth pixel
    int32_t width;
    int32_t height;
} astra_mask_t;

typedef struct {
    astra_mask_t body_mask;          // the id of the body covering a pixel, 0 for none
    astra_mask_t floor_mask;         // non-zero on floor pixels
    uint8_t floor_detected;
    float floor_plane[4];            // a, b, c, d: unit normal up, d millimetres
    int32_t body_count;
    astra_body_t bodies[ASTRA_MAX_BODIES];
} astra_body_frame_t;

// The image of a stream type in a composite frame; ASTRA_STATUS_INVALID_OPERATION when absent.
astra_status_t astra_frame_get_image(astra_reader_frame_t frame, astra_stream_type_t type, astra_image_frame_t* image);
// The body frame of a composite frame; ASTRA_STATUS_INVALID_OPERATION when absent.
astra_status_t astra_frame_get_bodyframe(astra_reader_frame_t frame, const astra_body_frame_t** body_frame);

#ifdef __cplusplus
}
#endif
