// Stream-enable matrix derivation and packet preparation.

#include <gtest/gtest.h>

#include <QBuffer>

#include "Frame_Test_Sensor.h"

using frame_test::Frame_Test_Sensor;

namespace {

std::vector<int> Derived_Row(const Sensor_Base& sensor) {
    std::vector<int> streams;
    for (int s = 0; s < Stream_Type_Count; ++s)
        if (sensor.Stream_Enable_Matrix[Destination_Derived][s]) streams.push_back(s);
    return streams;
}

}  // namespace

TEST(SensorBaseStreams, DerivedRequirementsTable) {
    const struct {
        const char* name;
        bool has_color, has_ir, markers_color, markers_ir, has_fourth, depth_flag;
        int stream, destination;
        bool derive;
        std::vector<int> expected;
    } cases[] = {
        {"bodies on a colour sensor", true, true, false, false, false, false, 7, 0, true, {1, 4, 5}},
        {"bodies for the network", true, false, false, false, false, false, 7, 1, true, {1, 4, 5}},
        {"bodies on an infrared-only sensor", false, true, false, false, false, false, 7, 2, true, {2, 4, 5}},
        {"bodies without colour or infrared", false, false, false, false, false, false, 7, 0, true, {4, 5}},
        {"only points", true, true, false, false, false, false, 5, 0, true, {4}},
        {"colour markers win over infrared markers", true, true, true, true, false, false, 1, 0, true, {1}},
        {"infrared markers", true, true, false, true, false, false, 1, 0, true, {2}},
        {"colour markers without colour stream", false, true, true, true, false, false, 1, 0, true, {2}},
        {"bodies raise colour, then infrared markers apply", true, true, true, true, false, false, 7, 0, true,
         {1, 2, 4, 5}},
        {"fourth stream with the depth flag", true, true, false, false, true, true, 4, 0, true, {6}},
        {"fourth stream without a flag", true, true, false, false, true, false, 4, 0, true, {}},
        {"no derivation", true, true, true, true, false, false, 7, 0, false, {}},
    };
    for (const auto& c : cases) {
        Frame_Test_Sensor sensor;
        sensor.Has_Color = c.has_color;
        sensor.Has_IR = c.has_ir;
        sensor.Markers_On_Color = c.markers_color;
        sensor.Markers_On_IR = c.markers_ir;
        sensor.Has_Fourth = c.has_fourth;
        sensor.Depth.Flag_B = c.depth_flag;
        sensor.Set_Stream_Enabled(c.stream, c.destination, true, c.derive);
        EXPECT_TRUE(sensor.Is_Stream_Enabled(c.stream, c.destination)) << c.name;
        EXPECT_EQ(Derived_Row(sensor), c.expected) << c.name;
    }
}

TEST(SensorBaseStreams, DisablingNeverLowersDerivedEntriesAndStopAllClearsTheRecordingRow) {
    Frame_Test_Sensor sensor;
    sensor.Has_Color = true;
    for (int s : {1, 2, 4, 5, 6, 7}) sensor.Set_Stream_Enabled(s, Destination_Recording, true, true);
    sensor.Set_Stream_Enabled(7, Destination_Host, true, false);
    sensor.Capture_Flag = true;

    sensor.Stop_All();
    for (int s : {1, 2, 4, 5, 6, 7}) EXPECT_FALSE(sensor.Is_Stream_Enabled(s, Destination_Recording)) << s;
    EXPECT_TRUE(sensor.Is_Stream_Enabled(7, Destination_Host));
    EXPECT_EQ(Derived_Row(sensor), (std::vector<int>{1, 4, 5}));
    EXPECT_TRUE(sensor.Is_Stream_Enabled_Anywhere(7));
    EXPECT_FALSE(sensor.Is_Stream_Enabled_For_Network(7));
    EXPECT_EQ(sensor.stop_begin_calls, 1);
    EXPECT_EQ(sensor.stop_end_calls, 1);
    EXPECT_FALSE(sensor.Capture_Flag);
}

TEST(SensorBaseStreams, OutOfRangeEntriesAreIgnored) {
    Frame_Test_Sensor sensor;
    sensor.Set_Stream_Enabled(8, 0, true, true);
    sensor.Set_Stream_Enabled(1, 4, true, true);
    sensor.Set_Stream_Enabled(-1, -1, true, true);
    EXPECT_FALSE(sensor.Is_Stream_Enabled(8, 0));
    EXPECT_FALSE(sensor.Is_Stream_Enabled_Anywhere(-1));
    for (int d = 0; d < Stream_Destination_Count; ++d)
        for (int s = 0; s < Stream_Type_Count; ++s) EXPECT_FALSE(sensor.Stream_Enable_Matrix[d][s]);
}

