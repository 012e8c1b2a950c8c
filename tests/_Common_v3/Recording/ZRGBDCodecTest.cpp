// zRGBD codec: distances recovered from the hue, detail bars, halves and their frames.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "zRGBD_codec.h"

namespace {

const float Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// One test image plus its inputs. After Encode, rows 0 to height-1 hold the depth half, the next
// height rows the colour half, and the last 88 rows 22 bars of 4 rows. Pixel, Black, Is and
// Bar_Length read `image`, so Encode has to run first.
struct Frame {
    int width, height;
    std::vector<float> xyz, uv;
    std::vector<unsigned char> color;
    int color_width = 0, color_height = 0;
    std::vector<unsigned char> image;

    // Points start at zero, which is no valid distance, so a test sets z itself. UVs start at 0.5
    // because a u of 0 would turn the pixel black in the depth half.
    Frame(int w, int h) : width(w), height(h), xyz(std::size_t(w) * h * 3), uv(std::size_t(w) * h * 2, 0.5f) {}
    float& z(int x, int y) { return xyz[(std::size_t(y) * width + x) * 3 + 2]; }
    bool Encode(zRGBD_codec& codec, const float* transform = Identity)
    {
        // Cleared on every call, so a pixel the codec leaves alone reads as black.
        image.assign(std::size_t(width) * (2 * height + 88) * 3, 0);
        return codec.Encode(3, xyz.data(), uv.data(), width, height, color.empty() ? nullptr : color.data(), color_width,
                            color_height, transform, image.data());
    }
    const unsigned char* Pixel(int row, int column) const { return &image[(std::size_t(row) * width + column) * 3]; }
    bool Black(int row, int column) const
    {
        const unsigned char* p = Pixel(row, column);
        return p[0] == 0 && p[1] == 0 && p[2] == 0;
    }
    bool Is(int row, int column, int r, int g, int b) const
    {
        const unsigned char* p = Pixel(row, column);
        return p[0] == r && p[1] == g && p[2] == b;
    }
    // White pixels from column 0 in the first row of bar `bar` (1-based).
    int Bar_Length(int bar) const
    {
        // Bar 1 starts at row 2 * height and bar 22 at 2 * height + 84, inside the 88 extra rows.
        const int row = 2 * height + (bar - 1) * 4;
        int length = 0;
        while (length < width && Is(row, length, 255, 255, 255)) ++length;
        return length;
    }
};

// What a receiver does: hue from RGB, then the distance from the range in the bars.
double Hue_Of(const unsigned char* p)
{
    // On each of the six hue sectors one component is 255 and one is 0, and the third gives the
    // position: (255, 128, 0) is 60 * 128/255, about 30.1 degrees. Black matches no sector and
    // falls through to 360, so callers must rule it out first.
    const double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
    if (p[0] == 255 && p[2] == 0) return 60.0 * g;
    if (p[1] == 255 && p[2] == 0) return 60.0 * (2.0 - r);
    if (p[1] == 255 && p[0] == 0) return 60.0 * (2.0 + b);
    if (p[2] == 255 && p[0] == 0) return 60.0 * (4.0 - g);
    if (p[2] == 255 && p[1] == 0) return 60.0 * (4.0 + r);
    return 60.0 * (6.0 - b);
}

// A value takes two bars, coarse and then fine. With range 15 and unit 450, 0.1 m is 3 coarse
// pixels, so a bar cut one pixel short still rounds correctly: 20 pixels give 0.667, hence 0.7.
// The fine bar adds less than 0.1 m.
double Read_Range_Value(const Frame& f, int coarse_bar, int bar_unit, double range)
{
    const double coarse = f.Bar_Length(coarse_bar) * range / bar_unit;
    const double fine = f.Bar_Length(coarse_bar + 1) * 999.0 / bar_unit;
    // The range is a multiple of 0.1 m.
    return std::round((std::round(coarse * 10.0) / 10.0 + fine / 10000.0) * 10.0) / 10.0;
}

}  // namespace

