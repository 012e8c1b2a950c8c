// Fixed tables of the ZED device class.
#include <gtest/gtest.h>

#include "Zed_Tables.h"

TEST(ZedTables, NamesByModelAndUnlistedCodesKeepThePreviousModel) {
    struct Case {
        int sdk_code;
        int previous;
        const char* name;
    };
    const Case cases[] = {
        {0, 0, "ZED1_42"},     {1, 0, "ZED_Mini_42"},    {2, 0, "ZED2_42"},        {3, 0, "ZED2i_42"},
        {4, 0, "ZEDX_42"},     {5, 0, "ZEDXM_42"},       {6, 0, "ZEDXHDR_42"},     {7, 0, "ZEDXHDRMINI_42"},
        {8, 0, "ZEDXHDRMAX_42"}, {9, 4, "ZED2i_42"},     {-1, 2, "ZED_Mini_42"},   {99, 0, "ZED_42"},
    };
    for (const Case& c : cases) {
        const int model = Zed_Model_From_SDK(c.sdk_code, c.previous);
        EXPECT_EQ(c.name, Zed_Sensor_Name(model, 42).toStdString()) << c.sdk_code;
    }
}

TEST(ZedTables, ResolutionCodesLimitTheRate) {
    struct Case {
        Sensor_Resolution requested;
        int code;
        int fps;
    };
    const Case cases[] = {
        {{2208, 1242, 60}, 2, 15}, {{1920, 1080, 60}, 4, 30}, {{1920, 1080, 5}, 4, 15},  {{1280, 720, 100}, 6, 60},
        {{1280, 720, 30}, 6, 30},  {{672, 376, 10}, 8, 15},   {{672, 376, 100}, 8, 100}, {{800, 600, 7}, 6, 7},
    };
    for (const Case& c : cases) {
        Sensor_Resolution r = c.requested;
        EXPECT_EQ(c.code, Zed_Resolution_Code(r)) << r.Width << "x" << r.Height;
        EXPECT_EQ(c.fps, r.FPS) << r.Width << "x" << r.Height;
        EXPECT_EQ(c.requested.Width, r.Width);
    }
}

TEST(ZedTables, SettingsNamesDepthRangesAndCalibrationNames) {
    EXPECT_EQ("Kinemo v3", Zed_Settings_App_Name(1).toStdString());
    EXPECT_EQ("VoxelScope v3", Zed_Settings_App_Name(2).toStdString());
    EXPECT_EQ("Trialo v3", Zed_Settings_App_Name(0).toStdString());
    EXPECT_EQ("Trialo v3", Zed_Settings_App_Name(7).toStdString());

    struct Case {
        int model;
        float min_depth;
        const char* name;
        float calibration_model;
    };
    const Case cases[] = {{0, 0.1f, "", 0.0f},        {1, 0.3f, "ZED 1", 1.0f},  {2, 0.1f, "ZED Mini", 1.5f},
                          {3, 0.2f, "ZED 2", 2.0f},   {4, 0.1f, "ZED 2i", 2.0f}, {7, 0.1f, "ZED", 0.0f}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(c.min_depth, Zed_Min_Depth(c.model)) << c.model;
        EXPECT_EQ(c.name, Zed_Calibration_Name(c.model).toStdString()) << c.model;
        EXPECT_FLOAT_EQ(c.calibration_model, Zed_Calibration_Model(c.model)) << c.model;
    }
    EXPECT_STREQ("Initializing ZED Mini sensor with id: %d  (serial: %d)\n", Zed_Initializing_Text(2));
    EXPECT_STREQ("Initializing ZED sensor with id: %d  (serial: %d)\n", Zed_Initializing_Text(4));
}

TEST(ZedTables, SupportedResolutionsOnlyForTheColourStreamAndSettingScales) {
    EXPECT_TRUE(Zed_Supported_Resolutions(1).isEmpty());
    const QVector<Sensor_Resolution> list = Zed_Supported_Resolutions(4);
    ASSERT_EQ(10, list.size());
    EXPECT_EQ((Sensor_Resolution{2208, 1242, 15}), list.front());
    EXPECT_EQ((Sensor_Resolution{672, 376, 15}), list.back());

    const int depth_modes[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, -1}, {-1, -1}};
    for (const auto& c : depth_modes) EXPECT_EQ(c[1], Zed_Depth_Mode_From_Setting(c[0])) << c[0];
    const int body_models[][2] = {{0, 0}, {1, 2}, {2, -1}};
    for (const auto& c : body_models) EXPECT_EQ(c[1], Zed_Body_Model_From_Setting(c[0])) << c[0];
}
