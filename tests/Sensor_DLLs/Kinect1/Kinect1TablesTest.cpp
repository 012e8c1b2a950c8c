// Fixed tables of the Kinect v1 device class.
#include <gtest/gtest.h>

#include "Joint_Type.h"
#include "Kinect1_Tables.h"

TEST(Kinect1Tables, StatusTextsOfEveryListedStatusAndNoneForOthers) {
    const struct {
        std::uint32_t status;
        const char* text;
    } cases[] = {
        {0x80070015, "    Device not ready\n"},
        {0x8007048F, "    Device not connected\n"},
        {0x83010001, "    No frame data\n"},
        {0x83010009, "    Device in use\n"},
        {0x830100AA, "    Skeletal engine busy\n"},
        {0x8301027F, "    Sensor connected but not powered\n"},
        {0x83010585, "    Bad index\n"},
        {0x80004005, nullptr},  // a failure without a text
        {0x83010010, nullptr},
        {0x00000000, nullptr},
    };
    for (const auto& c : cases) {
        const char* text = Kinect1_Error_Message(static_cast<kinect1::Result>(c.status));
        if (c.text == nullptr) {
            EXPECT_EQ(nullptr, text) << std::hex << c.status;
        } else {
            ASSERT_NE(nullptr, text) << std::hex << c.status;
            EXPECT_STREQ(c.text, text);
        }
    }
}

TEST(Kinect1Tables, NameFromTheLastPartOfTheConnectionIdWithoutAmpersands) {
    const struct {
        const wchar_t* id;
        const char* name;
    } cases[] = {
        {L"USB\\VID_045E&PID_02C2\\12&34AB", "Kinect_v1_1234AB"},
        {L"\\\\?\\usb#vid_045e&pid_02ae\\A00363A14660053A\\", "Kinect_v1_A00363A14660053A"},
        {L"SERIAL", "Kinect_v1_SERIAL"},
        {L"", ""},
        {L"\\\\\\", ""},
        {L"USB\\&&", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QString(c.name), Kinect1_Name_From_Connection_Id(c.id)) << QString::fromWCharArray(c.id).toStdString();
    }
    EXPECT_EQ("Kinect_v1_2", Kinect1_Index_Name(2));
}

TEST(Kinect1Tables, ResolutionCodesAndTheirSizes) {
    const struct {
        Sensor_Resolution r;
        int color, depth;
    } cases[] = {
        {{80, 60, 30}, 0, 0},     {{320, 240, 30}, 1, 1}, {{640, 480, 30}, 2, 2},
        {{1280, 960, 12}, 3, -1}, {{1280, 720, 30}, -1, -1}, {{0, 0, 0}, -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.color, Kinect1_Color_Code(c.r)) << c.r.Width;
        EXPECT_EQ(c.depth, Kinect1_Depth_Code(c.r)) << c.r.Width;
    }
    EXPECT_EQ((Sensor_Resolution{1280, 960, 30}), Kinect1_Code_Resolution(3));
    EXPECT_EQ((Sensor_Resolution{0, 0, 0}), Kinect1_Code_Resolution(4));
    EXPECT_EQ((Sensor_Resolution{0, 0, 0}), Kinect1_Code_Resolution(-1));
}

TEST(Kinect1Tables, JointMapAndProjectionConstants) {
    const int joints[][2] = {{0, Joint_Waist},     {2, Joint_Neck},     {3, Joint_Head},    {7, Joint_FingerTips_L},
                             {8, Joint_UpperArm_R}, {12, Joint_UpperLeg_L}, {19, Joint_Toes_R}, {20, 31}, {-1, 31}};
    for (const auto& j : joints) EXPECT_EQ(j[1], Kinect1_Joint_Map(j[0])) << j[0];
    const struct {
        int code;
        float cx, cy, scale, round_cx;
    } projections[] = {{0, 40, 30, 0.25f, 40.5f}, {1, 160, 120, 1, 160.5f}, {2, 320, 240, 2, 320.5f},
                       {3, 640, 480, 4, 640.5f},  {-1, 0, 0, 0, 0.5f},       {7, 0, 0, 0, 0.5f}};
    for (const auto& p : projections) {
        const Kinect1_Projection k = Kinect1_Projection_For(p.code);
        EXPECT_EQ(p.cx, k.centre_x);
        EXPECT_EQ(p.cy, k.centre_y);
        EXPECT_EQ(p.scale, k.scale);
        EXPECT_EQ(p.round_cx, k.rounding_centre_x);
    }
}
