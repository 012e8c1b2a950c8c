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

}  // namespace
