// Configuration codes, clock offset learning, sync roles and the body-tracking version probe.
#include "K4A_Clock_Offset.h"
#include "K4A_Color_Transform.h"
#include "K4A_Driver_Version.h"
#include "K4A_Modes.h"
#include "K4A_Sync_Plan.h"
#include "K4A_Views.h"

#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

#include <gtest/gtest.h>

TEST(K4AModes, CodesOfFrameRatesResolutionsAndDepthModes)
{
    const struct
    {
        int fps, code, back;
    } rates[] = {{5, 0, 5}, {15, 1, 15}, {30, 2, 30}, {25, 2, 30}, {0, 2, 30}};
    for (const auto &r : rates)
    {
        EXPECT_EQ(r.code, K4A_Fps_Code(r.fps)) << r.fps;
        EXPECT_EQ(r.back, K4A_Fps_Of_Code(r.code)) << r.fps;
    }
    const struct
    {
        int w, h, color, depth;
    } sizes[] = {{1280, 720, 1, 0},  {1920, 1080, 2, 0}, {2560, 1440, 3, 0}, {2048, 1536, 4, 0},
                 {3840, 2160, 5, 0}, {4096, 3072, 6, 0}, {320, 288, 0, 1},   {640, 576, 0, 2},
                 {512, 512, 0, 3},   {1024, 1024, 0, 4}, {640, 480, 0, 0}};
    for (const auto &s : sizes)
    {
        EXPECT_EQ(s.color, K4A_Color_Code(s.w, s.h)) << s.w << "x" << s.h;
        EXPECT_EQ(s.depth, K4A_Depth_Mode(s.w, s.h)) << s.w << "x" << s.h;
    }
    EXPECT_FLOAT_EQ(74.3f, K4A_Color_FoV_Vertical(K4A_COLOR_RESOLUTION_1536P));
    EXPECT_FLOAT_EQ(59.0f, K4A_Color_FoV_Vertical(K4A_COLOR_RESOLUTION_2160P));
    EXPECT_FLOAT_EQ(0.0f, K4A_Color_FoV_Vertical(K4A_COLOR_RESOLUTION_OFF));
    EXPECT_FLOAT_EQ(120.0f, K4A_Depth_FoV_Horizontal(K4A_DEPTH_MODE_PASSIVE_IR));
    EXPECT_FLOAT_EQ(65.0f, K4A_Depth_FoV_Vertical(K4A_DEPTH_MODE_NFOV_UNBINNED));
    EXPECT_FLOAT_EQ(0.5f, K4A_Depth_Min(K4A_DEPTH_MODE_NFOV_UNBINNED));
    EXPECT_FLOAT_EQ(5.8f, K4A_Depth_Max(K4A_DEPTH_MODE_NFOV_2X2BINNED));
    EXPECT_FLOAT_EQ(0.0f, K4A_Depth_Max(k4a_depth_mode_t(9)));
}

namespace
{
// Feeds n depth frames 33 ms apart whose device clock runs `offset_s` behind the host.
void Feed(K4A_Clock_Offset &clock, int n, double offset_s, double global = 0.0, double start = 10.0)
{
    for (int i = 0; i < n; ++i)
    {
        const double host = start + i * 0.033;
        clock.Learn(uint64_t((host - offset_s) * 1e6), host, global);
    }
}
}  // namespace

TEST(K4AClockOffset, LoopTimeUntilSixtyDepthFramesThenDeviceTimePlusOffset)
{
    K4A_Clock_Offset clock;
    Feed(clock, 59, 4.0);
    EXPECT_DOUBLE_EQ(12.5, clock.Timestamp(9000000, 12.5)) << "59 samples: loop time";
    Feed(clock, 1, 4.0, 0.0, 20.0);
    ASSERT_EQ(60u, clock.Samples());
    EXPECT_NEAR(4000000, clock.Offset_Usec(), 2);
    EXPECT_NEAR(13.0, clock.Timestamp(9000000, 99.0), 1e-5);
    EXPECT_DOUBLE_EQ(99.0, clock.Timestamp(0, 99.0)) << "no device time";
    Feed(clock, 10, 7.0, 0.5, 30.0);
    EXPECT_NEAR(4000000, clock.Offset_Usec(), 2) << "a full history and a 0.5 s shift keep the offset";
    Feed(clock, 1, 7.0, 2.5, 40.0);
    EXPECT_EQ(1u, clock.Samples()) << "a 2 s shift starts again";
    EXPECT_DOUBLE_EQ(41.0, clock.Timestamp(9000000, 41.0));
}

TEST(K4AClockOffset, HostTimeBeforeDeviceTimeGivesANegativeOffset)
{
    const double host_starts[] = {100.0, -5.0};  // a negative loop time after a large time offset
    for (double start : host_starts)
    {
        K4A_Clock_Offset clock;
        Feed(clock, 60, start - 250.0, 0.0, start);  // device clock at 250 s when the host reads `start`
        EXPECT_NEAR((start - 250.0) * 1e6, double(clock.Offset_Usec()), 2.0) << start;
        EXPECT_NEAR(start + 1.0, clock.Timestamp(uint64_t(251.0 * 1e6), 0.0), 1e-5) << start;
    }
}

