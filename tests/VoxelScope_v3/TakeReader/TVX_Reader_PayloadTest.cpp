// Colour and point payloads of every take version.
#include "TVX_Reader_Test_Util.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

using namespace tvx_test;

namespace {

// Every grid here is 8 x 8, or 64 cells, unless a test asks for another size. It has to agree with
// the direction table of a default header, which has 64 cells too: a grid of another size is
// refused with code 12.
constexpr int W = 8, H = 8, N = W * H;

// Rebuilds each cell's expected point from its distance and compares the three floats stored from
// index i * 3 on. It returns void because the ASSERT macros need that, and a failed ASSERT leaves
// only this helper: the calling test runs on.
void Expect_Points_At_Distance(const TVX_Frame_Data& f, float d, float tolerance = 1e-5f) {
    ASSERT_EQ(W, f.grid_width);
    ASSERT_EQ(H, f.grid_height);
    ASSERT_TRUE(f.points);
    for (int i = 0; i < N; ++i) {
        float e[3];
        Expected_Point(W, H, i, d, e);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(e[k], f.points[size_t(i) * 3 + k], tolerance) << "cell " << i;
    }
}

// Red rises by 8 per column and green by 6 per row, so a shifted or transposed image shows. At 16
// x 16 the largest values are 40 + 8 * 15 = 160 and 60 + 6 * 15 = 150, so nothing wraps in a byte
// and the picture stays smooth enough for a JPEG to keep it closely.
std::vector<uint8_t> Pattern_RGBA(int w, int h) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(40 + 8 * x);
            p[1] = uint8_t(60 + 6 * y);
            p[2] = 120;
            p[3] = 255;
        }
    return rgba;
}

// Full chroma resolution (4:4:4) and quality 95 keep the coding loss small, so that decoded pixels
// can be compared with the input within a tolerance.
std::vector<uint8_t> Jpeg_Of(int w, int h, const std::vector<uint8_t>& rgba) {
    return Rgba_Jpeg(rgba, w, h, TJSAMP_444, 95);
}

// A one-frame take: a header of the version and the frame body the caller writes.
template <typename Body>
std::vector<uint8_t> One_Frame(Take_Header header, Body body, const float (&transform)[16]) {
    // The body runs between Begin_Frame and End_Frame and writes the chunks itself, so a test can
    // leave a frame malformed on purpose. The header comes by value: a caller may change its own
    // copy and build a second take from it.
    Take_Builder take(header);
    take.Begin_Frame(0, transform);
    body(take);
    take.End_Frame();
    return take.Finish();
}

// The shorter form for tests that need only a version: the other header fields keep their defaults
// and the frame gets the identity transform, so points come out where their directions and
// distances put them.
template <typename Body>
std::vector<uint8_t> One_Frame(int version, Body body) {
    Take_Header header;
    header.version = version;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return One_Frame(header, body, identity);
}

}  // namespace

