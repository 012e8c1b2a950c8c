#pragma once
// Builds small TVX takes byte by byte, in any version's layout, for the reader tests.

#include "TVX_Test_Bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tvx_test {

// What the File header and its chunks hold.
struct Take_Header {
    int version = 9;
    uint8_t date[2] = {17, 12};
    uint16_t year = 2026;
    uint8_t time[3] = {10, 20, 30};
    uint8_t sensor = 20;            // as stored (versions 4 to 6 store the small number)
    float fps = 30.0f;
    float depth_min = 0.0f, depth_max = 0.0f;
    uint8_t raw_depth = 0;
    std::string raw_calibration;    // raw calibration text of the Sensor_Calib chunk
    int grid_width = 8, grid_height = 8;  // DirVecs cells
    bool init_uvs = false;          // an InitUVs table of the grid's size (else 0 x 0)
};

// Unit ray of grid cell i (the DirVecs table the builder writes).
void Direction(int width, int height, int i, float out[3]);

// Initial texture coordinate of cell i (the InitUVs table the builder writes).
void Initial_UV(int width, int height, int i, float out[2]);

// QuickLZ block of bytes.
std::vector<uint8_t> Compress(const void* data, size_t size);
template <typename T>
std::vector<uint8_t> Compress(const std::vector<T>& values) {
    return Compress(values.data(), values.size() * sizeof(T));
}

// A QuickLZ block that stores `data` unchanged (the form of incompressible input).
std::vector<uint8_t> Stored_Block(const std::vector<uint8_t>& data);

// binary16 bits of a float.
uint16_t Half(float value);

struct Marker_Spec {
    bool valid = true;
    double timestamp = 1.5;
    int id = 7;
    float length = 0.1f;
    float value_a = 11.0f, view_angle = 12.0f, value_b = 13.0f, value_c = 14.0f;
    float detection_time = 2.5f;
    float translation[3] = {0.1f, 0.2f, -1.0f};
    int corners = 4;
    int projected = 0;
    int samples = 1;
    int samples_3d = 1;
};

struct Body_Spec {
    int joints = 31;
    int32_t tracking_id = 3;
    double timestamp = 2.25;
    float first_conf = 0.75f;
};

struct Face_Spec {
    bool valid = true;
    double timestamp = 3.5;
    int landmarks = 2;
    int points_3d = 1;
};

class Take_Builder {
public:
    explicit Take_Builder(const Take_Header& header);

    Byte_Writer w;
    // Blocks within a stated length (colour, points of versions 1 to 3): false fills the
    // length (the block at its start, cut to it); true writes exactly the block, shorter
    // than the length when compressed and longer when stored.
    bool exact_blocks = false;

    // One frame: its Frame chunk; the chunk calls below follow it; End_Frame patches
    // the colour and points positions.
    void Begin_Frame(int32_t number, const float (&transform)[16]);
    void Begin_Frame(int32_t number);
    void End_Frame();

    // Colour chunks
    void Color_Raw(double timestamp, int width, int height, const std::vector<uint8_t>& rgba, bool quicklz);
    void Color_Jpeg(double timestamp, int width, int height, const std::vector<uint8_t>& jpeg);
    // Any colour chunk head with a payload given as it is (for broken chunks).
    void Color_Chunk(double timestamp, uint8_t quicklz, uint8_t type, int width, int height);

    // Points chunks, one per version form. Distances are metres along the DirVecs rays.
    void Points_XYZ(double timestamp, int width, int height, const std::vector<float>& stored_xyz, bool quicklz);
    void Points_v2(double timestamp, int width, int height, const std::vector<float>& distances, bool quicklz);
    void Points_v3(double timestamp, int width, int height, const std::vector<float>& distances, bool f16,
                   bool quicklz);
    void Points_v4(double timestamp, int width, int height, const std::vector<float>& distances, bool f16,
                   bool quicklz, const std::vector<float>* uvs);
    void Points_v6(double timestamp, int width, int height, const std::vector<float>& distances, bool f16,
                   const std::vector<float>* u, const std::vector<float>* v, bool u_from_table = false,
                   bool v_from_table = false, float nearest = 0.5f, float farthest = 4.0f);
    void Points_Raw(double timestamp, int width, int height, const std::vector<uint16_t>& depth_mm);
    // The common head of a Points chunk (for broken chunks).
    void Points_Head(double timestamp, uint8_t quicklz, uint8_t type, int width, int height, uint8_t f16,
                     uint64_t length_or_count);

    // Per-frame records (call in the version's order).
    void Body_IDs(int width, int height, const std::vector<uint8_t>& ids, bool quicklz);
    void No_Body_IDs() { w.u8(0); }
    void Audio(const std::vector<uint8_t>& data, bool quicklz, uint8_t format_1 = 2, uint16_t format_3 = 16);
    void No_Audio() { w.u64(0); }
    void Bodies(const std::vector<Body_Spec>& bodies);
    void Faces(const std::vector<Face_Spec>& faces);
    void Markers(const std::vector<Marker_Spec>& markers, bool board_valid);
    // One default body, face and marker at their own times (versions 5+).
    void One_Body_Face_And_Marker(double body_time, double face_time, double marker_time, bool board_valid);
    // The empty records of the version: no body-ID image, no audio, no bodies, faces or markers.
    void Empty_Records();

    // Frame list and trailer; returns the take's bytes.
    std::vector<uint8_t> Finish();

    int version() const { return header_.version; }
    const std::vector<uint64_t>& frame_positions() const { return frames_; }

    // Timestamps of the frame list entries (versions 6+), per frame: colour, points,
    // body, face, marker, board.
    std::vector<std::vector<double>> stamps;

private:
    void Write_Header();
    void Block_In_Length(const std::vector<uint8_t>& block, size_t length);
    void Write_Sensor_Calib();

    Take_Header header_;
    std::vector<uint64_t> frames_;
    size_t frame_start_ = 0;
    uint64_t color_position_ = 0, points_position_ = 0;
};

// A take of `frames` frames with 8 x 8 grids in the version's plainest form: colour
// RGBA (pixel value = frame + channel), points at distance 1 + frame / 10, no records; the
// Frame chunks numbered from `first_number`.
std::vector<uint8_t> Simple_Take(int version, int frames, double first_time = 10.0, double step = 0.1,
                                 int first_number = 0);

// Writes bytes to a file.
void Write_File(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace tvx_test
