/*
 * Exports fused point frames as PCD and checks the files in two ways: by reading them back through
 * Open3D, and by comparing uncompressed binary output byte for byte with what Open3D writes for
 * the same points. A file's path comes from the folder, the base name and the frame number, so
 * these are set before an export that should succeed. Invalid points are dropped from the output,
 * and colours are left out as a whole when their list and the point list differ in length. The
 * failure tests expect a false answer, no file left at the path and still one notification per
 * call.
 */
#include <QFile>
#include <QJsonArray>
#include <gtest/gtest.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/io/PointCloudIO.h>
#include <random>

#include "Export_Common.h"
#include "Export_Fixture.h"
#include "Exporter_PCD.h"
#include "TempDir.h"

using namespace export_test;

namespace {

// One exporter configuration. The tests copy the fields unchanged to ASCII, Compressed and
// Write_Colors, so ASCII together with compression is a combination the exporter has to accept.
struct PCD_Mode {
    bool ascii;
    bool compressed;
    bool colours;
};

class PCD_Test : public ::testing::TestWithParam<PCD_Mode> {};

TEST_P(PCD_Test, EveryFrameOfTheTableOpensInOpen3D) {
    if (!Have_Python_Open3D())
        GTEST_SKIP() << "no Open3D for /usr/bin/python3";
    tarnel_test::TempDir dir;
    Exporter_PCD exporter;
    exporter.Output_Folder = QString::fromStdString(dir.path() + "/");
    exporter.Base_Name = "take";
    exporter.ASCII = GetParam().ascii;
    exporter.Compressed = GetParam().compressed;
    exporter.Write_Colors = GetParam().colours;
    auto path_of = [&](int frame) {
        return To_Utf8(Exporter_Base::Frame_File_Path(exporter.Output_Folder, "take", frame, "pcd"));
    };
    // One row per file that was written, ending in its path. The whole list is read in one call
    // and the answers are looked up by path, so frames with points need distinct frame numbers.
    std::vector<std::vector<std::string>> written;
    for (const Frame_Case& c : Frame_Table()) {
        // A new counter per frame pins one notification to each call, including the call that
        // answers false because the frame has no points.
        Done_Counter done(exporter);
        EXPECT_EQ(exporter.Export_Frame(c.data), !c.data.Points.empty()) << c.name;
        EXPECT_EQ(done.calls, 1);
        if (!c.data.Points.empty())
            written.push_back({"cloud", "auto", path_of(c.data.Frame_Number)});
    }
    const QJsonObject read = Read_With_Open3D(written);
    for (const Frame_Case& c : Frame_Table()) {
        if (c.data.Points.empty())
            continue;
        SCOPED_TRACE(c.name);
        const QJsonObject r = read[QString::fromStdString(path_of(c.data.Frame_Number))].toObject();
        const std::vector<float> points = Floats(r["points"]);
        const std::vector<float> colours = Floats(r["colors"]);
        ASSERT_EQ(points.size(), 3 * c.valid_points);
        // A colour list of another length cannot be matched to the points, so the file must then
        // carry no colours even though the mode asks for them.
        const bool coloured = GetParam().colours && c.data.Point_Colors.size() == c.data.Points.size();
        ASSERT_EQ(colours.size(), coloured ? points.size() : 0u);
        // Counts the points that reached the file, while i runs over the source list. With the
        // second of three points invalid, source point 2 is compared with row 1.
        std::size_t row = 0;
        for (std::size_t i = 0; i < c.data.Points.size(); ++i) {
            if (!Export_Point_Is_Valid(c.data.Points[i].data()))
                continue;
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(points[3 * row + k], c.data.Points[i][k], 1e-6);
                // Open3D stores colours as bytes; out-of-range channels are clamped.
                if (coloured) {
                    // The tolerance is half a byte step, about 0.00196, because a channel rounded
                    // to the nearest byte can be off by that much. A channel of 1.2 is expected
                    // back as 1.0.
                    EXPECT_NEAR(colours[3 * row + k], std::clamp(c.data.Point_Colors[i][k], 0.0f, 1.0f), 0.5 / 255 + 1e-6);
                }
            }
            ++row;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PCD_Test,
                         ::testing::Values(PCD_Mode{true, true, true}, PCD_Mode{false, false, true},
                                           PCD_Mode{false, true, true}, PCD_Mode{false, false, false}));

// Open3D's PCD of the valid points of a frame, with or without their colours.
std::string Open3D_PCD(const std::string& path, const Fused_Data& data, bool colours) {
    open3d::geometry::PointCloud cloud;
    for (std::size_t i = 0; i < data.Points.size(); ++i) {
        if (!Export_Point_Is_Valid(data.Points[i].data()))
            continue;
        cloud.points_.emplace_back(data.Points[i][0], data.Points[i][1], data.Points[i][2]);
        // Needs one colour per point; the caller passes true only when both lists have the same
        // length.
        if (colours)
            cloud.colors_.emplace_back(data.Point_Colors[i][0], data.Point_Colors[i][1], data.Point_Colors[i][2]);
    }
    // The two flags select binary and uncompressed. The check is an EXPECT because a fatal ASSERT
    // cannot be used in a function that returns a value.
    EXPECT_TRUE(open3d::io::WritePointCloudToPCD(path, cloud, open3d::io::WritePointCloudOption(false, false)));
    return tarnel_test::ReadFile(path);
}

// Colours on every rounding edge: each byte value, its half-way points, and values out of range.
Fused_Data Colour_Edges() {
    Fused_Data d;
    d.Frame_Number = 3;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> metres(-5.0f, 5.0f);
    // Even v are whole byte values and odd v the half-way points: v = 3 gives 3/510, which is 1.5
    // bytes. The ends, -2 and 512, lie one byte step outside the range 0 to 1.
    for (int v = -2; v <= 2 * 255 + 2; ++v) {
        const float half_steps = static_cast<float>(v) / (2.0f * 255.0f);
        d.Points.push_back(cml::vector3f(metres(random), metres(random), metres(random)));
        // Red sits on the edge, green is the next float towards zero, and blue runs through the
        // edges downwards, so a rounding rule that differs slightly shows up in at least one
        // channel.
        d.Point_Colors.push_back(cml::vector3f(half_steps, std::nextafter(half_steps, 0.0f), 1.0f - half_steps));
    }
    return d;
}

// Uncompressed binary is written without Open3D: the bytes must be what Open3D writes.
TEST(PCD_Binary, SameBytesAsOpen3D) {
    tarnel_test::TempDir dir;
    Exporter_PCD exporter;
    exporter.Output_Folder = QString::fromStdString(dir.path() + "/");
    exporter.Base_Name = "take";
    exporter.ASCII = false;
    exporter.Compressed = false;
    std::vector<Frame_Case> frames = Frame_Table();
    // Only the name and the data of a case are used in this test, so the last two values have no
    // effect here.
    frames.push_back({"colour edges", Colour_Edges(), 0, false});
    for (const bool colours : {false, true}) {
        exporter.Write_Colors = colours;
        for (const Frame_Case& c : frames) {
            if (c.data.Points.empty())
                continue;
            SCOPED_TRACE(c.name + (colours ? " coloured" : ""));
            ASSERT_TRUE(exporter.Export_Frame(c.data));
            const bool coloured = colours && c.data.Point_Colors.size() == c.data.Points.size();
            const std::string ours = tarnel_test::ReadFile(
                To_Utf8(Exporter_Base::Frame_File_Path(exporter.Output_Folder, "take", c.data.Frame_Number, "pcd")));
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing two binary files. The
            // reference has its own name in the same folder, so it does not overwrite the exported
            // file.
            EXPECT_TRUE(ours == Open3D_PCD(dir.file("open3d.pcd"), c.data, coloured));
        }
    }
}

TEST(PCD_Failures, EveryModeReportsAFullDiskAndACloudWithoutValidPoints) {
    for (const PCD_Mode mode : {PCD_Mode{true, true, true}, PCD_Mode{false, false, true}, PCD_Mode{false, true, false}}) {
        SCOPED_TRACE(std::to_string(mode.ascii) + std::to_string(mode.compressed));
        tarnel_test::TempDir dir;
        Exporter_PCD exporter;
        exporter.Output_Folder = QString::fromStdString(dir.path() + "/");
        exporter.Base_Name = "take";
        exporter.ASCII = mode.ascii;
        exporter.Compressed = mode.compressed;
        exporter.Write_Colors = mode.colours;
        Done_Counter done(exporter);
        MAKE_FULL_DISK_FILE(dir.file("take00012.pcd"));
        EXPECT_FALSE(exporter.Export_Frame(Coloured_Points()));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("take00012.pcd"))));
        Fused_Data invalid = Coloured_Points();
        // Another frame number gives another path, so the checks below do not depend on what the
        // full-disk case left behind.
        invalid.Frame_Number = 13;
        // The list keeps its length but holds no valid point, which must fail just as an empty
        // list does.
        for (auto& p : invalid.Points)
            p = cml::vector3f(0.0f, 0.0f, 0.0f);
        EXPECT_FALSE(exporter.Export_Frame(invalid));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("take00013.pcd"))));
        EXPECT_EQ(done.calls, 2);
    }
}

TEST(PCD_Failures, FullDiskAndShortColourList) {
    tarnel_test::TempDir dir;
    Exporter_PCD exporter;
    Done_Counter done(exporter);
    EXPECT_FALSE(exporter.Export_Frame(Coloured_Points()));  // not configured
    exporter.Output_Folder = QString::fromStdString(dir.path() + "/");
    exporter.Base_Name = "take";
    exporter.Write_Colors = true;
    MAKE_FULL_DISK_FILE(dir.file("take00012.pcd"));
    EXPECT_FALSE(exporter.Export_Frame(Coloured_Points()));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("take00012.pcd"))));

    Fused_Data d = Coloured_Points();
    d.Point_Colors.pop_back();  // one short: no colours at all
    // This goes to the same path as the failed export above, so a failure must not block the next
    // export of that frame.
    ASSERT_TRUE(exporter.Export_Frame(d));
    const std::string text = tarnel_test::ReadFile(dir.file("take00012.pcd"));
    EXPECT_NE(text.find("FIELDS x y z\n"), std::string::npos);
    EXPECT_NE(text.find("POINTS 4\n"), std::string::npos);
    // Two failures and one success, each reported once.
    EXPECT_EQ(done.calls, 3);
}

}  // namespace