// Every version's plainest take: header values, frames, pixels, points and timestamps.
TEST(TVXReaderPayload, EveryVersionLoadsItsFrames) {
    // A fresh reader for each version keeps one version's state out of the next. The checks below
    // rely on the values Simple_Take gives each frame f: timestamp 10.0 + 0.1 * f, distance 1.0 +
    // 0.1 * f, and colour bytes that differ from frame to frame.
    for (int version = 1; version <= 9; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        TVX_Reader reader;
        int frames = 0;
        ASSERT_EQ(0, Open(reader, Simple_Take(version, 3), &frames));
        EXPECT_EQ(3, frames);
        EXPECT_EQ(version, reader.Version());
        EXPECT_FLOAT_EQ(30.0f, reader.Frame_Rate());
        EXPECT_EQ(20, reader.Sensor_Code());
        for (int f = 0; f < 3; ++f) {
            const TVX_Frame_Data& frame = Load(reader, unsigned(f));
            EXPECT_EQ(f, frame.frame_number);
            EXPECT_DOUBLE_EQ(10.0 + 0.1 * f, frame.color_timestamp);
            EXPECT_DOUBLE_EQ(10.0 + 0.1 * f, frame.points_timestamp);
            ASSERT_EQ(W, frame.color_width);
            ASSERT_TRUE(frame.color_rgba && frame.color_rgb && frame.color_copy);
            // The colour bytes depend on the frame, so pixels left over from another frame are
            // noticed. Index 2 is the blue of the first RGBA pixel; in the three-byte images index
            // 4 is the green of the second pixel, which also proves that alpha was dropped between
            // pixels.
            EXPECT_EQ(uint8_t(f + 2), frame.color_rgba[2]);
            EXPECT_EQ(uint8_t(f + 1), frame.color_rgb[4]);  // second pixel, green
            EXPECT_EQ(uint8_t(f + 1), frame.color_copy[4]);
            Expect_Points_At_Distance(frame, 1.0f + 0.1f * float(f));
            // default texture coordinates: (column / width, row / height)
            EXPECT_FLOAT_EQ(3.0f / 8.0f, frame.uvs[size_t(2 * 8 + 3) * 2]);
            // Cell (column 3, row 2) is number 2 * 8 + 3 = 19, so its pair sits at 38 and 39 and
            // should read 0.375 and 0.25. Unequal column and row tell u from v.
            EXPECT_FLOAT_EQ(2.0f / 8.0f, frame.uvs[size_t(2 * 8 + 3) * 2 + 1]);
            // sizes the take's calibration lacks come from frame 0
            EXPECT_EQ(version == 9 ? 320 : 8, reader.Calibration().depth_width);
        }
        // One time per frame, in frame order: the third is 10.0 + 0.1 * 2 = 10.2.
        const std::vector<double> times = reader.Get_Timestamps();
        ASSERT_EQ(3u, times.size());
        EXPECT_DOUBLE_EQ(10.2, times[2]);
    }
}

