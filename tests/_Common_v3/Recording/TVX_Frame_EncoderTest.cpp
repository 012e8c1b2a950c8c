// Byte layout of the frames the take writer lays out, by file version.

#include "TVX_Frame_Encoder.h"

#include <cmath>
#include <limits>

#include <Imath/half.h>
#include <gtest/gtest.h>

#include "QuickLZ_Decompress.h"
#include "TVX_Format.h"
#include "TVX_Record_Encoder.h"
#include "Log_Capture.h"
#include "TVX_Test_Support.h"

using namespace tvx_test;
using tarnel_test::Log_Capture;

namespace {

constexpr int W = 8;
constexpr int H = 6;
constexpr size_t N = size_t(W) * H;
constexpr size_t Frame_Header = TVX_Format::Frame_Chunk_Size;
constexpr size_t Color_Header = 24 + 8 + 1 + 1 + 2 + 2;
constexpr int64_t Base = 1000;  // file position of the frame

class EncoderTest : public testing::Test {
protected:
    EncoderTest() : data(Make_Frame_Data(W, H, 2)) {
        jpeg = tjInitCompress();
        settings.jpeg_compressor = jpeg;
    }
    ~EncoderTest() override { tjDestroy(jpeg); }

    // Points only, with UVs, compressed.
    void Points_Only() {
        frame.points = data.points.data();
        frame.points_width = W;
        frame.points_height = H;
        frame.points_time = 4.25;
        frame.uvs = data.uvs.data();
    }
    const std::vector<uint8_t>& Encode(TVX_Color_Source source = TVX_Color_Source::None) {
        encoder.Encode(frame, source, 5, Base, settings, out, result);
        bytes.assign(out.Data(), out.Data() + out.Size());
        return bytes;
    }
    size_t Points_At() const { return size_t(Read_At<int64_t>(bytes, TVX_Format::Frame_Points_Position_Offset) - Base); }
    size_t Points_Payload_At() const { return Points_At() + 24 + 8 + 1 + 1 + 2 + 2 + (settings.version >= 6 ? 8 : 0); }
    std::vector<uint8_t> Block_At(size_t at, size_t size) {
        std::vector<uint8_t> output;
        QuickLZ_Decompressor d;
        EXPECT_TRUE(d.Decompress(&bytes[at], size, output));
        return output;
    }

    Log_Capture log;
    tjhandle jpeg;
    Frame_Data data;
    TVX_Writer_Frame frame;
    TVX_Encoder_Settings settings;
    TVX_Frame_Encoder encoder;
    TVX_Output_Buffer out;
    TVX_Encoded_Frame result;
    std::vector<uint8_t> bytes;
};

TEST_F(EncoderTest, FrameWithOnlyPoints) {
    Points_Only();
    frame.sensor_id = 0x1234;
    frame.transform.data()[12] = 1.5f;
    Encode();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), TVX_Format::Tag_Frame);
    EXPECT_EQ(Read_At<int32_t>(bytes, 24), 5);
    EXPECT_EQ(bytes[28], 0x34);  // low byte of the sensor id
    EXPECT_EQ(Read_At<float>(bytes, 29 + 12 * 4), 1.5f);
    EXPECT_EQ(Read_At<int64_t>(bytes, TVX_Format::Frame_Color_Position_Offset), 0);
    EXPECT_EQ(Read_At<int64_t>(bytes, TVX_Format::Frame_Points_Position_Offset), Base + int64_t(Frame_Header));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[Frame_Header])), TVX_Format::Tag_Points);
    EXPECT_EQ(Read_At<double>(bytes, Frame_Header + 24), 4.25);
    EXPECT_TRUE(log.Contains(3, "no color frame to write"));
    EXPECT_FALSE(result.color);
    EXPECT_TRUE(result.points);
}

