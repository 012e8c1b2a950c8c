// The manager with the real exporters of every output: a short timeline writes its files
// and every frame is reported.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <map>

#include "ExportManagerFixture.h"
#include "Export_Manager.h"
#include "TempDir.h"

using tarnel_test::TempDir;

namespace {

TEST(ExportManagerRealExporters, ShortTimelineWritesEveryOutput) {
    TempDir dir;
    const QString folder = QString::fromStdString(dir.path()) + "/";
    Export_Manager manager;
    int reported = 0;
    QObject::connect(&manager, &Export_Manager::On_Frame_Export_Done, [&](int) { ++reported; });
    Output_Settings settings = All_Outputs_Settings(folder);
    settings.Export_End_Frame = 1;
    settings.Video_Codec = 5;  // Motion JPEG: any frame size
    manager.Set_Output_Settings(settings);
    ASSERT_TRUE(manager.Start_Export());
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<TVX_Frame_Data> records{Small_Record_With_Mesh("Sensor_A", 8, 6),
                                            Small_Record_With_Mesh("Sensor_B", 8, 6)};
        for (TVX_Frame_Data& r : records)
            r.frame_number = frame;
        cml::matrix44f_c identity;
        identity.identity();
        manager.Pass_Frame(frame, records, {identity, identity});
        ASSERT_TRUE(Wait_Until([&] { return reported == frame + 1; }, 60000)) << "frame " << frame;
    }
    manager.Finish_Export();

    // The files for the whole timeline, and one folder per frame-file output with files of
    // both frames (the raw depth and EXR images one per sensor, the CatchLight package an
    // OBJ, its material and its texture per frame).
    const std::map<QString, int> expected = {
        {"take.abc", -1},          {"take.avi", -1},          {"take.bin", -1},           {"take.fbx", -1},
        {"take_geo.abc", -1},      {"take_points.abc", -1},   {"take_ABC_TEXTURE", 2},    {"take_BGEO", 2},
        {"take_CatchLight", 6},    {"take_E57", 2},           {"take_EXR_rawDepth", 4},   {"take_GEO", 2},
        {"take_JPG", 2},           {"take_LAS", 2},           {"take_OBJ_geo", 2},        {"take_OBJ_points", 2},
        {"take_PCD", 2},           {"take_PDA", 2},           {"take_PDB", 2},            {"take_PDC", 2},
        {"take_PLY_geo", 2},       {"take_PLY_points", 2},    {"take_PNG", 2},            {"take_PNG_rawDepth", 4},
        {"take_PRT", 2},           {"take_PTC", 2},           {"take_PTS", 2},            {"take_PTX", 2},
        {"take_RIB", 2},           {"take_RealFlow_geo", 2},  {"take_RealFlow_points", 2}, {"take_TGA", 2},
        {"take_TIFF", 2},          {"take_XYZRGB", 2},
    };
    std::map<QString, int> found;
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (entry.isDir())
            found[entry.fileName()] = QDir(entry.filePath()).entryList(QDir::Files).size();
        else if (entry.size() > 0)
            found[entry.fileName()] = -1;
    }
    EXPECT_EQ(expected, found);
}

// The PTX header holds the transform the points were placed with (the clip and global
// transforms of the timeline included, handed over with the frame), not the one the take
// recorded, so each scan's points come out in their own sensor's frame.
TEST(ExportManagerRealExporters, PtxScansUseThePlacementTransform) {
    TempDir dir;
    Export_Manager manager;
    int reported = 0;
    QObject::connect(&manager, &Export_Manager::On_Frame_Export_Done, [&](int) { ++reported; });
    Output_Settings settings;
    settings.Output_Folder = QString::fromStdString(dir.path()) + "/";
    settings.Output_Filename = "take";
    settings.Warn_For_File_Overwrite = false;
    settings.Point_PTX = true;
    settings.Point_PTX_Colors = false;
    manager.Set_Output_Settings(settings);
    ASSERT_TRUE(manager.Start_Export());

    TVX_Frame_Data record = Small_Record("Sensor_A", 2, 1);
    record.transform.identity();  // as recorded; the clip transform moved the points
    const float world[2][3] = {{1.5f, 2.0f, 3.0f}, {1.0f, 2.5f, 2.0f}};
    for (int i = 0; i < 2; ++i)
        for (int a = 0; a < 3; ++a)
            record.points[size_t(3 * i + a)] = world[i][a];
    cml::matrix44f_c placed;
    placed.identity();
    placed(0, 3) = 1.0f;
    placed(1, 3) = 2.0f;
    placed(2, 3) = 3.0f;
    manager.Pass_Frame(0, {record}, {placed});
    ASSERT_TRUE(Wait_Until([&] { return reported == 1; }, 60000));
    manager.Finish_Export();
    ASSERT_TRUE(manager.Wait_For_Exporters(60000));

    const QStringList files = QDir(manager.Output_Path(Output_Code::pPTX)).entryList({"*.ptx"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QStringList lines =
        QString::fromStdString(tarnel_test::ReadFile((manager.Output_Path(Output_Code::pPTX) + files[0]).toStdString()))
            .split('\n');
    ASSERT_GE(lines.size(), 12);
    EXPECT_EQ(lines[2], "1.000000 2.000000 3.000000") << "scanner position";
    EXPECT_EQ(lines[9], "1.000000 2.000000 3.000000 1") << "translation row of the transform";
    EXPECT_EQ(lines[10], "0.500000 0.000000 0.000000 1.000000") << "first point in the sensor's frame";
    EXPECT_EQ(lines[11], "0.000000 0.500000 -1.000000 1.000000");
}

}  // namespace
