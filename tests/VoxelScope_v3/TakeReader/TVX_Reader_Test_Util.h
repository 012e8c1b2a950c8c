#pragma once
// Small helpers shared by the reader tests.

#include "TVX_Log_Capture.h"
#include "TVX_Reader.h"
#include "TVX_Take_Fixture.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <string>
#include <vector>

namespace tvx_test {

// A JPEG of an RGBA image (TJSAMP_444, TJSAMP_420, ...).
inline std::vector<uint8_t> Rgba_Jpeg(const std::vector<uint8_t>& rgba, int width, int height, int subsampling,
                                      int quality) {
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, rgba.data(), width, 0, height, TJPF_RGBA, &out, &size, subsampling, quality, 0);
    std::vector<uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

// A JPEG whose first component asks for a quantisation table the JPEG does not hold: its
// header reads, its decoding stops before the first row.
inline std::vector<uint8_t> Jpeg_Without_Its_Table(std::vector<uint8_t> jpeg) {
    for (size_t i = 0; i + 12 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 10 + 2] = 3;  // marker, length, precision, height, width, count, then id, sampling, table
            return jpeg;
        }
    ADD_FAILURE() << "no baseline frame header";
    return jpeg;
}

// A take header of the version whose direction table is a width x height grid.
inline Take_Header Grid_Header(int version, int width, int height) {
    Take_Header header;
    header.version = version;
    header.grid_width = width;
    header.grid_height = height;
    return header;
}

// Opens a take held in memory, synchronously; returns Open_File's code. The clip filters
// are switched off, so that frames show their points as decoded.
inline int Open(TVX_Reader& reader, const std::vector<uint8_t>& bytes, int* frames = nullptr, bool async = false) {
    reader.load_options.filters_on = 0;
    int count = 0;
    const int result = reader.Open_Memory(bytes, "take.tvx", count, async);
    if (frames) *frames = count;
    return result;
}

// Loads a frame synchronously and returns the slot's record (or fails the test).
inline const TVX_Frame_Data& Load(TVX_Reader& reader, unsigned frame, int expected = 0) {
    int slot = -1;
    EXPECT_EQ(expected, reader.Load_Frame(frame, true, slot, false)) << "frame " << frame;
    EXPECT_GE(slot, 0);
    return reader.Slot(slot < 0 ? 0 : slot);
}

// The point the reader rebuilds from ray i of the fixture's table at distance d.
inline void Expected_Point(int width, int height, int i, float d, float out[3]) {
    float dir[3];
    Direction(width, height, i, dir);
    out[0] = -dir[0] * d;
    out[1] = dir[1] * d;
    out[2] = -dir[2] * d;
}

// A width x height grid at distance d in the points form of `version`, QuickLZ-compressed where
// the form allows.
inline void Write_Version_Points(Take_Builder& take, int version, double t, int width, int height, float d) {
    const std::vector<float> distances(size_t(width) * size_t(height), d);
    if (version == 1) {
        std::vector<float> xyz;
        for (int i = 0; i < width * height; ++i) {
            float dir[3];
            Direction(width, height, i, dir);
            xyz.insert(xyz.end(), {dir[0] * d, dir[1] * d, dir[2] * d});
        }
        take.Points_XYZ(t, width, height, xyz, true);
    } else if (version == 2) {
        take.Points_v2(t, width, height, distances, true);
    } else if (version == 3) {
        take.Points_v3(t, width, height, distances, false, true);
    } else if (version <= 5) {
        take.Points_v4(t, width, height, distances, false, true, nullptr);
    } else {
        take.Points_v6(t, width, height, distances, false, nullptr, nullptr);
    }
}

}  // namespace tvx_test