TEST_F(EncoderTest, FrameWithoutPointsContinuesAfterItsColour) {
    frame.color = data.color.data();
    frame.color_width = W;
    frame.color_height = H;
    settings.version = 5;
    Encode(TVX_Color_Source::RGB);
    EXPECT_EQ(Read_At<int64_t>(bytes, TVX_Format::Frame_Color_Position_Offset), Base + int64_t(Frame_Header));
    EXPECT_EQ(Read_At<int64_t>(bytes, TVX_Format::Frame_Points_Position_Offset), 0);
    EXPECT_TRUE(log.Contains(3, "no points frame to write"));
    // Version 5 records follow: body-ID flag 0, audio length 0, no bodies, faces, markers, board.
    const std::vector<uint8_t> tail(bytes.end() - 13, bytes.end());
    EXPECT_EQ(tail, std::vector<uint8_t>(13, 0));
}

TEST_F(EncoderTest, EmptyListsAndAnInvalidMarker) {
    Points_Only();
    frame.uvs = nullptr;
    settings.version = 9;
    Encode();
    // body-ID 0, audio length 0 (8 bytes), bodies 0, faces 0, markers 0, board 0.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 13, bytes.end()), std::vector<uint8_t>(13, 0));
    const size_t without = bytes.size();
    frame.markers = {zAruco_Marker()};
    Encode();
    ASSERT_EQ(bytes.size(), without + 1);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<uint8_t>{0, 1, 0, 0}));
}

TEST_F(EncoderTest, BodySizesByLayout) {
    EXPECT_EQ(Encoded_Body_Size(5), 1639u);
    EXPECT_EQ(Encoded_Body_Size(6), 1639u);
    EXPECT_EQ(Encoded_Body_Size(7), 1641u);
    for (int version : {5, 6, 7, 9}) {
        TVX_Output_Buffer list;
        Encode_Bodies(list, {Make_Body(1), Make_Body(2)}, version);
        EXPECT_EQ(list.Size(), 1 + 2 * Encoded_Body_Size(version)) << version;
        EXPECT_EQ(list.Data()[0], 2);
    }
}

TEST_F(EncoderTest, ListsAreCutAtTheirCountByte) {
    QVector<zBody_raw> bodies(300);
    TVX_Output_Buffer list;
    Encode_Bodies(list, bodies, 9);
    EXPECT_EQ(list.Data()[0], 255);
    EXPECT_EQ(list.Size(), 1 + 255 * Encoded_Body_Size(9));
    zFace_raw face = Make_Face(0, 300);
    TVX_Output_Buffer faces;
    Encode_Faces(faces, {face});
    EXPECT_EQ(faces.Size(), 1 + 73 + 1 + 8 * 255 + 1 + 12 * 255 + 12);
}

TEST_F(EncoderTest, FaceAndMarkerSizes) {
    TVX_Output_Buffer faces;
    Encode_Faces(faces, {Make_Face(1, 68)});
    EXPECT_EQ(faces.Size(), 1 + 73 + 1 + 8 * 68 + 1 + 12 * 68 + 12);
    struct Case {
        int version;
        size_t fixed;  // marker body before its lists
        int lists;
    };
    for (const Case& c : {Case{5, 80, 2}, Case{7, 82, 2}, Case{8, 82, 2}, Case{9, 147, 4}}) {
        TVX_Output_Buffer list;
        Encode_Markers(list, {Make_Marker(0)}, Make_Board(0), c.version);
        const size_t lists = c.version >= 9 ? (1 + 32) * 3 + (1 + 48) : (1 + 32) * 2;
        EXPECT_EQ(list.Size(), 1 + 1 + c.fixed + lists + 1 + 84) << c.version;
    }
}

TEST_F(EncoderTest, Version9EndsWithTwoZerosWithoutMarkersOrBoard) {
    Points_Only();
    Encode();
    EXPECT_EQ(bytes[bytes.size() - 1], 0);
    EXPECT_EQ(bytes[bytes.size() - 2], 0);
    frame.board = Make_Board(1);
    Encode();
    EXPECT_EQ(bytes[bytes.size() - 86], 0);  // marker count
    EXPECT_EQ(bytes[bytes.size() - 85], 1);  // board valid
    EXPECT_EQ(Read_At<double>(bytes, bytes.size() - 84), 41.0);
}

