// Takes recorded through sensor_host, one family per row: two simulated devices record, each take
// opens with the family's sensor code and the lens the plug-in used, every point read back lies
// within 1 mm of the live point it was recorded from, each take placed at its device's pose shows
// the person where the room has them (not mirrored), and the two takes fused at the devices'
// poses lie on the room's floor and wall. A family without points frames gets no take and a
// reason instead of an unreadable file.

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <cstdio>
#include <functional>

#include "Host_Takes_Families.h"
#include "Scene_Planes.h"
#include "Take_Readback.h"
#include "TempDir.h"
#include "simcam/Scene.h"

namespace {

using host_takes::Family;

class HostTakes : public ::testing::TestWithParam<Family> {};

TEST_P(HostTakes, ReadBackAsRecordedAndFuseOntoTheRoom) {
    const Family& family = GetParam();
    tarnel_test::TempDir dir;
    const host_takes::Recording recording = host_takes::Record(family, dir, 6, 240);  // until every take has its frames
    ASSERT_TRUE(recording.finished);
    ASSERT_EQ(recording.takes.size(), 2) << recording.refused.join('\n').toStdString();

    for (int i = 0; i < recording.takes.size(); ++i) {
        const QString& take = recording.takes[i];
        SCOPED_TRACE(take.toStdString());
        QString points_path = take;
        points_path.replace(".tvx", ".points");
        const std::vector<tarnel_test::Live_Points_Frame> live = tarnel_test::Read_Live_Points(points_path);
        ASSERT_FALSE(live.empty());
        const tarnel_test::Take_Readback_Error error = tarnel_test::Compare_Take_With_Live(take, live);
        ASSERT_EQ(error.code, 0);
        EXPECT_EQ(error.sensor_code, family.sensor_code);
        const Sensor_Calibration_Data& c = error.calibration;
        const bool depth = family.lens.camera == 1;
        EXPECT_TRUE(depth ? c.depth_valid : c.color_valid);
        EXPECT_NEAR(depth ? c.depth_fx : c.color_fx, family.lens.fx, 0.01);
        EXPECT_NEAR(depth ? c.depth_fy : c.color_fy, family.lens.fy, 0.01);
        EXPECT_NEAR(depth ? c.depth_cx : c.color_cx, family.lens.cx, 0.01);
        EXPECT_NEAR(depth ? c.depth_cy : c.color_cy, family.lens.cy, 0.01);
        EXPECT_GE(error.frames_matched, 2);
        EXPECT_GT(error.points_compared, long(family.width) * family.height / 2 * error.frames_matched);
        EXPECT_EQ(error.holes_not_kept, 0);
        EXPECT_LE(error.max_mm, 1.0) << "median " << error.median_mm << " mm";
        std::printf("[ figures  ] %s take read-back error: max %.4f mm, median %.4f mm over %ld points\n",
                    family.name, error.max_mm, error.median_mm, error.points_compared);

        // Handedness: placed at its device's pose, the take shows the person where the room has
        // them (a mirror image would show them about 0.9 to 1.2 m to the side).
        const simcam::Scene_Settings scene;
        const host_takes::Person_Place person = host_takes::Find_Person(take, host_takes::Device_Poses[i], family);
        ASSERT_EQ(person.code, 0);
        EXPECT_GT(person.points, 500);
        EXPECT_NEAR(person.x, scene.person_position_mm[0] / 1000.0, 0.35);
        EXPECT_NEAR(person.z, scene.person_position_mm[1] / 1000.0, 0.4);
        std::printf("[ figures  ] %s person at x %.3f m, z %.3f m (%ld points)\n", family.name, person.x, person.z,
                    person.points);
    }

    // Both takes fused in the world of the simulated poses lie on the room's floor and wall.
    const host_takes::Plane_Error planes = host_takes::Fuse_Onto_Scene_Planes(recording.takes, family);
    ASSERT_EQ(planes.code, 0);
    EXPECT_GT(planes.floor_points, 500);
    EXPECT_GT(planes.wall_points, 500);
    if (family.planes_known_off) {
        std::printf("[ known    ] %s: %s\n", family.name, family.planes_known_off);
    } else {
        // A few cells of the tail vary with the take's first frame: 99 in 100 points within 5 mm,
        // every point within 1 cm.
        EXPECT_LE(planes.p99_mm, 5.0) << "median " << planes.median_mm << " mm";
        EXPECT_LE(planes.max_mm, 10.0) << "p99 " << planes.p99_mm << " mm";
    }
    std::printf("[ figures  ] %s fused cloud plane error: max %.3f mm, p99 %.3f mm, median %.3f mm "
                "(%ld floor, %ld wall points)\n",
                family.name, planes.max_mm, planes.p99_mm, planes.median_mm, planes.floor_points, planes.wall_points);
}

INSTANTIATE_TEST_SUITE_P(Families, HostTakes, ::testing::ValuesIn(host_takes::Families()),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

class HostTakesRefused : public ::testing::TestWithParam<Family> {};

TEST_P(HostTakesRefused, SensorsWithoutPointsFramesGetNoTakeButAReason) {
    tarnel_test::TempDir dir;
    const host_takes::Recording recording = host_takes::Record(GetParam(), dir, 0, 4);
    ASSERT_TRUE(recording.finished);
    EXPECT_GE(recording.initialized, 1);
    EXPECT_TRUE(recording.takes.isEmpty());
    ASSERT_EQ(recording.refused.size(), recording.initialized);
    for (const QString& line : recording.refused)
        EXPECT_TRUE(line.contains("delivered no points frames")) << line.toStdString();
    EXPECT_TRUE(QDir(QString::fromStdString(dir.path())).entryList({"*.tvx"}).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Families, HostTakesRefused, ::testing::ValuesIn(host_takes::Families_Without_Points()),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

TEST(HostTakesRefused, RecordingWithoutThePointsStreamIsRefusedAtOnce) {
    tarnel_test::TempDir dir;
    QProcess process;
    process.start(SENSOR_HOST_PATH, {"--plugin", ZED_PLUGIN_PATH, "--streams", "color,depth", "--record",
                                     QString::fromStdString(dir.file("take"))});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains("--record needs the points stream"));
    EXPECT_TRUE(QDir(QString::fromStdString(dir.path())).entryList({"*.tvx"}).isEmpty());
}

}  // namespace
