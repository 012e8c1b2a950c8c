/*
 * Builds take files byte by byte in memory, in the layout of a chosen format version, so that
 * reader tests know each stored value in advance. The builder appends to one shared byte writer,
 * so the order of calls is the order in the file: the constructor writes the header, then each
 * frame runs from Begin_Frame through colour, points and the remaining records to End_Frame, and
 * Finish adds the frame list. Chunk positions and timestamps are noted along the way, to be
 * patched into the frame head and copied into the list. Simple_Take runs this whole sequence for a
 * small take.
 */
#include "TVX_Take_Fixture.h"

#include "QuickLZ_Compress.h"

#include <Imath/half.h>

#include <cmath>
#include <fstream>

namespace tvx_test {

// Unit ray through cell i, with x growing to the right, y growing upwards and z positive. Since
// its length is 1, a point at ray times d lies exactly d from the origin. In an 8 x 8 grid, cell 0
// has x = -3.5 / 8 = -0.4375 and y = 0.4375, which normalises to about (-0.372, 0.372, 0.850).
void Direction(int width, int height, int i, float out[3]) {
    const float x = (float(i % width) - 0.5f * float(width - 1)) / float(width);
    const float y = (0.5f * float(height - 1) - float(i / width)) / float(height);
    const float length = std::sqrt(x * x + y * y + 1.0f);
    out[0] = x / length;
    out[1] = y / length;
    out[2] = 1.0f / length;
}

// Squeezes column / width and row / height into a range starting at 0.05, so a stored table can be
// told from the plain ratios: column 0 gives 0.05 instead of 0. The two agree only at 0.5.
void Initial_UV(int width, int height, int i, float out[2]) {
    out[0] = 0.05f + 0.9f * float(i % width) / float(width);
    out[1] = 0.05f + 0.9f * float(i / width) / float(height);
}

// A new compressor per call keeps each block independent of the data compressed before it.
std::vector<uint8_t> Compress(const void* data, size_t size) {
    QuickLZ_Compressor compressor;
    std::vector<uint8_t> block;
    compressor.Compress(data, size, block);
    return block;
}

// Wraps data in a QuickLZ block that holds it uncompressed. The total size counts the header too:
// 10 bytes become 0x44, 13, 10 and the data, while 300 bytes take the 9-byte header with the sizes
// 309 and 300 as 32-bit values. The short form has one byte per size, and at most 215 + 3 = 218
// has to fit there.
std::vector<uint8_t> Stored_Block(const std::vector<uint8_t>& data) {
    const bool long_header = data.size() >= 216;
    const size_t header = long_header ? 9 : 3;
    const uint32_t total = uint32_t(header + data.size());
    Byte_Writer w;
    if (long_header) {
        w.u8(0x46).u32(total).u32(uint32_t(data.size()));
    } else {
        w.u8(0x44).u8(uint8_t(total)).u8(uint8_t(data.size()));
    }
    w.raw(data);
    return w.bytes;
}

// Rounds to binary16 and returns its bit pattern, so 1.0f gives 0x3C00; values beyond the binary16
// range become infinity.
uint16_t Half(float value) { return half(value).bits(); }

// For chunks that state only the uncompressed length and not the block's own size. Unless
// exact_blocks is set, exactly length bytes are written, so whatever follows starts where the
// stated length says: a 100-byte block in a length of 768 is followed by 668 zeros.
void Take_Builder::Block_In_Length(const std::vector<uint8_t>& block, size_t length) {
    if (exact_blocks) {
        w.raw(block);
        return;
    }
    // The block sits at the start of the stated (uncompressed) length.
    std::vector<uint8_t> filled = block;
    // Taking the larger size means resize only ever pads, and the copy below always has length
    // bytes to read.
    filled.resize(std::max(filled.size(), length), 0);
    w.raw(std::vector<uint8_t>(filled.begin(), filled.begin() + long(length)));
}

// The header bytes go out at construction, so the header's fields must be set before the builder
// is made.
Take_Builder::Take_Builder(const Take_Header& header) : header_(header) { Write_Header(); }

// Fields are added as the version rises, and each test on v must match what a reader of that
// version expects, because nothing in the stream marks a field that was left out.
void Take_Builder::Write_Header() {
    const int v = header_.version;
    w.tag(TVX_Format::Tag_File).u8(uint8_t(v));
    w.u8(header_.date[0]).u8(header_.date[1]).u16(header_.year);
    w.u8(header_.time[0]).u8(header_.time[1]).u8(header_.time[2]);
    if (v >= 4) w.u8(header_.sensor).f32(header_.fps);
    if (v >= 6) w.f32(0.4f).f32(5.0f).identity();
    if (v >= 7) {
        w.str("capture").i32(1).i32(2).f32(header_.depth_min).f32(header_.depth_max);
        // Only versions 7 and 8 carry this byte; from version 9 on, the eight flags follow the
        // range directly.
        if (v <= 8) w.u8(0);
        for (int i = 0; i < 8; ++i) w.u8(1);
        w.u8(header_.raw_depth);
        // Version 7 has a calibration only when the take holds raw depth; from version 8 on it is
        // always present.
        if (v >= 8 || header_.raw_depth == 1) Write_Sensor_Calib();
    }
    const int cells = header_.grid_width * header_.grid_height;
    // Version 1 stores whole points, so it needs no ray table; later versions store distances that
    // mean nothing without one.
    if (v >= 2) {
        w.tag(TVX_Format::Tag_DirVecs).u64(uint64_t(cells)).u8(0);
        for (int i = 0; i < cells; ++i) {
            float d[3];
            Direction(header_.grid_width, header_.grid_height, i, d);
            w.f32(d[0]).f32(d[1]).f32(d[2]);
        }
    }
    if (v >= 6) {
        w.tag(TVX_Format::Tag_InitUVs);
        // A missing table is written as 0 x 0 with two bytes after the size, whereas a present one
        // has a third byte before its floats.
        if (!header_.init_uvs) {
            w.u16(0).u16(0).u8(0).u8(0);
        } else {
            w.u16(uint16_t(header_.grid_width)).u16(uint16_t(header_.grid_height)).u8(0).u8(0).u8(0);
            for (int i = 0; i < cells; ++i) {
                float uv[2];
                Initial_UV(header_.grid_width, header_.grid_height, i, uv);
                w.f32(uv[0]).f32(uv[1]);
            }
        }
    }
}

// Three layouts: version 7 has one record with both lenses, version 8 writes that record twice
// with a leading byte, and later versions have one record that also gives the image sizes.
void Take_Builder::Write_Sensor_Calib() {
    // The first two values are half the image size written for version 9: 640, 360 for 1280 x 720,
    // and below 160, 144 for 320 x 288.
    const double color[12] = {640, 360, 600, 600, 0, 0, 0, 0, 0, 0, 0, 0};
    const double depth[12] = {160, 144, 250, 250, 0, 0, 0, 0, 0, 0, 0, 0};
    w.tag(TVX_Format::Tag_Sensor_Calib);
    if (header_.version == 7) {
        w.str("Azure Kinect").str("SDK Default").lens(color).lens(depth).str(header_.raw_calibration);
    } else if (header_.version == 8) {
        for (int record = 0; record < 2; ++record)
            w.u8(0).str("Azure Kinect").str("SDK Default").lens(color).lens(depth).str(header_.raw_calibration);
    } else {
        w.i32(12).f32(0.0f).str("Azure Kinect").str("SDK Default");
        w.u8(0).u8(1).i32(1280).i32(720).lens(color);
        w.u8(0).u8(1).i32(320).i32(288).lens(depth);
        w.identity().str(header_.raw_calibration);
    }
}

// Must come before any chunk of the frame, since the chunk methods write into stamps.back(). The
// six stamps are colour, points, first body, first face, first marker and board, and stay 0 for
// what the frame lacks. The two trailing zeros hold the place of the chunk positions until
// End_Frame knows them.
void Take_Builder::Begin_Frame(int32_t number, const float (&transform)[16]) {
    frame_start_ = w.size();
    frames_.push_back(frame_start_);
    stamps.push_back(std::vector<double>(6, 0.0));
    w.tag(TVX_Format::Tag_Frame).i32(number).u8(0).matrix(transform).u64(0).u64(0);
}

void Take_Builder::Begin_Frame(int32_t number) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Begin_Frame(number, identity);
}