TEST_F(EncoderTest, Version3HalfDistancesUncompressed) {
    Points_Only();
    frame.compress_points = 0;
    settings.version = 3;
    settings.half_distances = true;
    Encode();
    const size_t payload = Points_Payload_At();
    EXPECT_EQ(bytes.size() - payload, 1 + 8 + 2 * N);
    EXPECT_EQ(bytes[payload], 1);
    EXPECT_EQ(Read_At<int64_t>(bytes, payload + 1), int64_t(N));
    const float d = std::sqrt(data.points[0] * data.points[0] + data.points[1] * data.points[1] +
                              data.points[2] * data.points[2]);
    EXPECT_EQ(Read_At<uint16_t>(bytes, payload + 9), Imath::half(d).bits());
}

TEST_F(EncoderTest, EarlyVersionsStoreIncompressibleDataRaw) {
    // Noise does not compress: a block would be longer than the declared length.
    std::vector<float> noise(N * 3);
    uint32_t state = 12345;
    for (float& v : noise) {
        state = state * 1664525u + 1013904223u;
        const uint32_t bits = state ^ (state >> 13);
        std::memcpy(&v, &bits, sizeof v);
    }
    frame.points = noise.data();
    frame.points_width = W;
    frame.points_height = H;
    settings.version = 1;
    Encode();
    const size_t at = Points_At();
    EXPECT_EQ(bytes[at + 32], 0);  // compressed byte cleared
    EXPECT_EQ(Read_At<int64_t>(bytes, at + 38), int64_t(N * 12));
    EXPECT_EQ(0, std::memcmp(&bytes[at + 46], noise.data(), N * 12));
    EXPECT_EQ(result.reader_span_end, 0u);

    // A compressible grid is stored as a block inside the declared length.
    std::vector<float> flat(N * 3, 1.0f);
    frame.points = flat.data();
    Encode();
    EXPECT_EQ(bytes[at + 32], 1);
    EXPECT_LT(bytes.size(), at + 46 + N * 12);
    EXPECT_EQ(result.reader_span_end, at + 46 + N * 12);
    const std::vector<uint8_t> back = Block_At(at + 46, bytes.size() - at - 46);
    ASSERT_EQ(back.size(), N * 12);
    EXPECT_EQ(0, std::memcmp(back.data(), flat.data(), N * 12));
}

TEST_F(EncoderTest, Version6WithBothChannelsLeftOutWritesNoUVBlocks) {
    Points_Only();
    frame.body_ids = data.body_ids.data();
    settings.version = 6;
    Encode();
    const size_t with_uvs = bytes.size();
    settings.u_left_out = settings.v_left_out = true;
    Encode();
    const size_t payload = Points_Payload_At();
    EXPECT_EQ(bytes[payload + 9], 1);   // UV flag
    EXPECT_EQ(bytes[payload + 10], 1);  // U left out
    EXPECT_EQ(bytes[payload + 11], 1);  // V left out
    EXPECT_LT(bytes.size(), with_uvs);
    const int64_t distances = Read_At<int64_t>(bytes, payload + 12);
    // Then straight to the body-ID flag.
    EXPECT_EQ(bytes[payload + 20 + size_t(distances)], 1);
}

TEST_F(EncoderTest, Version7RawDepthNeedsDepth) {
    Points_Only();
    settings.version = 7;
    settings.raw_depth = true;
    Encode();
    size_t payload = Points_Payload_At();
    EXPECT_EQ(bytes[payload + 9], 1);  // no depth: the version-6 payload with its UV flag
    frame.depth = data.depth.data();
    Encode();
    payload = Points_Payload_At();
    EXPECT_EQ(bytes[payload], 0);
    EXPECT_EQ(Read_At<int64_t>(bytes, payload + 1), int64_t(N));
    const int64_t length = Read_At<int64_t>(bytes, payload + 9);
    const std::vector<uint8_t> depth = Block_At(payload + 17, size_t(length));
    ASSERT_EQ(depth.size(), N * 2);
    EXPECT_EQ(0, std::memcmp(depth.data(), data.depth.data(), N * 2));
}

