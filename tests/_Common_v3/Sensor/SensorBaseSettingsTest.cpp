// Camera settings: the list per sensor type, advanced sensor settings and resolution lists.

#include <gtest/gtest.h>

#include <QSettings>

#include "Frame_Test_Sensor.h"
#include "Plugin_Globals.h"

using frame_test::Frame_Test_Sensor;

namespace {

struct Expected_Setting {
    int kind, value, min, max, default_value;
    bool has_auto, auto_on;
};

struct App_Type_Scope {
    explicit App_Type_Scope(v3_App_Type type) : saved(Host_App_Type) { Host_App_Type = type; }
    ~App_Type_Scope() { Host_App_Type = saved; }
    v3_App_Type saved;
};

}  // namespace

TEST(SensorBaseSettings, SettingsListPerSensorType) {
    const struct {
        int type;
        v3_App_Type app;
        std::vector<Expected_Setting> expected;
    } cases[] = {
        {1, App_Type_1, {{3, 0, -27, 27, 0, false, false}, {5, 0, -99, 99, 0, false, false}}},
        {2, App_Type_1, {{1, 10, 0, 500, 10, true, true}}},
        {2, App_Type_2, {{1, 10, 0, 500, 10, true, false}}},
        {3, App_Type_1, {{5, 0, -99, 99, 0, false, false}, {6, 0, 0, 1, 0, false, false}}},
        {9, App_Type_1, {{9, 0, 0, 1, 0, false, false}, {10, 0, 0, 1, 0, false, false}}},
        {12, App_Type_2,
         {{1, 16670, 488, 66670, 16670, true, false},
          {2, 4500, 2500, 12500, 4500, true, true},
          {12, 0, 0, 1, 0, false, false},
          {14, 0, 0, 3, 0, false, false},
          {15, 0, 0, 3, 0, false, false},
          {16, 0, 0, 99, 0, false, false}}},
        {13, App_Type_None,
         {{1, 50, 0, 100, 50, true, true},
          {2, 4500, 2800, 6500, 4500, true, true},
          {11, 2, 0, 2, 2, false, false},
          {12, 0, 0, 1, 0, false, false},
          {13, 10, 0, 100, 10, false, false}}},
        {14, App_Type_1, {{17, 77, 1, 180, 77, false, false}}},
        {15, App_Type_1,
         {{18, 0, 0, 255, 0, false, false},
          {19, 0, 0, 255, 0, false, false},
          {20, 0, 0, 255, 0, false, false},
          {21, 255, 0, 255, 255, false, false},
          {22, 10, 0, 1000, 10, false, false},
          {23, 250, 0, 1000, 250, false, false},
          {24, -1, -1, 99, -1, false, false},
          {25, 0, 0, 1, 0, false, false}}},
        {0, App_Type_1, {}},
        {4, App_Type_1, {}},
        {11, App_Type_1, {}},
    };
    Frame_Test_Sensor sensor;
    for (const auto& c : cases) {
        App_Type_Scope app(c.app);
        sensor.Settings.clear();
        sensor.Type = c.type;
        sensor.Init_Sensor_Settings();
        ASSERT_EQ(sensor.Settings.size(), int(c.expected.size())) << "type " << c.type;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const Sensor_Setting& s = sensor.Settings[int(i)];
            const Expected_Setting& e = c.expected[i];
            EXPECT_EQ(s.Kind, e.kind) << "type " << c.type << " entry " << i;
            EXPECT_EQ(s.Value, e.value) << "type " << c.type << " kind " << e.kind;
            EXPECT_EQ(s.Min, e.min) << "type " << c.type << " kind " << e.kind;
            EXPECT_EQ(s.Max, e.max) << "type " << c.type << " kind " << e.kind;
            EXPECT_EQ(s.Default, e.default_value) << "type " << c.type << " kind " << e.kind;
            EXPECT_EQ(s.Has_Auto, e.has_auto) << "type " << c.type << " kind " << e.kind;
            EXPECT_EQ(s.Auto, e.auto_on) << "type " << c.type << " kind " << e.kind;
        }
    }
}

TEST(SensorBaseSettings, AdvancedSensorSettings) {
    const QString saved_name = Settings_App_Name;
    Settings_App_Name = "Sensor Settings Test";
    Frame_Test_Sensor sensor;
    sensor.Name = "Fake_A_1";
    QSettings("Tarnel", Settings_App_Name).clear();

    bool use = false;
    int stream_type = 9;
    Sensor_Resolution video{1, 1, 1}, depth{1, 1, 1};
    sensor.Get_Advanced_Sensor_Settings(use, stream_type, video, depth);
    EXPECT_TRUE(use);
    EXPECT_EQ(stream_type, 0);
    EXPECT_EQ(video, Sensor_Resolution());
    EXPECT_EQ(depth, Sensor_Resolution());

    {
        QSettings settings("Tarnel", Settings_App_Name);
        settings.beginGroup(sensor.Name);
        settings.setValue("Use", false);
        settings.setValue("Use Advanced Sensor Settings", true);
        settings.setValue("Video Stream Type", 2);
        settings.setValue("Video Width", 1280);
        settings.setValue("Video Height", 720);
        settings.setValue("Video FPS", 30);
        settings.setValue("Depth Width", 640);
        settings.setValue("Depth Height", "not a number");
        settings.endGroup();
        settings.beginGroup("Other_Sensor");
        settings.setValue("Depth FPS", 15);
    }
    sensor.Get_Advanced_Sensor_Settings(use, stream_type, video, depth);
    EXPECT_FALSE(use);
    EXPECT_EQ(stream_type, 2);
    EXPECT_EQ(video, (Sensor_Resolution{1280, 720, 30}));
    EXPECT_EQ(depth, (Sensor_Resolution{640, 0, 0}));
    QSettings("Tarnel", Settings_App_Name).clear();
    Settings_App_Name = saved_name;
}

TEST(SensorBaseSettings, DuplicateResolutionsGoAndSortingIsByRateHeightWidth) {
    QVector<Sensor_Resolution> list{{640, 480, 30}, {1280, 720, 30}, {640, 480, 30}, {640, 480, 15}};
    Remove_Duplicate_Resolutions(list);
    EXPECT_EQ(list, (QVector<Sensor_Resolution>{{640, 480, 30}, {1280, 720, 30}, {640, 480, 15}}));
    Sensor_Base::Sort_Resolutions(list);
    EXPECT_EQ(list, (QVector<Sensor_Resolution>{{1280, 720, 30}, {640, 480, 30}, {640, 480, 15}}));

    QVector<Sensor_Resolution> mixed{{320, 240, 60}, {640, 240, 60}, {640, 480, 60}, {1920, 1080, 5}};
    Sensor_Base::Sort_Resolutions(mixed);
    EXPECT_EQ(mixed, (QVector<Sensor_Resolution>{{640, 480, 60}, {640, 240, 60}, {320, 240, 60}, {1920, 1080, 5}}));
}