void Take_Builder::End_Frame() {
    w.patch_u64(frame_start_ + TVX_Format::Frame_Color_Position_Offset, color_position_);
    w.patch_u64(frame_start_ + TVX_Format::Frame_Points_Position_Offset, points_position_);
    // Without this reset, a following frame that has no colour or points would point at this
    // frame's chunks; position 0 stands for a chunk that is absent.
    color_position_ = points_position_ = 0;
}

// Writes the part common to raw and JPEG colour; the caller must continue with the JPEG byte,
// where the version has one, and the length.
void Take_Builder::Color_Chunk(double timestamp, uint8_t quicklz, uint8_t type, int width, int height) {
    color_position_ = w.size();
    stamps.back()[0] = timestamp;
    w.tag(TVX_Format::Tag_Color).f64(timestamp).u8(quicklz).u8(type).u16(uint16_t(width)).u16(uint16_t(height));
}

void Take_Builder::Color_Raw(double timestamp, int width, int height, const std::vector<uint8_t>& rgba,
                             bool quicklz) {
    Color_Chunk(timestamp, quicklz, 1, width, height);
    if (header_.version >= 3) w.u8(0);
    // The length is that of the raw pixels even when they are compressed, which is why the block
    // below is fitted to it.
    w.u64(uint64_t(rgba.size()));
    if (!quicklz) {
        w.raw(rgba);
        return;
    }
    Block_In_Length(Compress(rgba), rgba.size());
}