TEST_F(EncoderTest, FrameRangeIgnoresDistancesUpToOneMillimetre) {
    std::vector<float> points(N * 3, 0.0f);
    points[2] = 0.001f;  // exactly 0.001: left out
    points[5] = 0.002f;
    points[8] = 3.0f;
    frame.points = points.data();
    frame.points_width = W;
    frame.points_height = H;
    Encode();
    EXPECT_FLOAT_EQ(result.nearest, 0.002f);
    EXPECT_FLOAT_EQ(result.farthest, 3.0f);
    const size_t at = Points_At();
    EXPECT_FLOAT_EQ(Read_At<float>(bytes, at + 38), 0.002f);
    EXPECT_FLOAT_EQ(Read_At<float>(bytes, at + 42), 3.0f);

    std::fill(points.begin(), points.end(), 0.0f);
    Encode();
    EXPECT_EQ(result.nearest, std::numeric_limits<float>::infinity());
    EXPECT_EQ(result.farthest, 0.0f);
}

// UV values: rounded to 4 decimals, 0 where the point has no depth; through binary16 where the
// layout says so; the uncompressed float pairs of versions 4 and 5 as they are.
TEST_F(EncoderTest, UVQuantisation) {
    std::vector<float> points(N * 3, 0.0f);
    std::vector<float> uvs(N * 2);
    for (size_t i = 0; i < N; ++i) {
        points[3 * i + 2] = i == 1 ? 0.0f : (i == 2 ? std::nanf("") : 1.0f);
        uvs[2 * i] = 0.12345678f;
        uvs[2 * i + 1] = 0.00016f;
    }
    frame.points = points.data();
    frame.points_width = W;
    frame.points_height = H;
    frame.uvs = uvs.data();
    const float rounded_u = std::round(0.12345678f * 10000.0f) * 0.0001f;
    const float rounded_v = std::round(0.00016f * 10000.0f) * 0.0001f;
    EXPECT_FLOAT_EQ(rounded_u, 0.1235f);
    EXPECT_FLOAT_EQ(rounded_v, 0.0002f);

    // Version 6, float: U block then V block.
    settings.version = 6;
    Encode();
    size_t at = Points_Payload_At() + 12;
    size_t length = size_t(Read_At<int64_t>(bytes, at));
    at += 8 + length;
    length = size_t(Read_At<int64_t>(bytes, at));
    std::vector<uint8_t> u = Block_At(at + 8, length);
    at += 8 + length;
    length = size_t(Read_At<int64_t>(bytes, at));
    std::vector<uint8_t> v = Block_At(at + 8, length);
    ASSERT_EQ(u.size(), N * 4);
    ASSERT_EQ(v.size(), N * 4);
    EXPECT_EQ(Read_At<float>(u, 0), rounded_u);
    EXPECT_EQ(Read_At<float>(v, 0), rounded_v);
    EXPECT_EQ(Read_At<float>(u, 4), 0.0f);  // z 0
    EXPECT_EQ(Read_At<float>(u, 8), 0.0f);  // z NaN

    // Version 6, half.
    settings.half_distances = true;
    Encode();
    at = Points_Payload_At() + 12;
    length = size_t(Read_At<int64_t>(bytes, at));
    at += 8 + length;
    length = size_t(Read_At<int64_t>(bytes, at));
    u = Block_At(at + 8, length);
    EXPECT_EQ(Read_At<uint16_t>(u, 0), Imath::half(rounded_u).bits());

    // Version 5, float, compressed: pairs through binary16.
    settings.version = 5;
    settings.half_distances = false;
    Encode();
    at = Points_Payload_At() + 10;
    length = size_t(Read_At<int64_t>(bytes, at));
    at += 8 + length;
    length = size_t(Read_At<int64_t>(bytes, at));
    const std::vector<uint8_t> pairs = Block_At(at + 8, length);
    ASSERT_EQ(pairs.size(), N * 8);
    EXPECT_EQ(Read_At<float>(pairs, 0), float(Imath::half(rounded_u)));
    EXPECT_EQ(Read_At<float>(pairs, 4), float(Imath::half(rounded_v)));
    EXPECT_EQ(Read_At<float>(pairs, 8), 0.0f);
    EXPECT_EQ(uvs[0], 0.12345678f);  // the caller's buffer is left alone

    // Version 5, float, uncompressed: the pairs as they are.
    frame.compress_points = 0;
    Encode();
    at = Points_Payload_At() + 10 + N * 4;
    EXPECT_EQ(Read_At<float>(bytes, at), 0.12345678f);
    EXPECT_EQ(Read_At<float>(bytes, at + 8), 0.12345678f);
}

