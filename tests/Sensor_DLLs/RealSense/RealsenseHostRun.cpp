// The RealSense plug-in loaded by sensor_host: a simulated D435 and D415 stream colour, depth
// and points (the D415 also infrared) with rising timestamps and record takes the take reader
// reads back; the tracking camera and the platform camera are skipped; without a configuration
// no sensor is found and no thread is left.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "Realsense_Host.h"
#include "Sensor_Host_Run.h"
#include "Simulated_Realsense.h"
#include "TVX_Reader.h"
#include "Take_Readback.h"
#include "TempDir.h"

using realsense_test::Run_Host;
using realsense_test::Write_Advanced_Settings;

TEST(RealsenseHost, SimulatedD435AndD415StreamAndRecordThroughThePlugin) {
    realsense_test::Simulated_Devices devices(realsense_test::Four_Devices());
    tarnel_test::TempDir home;
    const QString config_home = QString::fromStdString(home.file("config"));
    Write_Advanced_Settings(config_home);
    const QString prefix = QString::fromStdString(home.file("take"));
    const QJsonObject summary =
        Run_Host(tarnel_test::Until_Frames(12) + QStringList{"--streams", "color,ir,depth,points", "--record", prefix},
                 QString::fromStdString(devices.Path()), config_home);
    ASSERT_FALSE(summary.isEmpty());
    EXPECT_TRUE(summary["drivers"].toBool());
    EXPECT_EQ(summary["sensors"].toInt(), 2);
    EXPECT_EQ(summary["initialized"].toInt(), 2);

    const struct {
        int sensor;
        const char* stream;
        bool present;
    } expected[] = {{0, "color", true}, {0, "depth", true}, {0, "points", true}, {0, "ir", false},
                    {1, "color", true}, {1, "depth", true}, {1, "points", true}, {1, "ir", true}};
    for (const auto& e : expected) {
        SCOPED_TRACE(std::string(e.stream) + " of sensor " + std::to_string(e.sensor));
        const QJsonObject found = tarnel_test::Stream_Of(summary, e.sensor, e.stream);
        ASSERT_EQ(found.isEmpty(), !e.present);
        if (!e.present) continue;
        // The run lasted until every stream had this many frames.
        EXPECT_GE(found["frames"].toInt(), 8);
        EXPECT_TRUE(found["rising"].toBool());
        EXPECT_TRUE(found["sizes_constant"].toBool());
        EXPECT_EQ(found["width"].toInt(), 424);
        EXPECT_EQ(found["height"].toInt(), 240);
    }
    tarnel_test::Expect_Only_Host_Threads(summary);

    tarnel_test::Take_Expectation take;
    take.min_frames = 8;
    take.grid_width = 424;
    take.grid_height = 240;
    // Valid points lie in front of the camera, which looks down -z; most of the view is the wall.
    take.frame_check = [](const TVX_Frame_Data& frame, int i) {
        int valid = 0, behind = 0;
        for (size_t c = 0; c < size_t(424) * 240; ++c) {
            const float* p = &frame.points[3 * c];
            if (p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f) continue;
            ++valid;
            behind += p[2] >= 0.0f;
        }
        EXPECT_GT(valid, 424 * 240 / 2) << "frame " << i;
        EXPECT_EQ(behind, 0) << "frame " << i;
    };
    tarnel_test::Expect_Readable_Takes(summary, 2, take);
}

TEST(RealsenseHost, WithoutConfigurationNoSensorIsFoundAndNoThreadIsLeft) {
    const QJsonObject summary = Run_Host({"--seconds", "0"}, QString(), QString());
    ASSERT_FALSE(summary.isEmpty());
    EXPECT_TRUE(summary["drivers"].toBool());
    tarnel_test::Expect_No_Sensor_And_No_Thread_Left(summary);
}
