#pragma once
// Small fused frames and helpers shared by the exporter tests.
#include <functional>
#include <string>
#include <vector>

#include <QJsonObject>
#include <QObject>

#include "Fused_Data.h"
#include "TempDir.h"

#include "../../platform/File_Size_Limit.h"

namespace export_test {

// The table of frames every exporter writes.
struct Frame_Case {
    std::string name;
    Fused_Data data;
    std::size_t valid_points;  // points that pass the point test
    bool has_mesh;
};
std::vector<Frame_Case> Frame_Table();

// Points: valid ones and the four kinds the point test rejects.
Fused_Data Points_Only();
// Valid points with colours (one channel above 1, one below 0) and texture coordinates.
Fused_Data Coloured_Points();
// Two quads over six vertices with texture coordinates, colours, normals and a texture.
Fused_Data Textured_Quad_Mesh();
// The same surface as four triangles.
Fused_Data Triangle_Mesh();
Fused_Data Empty_Frame();

// Counts Export_Done answers of one exporter.
struct Done_Counter {
    int calls = 0;
    bool last = false;
    QMetaObject::Connection connection;
    template <typename Exporter>
    explicit Done_Counter(Exporter& exporter) {
        connection = QObject::connect(&exporter, &Exporter::Export_Done, [this](bool ok) {
            ++calls;
            last = ok;
        });
    }
    ~Done_Counter() { QObject::disconnect(connection); }
    Done_Counter(const Done_Counter&) = delete;
    Done_Counter& operator=(const Done_Counter&) = delete;
};

// Reads files with Open3D in one run: each entry is {"cloud" or "mesh", format, path};
// answers one object per path (points, colors, and for meshes triangles and uvs).
QJsonObject Read_With_Open3D(const std::vector<std::vector<std::string>>& files);

// Runs /usr/bin/python3 tests/.../readers/<script> with the arguments; parses its JSON.
// Empty object (and a test failure) when the reader fails.
QJsonObject Run_Python_Reader(const std::string& script, const std::vector<std::string>& args);
bool Have_Python_Open3D();
bool Have_Program(const char* name);

// What `assimp info` reports of a mesh file (counts after its triangulation).
struct Assimp_Info {
    bool ok = false;
    int vertices = -1;
    int faces = -1;
    float min[3] = {0, 0, 0};
    float max[3] = {0, 0, 0};
};
Assimp_Info Read_With_Assimp(const std::string& path);

// Opens a file with CloudCompare's command line and saves its clouds as ASCII: one row of
// numbers per point (x y z, then whatever the cloud carries), all clouds together.
std::vector<std::vector<float>> Read_With_CloudCompare(const std::string& path);

// A path whose writes fail with "No space left on device" (a link to /dev/full); false
// when this machine's /dev/full is not the full device.
bool Make_Full_Disk_File(const std::string& path);
#define MAKE_FULL_DISK_FILE(path)                \
    if (!export_test::Make_Full_Disk_File(path)) \
    GTEST_SKIP() << "/dev/full is not the full device"

std::vector<float> Floats(const QJsonValue& array);

// Writes beyond a size fail with EFBIG while it lives (see the shared header).
using tarnel_test::File_Size_Limit;

}  // namespace export_test