// Needs version 3 or later: the byte marking JPEG is written without a check, and earlier versions
// have no place for it.
void Take_Builder::Color_Jpeg(double timestamp, int width, int height, const std::vector<uint8_t>& jpeg) {
    Color_Chunk(timestamp, 0, 1, width, height);
    w.u8(1).u64(uint64_t(jpeg.size())).raw(jpeg);
}

// The last field changes meaning with the version: versions 1 and 2 state a length in bytes, later
// ones a number of values. For 64 cells, version 2 writes 256 and version 3 writes 64.
void Take_Builder::Points_Head(double timestamp, uint8_t quicklz, uint8_t type, int width, int height, uint8_t f16,
                               uint64_t length_or_count) {
    points_position_ = w.size();
    stamps.back()[1] = timestamp;
    w.tag(TVX_Format::Tag_Points).f64(timestamp).u8(quicklz).u8(type).u16(uint16_t(width)).u16(uint16_t(height));
    if (header_.version >= 6) w.f32(0.5f).f32(4.0f);
    if (header_.version >= 3) w.u8(f16);
    w.u64(length_or_count);
}

// Three floats per cell, so an 8 x 8 grid states 64 * 3 * 4 = 768 bytes.
void Take_Builder::Points_XYZ(double timestamp, int width, int height, const std::vector<float>& stored_xyz,
                              bool quicklz) {
    const uint64_t length = uint64_t(stored_xyz.size()) * 4;
    Points_Head(timestamp, quicklz, 5, width, height, 0, length);
    if (!quicklz) {
        w.floats(stored_xyz);
        return;
    }
    Block_In_Length(Compress(stored_xyz), size_t(length));
}

void Take_Builder::Points_v2(double timestamp, int width, int height, const std::vector<float>& distances,
                             bool quicklz) {
    const uint64_t length = uint64_t(distances.size()) * 4;
    Points_Head(timestamp, quicklz, 5, width, height, 0, length);
    if (!quicklz) {
        w.floats(distances);
        return;
    }
    Block_In_Length(Compress(distances), size_t(length));
}

