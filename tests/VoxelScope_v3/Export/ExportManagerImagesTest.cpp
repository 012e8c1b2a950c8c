// The bitmaps the manager makes for the image outputs and the fusion requests it derives
// from the enabled outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include <FreeImage.h>

#include "ExportManagerFixture.h"
#include "Export_Bitmaps.h"
#include "Export_Outputs.h"
#include "Output_Settings.h"

namespace {

// Equality covers all three channels, so one EXPECT_EQ checks a whole pixel. The channels are int,
// so they compare as numbers rather than characters.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// Works only on 24-bit bitmaps, because it steps three bytes per column. FreeImage stores scan
// lines bottom up, so scanline 0 is the bottom row of the picture. The FI_RGBA_* offsets pick the
// channels in whatever byte order the platform uses.
Rgb Pixel(FIBITMAP* bitmap, int scanline, int column) {
    const BYTE* p = FreeImage_GetScanLine(bitmap, scanline) + 3 * column;
    return {p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE]};
}

TEST(ExportManagerImages, TextureBitmapRunsBackwardsThroughTheTexture) {
    // 2 x 1: pixel A then B; scan line 0 holds B then A.
    const unsigned char two[] = {10, 20, 30, 40, 50, 60};
    FIBITMAP* bitmap = Texture_Bitmap(two, 2, 1);
    ASSERT_NE(nullptr, bitmap);
    // Pixel() depends on this depth; with 32 bits its three-byte step would read the wrong bytes.
    EXPECT_EQ(24u, FreeImage_GetBPP(bitmap));
    EXPECT_EQ((Rgb{40, 50, 60}), Pixel(bitmap, 0, 0));
    EXPECT_EQ((Rgb{10, 20, 30}), Pixel(bitmap, 0, 1));
    FreeImage_Unload(bitmap);

    // 2 x 2, pixels numbered 0..3: scan line k, column l gets pixel 3 - (2k + l).
    unsigned char four[12];
    for (int i = 0; i < 4; ++i)
        four[3 * i] = four[3 * i + 1] = four[3 * i + 2] = static_cast<unsigned char>(i);
    bitmap = Texture_Bitmap(four, 2, 2);
    ASSERT_NE(nullptr, bitmap);
    for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 2; ++l)
            EXPECT_EQ(3 - (2 * k + l), Pixel(bitmap, k, l).r) << k << "," << l;
    FreeImage_Unload(bitmap);

    // A missing texture or a zero dimension gives a null bitmap, so callers have to check the
    // result before using it.
    EXPECT_EQ(nullptr, Texture_Bitmap(nullptr, 2, 2));
    EXPECT_EQ(nullptr, Texture_Bitmap(four, 0, 2));
}

TEST(ExportManagerImages, TextureBitmapOfTheSameSizeIsFilledInPlace) {
    const unsigned char first[] = {1, 1, 1, 2, 2, 2};
    const unsigned char second[] = {7, 8, 9, 4, 5, 6};
    FIBITMAP* bitmap = Texture_Bitmap(first, 2, 1);
    // The fourth argument hands over an earlier bitmap for reuse. Both names then mean the same
    // bitmap, which is why it must not be unloaded once per name.
    FIBITMAP* again = Texture_Bitmap(second, 2, 1, bitmap);
    EXPECT_EQ(bitmap, again);
    // The reused bitmap holds only the new pixels, again reversed: the second source pixel {4, 5,
    // 6} lands in column 0.
    EXPECT_EQ((Rgb{4, 5, 6}), Pixel(again, 0, 0));
    EXPECT_EQ((Rgb{7, 8, 9}), Pixel(again, 0, 1));
    // Another size: the old bitmap goes (the sanitizers see a leak otherwise).
    FIBITMAP* other = Texture_Bitmap(second, 1, 2, again);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(1u, FreeImage_GetWidth(other));
    // A null texture gives null even when a bitmap is passed in. The test does not unload other
    // afterwards, so it counts on the call to release it.
    EXPECT_EQ(nullptr, Texture_Bitmap(nullptr, 1, 2, other));
}