TEST(TVXReaderPayload, ColourFormsDecodeToTheSamePixels) {
    const std::vector<uint8_t> rgba = Pattern_RGBA(W, H);
    std::vector<uint8_t> flat(size_t(N) * 4, 77);  // compressible
    // 13 x 3 pixels (groups of eight, one of four, three single ones), every byte distinct
    // from its neighbours, alpha too
    std::vector<uint8_t> odd(13 * 3 * 4);
    // Multiplying by 7, an odd number, gives 256 different bytes before any repeats, and the image
    // has only 13 * 3 * 4 = 156. No two bytes are equal, so a swapped channel or a misplaced pixel
    // cannot go unseen.
    for (size_t i = 0; i < odd.size(); ++i) odd[i] = uint8_t(i * 7 + 3);
    struct Case {
        const char* name;
        int version;
        bool quicklz;
        const std::vector<uint8_t>* pixels;
        int w, h;
    } cases[] = {{"v1 raw", 1, false, &rgba, W, H},    {"v1 QuickLZ", 1, true, &flat, W, H},
                 {"v3 raw", 3, false, &rgba, W, H},    {"v3 QuickLZ", 3, true, &flat, W, H},
                 {"v9 raw", 9, false, &rgba, W, H},    {"v9 QuickLZ", 9, true, &flat, W, H},
                 {"v9 raw 13 x 3", 9, false, &odd, 13, 3}, {"v3 raw 1 x 1", 3, false, &odd, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t pixels = size_t(c.w) * size_t(c.h);
        // Only the first w * h * 4 bytes are taken, which lets the 1 x 1 case borrow the first
        // four bytes of the 13 x 3 image.
        const std::vector<uint8_t> input(c.pixels->begin(), c.pixels->begin() + std::ptrdiff_t(pixels * 4));
        TVX_Reader reader;
        ASSERT_EQ(0, Open(reader, One_Frame(c.version, [&](Take_Builder& t) {
                              t.Color_Raw(1.0, uint16_t(c.w), uint16_t(c.h), input, c.quicklz);
                          })));
        const TVX_Frame_Data& f = Load(reader, 0);
        // The size is asserted before memcmp, which would otherwise read past a shorter buffer.
        // The RGBA comparison includes alpha; the two three-byte images are then checked channel
        // by channel without it.
        ASSERT_EQ(pixels * 4, f.color_rgba.size());
        EXPECT_EQ(0, std::memcmp(input.data(), f.color_rgba.data(), input.size()));
        ASSERT_EQ(pixels * 3, f.color_rgb.size());
        ASSERT_EQ(pixels * 3, f.color_copy.size());
        for (size_t i = 0; i < pixels; ++i)
            for (size_t k = 0; k < 3; ++k) {
                ASSERT_EQ(input[i * 4 + k], f.color_rgb[i * 3 + k]) << "pixel " << i;
                ASSERT_EQ(input[i * 4 + k], f.color_copy[i * 3 + k]) << "pixel " << i;
            }
        EXPECT_EQ(c.w, f.color_copy_width);
    }
}

TEST(TVXReaderPayload, JpegColourIsDecodedAndAMismatchedJpegIsRefused) {
    const std::vector<uint8_t> rgba = Pattern_RGBA(16, 16);
    const std::vector<uint8_t> jpeg = Jpeg_Of(16, 16, rgba);
    Take_Header header;
    Take_Builder take(header);
    take.Begin_Frame(0);
    take.Color_Jpeg(1.0, 16, 16, jpeg);
    take.Empty_Records();
    take.End_Frame();
    // the second frame declares 8 x 8 but holds a 16 x 16 JPEG
    take.Begin_Frame(1);
    // The width agrees with the JPEG and only the height differs, 8 rows declared against 16
    // encoded, so a check of the width alone would let it through.
    take.Color_Jpeg(1.1, 16, 8, jpeg);
    take.Empty_Records();
    take.End_Frame();
    TVX_Reader reader;
    Log_Capture log;
    ASSERT_EQ(0, Open(reader, take.Finish()));
    const TVX_Frame_Data& f = Load(reader, 0);
    ASSERT_EQ(16u * 16 * 4, f.color_rgba.size());
    // JPEG is lossy, so the largest error over all colour bytes is bounded instead of asking for
    // equality. Every fourth byte is left out because JPEG carries no alpha.
    int worst = 0;
    for (size_t i = 0; i < rgba.size(); ++i)
        if (i % 4 != 3) worst = std::max(worst, std::abs(int(rgba[i]) - int(f.color_rgba[i])));
    EXPECT_LT(worst, 40);

    const TVX_Frame_Data& g = Load(reader, 1);
    // The message gives the size found inside the JPEG, while the frame keeps the size its chunk
    // declares.
    EXPECT_TRUE(log.Contains("skipping invalid packet header with size: 16 x 16"));
    EXPECT_EQ(16, g.color_width);
    EXPECT_EQ(8, g.color_height);
    // nothing is decoded: a black image of the declared size, no buffer of another size
    ASSERT_EQ(16u * 8 * 4, g.color_rgba.size());
    ASSERT_EQ(16u * 8 * 3, g.color_rgb.size());
    // Counting zeros and comparing with the full length proves that every byte is 0, alpha
    // included: 16 * 8 * 4 = 512 bytes here and 384 in the three-byte image.
    EXPECT_EQ(size_t(16 * 8 * 4), size_t(std::count(g.color_rgba.data(), g.color_rgba.data() + 16 * 8 * 4, 0)));
    EXPECT_EQ(size_t(16 * 8 * 3), size_t(std::count(g.color_rgb.data(), g.color_rgb.data() + 16 * 8 * 3, 0)));

    // a refused JPEG of the slot's own size does not show the slot's previous pixels
    Take_Builder same(header);
    same.Begin_Frame(0);
    same.Color_Jpeg(1.0, 16, 16, jpeg);
    same.Empty_Records();
    same.End_Frame();
    same.Begin_Frame(1);
    // Forty equal bytes lack the marker a JPEG starts with, so there is no image to decode,
    // although the declared 16 x 16 equals the size of frame 0. With equal sizes the slot's buffer
    // need not be resized, which is when old pixels could remain.
    same.Color_Jpeg(1.1, 16, 16, std::vector<uint8_t>(40, 0x55));
    same.Empty_Records();
    same.End_Frame();
    TVX_Reader again;
    ASSERT_EQ(0, Open(again, same.Finish()));
    int slot = -1;
    ASSERT_EQ(0, again.Load_Frame(0, true, slot, false));
    const std::vector<uint8_t> first(again.Slot(slot).color_rgba.data(), again.Slot(slot).color_rgba.data() + 16 * 16 * 4);
    // load frame 1 into that same slot
    int reload = -1;
    // The reader picks the slot, so the test loads frame 1 until the choice falls on the slot that
    // held frame 0. Marking all slots used before each try leaves none waiting for a consumer;
    // twelve tries are enough to go round the ten slots.
    for (int tries = 0; tries < 12 && reload != slot; ++tries) {
        again.Mark_Frame_Used(slot);
        for (int i = 0; i < TVX_Reader::Slot_Count; ++i) again.Mark_Frame_Used(i);
        ASSERT_EQ(0, again.Load_Frame(1, true, reload, false));
    }
    // Without this the checks below could look at a slot that never held frame 0's picture and
    // would prove nothing about leftovers.
    ASSERT_EQ(slot, reload);
    EXPECT_EQ(1, again.Slot(slot).frame_number);
    ASSERT_EQ(first.size(), again.Slot(slot).color_rgba.size());
    const uint8_t* refused = again.Slot(slot).color_rgba.data();
    // All 16 * 16 * 4 = 1024 bytes must be 0. Pixels of frame 0 would lower the count, since its
    // alpha alone is not 0.
    EXPECT_EQ(first.size(), size_t(std::count(refused, refused + first.size(), 0)));
}

// Opening a take loads frame 0, and a failure there is answered with 20 whatever the payload's own
// code was. The first three takes therefore only show that the open is refused; the precise codes
// need a good frame 0 and the damage in frame 1.
TEST(TVXReaderPayload, BrokenColourChunksAnswerTheirCodes) {
    TVX_Reader reader;
    // type 2
    EXPECT_EQ(20, Open(reader, One_Frame(9, [](Take_Builder& t) { t.Color_Chunk(1.0, 0, 2, W, H); })));
    // version 1 length that is not w x h x 4
    auto short_length = One_Frame(1, [](Take_Builder& t) {
        // An 8 x 8 image needs 8 * 8 * 4 = 256 bytes. The chunk states 10 and really holds 10, so
        // the length is consistent with the data and wrong only for the image size.
        t.Color_Chunk(1.0, 0, 1, W, H);
        t.w.u64(10).raw(std::vector<uint8_t>(10, 1));
    });
    EXPECT_EQ(20, Open(reader, short_length));
    // version 9 raw length beyond the end of the file
    auto beyond = One_Frame(9, [](Take_Builder& t) {
        // The length 1000 * 1000 * 4 = 4000000 is right for the declared size, so comparing it
        // with the dimensions finds nothing wrong; only the end of the file shows that the pixels
        // are not there.
        t.Color_Chunk(1.0, 0, 1, 1000, 1000);
        t.w.u8(0).u64(4000000);
    });
    EXPECT_EQ(20, Open(reader, beyond));

    // the codes themselves, through a take whose second frame is broken
    struct Case {
        int code;
        std::function<void(Take_Builder&)> body;
    } cases[] = {
        {9, [](Take_Builder& t) { t.Color_Chunk(1.0, 0, 3, W, H); }},
        {11, [](Take_Builder& t) { t.Color_Chunk(1.0, 0, 1, W, H); t.w.u8(0).u64(7).u64(0); }},
        {11, [](Take_Builder& t) {
             // a block whose header claims more bytes than the chunk holds
             std::vector<uint8_t> block(N * 4, 0);
             // The size in the block's header is low byte first: 0xE8 and 0x03 make 0x03E8 = 1000,
             // while the block has only 256 bytes. Bytes 5 and 6 hold N * 4 = 256 as 0 and 1, the
             // right size for the unpacked image, so the packed size is the only one that does not
             // fit.
             block[0] = 0x47;
             block[1] = 0xE8;
             block[2] = 0x03;
             block[5] = N * 4 & 0xFF;
             block[6] = (N * 4) >> 8;
             t.Color_Chunk(1.0, 1, 1, W, H);
             // The chunk's own length is the true 256, so the reader gets past it and has to
             // notice the claim inside the block before unpacking.
             t.w.u8(0).u64(N * 4).raw(block);
         }},
        {10, [](Take_Builder& t) { t.Points_Head(1.0, 0, 4, W, H, 0, N); }},
        {12, [](Take_Builder& t) { t.Points_Head(1.0, 1, 5, W, H, 0, N + 1); }},
        {12, [](Take_Builder& t) { t.Points_Head(1.0, 1, 5, 4, 4, 0, 16); }},
        {12, [](Take_Builder& t) { t.Points_Head(1.0, 1, 5, W, H, 0, N); t.w.u8(0).u8(0).u8(0).u64(1u << 30); }},
    };
    // The point cases answering 12 fail for different reasons: N + 1 = 65 points for a grid of 64
    // cells, a consistent 4 x 4 grid of 16 cells that does not fit the 64-cell direction table,
    // and a block length of 1 << 30 bytes, far more than the take holds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Take_Header header;
        Take_Builder take(header);
        take.Begin_Frame(0);
        // Frame 0 has no colour or points, only empty records, which is enough for the open to
        // succeed.
        take.Empty_Records();
        take.End_Frame();
        take.Begin_Frame(1);
        c.body(take);
        take.End_Frame();
        TVX_Reader broken;
        ASSERT_EQ(0, Open(broken, take.Finish()));
        int slot = -1;
        EXPECT_EQ(c.code, broken.Load_Frame(1, true, slot, false));
    }
}

