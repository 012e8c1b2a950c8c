/*
 * Serialises the opening part of a take into a memory buffer, writes that buffer to the writer's
 * file in one call, and readies the writer for frames. Begin_TVX_Recording calls Begin_TVX_Take,
 * which opens the file, resets the writer and calls Write_TVX_Host_Header, which in turn has
 * Build_Header lay out the bytes. Build_Header notes buffer offsets of fields that are still zero,
 * and these become file positions in the writer so that they can be filled in later. The order of
 * the Put calls is the on-disk layout, so moving one changes the format.
 */
#include "TVX_Host_Header.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "QuickLZ_Compress.h"
#include "Sensor_Type.h"
#include "TVX_Format.h"
#include "TVX_Output_Buffer.h"
#include "TVX_Writer_Log.h"
#include "recorder_TVX.h"

namespace {

// Taking the array by reference makes the compiler reject a tag whose length is not exactly
// Tag_Size.
void Put_Tag(TVX_Output_Buffer& out, const char (&tag)[TVX_Format::Tag_Size]) {
    out.Put_Bytes(tag, TVX_Format::Tag_Size);
}

// The count is in bytes and no terminator follows, so an empty string is just a zero count.
void Put_String(TVX_Output_Buffer& out, const std::string& text) {
    out.Put_I32(int32_t(text.size()));
    out.Put_Bytes(text.data(), text.size());
}

void Put_Lens(TVX_Output_Buffer& out, const Sensor_Calibration_Data& c, bool color) {
    // The order is part of the format: centre, focal lengths, p1 and p2, then k1 to k6. A list
    // shorter than Lens_Value_Count would still compile and be padded with zeros.
    const double values[TVX_Format::Lens_Value_Count] = {
        color ? c.color_cx : c.depth_cx, color ? c.color_cy : c.depth_cy, color ? c.color_fx : c.depth_fx,
        color ? c.color_fy : c.depth_fy, color ? c.color_p1 : c.depth_p1, color ? c.color_p2 : c.depth_p2,
        color ? c.color_k1 : c.depth_k1, color ? c.color_k2 : c.depth_k2, color ? c.color_k3 : c.depth_k3,
        color ? c.color_k4 : c.depth_k4, color ? c.color_k5 : c.depth_k5, color ? c.color_k6 : c.depth_k6};
    for (double v : values) out.Put_F64(v);
}

// Names, both lenses and the raw calibration text: the body of the version-7 and -8 forms.
void Put_Calibration_Record(TVX_Output_Buffer& out, const Sensor_Calibration_Data& c) {
    Put_String(out, c.sensor_name);
    Put_String(out, c.calibration_source);
    Put_Lens(out, c, true);
    Put_Lens(out, c, false);
    Put_String(out, c.raw_calibration);
}

void Put_Sensor_Calib(TVX_Output_Buffer& out, const Sensor_Calibration_Data& c, int version) {
    Put_Tag(out, TVX_Format::Tag_Sensor_Calib);
    if (version == 7) {
        Put_Calibration_Record(out, c);
        return;
    }
    if (version == 8) {
        // Version 8 holds two records, each behind a zero byte; both are filled from the same
        // calibration.
        for (int record = 0; record < 2; ++record) {
            out.Put_U8(0);
            Put_Calibration_Record(out, c);
        }
        return;
    }
    // Build_Header calls this from version 7 on, so only versions above 8 reach this longer form.
    out.Put_I32(c.sensor_type);
    out.Put_F32(c.sensor_model);
    Put_String(out, c.sensor_name);
    Put_String(out, c.calibration_source);
    out.Put_U8(c.color_mirrored ? 1 : 0);
    out.Put_U8(c.color_valid ? 1 : 0);
    out.Put_I32(c.color_width);
    out.Put_I32(c.color_height);
    Put_Lens(out, c, true);
    out.Put_U8(c.depth_mirrored ? 1 : 0);
    out.Put_U8(c.depth_valid ? 1 : 0);
    out.Put_I32(c.depth_width);
    out.Put_I32(c.depth_height);
    Put_Lens(out, c, false);
    out.Put_Floats(c.color_to_depth.data(), 16);
    Put_String(out, c.raw_calibration);
}

// QuickLZ flag and the table, raw or as a block.
bool Put_Table(TVX_Output_Buffer& out, const std::vector<float>& table, bool compress) {
    const size_t bytes = table.size() * sizeof(float);
    out.Put_U8(compress ? 1 : 0);
    if (!compress) {
        out.Put_Bytes(table.data(), bytes);
        return true;
    }
    QuickLZ_Compressor compressor;
    // The block length is known only after compression, so eight zero bytes hold its place and are
    // patched afterwards. An offset is kept rather than a pointer, so it stays meaningful if the
    // buffer's storage moves.
    const size_t length_at = out.Size();
    out.Put_I64(0);
    const size_t block = compressor.Compress(table.data(), bytes, out.Reserve_Tail(QuickLZ_Compressor::Max_Block_Size(bytes)));
    // The flag and the zero length are already in the buffer here, so on false the caller must
    // discard the whole buffer.
    if (block == 0) return false;
    out.Commit_Tail(block);
    out.Patch<int64_t>(length_at, int64_t(block));
    return true;
}

// Offsets from the start of the buffer, not of the file. Zero means the version lacks the field,
// which is unambiguous because the file tag occupies offset 0.
struct Header_Layout {
    int64_t range_position = 0;
    int64_t flags_position = 0;
};

// Version tests add to one another: version 2 gets the date and DirVecs, while version 6 also gets
// the sensor, range, transform and InitUVs. On false the buffer is left partly filled.
bool Build_Header(const TVX_Host_Header& h, TVX_Output_Buffer& out, Header_Layout& layout) {
    const int v = h.version;
    Put_Tag(out, TVX_Format::Tag_File);
    out.Put_U8(uint8_t(v));
    out.Put_U8(uint8_t(h.date_first));
    out.Put_U8(uint8_t(h.date_second));
    out.Put_U16(uint16_t(h.year));
    out.Put_U8(uint8_t(h.hour));
    out.Put_U8(uint8_t(h.minute));
    out.Put_U8(uint8_t(h.second));
    if (v >= 4) {
        out.Put_U8(uint8_t(Stored_Sensor_Number(v, h.sensor_code)));
        out.Put_F32(h.frame_rate);
    }
    if (v >= 6) {
        // In version 6 and later this is Tag_Size + 13: 8 bytes of version, date and time, 1 of
        // sensor number and 4 of frame rate.
        layout.range_position = int64_t(out.Size());
        out.Put_F32(0.0f);
        out.Put_F32(0.0f);
        out.Put_Floats(h.transform.data(), 16);
    }
    if (v >= 7) {
        Put_String(out, h.capture_text);
        out.Put_I32(h.capture_value_1);
        out.Put_I32(h.capture_value_2);
        out.Put_F32(h.depth_min);
        out.Put_F32(h.depth_max);
        if (v <= 8) out.Put_U8(h.color_orientation);
        layout.flags_position = int64_t(out.Size());
        out.Put_Zeros(TVX_Format::Content_Flag_Count);
        out.Put_U8(h.raw_depth ? 1 : 0);
        // Version 7 carries calibration only with raw depth; later versions always carry it.
        if (v >= 8 || h.raw_depth) Put_Sensor_Calib(out, h.calibration, v);
    }
    if (v >= 2) {
        if (h.dir_vecs.size() % 3 != 0) {
            TVX_Log(3, "ERROR: DirVecs table is not a list of (x, y, z) directions\n");
            return false;
        }
        Put_Tag(out, TVX_Format::Tag_DirVecs);
        // The count is in directions, not floats: 640 x 480 pixels give 921600 floats and a stored
        // count of 307200.
        out.Put_U64(h.dir_vecs.size() / 3);
        if (!Put_Table(out, h.dir_vecs, h.compress_tables)) return false;
    }
    if (v >= 6) {
        // A 4 x 3 table needs exactly 24 floats. On any mismatch a 0 x 0 size is written and no
        // table data follows, without an error. Widening before multiplying keeps the product out
        // of int range limits.
        const bool table = h.uv_width > 0 && h.uv_height > 0 &&
                           h.initial_uvs.size() == size_t(h.uv_width) * size_t(h.uv_height) * 2;
        Put_Tag(out, TVX_Format::Tag_InitUVs);
        out.Put_U16(uint16_t(table ? h.uv_width : 0));
        out.Put_U16(uint16_t(table ? h.uv_height : 0));
        out.Put_U8(h.u_from_table ? 1 : 0);
        out.Put_U8(h.v_from_table ? 1 : 0);
        if (table && !Put_Table(out, h.initial_uvs, h.compress_tables)) return false;
    }
    return true;
}

}  // namespace