TEST(ExportManagerImages, RawDepthBitmapsKeepOneImagePerSensor) {
    // The grid is stored row by row, so indices 0 and 1 are the top row and 2 and 3 the bottom
    // row.
    TVX_Frame_Data a = Small_Record("A", 2, 2);
    a.depth_image[0] = 1.5f;                                       // top left
    a.depth_image[1] = std::numeric_limits<float>::quiet_NaN();    // no depth
    a.depth_image[2] = 75.0f;                                      // beyond 16 bits at x1000
    a.depth_image[3] = -1.0f;
    TVX_Frame_Data b = Small_Record("B", 3, 1);
    // The record keeps its 3 x 1 size although its grid is gone; the size of the blank image
    // checked below comes from there.
    b.depth_image.reset();  // no depth grid
    std::vector<FIBITMAP*> bitmaps = Raw_Depth_Bitmaps({a, b}, 1.0f);
    ASSERT_EQ(2u, bitmaps.size());

    ASSERT_NE(nullptr, bitmaps[0]);
    EXPECT_EQ(FIT_UINT16, FreeImage_GetImageType(bitmaps[0]));
    // Reads the scan line as 16-bit values, so column counts pixels here and not bytes as in the
    // pointer FreeImage returns.
    auto value = [](FIBITMAP* bitmap, int scanline, int column) {
        return reinterpret_cast<const std::uint16_t*>(FreeImage_GetScanLine(bitmap, scanline))[column];
    };
    // The first grid row is the top of the image: the last scan line.
    EXPECT_EQ(1500, value(bitmaps[0], 1, 0));
    // NaN has no integer value to convert to, so it has to become 0 explicitly.
    EXPECT_EQ(0, value(bitmaps[0], 1, 1));
    EXPECT_EQ(65535, value(bitmaps[0], 0, 0)) << "saturates instead of wrapping to 9464";
    // A negative depth ends at 0 as well, instead of wrapping round to a large distance.
    EXPECT_EQ(0, value(bitmaps[0], 0, 1));

    // A sensor without a depth grid still gets an image, all zeros, so index i in the list stays
    // the image of record i.
    ASSERT_NE(nullptr, bitmaps[1]);
    EXPECT_EQ(3u, FreeImage_GetWidth(bitmaps[1]));
    EXPECT_EQ(1u, FreeImage_GetHeight(bitmaps[1]));
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(0, value(bitmaps[1], 0, x));
    // Empties the list as well as freeing the images, so no dangling pointers stay behind in it.
    Free_Bitmaps(bitmaps);
    EXPECT_TRUE(bitmaps.empty());
}

TEST(ExportManagerImages, FusionRequestsFollowTheEnabledOutputs) {
    // The colour switches have to be cleared one by one, because a switch that is on requests
    // texture and colours even while its output is off, as one of the cases shows. Without this
    // the "nothing" case would depend on the defaults of Output_Settings.
    auto none = [] {
        Output_Settings s;
        for (bool Output_Settings::*colours :
             {&Output_Settings::Point_OBJ_Colors, &Output_Settings::Point_PLY_Colors, &Output_Settings::Point_PTS_Colors,
              &Output_Settings::Point_PTX_Colors, &Output_Settings::Point_PCD_Colors, &Output_Settings::Point_XYZ_Colors,
              &Output_Settings::Point_UnityCoder_Colors})
            s.*colours = false;
        // With the value 1 geometry PLY asks for neither texture nor colours; the vertex colour
        // case sets 2 and expects both.
        s.Geom_OBJ_Texture = 1;
        s.Geom_PLY_Texture = 1;
        return s;
    };
    struct Case {
        const char* what;
        std::function<void(Output_Settings&)> setup;
        bool points, mesh, texture, colors;
    };
    // An image output alone needs only the texture, but the same JPG output with
    // Mesh_Fusion_Algorithm 1 also needs points and mesh. E57 requests colours without any switch
    // being set here, while OpenVDB asks for points alone.
    const Case cases[] = {
        {"nothing", [](Output_Settings&) {}, false, false, false, false},
        {"JPG only", [](Output_Settings& s) { s.JPG = true; }, false, false, true, false},
        {"JPG with TSDF meshing", [](Output_Settings& s) { s.JPG = true; s.Meshing.Mesh_Fusion_Algorithm = 1; },
         true, true, true, false},
        {"geometry PLY", [](Output_Settings& s) { s.Geom_PLY = true; }, true, true, false, false},
        {"geometry PLY with vertex colours", [](Output_Settings& s) { s.Geom_PLY = true; s.Geom_PLY_Texture = 2; },
         true, true, true, true},
        {"E57 alone", [](Output_Settings& s) { s.Point_E57 = true; }, true, false, true, true},
        {"OpenVDB points", [](Output_Settings& s) { s.Point_OpenVDB = true; }, true, false, false, false},
        {"a colour switch of an output that is off", [](Output_Settings& s) { s.Point_XYZ_Colors = true; }, false,
         false, true, true},
        {"video", [](Output_Settings& s) { s.Video = true; }, false, false, true, false},
    };
    for (const Case& c : cases) {
        // Starts from fresh settings, so nothing a previous case enabled carries over.
        Output_Settings s = none();
        c.setup(s);
        const Fusion_Requests r = Fusion_Requests_Of(s);
        EXPECT_EQ(c.points, r.points) << c.what;
        EXPECT_EQ(c.mesh, r.mesh) << c.what;
        EXPECT_EQ(c.texture, r.texture) << c.what;
        EXPECT_EQ(c.colors, r.colors) << c.what;
    }
}

}  // namespace
