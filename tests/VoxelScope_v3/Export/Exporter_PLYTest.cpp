/*
 * Exports fused frames as PLY, either as a mesh or as points, and checks the result at three
 * levels: through Open3D and Assimp, in the header and text lines, and byte by byte in the binary
 * body. The binary tests build the expected records themselves and repeat the export with several
 * OpenMP thread counts, because the output must not depend on how the work is divided. A coloured
 * point record is 15 bytes, three floats followed by three colour bytes, and invalid points take
 * no record. The last test runs through failing exports on one exporter and expects each to be
 * reported.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <QDir>
#include <omp.h>
#include <QJsonArray>
#include <gtest/gtest.h>

#include "Export_Common.h"
#include "Export_Fixture.h"
#include "Exporter_PLY.h"
#include "TempDir.h"

using namespace export_test;

namespace {

// What a parameter run exports. The meaning of texture depends on mesh, and SetUp turns the pair
// into the exporter's separate switches.
struct PLY_Mode {
    bool mesh;
    bool ascii;
    int texture;  // mesh: 0 none, 1 texture coordinates, 2 colours; points: colours when not 0
};

// Holds a configured exporter and its folder for one parameter run; googletest builds a new
// fixture for each run, so settings and files do not carry over.
class PLY_Test : public ::testing::TestWithParam<PLY_Mode> {
protected:
    void SetUp() override {
        exporter.Output_Folder = QString::fromStdString(dir.path() + "/");
        exporter.Base_Name = "take";
        exporter.Mesh = GetParam().mesh;
        exporter.ASCII = GetParam().ascii;
        // Texture coordinates and colours exclude each other for a mesh: texture 1 sets only
        // Write_UVs and texture 2 only Write_Colors. For points Write_UVs stays off, and 1 means
        // colours.
        exporter.Write_UVs = GetParam().mesh && GetParam().texture == 1;
        exporter.Write_Colors = GetParam().mesh ? GetParam().texture == 2 : GetParam().texture != 0;
    }
    std::string Path(int frame) const {
        return To_Utf8(Exporter_Base::Frame_File_Path(exporter.Output_Folder, "take", frame, "ply"));
    }

    // Declared before the exporter and therefore destroyed after it, so the folder object outlives
    // the exporter that writes there.
    tarnel_test::TempDir dir;
    Exporter_PLY exporter;
};

TEST_P(PLY_Test, EveryFrameOfTheTableOpensInOpen3DAndAssimp) {
    if (!Have_Python_Open3D())
        GTEST_SKIP() << "no Open3D for /usr/bin/python3";
    const PLY_Mode mode = GetParam();
    const std::vector<Frame_Case> table = Frame_Table();
    std::vector<std::vector<std::string>> written;
    for (const Frame_Case& c : table) {
        SCOPED_TRACE(c.name);
        Done_Counter done(exporter);
        // The same frame can be exportable in one mode and not in the other: a frame with points
        // but no mesh gives a file in point mode and a false answer in mesh mode.
        const bool expect_file = mode.mesh ? c.has_mesh : !c.data.Points.empty();
        EXPECT_EQ(exporter.Export_Frame(c.data), expect_file);
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.last, expect_file);
        // Checking for absence works only while no two frames of the table share a number, since
        // an earlier file would otherwise be found at the same path.
        EXPECT_EQ(QFile::exists(QString::fromStdString(Path(c.data.Frame_Number))), expect_file);
        if (expect_file)
            written.push_back({mode.mesh ? "mesh" : "cloud", "auto", Path(c.data.Frame_Number)});
    }
    const QJsonObject read_all = Read_With_Open3D(written);

    for (const Frame_Case& c : table) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.data.Frame_Number);
        // Frames that were not expected to give a file were not passed to the reader, so they have
        // no entry.
        if (!read_all.contains(QString::fromStdString(path)))
            continue;
        const QJsonObject read = read_all[QString::fromStdString(path)].toObject();
        const std::vector<float> points = Floats(read["points"]);
        const std::vector<float> colours = Floats(read["colors"]);
        if (mode.mesh) {
            const auto& v = c.data.Mesh_Vertices;
            // Mesh vertices are compared one to one with the source, without the validity filter
            // used for points: faces refer to vertices by index, and dropping one would shift the
            // rest.
            ASSERT_EQ(points.size(), 3 * v.size());
            for (std::size_t i = 0; i < v.size(); ++i)
                for (int k = 0; k < 3; ++k)
                    EXPECT_FLOAT_EQ(points[3 * i + k], v[i][k]);
            // Open3D splits each quad into two triangles.
            EXPECT_EQ(read["triangles"].toArray().size(),
                      static_cast<int>(c.data.Quads ? 2 * c.data.Num_Faces() : c.data.Num_Faces()));
            EXPECT_EQ(colours.size(), mode.texture == 2 ? 3 * v.size() : 0u);
            for (std::size_t i = 0; i < colours.size() / 3; ++i)
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(colours[3 * i + k], Colour_Byte(c.data.Vertex_Colors[i][k]) / 255.0f, 1e-6);

            const Assimp_Info info = Read_With_Assimp(path);
            ASSERT_TRUE(info.ok);
            // The same figures are required of each mesh in the table. A mesh of two quads reaches
            // four faces only when each quad is split into two triangles.
            EXPECT_EQ(info.vertices, 6);
            EXPECT_EQ(info.faces, 4);
            EXPECT_FLOAT_EQ(info.max[0], 2.0f);
            EXPECT_FLOAT_EQ(info.min[2], -1.0f);
        } else {
            ASSERT_EQ(points.size(), 3 * c.valid_points);
            const bool coloured = mode.texture != 0 && c.data.Point_Colors.size() == c.data.Points.size();
            EXPECT_EQ(colours.size(), coloured ? points.size() : 0u);
            std::size_t row = 0;
            for (std::size_t i = 0; i < c.data.Points.size(); ++i) {
                const float* p = c.data.Points[i].data();
                if (!Export_Point_Is_Valid(p))
                    continue;
                for (int k = 0; k < 3; ++k) {
                    EXPECT_FLOAT_EQ(points[3 * row + k], p[k]);
                    if (coloured) {
                        // The tolerance is far below one byte step, so the exact byte matters. A
                        // channel of 0.5 scales to 127.5 and is cut to 127; an exporter that
                        // rounded to 128 would fail here.
                        EXPECT_NEAR(colours[3 * row + k], Colour_Byte(c.data.Point_Colors[i][k]) / 255.0f, 1e-6);
                    }
                }
                ++row;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PLY_Test,
                         ::testing::Values(PLY_Mode{false, false, 1}, PLY_Mode{false, true, 1},
                                           PLY_Mode{false, false, 0}, PLY_Mode{true, false, 1},
                                           PLY_Mode{true, true, 2}, PLY_Mode{true, false, 2}));

// For tests that look at the written bytes themselves. They choose the exporter's options and
// leave the folder, the base name and the reading to Write.
class PLY_Content : public ::testing::Test {
protected:
    // Sets the folder and base name on the given exporter, exports the frame and returns the whole
    // file. Calling it again with the same frame number writes to the same path, which the
    // thread-count loops rely on.
    std::string Write(Exporter_PLY& exporter, const Fused_Data& data) {
        exporter.Output_Folder = QString::fromStdString(dir.path() + "/");
        exporter.Base_Name = "take";
        EXPECT_TRUE(exporter.Export_Frame(data));
        return tarnel_test::ReadFile(To_Utf8(Exporter_Base::Frame_File_Path(exporter.Output_Folder, "take",
                                                                           data.Frame_Number, "ply")));
    }
    tarnel_test::TempDir dir;
};

TEST_F(PLY_Content, AsciiMeshLinesFlipTextureCoordinatesAndKeepQuads) {
    Exporter_PLY exporter;
    exporter.Mesh = true;
    exporter.ASCII = true;
    exporter.Write_UVs = true;
    const std::string text = Write(exporter, Textured_Quad_Mesh());
    EXPECT_NE(text.find("element vertex 6\n"), std::string::npos);
    EXPECT_NE(text.find("property float texture_u\nproperty float texture_v\n"), std::string::npos);
    EXPECT_NE(text.find("element face 2\nproperty list uchar int vertex_index\nend_header\n"), std::string::npos);
    // uv (0.25, 0.1) -> 0.75 0.9
    EXPECT_NE(text.find("\n2.000000 1.000000 -1.000000 0.750000 0.900000\n"), std::string::npos);
    // Each face line is a corner count followed by vertex indices, so the quads must appear as two
    // lines of four corners and not as four triangles.
    EXPECT_NE(text.find("\n4 0 1 4 3\n4 1 2 5 4\n"), std::string::npos);
    EXPECT_EQ(text.find("property uchar red"), std::string::npos);
}

TEST_F(PLY_Content, BinaryPointRecordsClampColoursAndSkipInvalidPoints) {
    Exporter_PLY exporter;
    exporter.Write_Colors = true;
    const std::string bytes = Write(exporter, Coloured_Points());
    const std::string end = "end_header\n";
    const std::size_t body = bytes.find(end) + end.size();
    ASSERT_NE(body, std::string::npos);
    EXPECT_NE(bytes.find("format binary_little_endian 1.0\n"), std::string::npos);
    EXPECT_NE(bytes.find("element vertex 4\n"), std::string::npos);
    // Four valid points of 15 bytes, 60 bytes in all, with nothing between or after the records.
    ASSERT_EQ(bytes.size() - body, 4u * 15u);
    // The third valid point is (1, -1, -3) with colour (1.2, -0.1, 0.2): clamped, not wrapped.
    const char* record = bytes.data() + body + 2 * 15;
    float xyz[3];
    // Copied out because a record begins at an arbitrary offset in the string, where reading
    // floats through a cast pointer could be misaligned.
    std::memcpy(xyz, record, 12);
    EXPECT_EQ(xyz[2], -3.0f);
    EXPECT_EQ(static_cast<unsigned char>(record[12]), 255);
    EXPECT_EQ(static_cast<unsigned char>(record[13]), 0);
    // 0.2 * 255 is 51, while the channels before it were cut to the ends of the range.
    EXPECT_EQ(static_cast<unsigned char>(record[14]), 51);
}

TEST_F(PLY_Content, PropertiesAreDeclaredOnlyForListsThatAreThere) {
    Exporter_PLY exporter;
    exporter.Mesh = true;
    exporter.ASCII = true;
    exporter.Write_Colors = true;
    Fused_Data mesh = Textured_Quad_Mesh();
    mesh.Vertex_Colors.clear();
    // The mesh has six vertices, so index 99 makes this third face unusable. It has to be dropped
    // before the header is written, as the count there must remain 2.
    mesh.Face_Indices.insert(mesh.Face_Indices.end(), {0, 1, 2, 99});  // no such vertex
    const std::string text = Write(exporter, mesh);
    EXPECT_EQ(text.find("property uchar red"), std::string::npos);
    EXPECT_NE(text.find("element face 2\n"), std::string::npos);
    // The line ends right after z, which shows that no colour values follow when the colour list
    // is empty, although Write_Colors is on.
    EXPECT_NE(text.find("\n0.000000 0.000000 -1.000000\n"), std::string::npos);
}

// A depth grid as the fuser hands it over: mostly empty cells, whole empty stretches
// (more than a write block), NaN and too-short points among the valid ones; or, as fused
// points nearly always are, every point valid. The expected body is built here record by
// record, keeping the cells that were made valid.
struct Grid_Case {
    std::size_t cells;
    bool colours;
    bool all_valid = false;
};

// PLY_Content already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class PLY_Threaded_Binary : public PLY_Content, public ::testing::WithParamInterface<Grid_Case> {};

TEST_P(PLY_Threaded_Binary, AnyThreadCountWritesEveryValidCellInGridOrder) {
    const Grid_Case grid = GetParam();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Fused_Data data;
    data.Frame_Number = 5;
    std::string body;
    std::size_t valid = 0;
    for (std::size_t i = 0; i < grid.cells; ++i) {
        // The grid is 640 cells wide. z runs from -1.0 to -2.2, so a point built from these values
        // is far longer than the least valid length.
        const float x = float(i % 640) * 0.01f - 3.2f, y = float(i / 640) * 0.01f, z = -1.0f - float(i % 13) * 0.1f;
        // Green reaches 1.2 and blue takes about 1.3, 0.3 and -0.7 in turn, so clamping at both
        // ends is exercised all over the grid.
        const cml::vector3f colour(float(i % 256) / 255.0f, float(i % 7) * 0.2f, 1.3f - float(i % 3));
        // Cells 70000 to 89999. The grids of 1000 and 65536 cells end before this stretch.
        const bool empty_stretch = i >= 70000 && i < 90000;
        // The first matching branch below decides. Cell 22 meets both the NaN and the too-short
        // condition and gets the NaN; either way it is invalid. The short point has a squared
        // length of 1e-6, below the 3e-6 limit.
        cml::vector3f point(0.0f, 0.0f, 0.0f);
        if (grid.all_valid)
            point = cml::vector3f(x, y, z);
        else if (i % 17 == 5)
            point = cml::vector3f(nan, y, z);
        else if (i % 19 == 3)
            point = cml::vector3f(0.001f, 0.0f, 0.0f);
        else if (!empty_stretch && i % 7 < 3)
            point = cml::vector3f(x, y, z);
        data.Points.push_back(point);
        data.Point_Colors.push_back(colour);
        // Repeats the choice made above instead of asking the exporter's own validity check, so an
        // error in that check cannot hide in the expected body. Both conditions have to be changed
        // together.
        if (!grid.all_valid && (empty_stretch || i % 17 == 5 || i % 19 == 3 || i % 7 >= 3))
            continue;
        ++valid;
        // Takes the floats as they lie in memory, which matches the little-endian file format on a
        // little-endian machine.
        body.append(reinterpret_cast<const char*>(&point[0]), 12);
        if (grid.colours)
            for (int c = 0; c < 3; ++c)
                body.push_back(static_cast<char>(static_cast<unsigned char>(Colour_Byte(colour[c]))));
    }
    const std::string head = "element vertex " + std::to_string(valid) + "\n";
    const std::string end = "end_header\n";
    // Read before the loop changes it, because omp_set_num_threads also affects later parallel
    // regions, including those of other tests.
    const int most = omp_get_max_threads();
    for (int threads : {1, 3, most}) {
        omp_set_num_threads(threads);
        Exporter_PLY exporter;
        exporter.Write_Colors = grid.colours;
        const std::string bytes = Write(exporter, data);
        const std::size_t header_end = bytes.find(end);
        ASSERT_NE(header_end, std::string::npos) << threads << " threads";
        EXPECT_NE(bytes.find(head), std::string::npos) << threads << " threads";
        EXPECT_EQ(bytes.find("property uchar red") != std::string::npos, grid.colours);
        // Compares everything after the header with the expected body, so surplus bytes at the end
        // fail as well as wrong or reordered records.
        EXPECT_TRUE(bytes.compare(header_end + end.size(), std::string::npos, body) == 0)
            << threads << " threads, " << bytes.size() - header_end - end.size() << " body bytes, " << body.size()
            << " expected";
    }
    omp_set_num_threads(most);
}

// Below, at and above the size where the write is split, the last block partly filled.
INSTANTIATE_TEST_SUITE_P(Grids, PLY_Threaded_Binary,
                         ::testing::Values(Grid_Case{1000, true}, Grid_Case{65536, true}, Grid_Case{368640, true},
                                           Grid_Case{368640, false}, Grid_Case{200003, true},
                                           Grid_Case{100000, true, true}, Grid_Case{200003, false, true}));

// A channel's byte by its rule: scaled by 255, then 0 below or at zero and for NaN, 255 at or
// above 255, truncated between.
unsigned char Rule_Byte(float channel) {
    const float v = channel * 255.0f;
    // NaN is caught here and large values on the next line, before the cast, because converting a
    // float that does not fit into an int is undefined.
    if (std::isnan(v) || v <= 0.0f)
        return 0;
    return v >= 255.0f ? 255 : static_cast<unsigned char>(static_cast<int>(v));
}

// A point by its rule: not (0, 0, 0), every coordinate finite, and z² + y² + x², summed in
// floats in that order, at least 3e-6.
bool Rule_Valid(const cml::vector3f& p) {
    // Negative zero compares equal to zero, so (-0, 0, -0) is rejected here too.
    if (p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f)
        return false;
    for (int k = 0; k < 3; ++k)
        if (std::isnan(p[k]) || std::isinf(p[k]))
            return false;
    // The order matters: float sums are rounded after each step, so adding the squares in another
    // order can move a point at the limit to the other side.
    float squared = p[2] * p[2];
    squared += p[1] * p[1];
    squared += p[0] * p[0];
    // Compared as double because 3e-6 has no exact float value; rounding the limit to float would
    // shift it slightly.
    return double(squared) >= 3e-6;
}

// (0, y, z) and (0, y', z) whose squared lengths are the least float that passes the length
// rule and the float below it.
std::pair<cml::vector3f, cml::vector3f> Points_Around_The_Least_Length() {
    // 3e-6f may lie on either side of the double limit. The first loop climbs until the value
    // passes, the second steps down while the float below still passes, which leaves the least
    // passing float.
    float least = 3e-6f;
    while (double(least) < 3e-6)
        least = std::nextafter(least, 1.0f);
    while (double(std::nextafter(least, 0.0f)) >= 3e-6)
        least = std::nextafter(least, 0.0f);
    // z supplies all but a thousandth of the squared length. A small change in y then moves the
    // sum by much less than one float step, so the search can reach both neighbouring sums.
    const float z = std::sqrt(least * 0.999f);
    // Adds in the same order as Rule_Valid; the x term left out is zero and would not change the
    // sum.
    const auto squared = [z](float y) {
        float s = z * z;
        s += y * y;
        return s;
    };
    float low = 0.0f, high = z;  // squared(low) < least <= squared(high)
    // Halves the interval until no float lies between the ends. mid replaces the end on its own
    // side, so low keeps failing the length rule and high keeps passing it.
    while (std::nextafter(low, high) < high) {
        const float mid = low + (high - low) / 2.0f;
        (squared(mid) >= least ? high : low) = mid;
    }
    // Confirms that the two sums really are neighbouring floats. If one were skipped, the pair
    // would no longer test the exact limit.
    EXPECT_EQ(squared(high), least);
    EXPECT_EQ(squared(low), std::nextafter(least, 0.0f));
    return {cml::vector3f(0.0f, high, z), cml::vector3f(0.0f, low, z)};
}

// Coordinates and channels at the edges of the rules, each at every place in a group of four
// points (the records are made four at a time) and on both sides of the size where the write
// is split; the body is compared with records built here by the rules.
TEST_F(PLY_Content, BinaryRecordsFollowTheRulesAtTheirEdgesWherePointsFall) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float at = std::sqrt(3e-6f);
    // The largest float is a valid point even though its square overflows to infinity, since only
    // the coordinates themselves must be finite. At the other end, the square of -1e-30 underflows
    // to zero and the point is too short.
    const std::vector<cml::vector3f> edge_points = {
        {1.0f, 2.0f, -3.0f},  {0.0f, 0.0f, 0.0f},     {-0.0f, 0.0f, -0.0f},   {nan, 1.0f, 1.0f},
        {1.0f, nan, 1.0f},    {1.0f, 1.0f, nan},      {inf, 1.0f, 1.0f},      {1.0f, -inf, 1.0f},
        {1.0f, 1.0f, inf},    {at, 0.0f, 0.0f},       {0.0f, std::nextafter(at, 0.0f), 0.0f},
        {0.0f, 0.0f, std::nextafter(at, 1.0f)},       {1e-3f, 1e-3f, 1e-3f},  {0.0f, 0.0f, -1e-30f},
        {-2.0f, 0.0f, 0.0f},  {std::numeric_limits<float>::max(), 0.0f, 0.0f},
        Points_Around_The_Least_Length().first, Points_Around_The_Least_Length().second};
    const std::vector<float> edge_channels = {nan,    inf,           -inf,          -0.0f,        0.0f,
                                              1e-30f, 1.0f / 255.0f, 0.5f,          254.99f / 255.0f,
                                              1.0f,   1.0000001f,    2.0f,          -0.5f,        0.999999f};
    // 23 points leave three over after groups of four, and reach only the first four edge points.
    // 131079 points run through the whole list many times and leave seven over after two lots of
    // 65536.
    for (const std::size_t count : {std::size_t(23), std::size_t(2 * 65536 + 7)}) {
        Fused_Data data;
        data.Frame_Number = 2;
        std::string body;
        std::size_t valid = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // Every fifth point is an edge case, so that each case lands at every place of four.
            const std::size_t e = i / 5;
            const cml::vector3f point = i % 5 == 4 ? edge_points[e % edge_points.size()]
                                                   : cml::vector3f(float(i % 100) * 0.1f, 1.0f, -2.0f);
            // The three channels step through the list at different speeds, so their combinations
            // vary. Point 15 gets infinity, 1e-30 and minus infinity, which become the bytes 255,
            // 0 and 0.
            const cml::vector3f colour(edge_channels[i % edge_channels.size()],
                                       edge_channels[(i / 3) % edge_channels.size()],
                                       edge_channels[(i / 7) % edge_channels.size()]);
            data.Points.push_back(point);
            data.Point_Colors.push_back(colour);
            if (!Rule_Valid(point))
                continue;
            ++valid;
            body.append(reinterpret_cast<const char*>(&point[0]), 12);
            for (int c = 0; c < 3; ++c)
                body.push_back(static_cast<char>(Rule_Byte(colour[c])));
        }
        const int most = omp_get_max_threads();
        for (int threads : {1, most}) {
            omp_set_num_threads(threads);
            Exporter_PLY exporter;
            exporter.Write_Colors = true;
            const std::string bytes = Write(exporter, data);
            const std::string end = "end_header\n";
            const std::size_t header_end = bytes.find(end);
            ASSERT_NE(header_end, std::string::npos);
            EXPECT_NE(bytes.find("element vertex " + std::to_string(valid) + "\n"), std::string::npos);
            const std::string got = bytes.substr(header_end + end.size());
            // Stops on a size difference first, so the loop below cannot index past the end of the
            // shorter string.
            ASSERT_EQ(got.size(), body.size()) << count << " points, " << threads << " threads";
            for (std::size_t b = 0; b < body.size(); ++b)
                ASSERT_EQ(got[b], body[b]) << "record " << b / 15 << " byte " << b % 15 << ", " << count
                                           << " points, " << threads << " threads";
        }
        omp_set_num_threads(most);
    }
}

// One exporter goes through three failures, each with more of its settings in place than the last,
// so a failed call must leave it usable for the next.
TEST(PLY_Failures, NothingIsSavedWhenTheFileCannotBeWritten) {
    tarnel_test::TempDir dir;
    Exporter_PLY exporter;
    Done_Counter done(exporter);
    // Not configured.
    EXPECT_FALSE(exporter.Export_Frame(Points_Only()));
    // Folder missing.
    exporter.Output_Folder = QString::fromStdString(dir.path() + "/missing/");
    EXPECT_FALSE(exporter.Export_Frame(Points_Only()));
    // Disk full: the partial file is removed.
    exporter.Output_Folder = QString::fromStdString(dir.path() + "/");
    exporter.Base_Name = "take";
    MAKE_FULL_DISK_FILE(dir.file("take00007.ply"));
    EXPECT_FALSE(exporter.Export_Frame(Points_Only()));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("take00007.ply"))));
    EXPECT_EQ(done.calls, 3);
    EXPECT_FALSE(done.last);
}

}  // namespace
