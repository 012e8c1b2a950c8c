// Raw Azure Kinect depth takes: points through the stored calibration, at depth and colour resolution.
#include "TVX_Reader_Test_Util.h"

#include "TempDir.h"

#include <turbojpeg.h>

#include <cmath>

using namespace tvx_test;

namespace {

constexpr int DW = 320, DH = 288;    // depth mode: NFOV binned
constexpr int CW = 1280, CH = 720;   // colour resolution: 720p

std::vector<uint8_t> Uniform_Jpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = r;
        rgba[i + 1] = g;
        rgba[i + 2] = b;
        rgba[i + 3] = 255;
    }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, rgba.data(), w, 0, h, TJPF_RGBA, &out, &size, TJSAMP_420, 90, 0);
    std::vector<uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

// A raw-depth take (version 9 unless told) of one or more frames: a wall at `wall_mm`, a
// uniform colour image.
std::vector<uint8_t> Raw_Take(const std::string& calibration, uint16_t wall_mm = 1000, int frames = 1,
                              int version = 9) {
    Take_Header header;
    header.version = version;
    header.sensor = 30;
    header.raw_depth = 1;
    header.raw_calibration = calibration;
    header.grid_width = DW;
    header.grid_height = DH;
    Take_Builder take(header);
    const std::vector<uint8_t> jpeg = Uniform_Jpeg(CW, CH, 200, 100, 50);
    std::vector<uint16_t> depth(size_t(DW) * DH, wall_mm);
    depth[0] = 0;  // stored mirrored: camera pixel (DW - 1, 0) has no depth
    for (int f = 0; f < frames; ++f) {
        const double t = 5.0 + f / 30.0;
        take.Begin_Frame(f);
        take.Color_Jpeg(t, CW, CH, jpeg);
        take.Points_Raw(t, DW, DH, depth);
        take.Empty_Records();
        take.End_Frame();
    }
    return take.Finish();
}

std::string Calibration_Text() {
    return tarnel_test::ReadFile(tarnel_test::SourcePath("tests/data/k4a/raw_calibration.json"));
}

}  // namespace

TEST(TVXReaderK4A, LowResolutionKeepsTheDepthGridAndBringsColourToIt) {
    TVX_Reader reader;
    reader.load_options.build_depth_image = 1;
    reader.load_options.decode_color = 0;
    reader.load_options.convert_color = 0;  // raw-depth takes decode colour anyway
    ASSERT_EQ(0, Open(reader, Raw_Take(Calibration_Text())));
    const TVX_Frame_Data& f = Load(reader, 0);
    ASSERT_EQ(DW, f.grid_width);
    ASSERT_EQ(DH, f.grid_height);
    EXPECT_EQ(DW, f.color_width);
    EXPECT_EQ(DH, f.color_height);
    ASSERT_EQ(size_t(DW) * DH * 3, f.color_rgb.size());
    const int c = 300, r = 20;
    const size_t i = size_t(r) * DW + c;
    EXPECT_NEAR((c - 159.5f) / 256.0f, f.points[i * 3], 0.002f);
    EXPECT_NEAR(-(r - 165.5f) / 256.0f, f.points[i * 3 + 1], 0.002f);
    EXPECT_FLOAT_EQ(-1.0f, f.points[i * 3 + 2]);
    EXPECT_FLOAT_EQ(float(c) / DW, f.uvs[i * 2]);
    EXPECT_FLOAT_EQ(float(r) / DH, f.uvs[i * 2 + 1]);
    EXPECT_FLOAT_EQ(1.0f, f.depth_image[i]);
    // the centre sees the colour image
    const size_t centre = size_t(DH / 2) * DW + DW / 2;
    EXPECT_NEAR(200, f.color_rgb[centre * 3], 4);
    EXPECT_NEAR(100, f.color_rgb[centre * 3 + 1], 4);
    EXPECT_NEAR(50, f.color_rgb[centre * 3 + 2], 4);
    // the stored mirror is undone: camera pixel (DW - 1, 0) is the empty one
    EXPECT_EQ(0.0f, f.points[size_t(DW - 1) * 3 + 2]);
    EXPECT_NE(0.0f, f.points[2]);
}

TEST(TVXReaderK4A, HighResolutionGridTakesTheColourSize) {
    TVX_Reader reader;
    reader.load_options.high_res_raw_points = 1;
    ASSERT_EQ(0, Open(reader, Raw_Take(Calibration_Text())));
    const TVX_Frame_Data& f = Load(reader, 0);
    ASSERT_EQ(CW, f.grid_width);
    ASSERT_EQ(CH, f.grid_height);
    EXPECT_EQ(CW, f.color_width);
    const size_t i = size_t(100) * CW + 640;
    EXPECT_FLOAT_EQ(640.0f / CW, f.uvs[i * 2]);
    EXPECT_FLOAT_EQ(100.0f / CH, f.uvs[i * 2 + 1]);
    // the wall, seen from the colour camera and moved back into the depth camera
    const size_t centre = size_t(CH / 2) * CW + CW / 2;
    EXPECT_NEAR(-1.0f, f.points[centre * 3 + 2], 0.02f);
    // colour pixels the depth camera does not cover stay empty
    size_t empty = 0;
    for (size_t k = 0; k < size_t(CW) * CH; ++k) empty += f.points[k * 3 + 2] == 0.0f;
    EXPECT_GT(empty, 0u);
    EXPECT_LT(empty, size_t(CW) * CH);
    int cw, ch, pw, ph;
    reader.Get_Frame_Sizes(cw, ch, pw, ph);
    EXPECT_EQ(CW, pw);
}

// Without a calibration that turns raw depth into points every frame fails for the take's
// reason: opening names it in one line and reads no further frame.
TEST(TVXReaderK4A, WithoutAUsableCalibrationRawDepthFailsWithOneLine) {
    struct Case {
        std::string calibration;
        std::string line;
    } cases[] = {
        {"", "File take.tvx: its frames cannot be read: its raw depth comes without the calibration text that turns it into "
             "points\n"},
        {"{\"CalibrationInformation\": 5}",
         "File take.tvx: its frames cannot be read: its calibration text cannot turn its raw depth into points\n"},
    };
    for (const Case& c : cases) {
        for (int version : {7, 8, 9}) {
            for (int high : {0, 1}) {
                SCOPED_TRACE(c.line + " version " + std::to_string(version) + (high ? ", high" : ", low"));
                Log_Capture log;
                TVX_Reader reader;
                reader.load_options.high_res_raw_points = uint8_t(high);
                EXPECT_EQ(20, Open(reader, Raw_Take(c.calibration, 1000, 40, version)));
                ASSERT_EQ(1u, log.Lines().size());
                EXPECT_EQ(3, log.Lines()[0].first);
                EXPECT_EQ(c.line, log.Lines()[0].second);
            }
        }
    }
}

TEST(TVXReaderK4A, SkippedRawPointsStillLoadTheFrame) {
    TVX_Reader reader;
    reader.load_options.load_points = 0;
    ASSERT_EQ(0, Open(reader, Raw_Take(Calibration_Text())));
    const TVX_Frame_Data& f = Load(reader, 0);
    EXPECT_EQ(DW, f.grid_width);
    EXPECT_EQ(0.0f, f.points[size_t(DW) * 3 * 10 + 2]);
}
