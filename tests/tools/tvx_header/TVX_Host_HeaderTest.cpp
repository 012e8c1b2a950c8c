// The host's header chunks read back through the take reader's chunk layer, for every version.

#include "TVX_Host_Header.h"

#include <cmath>

#include <gtest/gtest.h>

#include "Recording_Stream.h"
#include "TVX_File_Header.h"
#include "TVX_Frame_List.h"
#include "TVX_Pixel_Tables.h"
#include "Log_Capture.h"
#include "TVX_Test_Support.h"
#include "TempDir.h"

using namespace tvx_test;
using tarnel_test::Log_Capture;
using tarnel_test::TempDir;

namespace {

constexpr int W = 10;
constexpr int H = 8;

TVX_Host_Header Full_Header(int version, bool compress) {
    TVX_Host_Header h = Test_Header(version, W, H);
    h.sensor_code = 60;
    h.frame_rate = 25.0f;
    h.transform.identity();
    h.transform.data()[13] = 1.25f;
    h.capture_value_1 = 11;
    h.capture_value_2 = -12;
    h.color_orientation = 1;
    h.raw_depth = version == 7;  // version 7 writes its calibration only with raw depth
    h.calibration.sensor_model = 415.0f;
    h.calibration.color_k1 = 0.125;
    h.calibration.depth_p2 = -0.5;
    h.calibration.color_to_depth.identity();
    h.calibration.color_to_depth.data()[12] = 0.025f;
    h.calibration.raw_calibration = "raw calibration text";
    h.calibration.color_mirrored = true;
    h.compress_tables = compress;
    h.uv_width = W;
    h.uv_height = H;
    for (int i = 0; i < W * H; ++i) {
        h.initial_uvs.push_back(float(i % W) / W);
        h.initial_uvs.push_back(float(i / W) / H);
    }
    h.u_from_table = true;
    return h;
}

struct Header_Read {
    int start_result = -1;
    uint8_t version = 0;
    TVX_File_Header header;
    Sensor_Calibration_Data calibration;
    int dirvecs_result = -1;
    TVX_Direction_Table dirs;
    int uvs_result = -1;
    TVX_Initial_UVs uvs;
    int64_t after_tables = 0;
    TVX_Frame_List list;
};

Header_Read Read_Header_Chunks(const std::string& path) {
    Header_Read r;
    Recording_Stream stream;
    EXPECT_TRUE(stream.Open(path));
    r.start_result = TVX_Chunks::Read_File_Start(stream, r.version);
    TVX_Chunks::Read_Header(stream, r.version, r.header, r.calibration);
    if (r.version >= 2) r.dirvecs_result = TVX_Chunks::Read_Distortion_Table(stream, r.dirs);
    if (r.version >= 6) r.uvs_result = TVX_Chunks::Read_InitialUVs(stream, r.uvs);
    r.after_tables = stream.Tell();
    TVX_Chunks::Read_Frame_List(stream, r.version, r.list);
    return r;
}

// A take with one frame, so that it is complete.
void Write_Take(const std::string& path, const TVX_Host_Header& h) {
    TVX_Writer writer;
    ASSERT_TRUE(Begin_TVX_Take(writer, path, h, false));
    const Frame_Data d = Make_Frame_Data(W, H, 0);
    TVX_Writer_Frame frame;
    Point_Frame_At(d, 1.0, frame);
    ASSERT_TRUE(writer.Add_Frame(&frame));
    ASSERT_TRUE(writer.Stop());
}

class HostHeaderTest : public testing::TestWithParam<int> {};

TEST_P(HostHeaderTest, ReadsBackThroughTheChunkLayer) {
    const int version = GetParam();
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "compressed tables" : "raw tables");
        Log_Capture log;
        TempDir dir;
        const TVX_Host_Header h = Full_Header(version, compress);
        Write_Take(dir.file("h.tvx"), h);
        const Header_Read r = Read_Header_Chunks(dir.file("h.tvx"));
        ASSERT_EQ(r.start_result, 0);
        EXPECT_EQ(r.version, version);
        EXPECT_EQ(r.header.Date_First, 24);
        EXPECT_EQ(r.header.Date_Second, 12);
        EXPECT_EQ(r.header.Year, 2023);
        EXPECT_EQ(r.header.Hour, 13);
        EXPECT_EQ(r.header.Minute, 14);
        EXPECT_EQ(r.header.Second, 15);
        EXPECT_EQ(r.header.Sensor_Code, version >= 4 ? 60 : 20);
        EXPECT_EQ(r.header.Frame_Rate, version >= 4 ? 25.0f : 30.0f);
        if (version >= 6) {
            EXPECT_EQ(r.header.Transform.data()[13], 1.25f);
        }
        if (version >= 7) {
            EXPECT_EQ(r.header.Capture_Text, "test take");
            EXPECT_EQ(r.header.Capture_Values[0], 11);
            EXPECT_EQ(r.header.Capture_Values[1], -12);
            EXPECT_EQ(r.header.Depth_Min, 0.5f);
            EXPECT_EQ(r.header.Depth_Max, 4.0f);
            EXPECT_EQ(r.header.Raw_Depth, version == 7 ? 1 : 0);
            if (version <= 8) {
                EXPECT_EQ(r.header.Orientation_Flag, 1);
            }
            const Sensor_Calibration_Data& c = r.calibration;
            EXPECT_EQ(c.sensor_name, "Test Sensor");
            EXPECT_EQ(c.calibration_source, "Test");
            EXPECT_EQ(c.raw_calibration, "raw calibration text");
            EXPECT_EQ(c.color_fx, h.calibration.color_fx);
            EXPECT_EQ(c.depth_cy, h.calibration.depth_cy);
            EXPECT_EQ(c.color_k1, 0.125);
            EXPECT_EQ(c.depth_p2, -0.5);
            EXPECT_TRUE(c.color_valid);
            EXPECT_TRUE(c.depth_valid);
            if (version >= 9) {
                EXPECT_EQ(c.sensor_type, 2);
                EXPECT_EQ(c.sensor_model, 415.0f);
                EXPECT_TRUE(c.color_mirrored);
                EXPECT_EQ(c.color_width, W);
                EXPECT_EQ(c.depth_height, H);
                EXPECT_EQ(c.color_to_depth.data()[12], 0.025f);
            }
        }
        if (version >= 2) {
            ASSERT_EQ(r.dirvecs_result, 0);
            EXPECT_EQ(r.dirs.Count, uint64_t(W * H));
            EXPECT_EQ(r.dirs.Directions, h.dir_vecs);
        }
        if (version >= 6) {
            ASSERT_EQ(r.uvs_result, 0);
            EXPECT_EQ(r.uvs.Width, W);
            EXPECT_EQ(r.uvs.Height, H);
            EXPECT_EQ(r.uvs.Flags[0], 1);
            EXPECT_EQ(r.uvs.Flags[1], 0);
            EXPECT_EQ(r.uvs.UVs, h.initial_uvs);
        }
        // The first frame follows the header chunks directly.
        ASSERT_EQ(r.list.Count(), 1u);
        EXPECT_EQ(int64_t(r.list.Positions[0]), r.after_tables);
        EXPECT_EQ(log.Count("ERROR"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, HostHeaderTest, testing::Range(1, 10));

TEST(HostHeader, Version7WithoutRawDepthHasNoCalibrationChunk) {
    TempDir dir;
    TVX_Host_Header h = Full_Header(7, true);
    h.raw_depth = false;
    Write_Take(dir.file("h.tvx"), h);
    const Header_Read r = Read_Header_Chunks(dir.file("h.tvx"));
    EXPECT_EQ(r.header.Raw_Depth, 0);
    EXPECT_EQ(r.calibration.sensor_name, "Unknown");
    EXPECT_EQ(r.dirvecs_result, 0);
}

TEST(HostHeader, AnEmptyInitialUVTableIsThirtyBytes) {
    TempDir dir;
    TVX_Host_Header h = Full_Header(6, true);
    h.initial_uvs.clear();
    Write_Take(dir.file("h.tvx"), h);
    Recording_Stream stream;
    ASSERT_TRUE(stream.Open(dir.file("h.tvx")));
    uint8_t version = 0;
    TVX_File_Header header;
    Sensor_Calibration_Data calibration;
    TVX_Direction_Table dirs;
    TVX_Initial_UVs uvs;
    TVX_Chunks::Read_File_Start(stream, version);
    TVX_Chunks::Read_Header(stream, version, header, calibration);
    TVX_Chunks::Read_Distortion_Table(stream, dirs);
    const int64_t start = stream.Tell();
    ASSERT_EQ(TVX_Chunks::Read_InitialUVs(stream, uvs), 0);
    EXPECT_EQ(stream.Tell() - start, 30);
    EXPECT_FALSE(uvs.Present());
}

TEST(HostHeader, WriterFieldsAreSetForTheTake) {
    TempDir dir;
    TVX_Writer writer;
    TVX_Host_Header h = Full_Header(9, true);
    ASSERT_TRUE(Begin_TVX_Take(writer, dir.file("h.tvx"), h, true));
    EXPECT_EQ(writer.file_version, 9);
    EXPECT_EQ(writer.frame_rate, 25.0f);
    EXPECT_EQ(writer.range_position, 37);
    EXPECT_GT(writer.flags_position, 109);
    EXPECT_EQ(writer.u_left_out, 1);
    EXPECT_EQ(writer.v_left_out, 0);
    EXPECT_EQ(writer.initial_uvs_width, W);
    EXPECT_TRUE(writer.running.load());
    EXPECT_EQ(writer.calibration.raw_calibration, "raw calibration text");
    ASSERT_TRUE(writer.Stop());
    EXPECT_FALSE(writer.running.load());
}

TEST(HostHeader, UnwritableVersionsAndTablesAreRefused) {
    Log_Capture log;
    TempDir dir;
    TVX_Writer writer;
    EXPECT_FALSE(Begin_TVX_Take(writer, dir.file("a.tvx"), Test_Header(10, W, H), false));
    EXPECT_TRUE(log.Contains(3, "version 10 cannot be written"));
    EXPECT_EQ(writer.file, nullptr);
    TVX_Host_Header bad = Test_Header(9, W, H);
    bad.dir_vecs.pop_back();
    EXPECT_FALSE(Begin_TVX_Take(writer, dir.file("b.tvx"), bad, false));
    EXPECT_TRUE(log.Contains(3, "DirVecs table"));
    EXPECT_EQ(writer.file, nullptr);
}

TEST(HostHeader, SensorNumbersOfVersionsFourToSix) {
    const int codes[] = {0, 10, 20, 40, 41, 60, 61, 63, 64, 30, 70};
    const int stored[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 70};
    for (size_t i = 0; i < std::size(codes); ++i) {
        EXPECT_EQ(Stored_Sensor_Number(5, codes[i]), stored[i]) << codes[i];
        EXPECT_EQ(Stored_Sensor_Number(7, codes[i]), codes[i]);
    }
}

TEST(HostHeader, SensorCodesOfThePlugInsSensorTypes) {
    // Sensor type of a plug-in -> the family's code in the File header (0: a kind without one).
    const struct {
        int type, code;
    } cases[] = {{1, 10}, {2, 20}, {12, 30}, {3, 40}, {4, 40}, {5, 40}, {6, 40}, {7, 40}, {9, 60},
                 {13, 70}, {0, 0},  {8, 0},   {10, 0}, {11, 0}, {14, 0}, {15, 0}, {-1, 0}, {99, 0}};
    for (const auto& c : cases) EXPECT_EQ(Sensor_Code_Of_Type(c.type), c.code) << "type " << c.type;
}

TEST(HostHeader, PinholeRaysAreUnitDirectionsInDeviceAxes) {
    const std::vector<float> d = Pinhole_Dir_Vecs(4, 2, 2.0, 2.0, 2.0, 1.0);
    ASSERT_EQ(d.size(), 4u * 2 * 3);
    for (size_t i = 0; i < d.size(); i += 3) {
        EXPECT_NEAR(d[i] * d[i] + d[i + 1] * d[i + 1] + d[i + 2] * d[i + 2], 1.0, 1e-6);
        EXPECT_GT(d[i + 2], 0.0f);  // forward
    }
    EXPECT_GT(d[0], 0.0f);   // the image's left column looks to the sensor's left (+x)
    EXPECT_GT(d[1], 0.0f);   // the top row looks up (+y)
    EXPECT_LT(d[3 * 3], 0.0f);
    EXPECT_LT(d[3 * 4 + 1], 0.0f);
}

}  // namespace