TEST(TVXReaderPayload, PointFormsOfEveryVersion) {
    std::vector<float> d(N);
    // Distances run from 1.00 to 1.63, a different one per cell, so a point built from a
    // neighbour's distance is found.
    for (int i = 0; i < N; ++i) d[size_t(i)] = 1.0f + 0.01f * float(i);
    // blocks stored within the raw length must compress: a constant grid
    const std::vector<float> c2(N, 2.0f);
    std::vector<float> uvs(size_t(N) * 2);
    for (size_t i = 0; i < uvs.size(); ++i) uvs[i] = 0.001f * float(i);

    struct Case {
        const char* name;
        int version;
        // The version 2 and 3 bodies end with the points; from version 4 on each body also writes
        // the empty records that follow them.
        std::function<void(Take_Builder&)> body;
        bool f16;
        bool own_uvs;
        // Null means the rising distances in d; the cases that need a constant grid point to c2
        // instead.
        const std::vector<float>* distances = nullptr;
    } cases[] = {
        {"v2 raw", 2, [&](Take_Builder& t) { t.Points_v2(1.0, W, H, d, false); }, false, false},
        {"v2 QuickLZ", 2, [&](Take_Builder& t) { t.Points_v2(1.0, W, H, c2, true); }, false, false, &c2},
        {"v3 f32", 3, [&](Take_Builder& t) { t.Points_v3(1.0, W, H, d, false, false); }, false, false},
        {"v3 f16", 3, [&](Take_Builder& t) { t.Points_v3(1.0, W, H, d, true, false); }, true, false},
        {"v3 f32 QuickLZ", 3, [&](Take_Builder& t) { t.Points_v3(1.0, W, H, c2, false, true); }, false, false, &c2},
        {"v4 f32 uvs", 4, [&](Take_Builder& t) { t.Points_v4(1.0, W, H, d, false, false, &uvs); t.Empty_Records(); }, false, true},
        {"v5 f16 QuickLZ uvs", 5, [&](Take_Builder& t) { t.Points_v4(1.0, W, H, d, true, true, &uvs); t.Empty_Records(); }, true, true},
        {"v6 f32", 6, [&](Take_Builder& t) { t.Points_v6(1.0, W, H, d, false, nullptr, nullptr); t.Empty_Records(); }, false, false},
        {"v9 f16", 9, [&](Take_Builder& t) { t.Points_v6(1.0, W, H, d, true, nullptr, nullptr); t.Empty_Records(); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVX_Reader reader;
        reader.load_options.build_depth_image = 1;
        ASSERT_EQ(0, Open(reader, One_Frame(c.version, c.body)));
        const TVX_Frame_Data& f = Load(reader, 0);
        // Half floats have 10 fraction bits, so between 1 and 2 they lie about 0.001 apart and
        // rounding alone costs up to about 0.0005. That exceeds the 1e-5 used for full floats,
        // hence the wider limit.
        const float tolerance = c.f16 ? 2e-3f : 1e-5f;
        const std::vector<float>& distances = c.distances ? *c.distances : d;
        for (int i = 0; i < N; ++i) {
            float e[3];
            Expected_Point(W, H, i, distances[size_t(i)], e);
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(e[k], f.points[size_t(i) * 3 + k], tolerance) << i;
            // The depth image has one float per cell, the size of the point's z without its sign,
            // so the comparison holds whichever way z points.
            ASSERT_NEAR(std::fabs(e[2]), f.depth_image[size_t(i)], tolerance);
            if (c.own_uvs) {
                // Texture coordinates stored as full floats must come back bit for bit, hence a
                // tolerance of 0; half floats are allowed 1e-3.
                ASSERT_NEAR(uvs[size_t(i) * 2], f.uvs[size_t(i) * 2], c.f16 ? 1e-3f : 0.0f);
                ASSERT_NEAR(uvs[size_t(i) * 2 + 1], f.uvs[size_t(i) * 2 + 1], c.f16 ? 1e-3f : 0.0f);
            }
        }
        if (c.version >= 6) {
            EXPECT_FLOAT_EQ(0.5f, f.nearest_distance);
            EXPECT_FLOAT_EQ(4.0f, f.farthest_distance);
        }
    }
}

// Version 1 stores whole points instead of distances, and loading negates x and z but not y. Point
// 2 is checked because its x is 0.1 * 2 = 0.2: at point 0, where x is 0, a missing sign change
// would pass.
TEST(TVXReaderPayload, VersionOnePointsAreStoredWithXAndZInverted) {
    std::vector<float> stored;
    for (int i = 0; i < N; ++i) {
        stored.push_back(0.1f * float(i % 3));
        stored.push_back(0.2f);
        stored.push_back(2.0f);
    }
    for (bool quicklz : {false, true}) {
        TVX_Reader reader;
        ASSERT_EQ(0, Open(reader, One_Frame(1, [&](Take_Builder& t) { t.Points_XYZ(1.0, W, H, stored, quicklz); })));
        const TVX_Frame_Data& f = Load(reader, 0);
        EXPECT_FLOAT_EQ(-0.2f, f.points[3 * 2 + 0]);
        EXPECT_FLOAT_EQ(0.2f, f.points[3 * 2 + 1]);
        EXPECT_FLOAT_EQ(-2.0f, f.points[3 * 2 + 2]);
    }
}

TEST(TVXReaderPayload, SeparateUAndVBlocksAndTheInitialTable) {
    std::vector<float> d(N, 2.0f), u(N), v(N);
    // The u values of the block start at 0.5 and end at 0.563, so they can be told from the
    // default grid values: cell 5 has 0.505 in the block and 5 / 8 = 0.625 by default.
    for (int i = 0; i < N; ++i) {
        u[size_t(i)] = 0.5f + 0.001f * float(i);
        v[size_t(i)] = 0.25f;
    }
    Take_Header header;
    header.version = 8;
    header.init_uvs = true;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // U from the table, V from its block
    auto bytes = One_Frame(header, [&](Take_Builder& t) {
        // The last two arguments choose the table for U and the block for V. A u block is still
        // passed in, and none of its values may reach the frame.
        t.Points_v6(1.0, W, H, d, false, &u, &v, true, false);
        t.Empty_Records();
    }, identity);
    TVX_Reader reader;
    ASSERT_EQ(0, Open(reader, bytes));
    const TVX_Frame_Data& f = Load(reader, 0);
    for (int i = 0; i < N; ++i) {
        float table[2];
        Initial_UV(W, H, i, table);
        ASSERT_FLOAT_EQ(table[0], f.uvs[size_t(i) * 2]);
        ASSERT_FLOAT_EQ(0.25f, f.uvs[size_t(i) * 2 + 1]);
    }
    // without a table, a U-from-table flag leaves u at the default grid value
    header.init_uvs = false;
    bytes = One_Frame(header, [&](Take_Builder& t) {
        t.Points_v6(1.0, W, H, d, false, &u, &v, true, false);
        t.Empty_Records();
    }, identity);
    TVX_Reader plain;
    ASSERT_EQ(0, Open(plain, bytes));
    const TVX_Frame_Data& g = Load(plain, 0);
    // Cell 5 lies in row 0, column 5, so u is 5 / 8. Its v still comes from the block: losing the
    // table affects only the coordinate that asked for it.
    EXPECT_FLOAT_EQ(5.0f / 8.0f, g.uvs[size_t(5) * 2]);
    EXPECT_FLOAT_EQ(0.25f, g.uvs[size_t(5) * 2 + 1]);
}

// A texture-coordinate block shorter than the grid fills its cells; the rest are 0, never
// values of the frame read before it.
TEST(TVXReaderPayload, AShortUBlockLeavesTheRestEmpty) {
    // The short block has 32 values of 0.5 and the full one 64 of 0.75, so each u found later
    // tells where it came from: 0.5 from its own block, 0.75 from the earlier frame, 0 from
    // neither.
    const std::vector<float> d(N, 2.0f), v(N, 0.25f), full_u(N, 0.75f), half_u(N / 2, 0.5f);
    for (bool f16 : {false, true}) {
        Take_Header header;
        header.version = 8;
        Take_Builder take(header);
        take.Begin_Frame(0);
        take.Points_v6(1.0, W, H, d, f16, &full_u, &v, false, false);
        take.Empty_Records();
        take.End_Frame();
        take.Begin_Frame(1);
        take.Points_v6(2.0, W, H, d, f16, &half_u, &v, false, false);
        take.Empty_Records();
        take.End_Frame();
        TVX_Reader reader;
        ASSERT_EQ(0, Open(reader, take.Finish()));
        // The last cell is one that frame 1 leaves unfilled. Seeing 0.75 there first makes sure
        // there is an old value that could leak.
        EXPECT_FLOAT_EQ(0.75f, Load(reader, 0).uvs[size_t(N - 1) * 2]);
        const TVX_Frame_Data& f = Load(reader, 1);
        for (int i = 0; i < N; ++i) {
            // Cells 0 to 31 have the block's value and 32 to 63 are 0. V has a full block and must
            // stay 0.25 throughout, so a short U block may not disturb its partner.
            ASSERT_FLOAT_EQ(i < N / 2 ? 0.5f : 0.0f, f.uvs[size_t(i) * 2]) << "cell " << i << " f16 " << f16;
            ASSERT_FLOAT_EQ(0.25f, f.uvs[size_t(i) * 2 + 1]) << "cell " << i;
        }
    }
}

TEST(TVXReaderPayload, PointsThatDoNotMatchTheDirectionTableAreRefused) {
    Take_Header header;
    header.version = 2;
    Take_Builder take(header);
    // Frame 0 is left without points so that the open succeeds and the mismatch is met by the
    // loads of frame 1.
    take.Begin_Frame(0);
    take.End_Frame();
    take.Begin_Frame(1);
    take.Points_v2(1.0, 4, 4, std::vector<float>(16, 1.0f), false);
    take.End_Frame();
    TVX_Reader reader;
    Log_Capture log;
    ASSERT_EQ(0, Open(reader, take.Finish()));
    int slot = -1;
    // Each round must fail with 12 again, since the refusal is not remembered as a loaded frame,
    // yet the log line may appear once only. The capture began before the open, so a line written
    // while opening would count as well.
    for (int round = 0; round < 3; ++round) EXPECT_EQ(12, reader.Load_Frame(1, true, slot, false));
    // The table is the take's: named once, whichever frame meets it.
    EXPECT_EQ(1u, log.Count("File take.tvx: its frames cannot be read: its point grids of 16 cells do not match its "
                            "direction table of 64 cells\n"));
}

TEST(TVXReaderPayload, SkippedPointsAreZeroedAndTheRecordsStillFollow) {
    std::vector<float> d(N, 1.5f);
    auto bytes = One_Frame(9, [&](Take_Builder& t) {
        t.Points_v6(1.0, W, H, d, true, &d, &d);
        t.No_Body_IDs();
        // The audio comes after the points in the frame and serves as a position check: if
        // skipping the points moved on by a wrong number of bytes, these four would not be read
        // back.
        t.Audio({1, 2, 3, 4}, false);
        t.w.u8(0).u8(0).u8(0).u8(0);
    });
    TVX_Reader reader;
    // With points switched off the grid size is still reported, but points and texture coordinates
    // must be 0 although the take stores 1.5 for all of them.
    reader.load_options.load_points = 0;
    ASSERT_EQ(0, Open(reader, bytes));
    const TVX_Frame_Data& f = Load(reader, 0);
    ASSERT_EQ(W, f.grid_width);
    for (size_t i = 0; i < f.points.size(); ++i) ASSERT_EQ(0.0f, f.points[i]);
    for (size_t i = 0; i < f.uvs.size(); ++i) ASSERT_EQ(0.0f, f.uvs[i]);
    ASSERT_EQ(4u, f.audio_size);
    EXPECT_EQ(3, f.audio[2]);
}

TEST(TVXReaderPayload, PointValidityAndTheFrameTransform) {
    // distance 0.001 along the centre-most ray is below the validity threshold
    std::vector<float> d(N, 1.0f);
    d[0] = 0.001f;
    Take_Header header;
    header.version = 6;
    // The translation sits in elements 12 to 14, so this matrix moves by 0.5 along x and does
    // nothing else.
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};
    auto bytes = One_Frame(header, [&](Take_Builder& t) {
        t.Points_v6(1.0, W, H, d, false, nullptr, nullptr);
        t.Empty_Records();
    }, moved);
    for (int by_frame = 0; by_frame <= 1; ++by_frame) {
        TVX_Reader reader;
        reader.load_options.transform_points_by_frame = uint8_t(by_frame);
        ASSERT_EQ(0, Open(reader, bytes));
        const TVX_Frame_Data& f = Load(reader, 0);
        // Checked with the transform both off and on: a point without a valid distance stays at 0
        // and is not moved with the others, which would put it at x = -0.5.
        EXPECT_EQ(0.0f, f.points[0]);
        EXPECT_EQ(0.0f, f.points[2]);
        float e[3];
        Expected_Point(W, H, 9, 1.0f, e);
        // Cell 9 starts at float 9 * 3 = 27. With the option on, the recorded offset is subtracted
        // from the point's x, not added. The transform itself is reported either way, as the next
        // check shows.
        EXPECT_NEAR(e[0] - (by_frame ? 0.5f : 0.0f), f.points[27], 1e-5f);
        EXPECT_EQ(0.5f, f.transform.data()[12]);
    }
    // keep recorded transform off: the identity
    TVX_Reader reader;
    // With this off the frame reports the identity in place of the recorded matrix: element 12 is
    // 0 instead of 0.5. Element 15 must be 1, which a matrix merely cleared to zeros would fail.
    reader.load_options.keep_recorded_transform = 0;
    ASSERT_EQ(0, Open(reader, bytes));
    EXPECT_EQ(0.0f, Load(reader, 0).transform.data()[12]);
    EXPECT_EQ(1.0f, Load(reader, 0).transform.data()[15]);
}

TEST(TVXReaderPayload, FlipXAndZNegatesRebuiltPoints) {
    std::vector<float> d(N, 1.0f);
    TVX_Reader reader;
    // Set before the open, because opening already loads frame 0. The flip applies to points
    // rebuilt from distances: cell 3, floats 9 to 11, has x and z negated and y unchanged.
    reader.flip_x_and_z = 1;
    ASSERT_EQ(0, Open(reader, One_Frame(7, [&](Take_Builder& t) {
                          t.Points_v6(1.0, W, H, d, false, nullptr, nullptr);
                          t.Empty_Records();
                      })));
    const TVX_Frame_Data& f = Load(reader, 0);
    float e[3];
    Expected_Point(W, H, 3, 1.0f, e);
    EXPECT_NEAR(-e[0], f.points[9], 1e-6f);
    EXPECT_NEAR(e[1], f.points[10], 1e-6f);
    EXPECT_NEAR(-e[2], f.points[11], 1e-6f);
}