TEST(K4ASyncPlan, SubordinatesFirstWithDelaysThenTheMaster)
{
    const K4A_Sync_Jacks none{true, false, false}, master{true, false, true}, sub{true, true, false};
    struct Case
    {
        const char *name;
        std::vector<K4A_Sync_Jacks> jacks;
        int mode;
        std::vector<K4A_Sync_Entry> expected;
    } cases[] = {
        {"single camera", {master}, 0, {{0, 0, 0}}},
        {"no master", {sub, none, sub}, 0, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
        {"steps of 200", {sub, master, sub}, 0, {{0, 2, 200}, {2, 2, 400}, {1, 1, 0}}},
        {"spread over a frame", {master, sub, sub}, 1, {{1, 2, 11111}, {2, 2, 22222}, {0, 1, 0}}},
        {"other mode", {sub, master}, 7, {{0, 2, 0}, {1, 1, 0}}},
        {"last candidate wins", {master, master}, 0, {{0, 2, 200}, {1, 1, 0}}},
        {"unreadable jacks", {K4A_Sync_Jacks{false, false, true}, sub}, 0, {{0, 0, 0}, {1, 0, 0}}},
    };
    for (const Case &c : cases)
    {
        const std::vector<K4A_Sync_Entry> plan = K4A_Plan_Sync(c.jacks, c.mode);
        ASSERT_EQ(c.expected.size(), plan.size()) << c.name;
        for (size_t i = 0; i < plan.size(); ++i)
        {
            EXPECT_EQ(c.expected[i].found_index, plan[i].found_index) << c.name << " " << i;
            EXPECT_EQ(c.expected[i].role, plan[i].role) << c.name << " " << i;
            EXPECT_EQ(c.expected[i].delay_usec, plan[i].delay_usec) << c.name << " " << i;
        }
    }
}

TEST(K4ADriverVersion, ReadFromTheSdkVersionHeader)
{
    tarnel_test::TempDir root;
    const QString header = K4A_Body_Tracking_Version_Header(QString::fromStdString(root.path()));
    EXPECT_FLOAT_EQ(0.0f, K4A_Read_Body_Tracking_Version(header)) << "no SDK";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(header).path()));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(tarnel_test::SourcePath("tests/data/k4a/k4abtversion.h")), header));
    EXPECT_NEAR(1.12f, K4A_Read_Body_Tracking_Version(header), 1e-6);
}

TEST(K4AViews, DepthAndInfraredViewValues)
{
    const struct
    {
        uint16_t depth;
        int expected;
    } depths[] = {{0, 0}, {1, 255}, {5000, 128}, {9999, 0}, {10000, 0}, {60000, 0}};
    for (const auto &d : depths)
        EXPECT_EQ(d.expected, K4A_Depth_View_Value(d.depth, 1, 9999)) << d.depth;
    const std::array<uint8_t, 256> identity = K4A_Depth_Gamma_Table(0.0f);
    EXPECT_EQ(128, identity[128]);
    const std::array<uint8_t, 256> bright = K4A_Depth_Gamma_Table(0.4f);
    EXPECT_EQ(0, bright[0]);
    EXPECT_NEAR(255.0 * std::pow(128.0 / 255.0, 2.5), bright[128], 6.0);

    const float scale = 255.0f / 3000.0f;
    EXPECT_EQ(255, int(K4A_IR_View_Value(3000, scale, false, 1.0f)));
    EXPECT_EQ(127, int(K4A_IR_View_Value(1500, scale, false, 1.0f)));
    EXPECT_EQ(255, int(K4A_IR_View_Value(12000, scale, false, 1.0f)));
    EXPECT_NEAR(255.0 * std::pow(0.5, 1.0 / 2.5), K4A_IR_View_Value(1500, scale, true, 1.0f / 2.5f), 8.0);
    for (float x : {0.1f, 0.5f, 0.9f})
        EXPECT_NEAR(std::pow(x, 0.4f), K4A_Fast_Pow(x, 0.4f), 0.03) << x;
}

TEST(K4AColorTransform, CalibratedTranslationByMagnitudeOtherwiseTheTypicalTransform)
{
    const struct
    {
        float t[3];
        bool typical;
    } cases[] = {{{32.07f, 2.6f, -4.4f}, false},
                 {{-5.0f, -1.0f, -2.0f}, false},  // negative components count by magnitude
                 {{0.0f, 0.0f, 0.0f}, true},
                 {{0.005f, -0.009f, 0.0f}, true}};
    for (const auto &c : cases)
    {
        k4a_calibration_extrinsics_t e{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {c.t[0], c.t[1], c.t[2]}};
        const cml::matrix44f_c m = K4A_Color_To_Depth_Transform(e, cml::euler_order_xyz);
        if (c.typical)
        {
            EXPECT_FLOAT_EQ(0.032073f, m(0, 3)) << c.t[0];
            EXPECT_FLOAT_EQ(0.105649f, m(2, 1)) << c.t[0];
            continue;
        }
        EXPECT_NEAR(0.001f * c.t[0], m(0, 3), 1e-7f);
        EXPECT_NEAR(-0.001f * c.t[1], m(1, 3), 1e-7f);
        EXPECT_NEAR(-0.001f * c.t[2], m(2, 3), 1e-7f);
        EXPECT_NEAR(1.0f, m(0, 0), 1e-6f);
    }
    // A rotation about y keeps its angle sign flipped: a small yaw becomes its mirror.
    const float a = 0.1f;
    k4a_calibration_extrinsics_t yaw{{std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)}, {30, 0, 0}};
    const cml::matrix44f_c m = K4A_Color_To_Depth_Transform(yaw, cml::euler_order_xyz);
    EXPECT_NEAR(std::sin(a), m(0, 2), 1e-5f);
}