TEST(ZRGBDCodec, DistancesComeBackFromTheHueWithinOneColourStep)
{
    Frame f(640, 48);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            float* p = &f.xyz[(std::size_t(y) * f.width + x) * 3];
            p[0] = 0.001f * (x - 320);
            p[1] = 0.002f * (y - 24);
            // The slopes in x and y give distances from about 0.77 m to 4.4 m, all inside the 15 m
            // range, so no interior pixel may come out black.
            p[2] = 0.7f + 3.5f * x / f.width + 0.004f * y;
        }
    zRGBD_codec codec;
    ASSERT_TRUE(f.Encode(codec));
    const int unit = codec.Bar_Unit_For_Width(f.width);
    ASSERT_EQ(unit, 450);
    const double lo = Read_Range_Value(f, 3, unit, 15.0);
    const double hi = Read_Range_Value(f, 5, unit, 15.0);
    // Exact comparison works because both sides are rounded to a tenth of a metre; a codec range
    // off that grid would fail here.
    EXPECT_DOUBLE_EQ(lo, codec.Last_Range_Min);
    EXPECT_DOUBLE_EQ(hi, codec.Last_Range_Max);
    // One 8-bit step of a colour component moves the hue by at most 60/255 degrees.
    const double tolerance = (hi - lo) * (60.0 / 255.0) / 360.0 + 1e-5;
    // A range of 3.6 m, for example, allows an error of about 2.4 mm.
    double worst = 0;
    int checked = 0;
    // The outermost rows and columns are skipped because the codec keeps a black frame there.
    for (int y = 1; y < f.height - 1; ++y)
        for (int x = 1; x < f.width - 1; ++x) {
            const float* p = &f.xyz[(std::size_t(y) * f.width + x) * 3];
            // The hue carries the straight-line distance from the origin, not z: the corner point
            // (-0.32, -0.048, 0.7) is 0.771 m away.
            const double truth = std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
            const int column = f.width - 1 - x;  // mirrored
            ASSERT_FALSE(f.Black(y, column)) << x << "," << y;
            const double d = lo + Hue_Of(f.Pixel(y, column)) * (hi - lo) / 360.0;
            worst = std::max(worst, std::fabs(d - truth));
            ++checked;
        }
    EXPECT_EQ(checked, 638 * 46);
    EXPECT_LE(worst, tolerance);
}

TEST(ZRGBDCodec, AutoRangePadsTheFoundDistances)
{
    zRGBD_codec codec;
    struct Case {
        std::vector<float> d;
        float lo, hi;
    };
    // Expected limits are the smallest and largest valid distance, widened by 0.1 on each side.
    // 15.0 itself still counts as valid, and the padded maximum may exceed it, giving 15.1.
    const Case cases[] = {
        {{2.0f, 2.0f, 2.0f, 2.0f}, 1.9f, 2.1f},
        {{0.5f, 3.0f, 0.0f, 20.0f}, 0.4f, 3.1f},          // 0 and beyond the range are left out
        {{0.05f, 0.05f}, 0.0f, 0.15f},                    // a negative minimum becomes 0
        {{0.0f, -1.0f, NAN, 0.0f}, 0.0f, 0.1f},           // nothing valid
        {{15.0f, 15.0f}, 14.9f, 15.1f},
    };
    for (const Case& c : cases) {
        // Starting at -1, which no case expects, makes an output that was never written fail.
        float lo = -1, hi = -1;
        codec.Auto_Range(c.d.data(), int(c.d.size()), 1, lo, hi);
        EXPECT_NEAR(lo, c.lo, 1e-5f) << c.d[0];
        EXPECT_NEAR(hi, c.hi, 1e-5f) << c.d[0];
    }
}

TEST(ZRGBDCodec, HalvesKeepTheirFramesAndLookUpColourThroughTheUVs)
{
    Frame f(12, 8);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) f.z(x, y) = 1.0f + 0.05f * x;
    // Colour image 10 x 6 whose pixel (row, column) is (row, column, 77).
    f.color_width = 10;
    f.color_height = 6;
    f.color.resize(10 * 6 * 3);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 10; ++c) {
            unsigned char* p = &f.color[(r * 10 + c) * 3];
            p[0] = static_cast<unsigned char>(r);
            p[1] = static_cast<unsigned char>(c);
            p[2] = 77;
        }
    // Overrides the UV of one point; the checks below find it at image column w - 1 - x, since
    // both halves are mirrored.
    auto set_uv = [&](int x, int y, float u, float v) {
        f.uv[(std::size_t(y) * f.width + x) * 2] = u;
        f.uv[(std::size_t(y) * f.width + x) * 2 + 1] = v;
    };
    set_uv(3, 2, 0.0f, 0.5f);   // u = 0: black in the depth half
    set_uv(4, 2, 0.05f, 0.5f);  // colour column 0: fill colour
    // 0.45 * 10 truncates to column 4, less one is 3, and 0.5 * 6 is row 3, so the pixel expected
    // below is (3, 3, 77).
    set_uv(5, 2, 0.45f, 0.5f);  // colour (row 3, column 4 - 1)
    zRGBD_codec codec;
    ASSERT_TRUE(f.Encode(codec));
    const int h = f.height, w = f.width;
    for (int x = 0; x < w; ++x) EXPECT_TRUE(f.Black(0, x) && f.Black(h - 1, x)) << x;
    for (int y = 0; y < h; ++y) EXPECT_TRUE(f.Black(y, 0) && f.Black(y, w - 1)) << y;
    EXPECT_TRUE(f.Black(2, w - 1 - 3));
    // A point whose colour lookup finds no column still keeps its distance; only u = 0 removes it
    // from the depth half.
    EXPECT_FALSE(f.Black(2, w - 1 - 4));

    // The colour half's frame is magenta, the same colour that fills points without a colour.
    for (int x = 0; x < w; ++x) EXPECT_TRUE(f.Is(h, x, 255, 0, 255) && f.Is(2 * h - 1, x, 255, 0, 255)) << x;
    for (int y = 1; y < h - 1; ++y) EXPECT_TRUE(f.Is(h + y, 0, 255, 0, 255) && f.Is(h + y, w - 1, 255, 0, 255)) << y;
    EXPECT_TRUE(f.Is(h + 2, w - 1 - 4, 255, 0, 255));
    EXPECT_TRUE(f.Is(h + 2, w - 1 - 5, 3, 3, 77));
    EXPECT_TRUE(f.Is(h + 2, w - 1 - 1, 3, 4, 77));  // u = 0.5: column 5 - 1
    // Colour rows end at the colour image's height; below them the half stays black.
    EXPECT_TRUE(f.Black(h + 5, w - 1 - 3));
    EXPECT_TRUE(f.Black(h + 4, w - 1 - 10));
}