namespace {
// Binary16 values go out low byte first, so 1.0f becomes 00 3C; floats keep the machine's byte
// order.
std::vector<uint8_t> Encode(const std::vector<float>& values, bool f16) {
    std::vector<uint8_t> out;
    for (float v : values) {
        if (f16) {
            const uint16_t bits = Half(v);
            out.push_back(uint8_t(bits));
            out.push_back(uint8_t(bits >> 8));
        } else {
            uint8_t b[4];
            std::memcpy(b, &v, 4);
            out.insert(out.end(), b, b + 4);
        }
    }
    return out;
}
}  // namespace

void Take_Builder::Points_v3(double timestamp, int width, int height, const std::vector<float>& distances, bool f16,
                             bool quicklz) {
    Points_Head(timestamp, quicklz, 5, width, height, f16, distances.size());
    const std::vector<uint8_t> raw = Encode(distances, f16);
    if (!quicklz) {
        w.raw(raw);
        return;
    }
    // The head gives only a count, so the block is fitted to the encoded size: 64 cells take 128
    // bytes in binary16 and 256 in floats.
    Block_In_Length(Compress(raw), raw.size());
}

void Take_Builder::Points_v4(double timestamp, int width, int height, const std::vector<float>& distances, bool f16,
                             bool quicklz, const std::vector<float>* uvs) {
    Points_Head(timestamp, quicklz, 5, width, height, f16, distances.size());
    w.u8(uvs ? 1 : 0);
    auto put = [&](const std::vector<float>& values) {
        const std::vector<uint8_t> raw = Encode(values, f16);
        if (!quicklz) {
            w.raw(raw);
            return;
        }
        // From this form on, a compressed block is preceded by its own size, so it needs no
        // padding; uncompressed values follow without one.
        const std::vector<uint8_t> block = Compress(raw);
        w.u64(block.size()).raw(block);
    };
    put(distances);
    if (uvs) put(*uvs);
}

// Writes its own head, because the nearest and farthest values come from the caller where
// Points_Head has fixed ones. The range is written without a version check and the blocks are
// always compressed, so this is for version 6 and later.
void Take_Builder::Points_v6(double timestamp, int width, int height, const std::vector<float>& distances, bool f16,
                             const std::vector<float>* u, const std::vector<float>* v, bool u_from_table,
                             bool v_from_table, float nearest, float farthest) {
    points_position_ = w.size();
    stamps.back()[1] = timestamp;
    w.tag(TVX_Format::Tag_Points).f64(timestamp).u8(1).u8(5).u16(uint16_t(width)).u16(uint16_t(height));
    w.f32(nearest).f32(farthest).u8(f16).u64(distances.size());
    w.u8((u || v) ? 1 : 0).u8(u_from_table).u8(v_from_table);
    auto put = [&](const std::vector<float>& values) {
        const std::vector<uint8_t> block = Compress(Encode(values, f16));
        w.u64(block.size()).raw(block);
    };
    put(distances);
    // A component taken from the table is only flagged, not stored. When just one of u and v is
    // passed, the other needs its table flag set, or nothing in the stream tells that its block is
    // absent.
    if (u && !u_from_table) put(*u);
    if (v && !v_from_table) put(*v);
}

// Stores 16-bit integer depths instead of distances; the count is in cells, and no texture
// coordinate flags follow it.
void Take_Builder::Points_Raw(double timestamp, int width, int height, const std::vector<uint16_t>& depth_mm) {
    Points_Head(timestamp, 1, 5, width, height, 0, depth_mm.size());
    const std::vector<uint8_t> block = Compress(depth_mm);
    w.u64(block.size()).raw(block);
}

void Take_Builder::Body_IDs(int width, int height, const std::vector<uint8_t>& ids, bool quicklz) {
    w.u8(1).u16(uint16_t(width)).u16(uint16_t(height)).u8(quicklz).u64(ids.size());
    if (quicklz) {
        const std::vector<uint8_t> block = Compress(ids);
        w.u64(block.size()).raw(block);
    } else {
        w.raw(ids);
    }
}

void Take_Builder::Audio(const std::vector<uint8_t>& data, bool quicklz, uint8_t format_1, uint16_t format_3) {
    w.u64(data.size()).u8(format_1).u8(1).u16(format_3).u8(0).u8(5).u8(quicklz);
    if (quicklz) {
        const std::vector<uint8_t> block = Compress(data);
        w.u64(block.size()).raw(block);
    } else {
        w.raw(data);
    }
}

