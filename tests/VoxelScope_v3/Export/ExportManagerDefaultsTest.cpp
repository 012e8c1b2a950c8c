// The exporters a fresh manager holds start in their default state, and the settings a
// start never touches keep those defaults for good (UV flips, no "vn" lines, PRT for an
// unconfigured particle writer, one PTX file per frame).
#include <gtest/gtest.h>

#include "ExportManagerFixture.h"
#include "Export_Manager.h"
#include "Exporter_Alembic.h"
#include "Exporter_EXR.h"
#include "Exporter_FreeImage.h"
#include "Exporter_LAS.h"
#include "Exporter_Leica.h"
#include "Exporter_OBJ.h"
#include "Exporter_PCD.h"
#include "Exporter_PLY.h"
#include "Exporter_PartIO.h"
#include "Exporter_Realflow.h"
#include "Exporter_UnityCoder.h"
#include "Exporter_Video.h"
#include "TempDir.h"

using C = Output_Code;

namespace {

// Fetches the exporter for a code as its concrete type. qobject_cast gives null when the manager
// holds another type there, and the expectation then names the output. The object stays the
// manager's, so the reference must not be used after the manager is gone.
template <class E>
E& Exporter_Of(Export_Manager& manager, C code) {
    auto* e = qobject_cast<E*>(manager.Output_Exporter(code));
    EXPECT_NE(nullptr, e) << Info_Of(code).name;
    return *e;
}

// Holds only for a manager that has not started an export: a start overwrites some of these
// fields, such as the particle and image formats.
void Expect_Defaults(Export_Manager& manager) {
    const auto& abc = Exporter_Of<Exporter_Alembic>(manager, C::gABC);
    EXPECT_FALSE(abc.Mesh_Mode);
    EXPECT_FALSE(abc.Write_UVs);
    EXPECT_FALSE(abc.Write_Colors);
    EXPECT_EQ(4, abc.Compression);
    EXPECT_EQ(1, abc.Archive_Kind);
    EXPECT_EQ(30.0f, abc.Frame_Rate);
    EXPECT_EQ(3, abc.Color_Scope);
    EXPECT_FALSE(abc.Is_Open());

    const auto& realflow = Exporter_Of<Exporter_Realflow>(manager, C::pBIN);
    EXPECT_TRUE(realflow.Flip_U && realflow.Flip_V);
    EXPECT_FALSE(realflow.Mesh);
    EXPECT_EQ(30.0f, realflow.FPS);

    const auto& obj = Exporter_Of<Exporter_OBJ>(manager, C::gOBJ);
    EXPECT_TRUE(obj.Flip_U && obj.Flip_V);
    EXPECT_FALSE(obj.Write_Normals);
    EXPECT_EQ(1, obj.Material_Texture);

    const auto& ply = Exporter_Of<Exporter_PLY>(manager, C::gPLY);
    EXPECT_TRUE(ply.Flip_U && ply.Flip_V);
    EXPECT_FALSE(ply.ASCII);

    // These eight outputs use the same exporter class, and each begins as PRT whatever its code.
    // The start gives each its own format, which the next test checks for BGEO and RIB.
    for (C code : {C::pBGEO, C::pGEO, C::pPDA, C::pPDB, C::pPDC, C::pPRT, C::pPTC, C::pRIB}) {
        const auto& particles = Exporter_Of<Exporter_PartIO>(manager, code);
        EXPECT_EQ(Exporter_PartIO::PRT, particles.Format) << Info_Of(code).name;
        EXPECT_TRUE(particles.Compress);
    }
    for (C code : {C::pPTS, C::pPTX}) {
        const auto& leica = Exporter_Of<Exporter_Leica>(manager, code);
        EXPECT_TRUE(leica.PTX_One_File);
        EXPECT_FALSE(leica.Write_Colors);
    }
    const auto& pcd = Exporter_Of<Exporter_PCD>(manager, C::pPCD);
    EXPECT_TRUE(pcd.ASCII && pcd.Compressed);
    EXPECT_FALSE(pcd.Write_Colors);
    EXPECT_TRUE(Exporter_Of<Exporter_LAS>(manager, C::pLAS).Write_Colors);

    const auto& unity = Exporter_Of<Exporter_UnityCoder>(manager, C::pUCo);
    EXPECT_EQ(3, unity.Format_Version);
    EXPECT_EQ(30.0f, unity.FPS);
    EXPECT_TRUE(unity.Colors);
    EXPECT_EQ(0, unity.Frame_Count);
    EXPECT_TRUE(unity.Header_Pending);
    EXPECT_FALSE(unity.Is_Open());

    // As with the particle writers, the class default is JPEG even for the PNG, TGA, TIF and raw
    // depth outputs until a start sets the format.
    for (C code : {C::tJPG, C::tPNG, C::tTGA, C::tTIF, C::tPNGd}) {
        const auto& image = Exporter_Of<Exporter_FreeImage>(manager, code);
        EXPECT_EQ(Exporter_FreeImage::JPEG, image.Image_Format) << Info_Of(code).name;
        EXPECT_EQ(1, image.Naming_Scheme);
        EXPECT_EQ(0, image.Flags);
        EXPECT_FALSE(image.Folder_Naming);
    }
    const auto& exr = Exporter_Of<Exporter_EXR>(manager, C::tEXR);
    EXPECT_EQ(1, exr.Naming_Scheme);
    EXPECT_EQ(4, exr.Compression);
    EXPECT_TRUE(exr.RGB && exr.Alpha && exr.Depth && exr.XYZ);

    const auto& video = Exporter_Of<Exporter_Video>(manager, C::tVID);
    EXPECT_EQ(173, video.Codec);
    EXPECT_TRUE(video.Hardware);
    EXPECT_EQ(10.0f, video.Bitrate);
    EXPECT_EQ(30.0, video.FPS);
}

TEST(ExportManagerDefaults, ExportersStartInTheirDefaultState) {
    Export_Manager manager;
    Expect_Defaults(manager);
}

// Starts the real exporters with every output on, passes no frame, and then looks at two groups of
// fields: those a start must leave alone and those it must set.
TEST(ExportManagerDefaults, StartLeavesTheSettingsItNeverSets) {
    tarnel_test::TempDir dir;
    Export_Manager manager;
    Output_Settings settings = All_Outputs_Settings(QString::fromStdString(dir.path()));
    manager.Set_Output_Settings(settings);
    ASSERT_TRUE(manager.Start_Export());
    // The fields are read only after this wait, so the checks do not race with exporters still at
    // work on their threads.
    ASSERT_TRUE(manager.Wait_For_Exporters(60000));
    EXPECT_TRUE(Exporter_Of<Exporter_Leica>(manager, C::pPTX).PTX_One_File);
    const auto& obj = Exporter_Of<Exporter_OBJ>(manager, C::gOBJ);
    EXPECT_FALSE(obj.Write_Normals);
    EXPECT_TRUE(obj.Flip_U && obj.Flip_V);
    EXPECT_TRUE(Exporter_Of<Exporter_PLY>(manager, C::pPLY).Flip_V);
    // From here on the values must differ from the class defaults PRT and JPEG, which proves that
    // the start really configured these exporters.
    EXPECT_EQ(Exporter_PartIO::BGEO, Exporter_Of<Exporter_PartIO>(manager, C::pBGEO).Format);
    EXPECT_EQ(Exporter_PartIO::RIB, Exporter_Of<Exporter_PartIO>(manager, C::pRIB).Format);
    EXPECT_EQ(Exporter_FreeImage::Raw_Depth_PNG, Exporter_Of<Exporter_FreeImage>(manager, C::tPNGd).Image_Format);
}

// The three slots whose decision comes before their writer: an unopened UnityCoder file,
// a PTX exporter without folder and a video frame without texture all answer false.
TEST(ExportManagerDefaults, SlotsWithNothingToWriteToAnswerFalse) {
    // The exporters in this test are created directly, without a manager, so no start has
    // configured or opened them. A path alone must not be enough to make a frame count as written.
    Exporter_UnityCoder unity;
    unity.Path = "/tmp/never-opened.bin";
    Fused_Data data;
    data.Points = {{1.0f, 2.0f, -3.0f}};
    EXPECT_FALSE(unity.Export_Frame(data));

    Exporter_Leica leica;
    // The record is a valid 2 x 2 grid, so the refusal comes from the unset folder and not from
    // the data.
    EXPECT_FALSE(leica.Export_Frame_PTX({Small_Record("A", 2, 2)}, 0));

    Exporter_Video video;
    video.Path = "/tmp/never-written.mp4";
    // The frame data only points at these bytes, so the vector has to live until the export call
    // has returned.
    std::vector<unsigned char> pixels(12, 0);
    data.Texture = pixels.data();
    data.Texture_Width = 2;
    // The pointer is real and the width is 2, yet a height of 0 means there is no image.
    data.Texture_Height = 0;
    EXPECT_FALSE(video.Export_Frame(data));
}

}  // namespace
