#pragma once

#include "TVX_Buffer.h"
#include "zAruco.h"
#include "zBody.h"
#include "zCalibration.h"
#include "zFace.h"

#include <cml/cml.h>

#include <QMetaType>
#include <QString>
#include <QVector>

#include <cstdint>
#include <vector>

// One frame of one take as a reader delivers it. Copies share the pixel, point
// and table buffers of the record they were copied from (see TVX_Buffer); the
// reader keeps a slot's buffers stable while a consumer holds that slot.
class TVX_Frame_Data
{
public:
    TVX_Frame_Data();

    // Empties the record for a new take. Keeps the take name, slot index, active
    // flag, sensor code, calibration and quads flag.
    void Reset();

    // Gives every buffer that copies still share storage of its own, so that a
    // reload of this record leaves the copies as they were.
    void Detach_Buffers();

    // Gives the 3-byte copy storage of its own while it still shares the 3-byte image's,
    // before the image is changed in place.
    void Separate_Color_Copy();

    QString take_name;
    bool consumed = true;          // reader's slot bookkeeping
    int32_t slot_index = -1;       // 0..9 in a reader
    double load_time = -1.0;       // capture time base, seconds
    bool active = true;            // takes part in the current output frame
    int32_t frame_number = 0;
    float frame_rate = 0.0f;
    int32_t sensor_code = 0;
    cml::matrix44f_c transform;    // all zero until a frame is loaded
    Sensor_Calibration_Data calibration;

    // Colour image
    TVX_Buffer<uint8_t> color_rgb;   // width x height x 3
    TVX_Buffer<uint8_t> color_rgba;  // width x height x 4
    uint64_t color_buffer_size = 0;  // byte size the colour buffers were allocated for
    uint16_t color_width = 0;
    uint16_t color_height = 0;
    double color_timestamp = 0.0;
    TVX_Buffer<uint8_t> color_copy;  // 3 bytes per pixel; shares color_rgb's storage until a filter changes the image
    uint16_t color_copy_width = 0;
    uint16_t color_copy_height = 0;

    // Point grid (row-major, metres, (0, 0, 0) = empty cell)
    TVX_Buffer<float> points;        // 3 per cell
    uint16_t grid_width = 0;
    uint16_t grid_height = 0;
    double points_timestamp = 0.0;
    float nearest_distance = 0.0f;
    float farthest_distance = 0.0f;
    float box[6] = {-100.0f, -100.0f, 0.0f, -100.0f, -100.0f, 100.0f};
    TVX_Buffer<float> depth_image;   // 1 per cell
    TVX_Buffer<float> uvs;           // 2 per cell (u, v)
    TVX_Buffer<float> normals;       // 3 per cell
    // Reader bookkeeping: true while the buffer is known to hold zeros only, so that a
    // frame that leaves it empty need not clear it again.
    bool depth_image_zero = false;
    bool normals_zero = false;
    bool uvs_default = false;        // uvs hold the default table of the grid's size

    // Grid mesh
    std::vector<cml::vector3f> mesh_vertices;
    std::vector<cml::vector2f> mesh_uvs;
    std::vector<int32_t> mesh_faces;
    std::vector<cml::vector3f> mesh_normals;
    bool quads = true;               // 4 indices per face, else 3

    // Per-frame records
    TVX_Buffer<uint8_t> body_ids;    // 1 byte per pixel
    uint64_t body_ids_size = 0;
    TVX_Buffer<uint8_t> audio;
    uint64_t audio_size = 0;
    uint8_t audio_format_1 = 0;
    uint8_t audio_format_2 = 0;
    uint16_t audio_format_3 = 0;
    uint8_t audio_format_4 = 0;
    uint8_t audio_format_5 = 0;
    std::vector<std::vector<int32_t>> per_sensor_lists;
    QVector<zBody_raw> bodies;
    std::vector<zBody_2D> bodies_2D;
    QVector<zFace_raw> faces;
    QVector<zAruco_Marker> markers;
    zArUco_Board board;

    size_t cell_count() const { return size_t(grid_width) * grid_height; }
    size_t color_pixel_count() const { return size_t(color_width) * color_height; }
};

// A frame without a body-ID image or audio: the buffer and its remembered size emptied.
void Empty_Body_IDs(TVX_Frame_Data &frame);
void Empty_Audio(TVX_Frame_Data &frame);

Q_DECLARE_METATYPE(TVX_Frame_Data)