TEST(SensorBaseStreams, PacketsFollowTheNetworkRowTheRequestAndTheQuality) {
    const struct {
        bool network_row;
        bool request;
        int quality;
        bool built;
    } cases[] = {{true, true, 40, true}, {false, true, 40, false}, {true, false, 40, false}, {true, true, 0, false}};
    for (const auto& c : cases) {
        Frame_Test_Sensor sensor;
        sensor.Set_Stream_Enabled(zStream_Color, Destination_Network, c.network_row, false);
        sensor.Set_Stream_Enabled(zStream_Depth, Destination_Network, c.network_row, false);
        sensor.Request_Color = c.request;
        sensor.Request_Depth = c.request;
        sensor.JPEG_Quality = c.quality;
        sensor.Send_Colour_Frames(1);
        sensor.Depth.Resize(8, 4);
        std::fill(sensor.Depth.RGB, sensor.Depth.RGB + 8 * 4 * 3, uint8_t(9));
        sensor.Internal_On_Depth();
        EXPECT_EQ(bool(sensor.Ready_Color), c.built);
        EXPECT_EQ(bool(sensor.Ready_Depth), c.built);
        EXPECT_EQ(bool(sensor.Request_Color), c.request && !c.built);
    }
}

TEST(SensorBaseStreams, PointsGoAsZRGBDOrAsPointsPacketNeverBoth) {
    for (bool as_zrgbd : {true, false}) {
        Frame_Test_Sensor sensor;
        sensor.Set_Stream_Enabled(zStream_Points, Destination_Network, true, false);
        sensor.Points_As_zRGBD = as_zrgbd;
        sensor.Request_Points = true;
        sensor.Request_zRGBD = true;
        sensor.Points.Texture_Stream = 0;
        sensor.Depth.Resize(16, 8);
        sensor.Set_Points_Frame(16, 8, 1.0);
        sensor.Internal_On_Points();
        EXPECT_EQ(bool(sensor.Ready_zRGBD), as_zrgbd);
        EXPECT_EQ(bool(sensor.Ready_Points), !as_zrgbd);
        if (as_zrgbd) {
            // The zRGBD image is sized once for the grid and the default UVs span it.
            EXPECT_EQ(sensor.zRGBD_Image_Width, 16);
            EXPECT_EQ(sensor.zRGBD_Image_Height, sensor.zRGBD_Coder.Image_Height(8));
            EXPECT_EQ(sensor.Default_UVs_Count, 16 * 8);
            uint8_t* image = sensor.zRGBD_Image;
            sensor.Request_zRGBD = true;
            sensor.Set_Points_Frame(16, 8, 1.1);
            sensor.Internal_On_Points();
            EXPECT_EQ(sensor.zRGBD_Image, image);
        }
    }
}

TEST(SensorBaseStreams, DefaultUVsAreMirroredForAzureKinect) {
    for (int type : {0, 12}) {
        Frame_Test_Sensor sensor;
        sensor.Type = type;
        sensor.Set_Stream_Enabled(zStream_Points, Destination_Network, true, false);
        sensor.Request_zRGBD = true;
        sensor.Points.Texture_Stream = 0;
        sensor.Depth.Resize(4, 2);
        sensor.Set_Points_Frame(4, 2, 1.0);
        sensor.Internal_On_Points();
        ASSERT_NE(sensor.Default_UVs, nullptr);
        // Pixel (x 1, y 1): u = 1/4, or (4 - 1)/4 mirrored; v = 1/2.
        EXPECT_FLOAT_EQ(sensor.Default_UVs[2 * 5], type == 12 ? 0.75f : 0.25f);
        EXPECT_FLOAT_EQ(sensor.Default_UVs[2 * 5 + 1], 0.5f);
    }
}

TEST(SensorBaseStreams, RemoteSensorSendsItsMatrixAndBuildsNoPackets) {
    Frame_Test_Sensor sensor;
    sensor.Is_Remote = true;
    sensor.Set_Stream_Enabled(zStream_Color, Destination_Network, true, true);  // no connection: only stored
    EXPECT_TRUE(sensor.Is_Stream_Enabled(zStream_Color, Destination_Network));

    QBuffer connection;
    ASSERT_TRUE(connection.open(QIODevice::WriteOnly));
    sensor.Set_Remote_Device(&connection);
    sensor.Set_Stream_Enabled(zStream_Depth, Destination_Network, true, false);  // no derivation: nothing sent
    EXPECT_EQ(connection.size(), 0);
    sensor.Set_Stream_Enabled(zStream_Points, Destination_Host, true, true);
    const qint64 one_packet = connection.size();
    EXPECT_GT(one_packet, 32);  // the control packet carries the 32 matrix bytes
    sensor.Set_Stream_Enabled(zStream_Points, Destination_Host, false, true);
    EXPECT_EQ(connection.size(), 2 * one_packet);

    sensor.Request_Color = true;
    sensor.Send_Colour_Frames(1);
    EXPECT_TRUE(sensor.Request_Color);
    EXPECT_FALSE(sensor.Ready_Color);
    EXPECT_EQ(sensor.color_signals.size(), 1u);
    sensor.Set_Remote_Device(nullptr);
}