TEST_F(EncoderTest, JpegFromThreeOrFourBytePixelsIsTheSame) {
    frame.color = data.color.data();
    frame.color_width = W;
    frame.color_height = H;
    Encode(TVX_Color_Source::RGB);
    const std::vector<uint8_t> from_rgb = bytes;
    std::vector<uint8_t> rgba(N * 4);
    for (size_t i = 0; i < N; ++i) {
        for (int c = 0; c < 3; ++c) rgba[4 * i + size_t(c)] = data.color[3 * i + size_t(c)];
        rgba[4 * i + 3] = 255;
    }
    frame.color = nullptr;
    frame.color_rgba = rgba.data();
    Encode(TVX_Color_Source::RGBA);
    EXPECT_EQ(bytes, from_rgb);
    const size_t payload = Frame_Header + Color_Header;
    EXPECT_EQ(bytes[payload], 1);
    EXPECT_EQ(bytes[payload + 9], 0xFF);  // JPEG start of image
    EXPECT_EQ(bytes[payload + 10], 0xD8);
}

TEST_F(EncoderTest, CompressedColourIsStoredUnchangedOrDecodedForRawLayouts) {
    // A JPEG of the test image, as a camera would deliver it.
    unsigned char* jpeg_bytes = nullptr;
    unsigned long jpeg_size = 0;
    ASSERT_EQ(tjCompress2(jpeg, data.color.data(), W, 0, H, TJPF_RGB, &jpeg_bytes, &jpeg_size, TJSAMP_444, 95, 0), 0);
    frame.color_compressed = jpeg_bytes;
    frame.color_compressed_length = jpeg_size;
    frame.color_width = W;
    frame.color_height = H;
    Encode(TVX_Color_Source::Compressed);
    const size_t payload = Frame_Header + Color_Header;
    EXPECT_EQ(Read_At<int64_t>(bytes, payload + 1), int64_t(jpeg_size));
    EXPECT_EQ(0, std::memcmp(&bytes[payload + 9], jpeg_bytes, jpeg_size));

    settings.version = 2;  // raw RGBA only: the JPEG is decoded
    settings.compress_raw_color = false;
    Encode(TVX_Color_Source::Compressed);
    EXPECT_EQ(Read_At<int64_t>(bytes, Frame_Header + Color_Header), int64_t(N * 4));
    const uint8_t* pixels = &bytes[Frame_Header + Color_Header + 8];
    EXPECT_NEAR(pixels[4 * (N - 1)], data.color[3 * (N - 1)], 8);
    EXPECT_EQ(pixels[3], 255);
    tjFree(jpeg_bytes);
}

TEST_F(EncoderTest, RawColourLayouts) {
    frame.color = data.color.data();
    frame.color_width = W;
    frame.color_height = H;
    frame.color_time = 2.5;
    settings.jpeg_color = false;
    settings.compress_raw_color = false;
    Encode(TVX_Color_Source::RGB);
    const size_t at = Frame_Header;
    EXPECT_EQ(Read_At<double>(bytes, at + 24), 2.5);
    EXPECT_EQ(bytes[at + 32], 0);  // not compressed
    EXPECT_EQ(bytes[at + 33], 1);  // data type
    EXPECT_EQ(Read_At<uint16_t>(bytes, at + 34), W);
    EXPECT_EQ(Read_At<uint16_t>(bytes, at + 36), H);
    EXPECT_EQ(bytes[at + 38], 0);  // not JPEG
    EXPECT_EQ(Read_At<int64_t>(bytes, at + 39), int64_t(N * 4));
    const uint8_t* rgba = &bytes[at + 47];
    EXPECT_EQ(rgba[4 * 5 + 0], data.color[3 * 5 + 0]);
    EXPECT_EQ(rgba[4 * 5 + 2], data.color[3 * 5 + 2]);
    EXPECT_EQ(rgba[4 * 5 + 3], 255);
}

}  // namespace
