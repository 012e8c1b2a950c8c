// Raw Azure Kinect depth takes: points through the stored calibration, at depth and colour resolution.
#include "TVX_Reader_Test_Util.h"

#include "TempDir.h"

#include <turbojpeg.h>

#include <algorithm>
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
    return Rgba_Jpeg(rgba, w, h, TJSAMP_420, 90);
}

// Blue of frame f's uniform colour image.
uint8_t Frame_Blue(int f) { return uint8_t(50 + 40 * f); }

// A raw-depth take (version 9 unless told) of one or more frames: a wall at `wall_mm`, a
// uniform colour image of the frame's own blue. With `oversized`, frame 1's depth block holds
// twice the grid; frame `colourless` has no Color chunk.
std::vector<uint8_t> Raw_Take(const std::string& calibration, uint16_t wall_mm = 1000, int frames = 1,
                              int version = 9, bool oversized = false, int colourless = -1) {
    Take_Header header;
    header.version = version;
    header.sensor = 30;
    header.raw_depth = 1;
    header.raw_calibration = calibration;
    header.grid_width = DW;
    header.grid_height = DH;
    Take_Builder take(header);
    std::vector<uint16_t> depth(size_t(DW) * DH, wall_mm);
    depth[0] = 0;  // stored mirrored: camera pixel (DW - 1, 0) has no depth
    for (int f = 0; f < frames; ++f) {
        const double t = 5.0 + f / 30.0;
        take.Begin_Frame(f);
        if (f != colourless) take.Color_Jpeg(t, CW, CH, Uniform_Jpeg(CW, CH, 200, 100, Frame_Blue(f)));
        if (oversized && f == 1) {
            take.Points_Head(t, 1, 5, DW, DH, 0, depth.size());
            const std::vector<uint8_t> block = Compress(std::vector<uint16_t>(depth.size() * 2, wall_mm));
            take.w.u64(block.size()).raw(block);
        } else {
            take.Points_Raw(t, DW, DH, depth);
        }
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

// Raw-depth takes of every version with raw depth, with and without their calibration text, by
// points skipped or wanted: without the text the set-up never runs, so a take whose points are
// skipped opens and gives every frame's colour, while one whose points are wanted fails with
// the one line that names the cause; with the text both open.
TEST(TVXReaderK4A, RawDepthTakesByCalibrationTextAndPointsSkippedOrWanted) {
    constexpr int Frames = 3;
    const std::string no_text_line =
        "File take.tvx: its frames cannot be read: its raw depth comes without the calibration text that turns it into "
        "points\n";
    for (int version : {7, 8, 9}) {
        for (const bool text : {false, true}) {
            const std::vector<uint8_t> bytes = Raw_Take(text ? Calibration_Text() : "", 1000, Frames, version);
            for (const bool wanted : {false, true}) {
                for (int high : {0, 1}) {
                    SCOPED_TRACE("version " + std::to_string(version) + (text ? ", text" : ", no text") +
                                 (wanted ? ", points wanted" : ", points skipped") + (high ? ", high" : ", low"));
                    Log_Capture log;
                    TVX_Reader reader;
                    reader.load_options.load_points = wanted;
                    reader.load_options.high_res_raw_points = uint8_t(high);
                    reader.load_options.decode_color = 0;  // raw-depth takes decode colour anyway
                    reader.load_options.convert_color = 0;
                    int frames = 0;
                    const int opened = Open(reader, bytes, &frames);
                    if (wanted && !text) {
                        EXPECT_EQ(20, opened);
                        ASSERT_EQ(1u, log.Lines().size());
                        EXPECT_EQ(3, log.Lines()[0].first);
                        EXPECT_EQ(no_text_line, log.Lines()[0].second);
                        continue;
                    }
                    ASSERT_EQ(0, opened);
                    ASSERT_EQ(Frames, frames);
                    for (int f = 0; f < Frames; ++f) {
                        SCOPED_TRACE(f);
                        const TVX_Frame_Data& frame = Load(reader, unsigned(f));
                        EXPECT_EQ(f, frame.frame_number);
                        EXPECT_DOUBLE_EQ(5.0 + f / 30.0, frame.color_timestamp);
                        // Skipped points and high-resolution points keep the colour image as decoded;
                        // the low-resolution mapping brings it to the depth grid.
                        const bool colour_sized = !wanted || high;
                        ASSERT_EQ(colour_sized ? CW : DW, frame.color_width);
                        ASSERT_EQ(colour_sized ? CH : DH, frame.color_height);
                        ASSERT_EQ(wanted && high ? CW : DW, frame.grid_width);
                        const size_t centre = size_t(frame.color_height / 2) * frame.color_width + frame.color_width / 2;
                        if (colour_sized) {
                            ASSERT_EQ(size_t(CW) * CH * 4, frame.color_rgba.size());
                            EXPECT_NEAR(200, frame.color_rgba[centre * 4], 4);
                            EXPECT_NEAR(Frame_Blue(f), frame.color_rgba[centre * 4 + 2], 4);
                        } else {
                            ASSERT_EQ(size_t(DW) * DH * 3, frame.color_rgb.size());
                            EXPECT_NEAR(Frame_Blue(f), frame.color_rgb[centre * 3 + 2], 4);
                        }
                        const size_t grid_centre = size_t(frame.grid_height / 2) * frame.grid_width + frame.grid_width / 2;
                        if (wanted)
                            EXPECT_NEAR(-1.0f, frame.points[grid_centre * 3 + 2], 0.02f);
                        else
                            EXPECT_EQ(0.0f, frame.points[grid_centre * 3 + 2]);
                    }
                    for (const Log_Capture::Line& line : log.Lines()) EXPECT_EQ(1, line.first) << line.second;
                }
            }
        }
    }
}

// A raw depth block larger than its grid: the reader's warning each time the frame loads, one
// line naming the frame, no points in it (never another frame's) and the frames around it whole.
TEST(TVXReaderK4A, ARawDepthBlockLargerThanItsGridLeavesTheFrameWithoutPoints) {
    const std::vector<uint8_t> bytes = Raw_Take(Calibration_Text(), 1000, 3, 9, true);
    for (int high : {0, 1}) {
        SCOPED_TRACE(high ? "high" : "low");
        TVX_Reader reader;
        reader.load_options.high_res_raw_points = uint8_t(high);
        ASSERT_EQ(0, Open(reader, bytes));
        Log_Capture log;
        for (int f : {0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 1, 1}) {
            SCOPED_TRACE(f);
            const TVX_Frame_Data& frame = Load(reader, unsigned(f));
            size_t valid = 0;
            for (size_t i = 0; i < frame.cell_count(); ++i) valid += frame.points[i * 3 + 2] != 0.0f;
            if (f == 1)
                EXPECT_EQ(0u, valid);
            else
                EXPECT_GT(valid, frame.cell_count() / 4);
        }
        const std::string warning = high ? "TVX_Reader::Read_Points_v7_K4A_Hi - can't decompress frame\n"
                                         : "TVX_Reader::Read_Points_v7_K4A_Low - can't decompress frame\n";
        const std::vector<Log_Capture::Line> expected = {
            {2, warning},
            {3, "File take.tvx: points block of frame 1 is larger than its grid: the frame has no points\n"},
            {2, warning}};
        EXPECT_EQ(expected, log.Lines());
        EXPECT_EQ(1, reader.Damaged_Frame_Count());
    }
}

// A raw-depth frame without a Color chunk (the sensor had no image) keeps its depth: its points are
// mapped through a black image of the calibration's colour size, not through the image of the
// frame its slot held; nothing is logged.
TEST(TVXReaderK4A, ARawDepthFrameWithoutColourIsMappedThroughABlackImage) {
    for (int high : {0, 1}) {
        SCOPED_TRACE(high ? "high resolution" : "low resolution");
        TVX_Reader reader;
        reader.load_options.high_res_raw_points = uint8_t(high);
        ASSERT_EQ(0, Open(reader, Raw_Take(Calibration_Text(), 1000, 3, 9, false, 1)));
        for (int k = 0; k < TVX_Reader::Slot_Count; ++k) reader.Mark_Frame_Used(Load(reader, 0).slot_index);
        Log_Capture log;
        const TVX_Frame_Data& f = Load(reader, 1);
        EXPECT_EQ(0.0, f.color_timestamp);
        const int grid_w = high ? CW : DW, grid_h = high ? CH : DH;
        ASSERT_EQ(grid_w, f.grid_width);
        ASSERT_EQ(grid_h, f.grid_height);
        EXPECT_EQ(grid_w, f.color_width);
        EXPECT_EQ(grid_h, f.color_height);
        const size_t pixels = size_t(f.color_width) * f.color_height;
        ASSERT_EQ(pixels * 3, f.color_rgb.size());
        EXPECT_EQ(pixels * 3, size_t(std::count(f.color_rgb.data(), f.color_rgb.data() + pixels * 3, 0)));
        const size_t centre = size_t(grid_h / 2) * grid_w + grid_w / 2;
        EXPECT_NEAR(-1.0f, f.points[centre * 3 + 2], 0.02f);
        EXPECT_TRUE(log.Lines().empty());
        reader.Mark_Frame_Used(f.slot_index);
        // the frame after it has its own colour again
        const TVX_Frame_Data& next = Load(reader, 2);
        EXPECT_NEAR(Frame_Blue(2), next.color_rgb[centre * 3 + 2], 4);
    }
}
