// Device-independent rules of the Orbbec plug-in: type from the name, USB 3 hint, default
// resolutions, setting values, depth range and view, colour-pixel lookup and the clock offset.
#include <gtest/gtest.h>

#include <algorithm>

#include "Orbbec_Clock.h"
#include "Orbbec_Rules.h"

TEST(OrbbecRules, TypeFromDeviceNameLetsTheLaterWordWin) {
    const struct {
        const char* name;
        int type;
    } cases[] = {{"Orbbec Femto Bolt", 7}, {"Orbbec Astra+", 4},  {"Femto Mega", 6},  {"Gemini 2 L", 5},
                 {"Astra Gemini", 5},      {"Bolt", 7},           {"astra femto", 0}, {"Orbbec Device", 0},
                 {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(Orbbec_Type_From_Name(c.name), c.type) << c.name;
}

TEST(OrbbecRules, Usb3HintUnlessTheTypeBeginsWithUsb3) {
    const struct {
        const char* usb;
        bool hint;
    } cases[] = {{"USB3.0", false}, {"USB3.2", false}, {"USB3", false}, {"USB2.0", true},
                 {"usb3.0", true},  {"", true},        {" USB3.0", true}};
    for (const auto& c : cases) EXPECT_EQ(Orbbec_Needs_Usb3_Hint(c.usb), c.hint) << '"' << c.usb << '"';
}

TEST(OrbbecRules, DefaultResolutionWalk) {
    const Sensor_Resolution previous{424, 240, 15};
    const struct {
        QVector<Sensor_Resolution> list;
        Sensor_Resolution color, depth;
    } cases[] = {
        {{{1280, 720, 30}, {640, 400, 30}}, {640, 400, 30}, {640, 400, 30}},
        {{{640, 400, 30}, {320, 240, 30}, {640, 480, 30}, {1280, 720, 30}}, {640, 480, 30}, {640, 480, 30}},
        {{{640, 400, 30}, {1280, 720, 30}}, {1280, 720, 30}, {640, 400, 30}},
        {{{1280, 720, 30}}, {1280, 720, 30}, previous},
        {{{640, 480, 15}, {640, 576, 60}, {1920, 1080, 30}}, previous, previous},
        {{{640, 576, 30}}, {640, 576, 30}, {640, 576, 30}},
        {{}, previous, previous},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Orbbec_Default_Color_Resolution(cases[i].list, previous), cases[i].color);
        EXPECT_EQ(Orbbec_Default_Depth_Resolution(cases[i].list, previous), cases[i].depth);
    }
}

TEST(OrbbecRules, SettingValues) {
    const struct {
        int value, laser, exposure;
    } cases[] = {{59, 2, 194}, {100, 5, 330}, {0, 0, 0}, {19, 0, 62}, {20, 1, 66}, {10, 0, 33}, {-59, -2, -194}};
    for (const auto& c : cases) {
        EXPECT_EQ(Orbbec_Laser_Level(c.value), c.laser) << c.value;
        EXPECT_EQ(Orbbec_Exposure(c.value), c.exposure) << c.value;
    }
}

TEST(OrbbecRules, DepthRangeFallsBackOnlyForAFemtoWithoutItsOwnRange) {
    const struct {
        int type, width;
        double min_in, max_in, min_out, max_out;
    } cases[] = {
        {6, 640, 0.0, 10.0, 0.4, 7.0},  {6, 320, 0.0, 10.0, 0.15, 6.0}, {6, 640, 0.0, 5.0, 0.4, 7.0},
        {6, 640, 0.3, 10.0, 0.4, 7.0},  {6, 640, 0.3, 5.0, 0.3, 5.0},   {7, 640, 0.0, 10.0, 0.0, 10.0},
        {4, 1024, 0.0, 10.0, 0.0, 10.0},
    };
    for (const auto& c : cases) {
        double min_depth = c.min_in, max_depth = c.max_in;
        Orbbec_Depth_Range_Fallback(c.type, c.width, min_depth, max_depth);
        EXPECT_DOUBLE_EQ(min_depth, c.min_out) << c.type << " " << c.width;
        EXPECT_DOUBLE_EQ(max_depth, c.max_out) << c.type << " " << c.width;
    }
}

TEST(OrbbecRules, DepthViewIsDarkNearAndBrightFar) {
    const struct {
        unsigned short raw;
        double min_depth, max_depth;
        int grey;
    } cases[] = {{2500, 0.5, 4.5, 127}, {0, 0.5, 4.5, 0}, {6000, 0.5, 4.5, 255}, {4500, 0.5, 4.5, 255},
                 {2500, 1.0, 1.0, 2},   {500, 0.5, 4.5, 0}};
    for (const auto& c : cases) EXPECT_EQ(Orbbec_Depth_Grey(c.raw, c.min_depth, c.max_depth), c.grey) << c.raw;
}

// The table gives the rule's grey level for every raw depth; each range change rebuilds it,
// returning to a range seen before included.
TEST(OrbbecRules, DepthViewTableIsTheRuleForEveryDepth) {
    const struct {
        double min_depth, max_depth;
    } ranges[] = {{0.5, 4.5}, {0.0, 10.0}, {0.5, 4.5}, {1.0, 1.0}, {4.5, 0.5}, {0.4, 7.0}, {0.0, 65.6}};
    Orbbec_Depth_Grey_Table table;
    for (const auto& r : ranges) {
        const unsigned char* levels = table.Levels(r.min_depth, r.max_depth);
        int mismatches = 0;
        for (int raw = 0; raw < 65536; ++raw) {
            const unsigned short mm = static_cast<unsigned short>(raw);
            if (levels[raw] != Orbbec_Depth_Grey(mm, r.min_depth, r.max_depth) && ++mismatches <= 3)
                ADD_FAILURE() << r.min_depth << ".." << r.max_depth << " m, raw " << raw;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(OrbbecRules, ColourPixelLookupStaysInItsRow) {
    // Points of the colour frame's size (4 x 3) and of half its size (2 x 2 for 4 x 4 colour).
    const struct {
        float x, y;
        int cw, ch, pw, ph;
        long long index;
    } cases[] = {
        {0, 0, 4, 3, 4, 3, 0},       {1, 1, 4, 3, 4, 3, 5},      {3, 1, 4, 3, 4, 3, 7},
        {3.7f, 1, 4, 3, 4, 3, 7},    {3.7f, 2, 4, 3, 4, 3, 11},  {4, 2, 4, 3, 4, 3, -1},
        {4, 1, 4, 3, 4, 3, -1},      {1, 3, 4, 3, 4, 3, -1},     {-0.4f, 0, 4, 3, 4, 3, 0},
        {3, 3, 4, 4, 2, 2, 3},       {1, 1, 4, 4, 2, 2, 3},      {0.9f, 0.9f, 4, 4, 2, 2, 0},
        {1, 1, 0, 3, 4, 3, -1},      {1, 1, 4, 3, 0, 0, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Orbbec_Point_Index(c.x, c.y, c.cw, c.ch, c.pw, c.ph), c.index) << c.x << ", " << c.y;
    }
    EXPECT_EQ(Orbbec_Point_Index(std::nanf(""), 1, 4, 3, 4, 3), -1);
}

// A colour view mirrored the other way from the points grid reads the turned-over column; pixels
// past the image still have no point.
TEST(OrbbecRules, PointIndexOfAViewMirroredTheOtherWay) {
    const struct {
        float x, y;
        int cw, ch, pw, ph;
        long long index;
    } cases[] = {{0, 0, 4, 3, 4, 3, 3},   {3, 0, 4, 3, 4, 3, 0},     {1, 2, 4, 3, 4, 3, 10},
                 {2, 1, 8, 6, 4, 3, 6},   {4, 0, 4, 3, 4, 3, -1},    {-0.4f, 0, 4, 3, 4, 3, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(Orbbec_Point_Index(c.x, c.y, c.cw, c.ch, c.pw, c.ph, true), c.index) << c.x << ", " << c.y;
        EXPECT_EQ(Orbbec_Point_Index(c.x, c.y, c.cw, c.ch, c.pw, c.ph, false),
                  Orbbec_Point_Index(c.x, c.y, c.cw, c.ch, c.pw, c.ph));
    }
}

// The filter's x runs along the depth image's columns: to the camera's left on a mirrored image,
// to its right on an unmirrored one. Points keep x the camera's right, y up, z towards the viewer.
TEST(OrbbecRules, FilterPointsKeepTheCamerasRightWhateverTheDepthMirroring) {
    const float filter[6] = {100.0f, -50.0f, 2000.0f, -300.0f, 20.0f, 1500.0f};
    float points[6];
    Orbbec_Filter_To_Points(filter, 2, true, points);
    const float mirrored[6] = {-0.1f, 0.05f, -2.0f, 0.3f, -0.02f, -1.5f};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(points[i], mirrored[i]) << i;
    Orbbec_Filter_To_Points(filter, 2, false, points);
    const float unmirrored[6] = {0.1f, 0.05f, -2.0f, -0.3f, -0.02f, -1.5f};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(points[i], unmirrored[i]) << i;
}

TEST(OrbbecClock, NewestSampleWeighsHalf) {
    Orbbec_Clock clock;
    EXPECT_DOUBLE_EQ(clock.Offset(), 0.0);
    for (double sample : {1.0, 1.0, 1.0, 1.0}) EXPECT_DOUBLE_EQ(clock.Add_Sample(sample), 1.0);
    EXPECT_DOUBLE_EQ(clock.Add_Sample(3.0), 2.0);
    // The sixth sample drops the first: 1, 1, 1, 3, 5 give ((((1+1)/2+1)/2+3)/2+5)/2.
    EXPECT_DOUBLE_EQ(clock.Add_Sample(5.0), 3.5);
    EXPECT_DOUBLE_EQ(clock.To_Host(2000000ull), 5.5);
    clock.Reset();
    EXPECT_DOUBLE_EQ(clock.Offset(), 0.0);
    EXPECT_DOUBLE_EQ(clock.Add_Sample(-4.0), -4.0);
}

TEST(OrbbecClock, NoStreamGoesBackWhereALateSampleLeavesTheEstimate) {
    // Frame sets every 1/30 s of the device clock, 40 s ahead of the host, arriving 2 ms later;
    // the set `late` arrives `late_ms` later still.
    struct Case {
        int late;
        double late_ms;
    };
    for (const Case& c : {Case{10, 0.0}, Case{10, 30.0}, Case{10, 400.0}, Case{3, 1500.0}}) {
        Orbbec_Clock clock;
        double last[Orbbec_Clock::Stream_Count] = {-1e9, -1e9, -1e9};
        double arrival = -1e9;
        for (int i = 0; i < 60; ++i) {
            const unsigned long long device_us = 40000000ull + static_cast<unsigned long long>(i) * 33333ull;
            arrival = std::max(arrival + 0.001, i / 30.0 + 0.002 + (i == c.late ? c.late_ms * 0.001 : 0.0));
            clock.Add_Sample(arrival - device_us * 0.000001);
            for (int s = 0; s < Orbbec_Clock::Stream_Count; ++s) {
                clock.Keep_After_Last_Stamp(static_cast<Orbbec_Clock::Stream>(s), device_us, 0.0);
            }
            for (int s = 0; s < Orbbec_Clock::Stream_Count; ++s) {
                const double time = clock.Stamp(static_cast<Orbbec_Clock::Stream>(s), device_us);
                EXPECT_GT(time, last[s]) << "set " << i << ", " << c.late_ms << " ms late";
                // Never before the frame was taken.
                EXPECT_GE(time, i / 30.0 + 0.002 - 1e-5) << "set " << i;
                last[s] = time;
            }
        }
        // Once the frame sets queued behind the late one are through, stamps are back on the delay.
        EXPECT_NEAR(clock.To_Host(40000000ull + 59ull * 33333ull), 59 / 30.0 + 0.002, 1e-4) << c.late_ms;
    }
    // A moved time base lets the stamps follow it back.
    Orbbec_Clock clock;
    clock.Add_Sample(10.0);
    clock.Keep_After_Last_Stamp(Orbbec_Clock::Depth, 1000000ull, 0.0);
    EXPECT_DOUBLE_EQ(clock.Stamp(Orbbec_Clock::Depth, 1000000ull), 11.0);
    clock.Reset();
    clock.Add_Sample(5.0);
    clock.Keep_After_Last_Stamp(Orbbec_Clock::Depth, 1033333ull, 5.0);
    EXPECT_NEAR(clock.Stamp(Orbbec_Clock::Depth, 1033333ull), 6.033333, 1e-9);
}

// A colour pixel finds the point of an unaligned depth grid it sees: a wall 1 m in front of a
// depth camera whose colour camera sits 5 cm to its right with a longer lens; each image mirrored
// or not.
TEST(OrbbecRules, RegisteredLookupFindsThePointTheColourPixelSees) {
    const Orbbec_Pinhole depth{40.0f, 40.0f, 19.5f, 14.5f, 40, 30};
    const Orbbec_Pinhole color{50.0f, 50.0f, 19.5f, 14.5f, 40, 30};
    cml::matrix44f_c color_to_depth;
    color_to_depth.identity();
    color_to_depth(0, 3) = 0.05f;
    for (bool depth_mirrored : {false, true}) {
        for (bool color_mirrored : {false, true}) {
            SCOPED_TRACE(std::string(depth_mirrored ? "depth mirrored" : "depth not") +
                         (color_mirrored ? ", colour mirrored" : ", colour not"));
            std::vector<float> xyz(3 * 40 * 30);
            for (int v = 0; v < 30; ++v)
                for (int u = 0; u < 40; ++u) {
                    const int camera_u = depth_mirrored ? 39 - u : u;
                    float* p = &xyz[3 * (v * 40 + u)];
                    p[0] = (camera_u - depth.cx) / depth.fx;  // the camera's right
                    p[1] = -(v - depth.cy) / depth.fy;
                    p[2] = -1.0f;
                }
            const Orbbec_Registration registration{color, depth, color_to_depth, color_mirrored, depth_mirrored};
            for (const cml::vector2f camera_pixel : {cml::vector2f(10.0f, 20.0f), cml::vector2f(30.0f, 3.0f)}) {
                // Where the wall point the colour camera sees at this pixel lies in the depth image.
                const float x_depth = (camera_pixel[0] - color.cx) / color.fx + 0.05f;
                const long long u = std::llround(depth.fx * x_depth + depth.cx);
                const long long v = std::llround(depth.fy * (camera_pixel[1] - color.cy) / color.fy + depth.cy);
                const long long expected = v * 40 + (depth_mirrored ? 39 - u : u);
                const float view_x = color_mirrored ? 39.0f - camera_pixel[0] : camera_pixel[0];
                const long long start = Orbbec_Point_Index(view_x, camera_pixel[1], 40, 30, 40, 30,
                                                           color_mirrored != depth_mirrored);
                EXPECT_EQ(Orbbec_Registered_Point_Index(view_x, camera_pixel[1], registration, xyz.data(), start),
                          expected)
                    << camera_pixel[0] << ", " << camera_pixel[1];
            }
            // A ray of a wider colour lens that leaves the depth grid has no point; a hole keeps the
            // point found so far.
            Orbbec_Registration wide = registration;
            wide.color.fx = wide.color.fy = 20.0f;
            EXPECT_EQ(Orbbec_Registered_Point_Index(color_mirrored ? 0.0f : 39.0f, 0.0f, wide, xyz.data(),
                                                    depth_mirrored ? 0 : 39),
                      -1);
            xyz[3 * 5 + 2] = 0.0f;
            EXPECT_EQ(Orbbec_Registered_Point_Index(3.0f, 0.0f, registration, xyz.data(), 5), 5);
        }
    }
}