// Writes fixed values apart from what the spec sets. The count and the joint number are single
// bytes, so neither may exceed 255, and version 7 adds two bytes per body.
void Take_Builder::Bodies(const std::vector<Body_Spec>& bodies) {
    const bool v7 = header_.version >= 7;
    w.u8(uint8_t(bodies.size()));
    for (const Body_Spec& b : bodies) {
        w.u8(1).i32(4).u8(12);
        if (v7) w.u8(2);
        const float t[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1};
        w.matrix(t).u8(1).u8(1);
        if (v7) w.u8(1);
        w.i32(b.tracking_id).f64(b.timestamp).f64(b.timestamp - 0.1).f32(9.5f).u8(1).u8(2);
        w.u8(uint8_t(b.joints));
        // Each joint value encodes its place, so a reading that slips by one field shows: joint 3,
        // value 7 is 307. Only the very first value is replaced by first_conf.
        for (int j = 0; j < b.joints; ++j)
            for (int k = 0; k < 12; ++k) w.f32(j == 0 && k == 0 ? b.first_conf : float(j * 100 + k));
        for (int k = 0; k < 13; ++k) w.f32(float(k) + 0.5f);
    }
    // The frame list has room for one body time, so the first body supplies it.
    if (!bodies.empty()) stamps.back()[2] = bodies[0].timestamp;
}

void Take_Builder::Faces(const std::vector<Face_Spec>& faces) {
    w.u8(uint8_t(faces.size()));
    for (const Face_Spec& f : faces) {
        // An invalid face is still written in full, unlike an invalid marker; it merely leaves its
        // time out of the stamps.
        w.u8(f.valid).f64(f.timestamp);
        for (int k = 0; k < 16; ++k) w.f32(float(k));
        w.u8(uint8_t(f.landmarks));
        for (int k = 0; k < f.landmarks; ++k) w.f32(float(k) + 0.25f).f32(float(k) + 0.75f);
        w.u8(uint8_t(f.points_3d));
        for (int k = 0; k < f.points_3d; ++k) w.f32(1.0f).f32(2.0f).f32(-3.0f);
        w.f32(0.1f).f32(0.2f).f32(-0.3f);
    }
    if (!faces.empty() && faces[0].valid) stamps.back()[3] = faces[0].timestamp;
}

// Takes three separate times so that a test can tell the body, face and marker stamps apart; the
// records must follow in this order.
void Take_Builder::One_Body_Face_And_Marker(double body_time, double face_time, double marker_time,
                                            bool board_valid) {
    Body_Spec body;
    body.timestamp = body_time;
    Bodies({body});
    Face_Spec face;
    face.timestamp = face_time;
    Faces({face});
    Marker_Spec marker;
    marker.timestamp = marker_time;
    Markers({marker}, board_valid);
}