int Stored_Sensor_Number(int version, int sensor_code) {
    // Code 30 becomes 9 in version 6 but stays 30 in version 7.
    if (version < 4 || version > 6) return sensor_code;
    switch (sensor_code) {
    case 0: return 0;
    case 10: return 1;
    case 20: return 2;
    case 40: return 3;
    case 41: return 4;
    case 60: return 5;
    case 61: return 6;
    case 63: return 7;
    case 64: return 8;
    case 30: return 9;
    default: return sensor_code;
    }
}

// Several Orbbec types share one code, so the exact model cannot be recovered from it.
int Sensor_Code_Of_Type(int sensor_type) {
    switch (sensor_type) {
    case Sensor_Type_Kinect_v1: return TVX_Format::Code_Kinect1;
    case Sensor_Type_Kinect_v2: return TVX_Format::Code_Kinect2;
    case Sensor_Type_Azure_Kinect: return TVX_Format::Code_Azure_Kinect;
    case Sensor_Type_Orbbec_Astra:
    case Sensor_Type_Orbbec_Astra_Plus:
    case Sensor_Type_Orbbec_Gemini:
    case Sensor_Type_Orbbec_Femto:
    case Sensor_Type_Orbbec_Femto_Bolt: return TVX_Format::Code_Orbbec_Astra;
    case Sensor_Type_RealSense: return TVX_Format::Code_RealSense;
    case Sensor_Type_ZED: return TVX_Format::Code_ZED;
    default: return TVX_Format::Code_Unknown;
    }
}