TEST(ZRGBDCodec, DetailBarsCarrySizesIdAndTransform)
{
    struct Case {
        bool colour;
        float tx;
    };
    for (const Case c : {Case{false, 0.0f}, Case{true, 1.25f}}) {
        Frame f(640, 6);
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) f.z(x, y) = 2.0f;
        if (c.colour) {
            f.color_width = 320;
            f.color_height = 240;
            f.color.assign(320 * 240 * 3, 200);
        }
        float transform[16];
        std::copy(Identity, Identity + 16, transform);
        // Element 12 holds the x translation, so the matrix is stored with its translation in the
        // last four elements.
        transform[12] = c.tx;
        zRGBD_codec codec;
        ASSERT_TRUE(f.Encode(codec, transform));
        EXPECT_EQ(f.Bar_Length(1), int(3 * 450 / 64));
        EXPECT_EQ(f.Bar_Length(2), 0);
        // Sizes scale by 450 / 2048 and are truncated: 640 gives 140.6, so 140 pixels.
        EXPECT_EQ(f.Bar_Length(19), 140);
        EXPECT_EQ(f.Bar_Length(20), int(6 * 450 / 2048.0));
        EXPECT_EQ(f.Bar_Length(21), c.colour ? int(320 * 450 / 2048.0) : 0);
        EXPECT_EQ(f.Bar_Length(22), c.colour ? int(240 * 450 / 2048.0) : 0);
        // Translation x: coarse 1.2 and fine 500 with a translation of 1.25.
        EXPECT_EQ(f.Bar_Length(7), int((std::floor(c.tx * 10.0) * 0.1 + 20.0) * 450 / 40.0));
        // What the coarse bar drops, 0.05 of 1.25, is stored in units of 0.0001 as 500, giving 225
        // pixels.
        EXPECT_EQ(f.Bar_Length(8), c.tx == 0.0f ? 0 : int(500 * 450 / 999.0));
        // Zero sits at the middle of a signed bar: (0 + 20) * 450 / 40 is 225, and its fine bar is
        // empty.
        for (int bar : {9, 11, 13, 15, 17}) EXPECT_EQ(f.Bar_Length(bar), 225) << bar;
        for (int bar : {10, 12, 14, 16, 18}) EXPECT_EQ(f.Bar_Length(bar), 0) << bar;
        // Without a colour image even the magenta frame is missing from the colour half.
        if (!c.colour) {
            for (int y = f.height; y < 2 * f.height; ++y)
                for (int x = 0; x < f.width; ++x) ASSERT_TRUE(f.Black(y, x));
        }
    }
}

TEST(ZRGBDCodec, TinyGridsAndBadInput)
{
    zRGBD_codec codec;
    // With one or two rows every row belongs to the black frame, so no distance shows, yet Encode
    // still succeeds.
    for (int rows : {1, 2}) {
        Frame f(300, rows);
        for (int x = 0; x < f.width; ++x) f.z(x, 0) = 1.5f;
        ASSERT_TRUE(f.Encode(codec));
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < f.width; ++x) ASSERT_TRUE(f.Black(y, x)) << rows;
    }
    struct Case {
        bool points, output;
        int w, h, cw, ch;
    };
    // Each entry breaks one condition: a null pointer, a zero or negative size, or one above 8192.
    // Colour sizes are checked even though the colour pointer is null.
    const Case bad[] = {{false, true, 4, 4, 0, 0}, {true, false, 4, 4, 0, 0}, {true, true, 0, 4, 0, 0},
                        {true, true, 4, 8193, 0, 0}, {true, true, 4, 4, -1, 0}, {true, true, 4, 4, 0, 8193}};
    std::vector<float> xyz(4 * 4 * 3, 1.0f);
    for (const Case& c : bad) {
        // Sized for the 4 x 4 cases, 2 * 4 + 88 = 96 rows. The 9s show that a rejected call wrote
        // nothing, so the codec must validate before it clears or draws.
        std::vector<unsigned char> out(4 * 96 * 3, 9);
        EXPECT_FALSE(codec.Encode(0, c.points ? xyz.data() : nullptr, nullptr, c.w, c.h, nullptr, c.cw, c.ch, Identity,
                                  c.output ? out.data() : nullptr));
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 9; }));
    }
}