void Take_Builder::Markers(const std::vector<Marker_Spec>& markers, bool board_valid) {
    // Versions 7 and 8 share a layout, as do all versions below 7; the id shrinks from 32 bits to
    // one byte at version 7.
    const int form = header_.version >= 9 ? 9 : (header_.version >= 7 ? 7 : 5);
    w.u8(uint8_t(markers.size()));
    for (const Marker_Spec& m : markers) {
        w.u8(m.valid);
        // An invalid marker consists of this flag alone, so the next marker or the board follows
        // at once.
        if (!m.valid) continue;
        w.f64(m.timestamp);
        if (form == 9) w.f32(m.detection_time);
        if (form == 5)
            w.i32(m.id);
        else
            w.u8(uint8_t(m.id));
        w.f32(m.length);
        if (form != 5) w.f32(m.value_a);
        if (form == 9) w.f32(m.view_angle).f32(m.value_b).f32(m.value_c);
        if (form != 5) w.u8(1);
        if (form == 9) {
            w.u8(1);
            for (int k = 0; k < 6; ++k) w.f64(double(k) + 0.5);
        }
        const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, m.translation[0], m.translation[1], m.translation[2], 1};
        w.matrix(t);
        w.u8(uint8_t(m.corners));
        for (int k = 0; k < m.corners; ++k) w.f32(float(k)).f32(float(k) + 10.0f);
        w.u8(uint8_t(m.projected));
        for (int k = 0; k < m.projected; ++k) w.f32(1.0f).f32(2.0f);
        if (form == 9) {
            w.u8(uint8_t(m.samples));
            for (int k = 0; k < m.samples; ++k) w.f32(3.0f).f32(4.0f);
            w.u8(uint8_t(m.samples_3d));
            for (int k = 0; k < m.samples_3d; ++k) w.f32(5.0f).f32(6.0f).f32(7.0f);
        }
    }
    if (!markers.empty() && markers[0].valid) stamps.back()[4] = markers[0].timestamp;
    w.u8(board_valid);
    if (board_valid) {
        w.f64(4.75).identity().f32(0.5f).f32(0.25f).i32(9);
        // Must equal the time written in the board record just above, as the frame list repeats
        // it.
        stamps.back()[5] = 4.75;
    }
}

// Fills the rest of a frame with the shortest records its version demands; versions 1 to 3 have
// none. Call it after the points and before End_Frame.
void Take_Builder::Empty_Records() {
    const int v = header_.version;
    if (v >= 4) {
        No_Body_IDs();
        No_Audio();
    }
    if (v >= 5) {
        w.u8(0);          // bodies
        w.u8(0);          // faces
        w.u8(0).u8(0);    // markers and board
    }
}

// The file's last eight bytes give the position of the frame list, so it can be found from the
// end. An entry is 8 bytes before version 6 and 8 + 6 * 8 = 56 from then on. The list is appended
// to the builder's own bytes, so call this once.
std::vector<uint8_t> Take_Builder::Finish() {
    const uint64_t list_position = w.size();
    w.tag(TVX_Format::Tag_FrameList).i32(int32_t(frames_.size()));
    for (size_t i = 0; i < frames_.size(); ++i) {
        w.u64(frames_[i]);
        if (header_.version >= 6)
            for (double t : stamps[i]) w.f64(t);
    }
    w.u64(list_position);
    return w.bytes;
}

std::vector<uint8_t> Simple_Take(int version, int frames, double first_time, double step, int first_number) {
    Take_Header header;
    header.version = version;
    Take_Builder take(header);
    const int width = 8, height = 8, cells = width * height;
    for (int f = 0; f < frames; ++f) {
        const double t = first_time + step * f;
        take.Begin_Frame(first_number + f);
        std::vector<uint8_t> rgba(size_t(cells) * 4);
        // Frame 3 holds the bytes 3, 4, 5, 6 in each pixel, so colour identifies both the frame
        // and the channel.
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(f + int(i % 4));
        take.Color_Raw(t, width, height, rgba, false);
        // One distance for the whole frame, 0.1 further with each one: frame 3 lies at 1.3.
        const float d = 1.0f + 0.1f * float(f);
        std::vector<float> distances(size_t(cells), d);
        if (version == 1) {
            std::vector<float> xyz;
            for (int i = 0; i < cells; ++i) {
                float dir[3];
                Direction(width, height, i, dir);
                xyz.push_back(dir[0] * d);
                xyz.push_back(dir[1] * d);
                xyz.push_back(dir[2] * d);
            }
            take.Points_XYZ(t, width, height, xyz, false);
        } else if (version == 2) {
            take.Points_v2(t, width, height, distances, false);
        } else if (version == 3) {
            take.Points_v3(t, width, height, distances, false, false);
        } else if (version <= 5) {
            take.Points_v4(t, width, height, distances, false, false, nullptr);
        } else {
            take.Points_v6(t, width, height, distances, false, nullptr, nullptr);
        }
        take.Empty_Records();
        take.End_Frame();
    }
    return take.Finish();
}

void Write_File(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Binary mode keeps Windows from expanding each 0x0A byte, which would shift all stored
    // positions.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace tvx_test