// Rows are stored one after another, and a negative size counts as zero. fx and fy must not be
// zero, as both are divisors.
std::vector<float> Pinhole_Dir_Vecs(int width, int height, double fx, double fy, double cx, double cy) {
    std::vector<float> dirs(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 3);
    size_t i = 0;
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col, i += 3) {
            // Adding 0.5 aims at the pixel centre, and the minus sign turns rightward columns into
            // the leftward x axis. With fx = 1, cx = 1 and y = 0, column 0 gives x = 0.5 and
            // length 1.118, hence (0.447, 0, 0.894).
            const double x = -(col + 0.5 - cx) / fx;
            const double y = -(row + 0.5 - cy) / fy;
            const double length = std::sqrt(x * x + y * y + 1.0);
            dirs[i] = float(x / length);
            dirs[i + 1] = float(y / length);
            dirs[i + 2] = float(1.0 / length);
        }
    }
    return dirs;
}

bool Write_TVX_Host_Header(TVX_Writer& writer, const TVX_Host_Header& header) {
    if (!TVX_Format::Is_Supported_Version(header.version)) {
        TVX_Log(3, "ERROR: TVX file version %d cannot be written\n", header.version);
        return false;
    }
    if (!writer.file) return false;
    const int64_t start = ftello(writer.file);
    TVX_Output_Buffer out;
    Header_Layout layout;
    // The write comes last in this chain, so a failed build puts no bytes in the file.
    if (start < 0 || !Build_Header(header, out, layout) || !writer.Write_Bytes(out.Data(), out.Size())) return false;
    // Adding the starting offset keeps the position right even when the header does not begin at
    // byte 0; zero stays zero to mark an absent field.
    writer.range_position = layout.range_position ? start + layout.range_position : 0;
    writer.flags_position = layout.flags_position ? start + layout.flags_position : 0;
    return true;
}

bool Begin_TVX_Take(TVX_Writer& writer, const std::string& path, const TVX_Host_Header& header, bool threaded) {
    if (!writer.Open_File(path)) return false;
    writer.file_version = uint8_t(header.version);
    writer.host_version = uint8_t(header.version);
    writer.raw_depth = header.raw_depth ? 1 : 0;
    writer.frame_rate = header.frame_rate;
    writer.calibration = header.calibration;
    writer.sensor_transform = header.transform;
    writer.first_frame = 1;
    writer.frame_counter = 0;
    writer.dropped_frames = 0;
    writer.last_points_time = 0.0;
    // Starting values for a running minimum and maximum: any finite distance is below infinity,
    // and any positive one is above zero.
    writer.smallest_distance = std::numeric_limits<float>::infinity();
    writer.largest_distance = 0.0f;
    for (uint8_t& flag : writer.content_flags) flag = 0;
    writer.Set_Initial_UVs(header.initial_uvs.empty() ? nullptr : header.initial_uvs.data(), header.uv_width,
                           header.uv_height, header.u_from_table, header.v_from_table);
    if (header.version >= 6 && header.initial_uvs.empty()) {
        // Channels left out of the frames need a table to be read from.
        writer.u_left_out = writer.v_left_out = 0;
    }
    if (!Write_TVX_Host_Header(writer, header)) {
        TVX_Log(3, "ERROR: could not write the header of TVX file %s\n", path.c_str());
        std::fclose(writer.file);
        // Clearing the pointer keeps later code from using or closing the stream again.
        writer.file = nullptr;
        return false;
    }
    writer.threaded = threaded ? 1 : 0;
    // Started last, so the thread finds the header written and the fields above already set.
    if (threaded) writer.Start_Thread();
    return true;
}

// The recorder must already own a writer, since it is dereferenced unchecked. Its own fields
// change only once the take has started, so a failure leaves them as they were.
bool Begin_TVX_Recording(recorder_TVX& recorder, const std::string& path, const TVX_Host_Header& header,
                         bool threaded) {
    if (!Begin_TVX_Take(*recorder.writer, path, header, threaded)) return false;
    recorder.file_path = QString::fromStdString(path);
    recorder.first_frame = 1;
    recorder.recording = 1;
    return true;
}
