/*
 * Exports textured meshes as two packages, a CatchLight folder with OBJ, material and image files,
 * and a SenseXR Alembic archive with a separate image folder, and reads the results back from
 * disk. Links between the files are followed by name, and archive samples are checked for time,
 * axes and texture coordinates. For SenseXR the order is Set_Settings, Open_Archive, one
 * Export_Frame per frame and Close_Archive, after which the archive is read. Frames without a mesh
 * or bitmap, and an archive that was not opened, show which parts of a package are still written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include <FreeImage.h>
#include <QDir>
#include <QStringList>

#include "../../platform/alembic/Abc_Test_Reader.h"
#include "Export_Fixture.h"
#include "Exporter_CatchLight.h"
#include "Exporter_SenseXR.h"
#include "Log_Capture.h"
#include "Output_Settings.h"
#include "TempDir.h"

namespace {

using export_test::Done_Counter;
using tarnel_test::ReadFile;
using tarnel_test::Log_Capture;
using tarnel_test::TempDir;
namespace fs = std::filesystem;

// Lets unique_ptr release a bitmap through FreeImage, which allocated it; plain delete would be
// wrong for it. unique_ptr does not call this for null.
struct Bitmap_Deleter {
    void operator()(FIBITMAP* b) const { FreeImage_Unload(b); }
};
using Bitmap = std::unique_ptr<FIBITMAP, Bitmap_Deleter>;

// Builds a 4 by 2 image of 24 bits per pixel and hands ownership to the caller. The tests pass the
// same 4 and 2 to Export_Frame beside the raw pointer.
Bitmap Texture_Bitmap() {
    FIBITMAP* b = FreeImage_Allocate(4, 2, 24, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // RGBQUAD starts with blue on little-endian platforms, so blue changes with x, green
            // with y, and red stays at 200. The largest products, 180 and 100, fit in a byte.
            RGBQUAD c{static_cast<BYTE>(60 * x), static_cast<BYTE>(100 * y), 200, 0};
            FreeImage_SetPixelColor(b, static_cast<unsigned>(x), static_cast<unsigned>(y), &c);
        }
    return Bitmap(b);
}

// The common starting point: valid settings with a folder and a base name. Everything else keeps
// its default unless a test changes it.
Output_Settings Settings_In(const TempDir& dir) {
    Output_Settings s;
    s.Valid = true;
    s.Output_Folder = QString::fromStdString(dir.path() + "/");
    s.Output_Filename = "take";
    return s;
}

// The value of "key value" lines of a text file.
std::string Value_Of(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Removes the carriage return of a CRLF line, which getline leaves in place and which
        // would otherwise end up in the returned file name.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The space is part of the match, so a longer keyword with the same beginning is not
        // taken. The first match wins: "mtllib take00012.mtl" gives "take00012.mtl", and a missing
        // key gives an empty string.
        if (line.rfind(key + " ", 0) == 0)
            return line.substr(key.size() + 1);
    }
    return {};
}

TEST(Exporter_CatchLight, MaterialNamesTheTextureThatIsWritten) {
    for (int texture : {0, 1}) {
        SCOPED_TRACE(texture);
        TempDir dir;
        Output_Settings settings = Settings_In(dir);
        settings.Geom_CatchLight_Texture = texture;
        settings.Geom_OBJ_Material_File = 0;  // the timeline's own OBJ choices do not matter
        settings.Geom_OBJ_Texture = 2;
        const std::string folder = dir.path() + "/take_CatchLight/";
        fs::create_directories(folder);
        Exporter_CatchLight exporter;
        Done_Counter done(exporter);
        exporter.Set_Settings(QString::fromStdString(folder), settings);
        Bitmap bitmap = Texture_Bitmap();
        Fused_Data frame = export_test::Triangle_Mesh();
        frame.Frame_Number = 12;
        EXPECT_TRUE(exporter.Export_Frame(frame, bitmap.get(), 4, 2));
        EXPECT_EQ(done.calls, 1);

        const std::string extension = texture ? "png" : "jpg";
        // The image has a dot before the frame number, while the OBJ and material names have none,
        // so the link in the material cannot be derived from the OBJ name alone.
        const std::string image = folder + "take.00012." + extension;
        ASSERT_TRUE(fs::exists(image));
        // FreeImage determines the type from the file's content, so a JPEG saved under a .png name
        // would fail.
        EXPECT_EQ(FreeImage_GetFileType(image.c_str(), 0), texture ? FIF_PNG : FIF_JPEG);
        const std::string obj = ReadFile(folder + "take00012.obj");
        EXPECT_EQ(Value_Of(obj, "mtllib"), "take00012.mtl");
        EXPECT_NE(obj.find("vt "), std::string::npos);
        const std::string material = ReadFile(folder + "take00012.mtl");
        EXPECT_EQ(Value_Of(material, "map_Kd"), "take.00012." + extension);
        // Follows the link as a reader would, relative to the folder that holds the material.
        EXPECT_TRUE(fs::exists(folder + Value_Of(material, "map_Kd")));

        const export_test::Assimp_Info info = export_test::Read_With_Assimp(folder + "take00012.obj");
        if (info.ok) {
            EXPECT_EQ(info.faces, 4);
        }
    }
}

TEST(Exporter_CatchLight, FailedTextureLeavesNoDanglingMaterialLink) {
    Log_Capture log;
    TempDir dir;
    const std::string folder = dir.path() + "/take_CatchLight/";
    fs::create_directories(folder);
    Exporter_CatchLight exporter;
    Done_Counter done(exporter);
    exporter.Set_Settings(QString::fromStdString(folder), Settings_In(dir));
    Fused_Data frame = export_test::Triangle_Mesh();
    frame.Frame_Number = 5;
    // The geometry is still written without a bitmap, but the frame as a whole counts as failed
    // and is reported once.
    EXPECT_FALSE(exporter.Export_Frame(frame, nullptr, 4, 2));  // no bitmap
    EXPECT_EQ(done.calls, 1);
    EXPECT_TRUE(fs::exists(folder + "take00005.obj"));
    // Empty means that no texture is named in the material, since Value_Of finds no value for the
    // key.
    EXPECT_EQ(Value_Of(ReadFile(folder + "take00005.mtl"), "map_Kd"), "");
    EXPECT_TRUE(log.Lines().last().contains("Saving CatchLight:           " + QString::fromStdString(folder)))
        << log.Lines().last().toStdString();
}

TEST(Exporter_Packages, FrameWithoutMeshAnswersFalseAndWritesNothing) {
    TempDir dir;
    Bitmap bitmap = Texture_Bitmap();
    Exporter_CatchLight catchlight;
    Exporter_SenseXR sensexr;
    Done_Counter a(catchlight), b(sensexr);
    const std::string folder = dir.path() + "/take_CatchLight/";
    fs::create_directories(folder);
    catchlight.Set_Settings(QString::fromStdString(folder), Settings_In(dir));
    sensexr.Set_Settings(QString::fromStdString(dir.path() + "/take.abc"), Settings_In(dir));
    // The archive has to be open before a frame is exported; otherwise the false answer below
    // could come from that and not from the missing mesh.
    ASSERT_TRUE(sensexr.Open_Archive());
    EXPECT_FALSE(catchlight.Export_Frame(export_test::Points_Only(), bitmap.get(), 4, 2));
    EXPECT_FALSE(sensexr.Export_Frame(export_test::Points_Only(), bitmap.get(), 4, 2));
    // Closed before the checks, because the archive is opened again from disk further down.
    sensexr.Close_Archive();
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    EXPECT_TRUE(fs::is_empty(folder));
    // is_empty throws for a path that does not exist, so this requires the texture folder to be
    // there as well as to be empty.
    EXPECT_TRUE(fs::is_empty(dir.path() + "/take_ABC_TEXTURE"));
    // The archive keeps an empty sample for the frame, so later frames keep their times.
    const abc_test::Archive archive(dir.path() + "/take.abc");
    const abc_test::Property& p =
        *abc_test::Archive::Find_Property(*archive.Find("/Tarnel_VoxelScope/Tarnel_VoxelScopeShape"), ".geom/P");
    EXPECT_EQ(p.samples, 1u);
    EXPECT_TRUE(p.Values<float>(archive.file, 0).empty());
}

TEST(Exporter_SenseXR, ArchiveAtThirtyPerSecondWithTurnedMeshAndTextureImages) {
    TempDir dir;
    Output_Settings settings = Settings_In(dir);
    settings.Geom_SenseXR_Texture = 1;
    settings.Timeline_FPS = 25.0f;  // the package keeps its own rate
    // This start frame must not move the samples: frame 12 is expected at time 0 below, as
    // First_Frame_Number is left at its default.
    settings.Export_Start_Frame = 10;
    const QString archive = QString::fromStdString(dir.path() + "/take.abc");
    EXPECT_EQ(Exporter_SenseXR::Texture_Folder_Of(archive), QString::fromStdString(dir.path() + "/take_ABC_TEXTURE"));
    // The extension is replaced wherever it occurs in the path, also in the name of a parent
    // folder, and not only at the end.
    EXPECT_EQ(Exporter_SenseXR::Texture_Folder_Of("x.abc.dir/a.abc"), "x_ABC_TEXTURE.dir/a_ABC_TEXTURE");

    Log_Capture log;
    Exporter_SenseXR exporter;
    Done_Counter done(exporter);
    exporter.Set_Settings(archive, settings);
    ASSERT_TRUE(exporter.Open_Archive());
    Bitmap bitmap = Texture_Bitmap();
    Fused_Data first = export_test::Textured_Quad_Mesh();
    first.Frame_Number = 12;
    Fused_Data second = first;
    second.Frame_Number = 13;
    // Moves one vertex, so the two samples differ and a repeated first sample would be noticed.
    second.Mesh_Vertices[0] = {0.5f, 0.25f, -2.0f};
    EXPECT_TRUE(exporter.Export_Frame(first, bitmap.get(), 4, 2));
    EXPECT_TRUE(exporter.Export_Frame(second, bitmap.get(), 4, 2));
    exporter.Close_Archive();
    EXPECT_EQ(done.calls, 2);
    EXPECT_EQ(log.Lines().filter("Saved SenseXR:               " + archive).size(), 2);

    for (int frame : {12, 13}) {
        const std::string image = dir.path() + "/take_ABC_TEXTURE/take.000" + std::to_string(frame) + ".png";
        ASSERT_TRUE(fs::exists(image)) << image;
        EXPECT_EQ(FreeImage_GetFileType(image.c_str(), 0), FIF_PNG);
    }

    abc_test::Archive a(archive.toStdString());
    const abc_test::Object& shape = *a.Find("/Tarnel_VoxelScope/Tarnel_VoxelScopeShape");
    const abc_test::Property& p = *abc_test::Archive::Find_Property(shape, ".geom/P");
    const abc_test::Property& uv = *abc_test::Archive::Find_Property(shape, ".geom/uv");
    EXPECT_EQ(abc_test::Archive::Find_Property(shape, ".geom/.arbGeomParams"), nullptr);  // no colours
    ASSERT_EQ(p.samples, 2u);
    EXPECT_NEAR(a.Time(p, 0), 0.0, 1e-12);
    // The second sample lies at 1/30, about 0.0333 seconds; at the timeline's rate of 25 it would
    // be 0.04.
    EXPECT_NEAR(a.Time(p, 1), 1.0 / 30.0, 1e-12);
    const Fused_Data* frames[2] = {&first, &second};
    for (std::uint32_t s = 0; s < 2; ++s) {
        const std::vector<float> values = p.Values<float>(a.file, s);
        ASSERT_EQ(values.size(), 18u);
        for (std::size_t i = 0; i < 6; ++i) {
            const cml::vector3f& v = frames[s]->Mesh_Vertices[i];
            // The axes turn from (x, y, z) to (-z, -x, y). The moved vertex (0.5, 0.25, -2) is
            // expected as (2, -0.5, 0.25).
            EXPECT_NEAR(values[3 * i], -v[2], 1e-6);
            EXPECT_NEAR(values[3 * i + 1], -v[0], 1e-6);
            EXPECT_NEAR(values[3 * i + 2], v[1], 1e-6);
        }
    }
    // Face corners (3, 4, 1, 0) and (4, 5, 2, 1) with (1 - u, 1 - v).
    const std::vector<float> uvs = uv.Values<float>(a.file, 0);
    // The PLY test sees these quads as 0 1 4 3 and 1 2 5 4. Here each runs in the opposite
    // direction, so the texture coordinates have to be reversed along with it.
    const int corners[8] = {3, 4, 1, 0, 4, 5, 2, 1};
    // Texture coordinates are stored per face corner and not per vertex: eight corners with two
    // values each, although the mesh has six vertices.
    ASSERT_EQ(uvs.size(), 16u);
    for (int k = 0; k < 8; ++k) {
        EXPECT_FLOAT_EQ(uvs[2 * k], 1.0f - first.Mesh_UVs[corners[k]][0]);
        EXPECT_FLOAT_EQ(uvs[2 * k + 1], 1.0f - first.Mesh_UVs[corners[k]][1]);
    }
}

// The archive's samples lie at the times of the numbers its texture images carry: from the
// number of the export's first frame (a bounded range keeps the asked range's numbers). A
// frame to which no clip contributes keeps an empty sample, writes no image and fails nothing.
TEST(Exporter_SenseXR, SamplesAreTimedByTheFrameNumbersAndGapsKeepAnEmptySample) {
    TempDir dir;
    Output_Settings settings = Settings_In(dir);
    settings.Geom_SenseXR_Texture = 1;
    // Shifts the first sample to 20/30 of a second, in contrast to the archive above, which starts
    // at 0.
    settings.First_Frame_Number = 20;
    const QString archive = QString::fromStdString(dir.path() + "/take.abc");
    Exporter_SenseXR exporter;
    Done_Counter done(exporter);
    exporter.Set_Settings(archive, settings);
    ASSERT_TRUE(exporter.Open_Archive());
    Bitmap bitmap = Texture_Bitmap();
    Fused_Data first = export_test::Textured_Quad_Mesh();
    first.Frame_Number = 20;
    Fused_Data gap;
    gap.Frame_Number = 21;
    // This flag makes the difference between an expected gap, answered with true, and a frame that
    // merely lacks a mesh, answered with false in the package test above.
    gap.No_Clip = true;
    Fused_Data third = first;
    third.Frame_Number = 22;
    EXPECT_TRUE(exporter.Export_Frame(first, bitmap.get(), 4, 2));
    // A gap needs no bitmap, so null and a size of zero are passed and must not count as a failed
    // texture.
    EXPECT_TRUE(exporter.Export_Frame(gap, nullptr, 0, 0));
    EXPECT_TRUE(exporter.Export_Frame(third, bitmap.get(), 4, 2));
    exporter.Close_Archive();
    EXPECT_EQ(done.calls, 3);
    EXPECT_TRUE(fs::exists(dir.path() + "/take_ABC_TEXTURE/take.00020.png"));
    EXPECT_FALSE(fs::exists(dir.path() + "/take_ABC_TEXTURE/take.00021.png"));
    EXPECT_TRUE(fs::exists(dir.path() + "/take_ABC_TEXTURE/take.00022.png"));
    abc_test::Archive a(archive.toStdString());
    const abc_test::Property& p =
        *abc_test::Archive::Find_Property(*a.Find("/Tarnel_VoxelScope/Tarnel_VoxelScopeShape"), ".geom/P");
    // The gap takes up sample 1. Without it the third frame would become sample 1 and land at
    // 21/30 instead of 22/30.
    ASSERT_EQ(p.samples, 3u);
    EXPECT_NEAR(a.Time(p, 0), 20.0 / 30.0, 1e-12);
    EXPECT_TRUE(p.Values<float>(a.file, 1).empty());
    EXPECT_NEAR(a.Time(p, 2), 22.0 / 30.0, 1e-12);
}

TEST(Exporter_SenseXR, UnopenedArchiveFailsTheFrameButStillWritesTheTexture) {
    Log_Capture log;
    TempDir dir;
    const QString archive = QString::fromStdString(dir.path() + "/take.abc");
    Exporter_SenseXR exporter;
    Done_Counter done(exporter);
    exporter.Set_Settings(archive, Settings_In(dir));
    // The test creates the image folder itself, as Open_Archive is not called here.
    fs::create_directories(dir.path() + "/take_ABC_TEXTURE");
    Bitmap bitmap = Texture_Bitmap();
    Fused_Data frame = export_test::Textured_Quad_Mesh();
    // The image is written even though the archive part fails, and the false answer covers the
    // whole frame.
    EXPECT_FALSE(exporter.Export_Frame(frame, bitmap.get(), 4, 2));
    EXPECT_EQ(done.calls, 1);
    // The texture setting is left at its default, which gives a JPEG; the mesh comes with frame
    // number 3.
    EXPECT_TRUE(fs::exists(dir.path() + "/take_ABC_TEXTURE/take.00003.jpg"));
    EXPECT_FALSE(fs::exists(archive.toStdString()));
    EXPECT_TRUE(log.Lines().last().contains("Saving SenseXR:              " + archive)) << log.Lines().last().toStdString();
}

}  // namespace
