// Green screen and dark-pixel removal.
#include "Clip_Processing_Settings.h"
#include "TVX_Color_Filters.h"
#include "TVX_Grid_Fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tvx_test;
using namespace TVX_Filters;

namespace {

// Each cell starts with depth 1, so a cell found empty later was emptied by the filter under test.
TVX_Frame_Data Plane(int width, int height) {
    TVX_Frame_Data f = Grid_Frame(width, height);
    Fill_Depth(f, [](int, int) { return 1.0f; });
    return f;
}

// Writes three bytes in red, green, blue order, so it suits the 3-byte image only; the 4-byte and
// other-sized images below are filled by hand.
void Paint(TVX_Frame_Data& f, int r, int c, uint8_t red, uint8_t green, uint8_t blue) {
    uint8_t* p = Pixel(f, r, c);
    p[0] = red;
    p[1] = green;
    p[2] = blue;
}

// Points at the cell's u, with v right after it: cells are stored row by row, two floats each.
const float* Uv(const TVX_Frame_Data& f, int r, int c) {
    return f.uvs.data() + (size_t(r) * f.grid_width + c) * 2;
}

// Erosion is a radius in cells and despill a percentage, so 30 mixes 0.3 of red into green.
// Everything else keeps its default.
Clip_Processing_Settings Green_Screen(int erosion, int despill) {
    Clip_Processing_Settings s;
    s.green_screen_on = 1;
    s.mask_erosion = erosion;
    s.despill_percent = despill;
    return s;
}

}  // namespace

TEST(KeyColorDistance, WithinAFewPercentOfTheEuclideanDistanceForEitherSign) {
    const int key[3] = {0, 255, 0};
    const uint8_t pixels[][3] = {{0, 255, 0}, {10, 250, 3},   {255, 0, 255}, {128, 128, 128},
                                 {0, 65, 0},  {200, 255, 17}, {1, 254, 1},   {90, 200, 60}};
    for (const auto& p : pixels) {
        const double exact = std::sqrt(double(p[0]) * p[0] + double(p[1] - 255) * (p[1] - 255) + double(p[2]) * p[2]);
        const float approx = Key_Color_Distance(p, key);
        // A purely relative tolerance would shrink to nothing at the key, so that case is checked
        // apart. Elsewhere the extra 0.5 carries short distances: (1, 254, 1) is about 1.73 away
        // and is allowed about 0.62.
        if (exact == 0.0)
            EXPECT_LT(approx, 1e-6f);
        else
            EXPECT_NEAR(exact, approx, 0.07 * exact + 0.5) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
    }
}

TEST(GreenScreen, ClearsCellsNearTheKeyColourAndDespillsTheRest) {
    TVX_Frame_Data f = Plane(8, 8);
    Paint(f, 2, 2, 0, 255, 0);      // the key itself: distance 0
    // About 56 from pure green, against about 207 for the pixel at (5, 5); the default threshold
    // has to fall between them.
    Paint(f, 2, 5, 30, 230, 40);    // close to the key
    Paint(f, 5, 5, 120, 200, 160);  // far enough; red below green: despilled
    Paint(f, 6, 1, 180, 20, 20);    // red above green: untouched
    Apply_Green_Screen(f, Green_Screen(0, 30));
    EXPECT_TRUE(Cell_Empty(f, 2, 2));
    // Clearing a cell also zeroes its texture coordinates, not just its depth.
    EXPECT_EQ(0.0f, Uv(f, 2, 2)[0]);
    EXPECT_EQ(0.0f, Uv(f, 2, 2)[1]);
    EXPECT_TRUE(Cell_Empty(f, 2, 5));
    EXPECT_FALSE(Cell_Empty(f, 5, 5));
    EXPECT_EQ(2u, Empty_Cells(f));
    EXPECT_EQ(176, Pixel(f, 5, 5)[1]);  // floor(200 x 0.7 + 120 x 0.3)
    EXPECT_EQ(120, Pixel(f, 5, 5)[0]);
    EXPECT_EQ(20, Pixel(f, 6, 1)[1]);
    // Despilling would have left floor(255 x 0.7) = 178 here.
    EXPECT_EQ(255, Pixel(f, 2, 2)[1]);  // cleared cells are not despilled
    EXPECT_EQ(128, Pixel(f, 0, 0)[1]);  // grey: red equals green
}

TEST(GreenScreen, ErosionGrowsTheClearedAreaByTheRadius) {
    TVX_Frame_Data f = Plane(9, 9);
    Paint(f, 4, 4, 0, 255, 0);
    Paint(f, 0, 0, 0, 255, 0);
    Apply_Green_Screen(f, Green_Screen(1, 0));
    // a 3 x 3 elliptical element is a cross
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c) {
            // Manhattan distance of at most 1 gives the cross: the centre and its four direct
            // neighbours, without diagonals.
            const bool centre = std::abs(r - 4) + std::abs(c - 4) <= 1;
            const bool corner = r + c <= 1;  // the image border does not erode
            EXPECT_EQ(centre || corner, Cell_Empty(f, r, c)) << r << "," << c;
        }
    TVX_Frame_Data g = Plane(9, 9);
    Paint(g, 4, 4, 0, 255, 0);
    Apply_Green_Screen(g, Green_Screen(2, 0));
    // Radius 2 reaches two cells along an axis and one diagonally, but not the corner of the 5 x 5
    // square, which tells the ellipse from a full square.
    EXPECT_TRUE(Cell_Empty(g, 4, 6));
    EXPECT_TRUE(Cell_Empty(g, 3, 3));
    EXPECT_FALSE(Cell_Empty(g, 2, 2));
}

TEST(GreenScreen, ColourOfAnotherSizeIsLookedUpThroughTheTextureCoordinates) {
    // A 4 x 4 grid over a 16 x 16 colour image whose left half is green.
    TVX_Frame_Data f = Plane(4, 4);
    // The image no longer matches the grid, so cell and pixel indices stop corresponding and each
    // cell must find its colour through its u and v.
    f.color_width = f.color_height = 16;
    f.color_rgb.allocate(16 * 16 * 3);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            uint8_t* p = &f.color_rgb[(size_t(r) * 16 + c) * 3];
            p[0] = c < 8 ? 0 : 120;
            p[1] = c < 8 ? 255 : 200;
            p[2] = c < 8 ? 0 : 160;
        }
    f.uvs[(3 * 4 + 0) * 2] = 1.0f;  // (3, 0) does not see the image: black, kept
    Apply_Green_Screen(f, Green_Screen(0, 30));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(c < 2 && !(r == 3 && c == 0), Cell_Empty(f, r, c)) << r << "," << c;
    // the whole colour image is despilled afterwards
    EXPECT_EQ(176, f.color_rgb[(5 * 16 + 12) * 3 + 1]);
    // This pixel is in the green half, so unlike the same-size case, matching the key does not
    // spare it from despilling.
    EXPECT_EQ(178, f.color_rgb[(5 * 16 + 2) * 3 + 1]);  // floor(255 x 0.7)
}

TEST(GreenScreen, NothingWithoutAColourImage) {
    // Depth is still filled, so any cell emptied by the mask or by erosion would show in the
    // count.
    TVX_Frame_Data f = Grid_Frame(4, 4, false);
    Fill_Depth(f, [](int, int) { return 1.0f; });
    Apply_Green_Screen(f, Green_Screen(1, 30));
    EXPECT_EQ(0u, Empty_Cells(f));
}

TEST(DarkPixels, BlackPixelsInTheBorderBandClearTheirCells) {
    // 640 x 576: the band is 92 rows (640 x 576 / 4000) and 46 columns (/ 8000) wide.
    struct Case {
        // The limits are not symmetric: rows 0 to 92 and 484 (576 - 92) to 575 are in the band, as
        // are columns 0 to 46 and 594 (640 - 46) to 639.
        int r, c;
        bool in_band;
    } cases[] = {{92, 300, true},  {93, 300, false}, {484, 300, true},  {483, 300, false}, {300, 46, true},
                 {300, 47, false}, {300, 594, true}, {300, 593, false}, {0, 0, true},      {575, 639, true}};
    TVX_Frame_Data f = Plane(640, 576);
    for (const Case& c : cases) Paint(f, c.r, c.c, 0, 0, 0);
    Paint(f, 200, 200, 0, 0, 1);  // not quite black
    Remove_Dark_Pixels(f, true, false);
    for (const Case& c : cases) EXPECT_EQ(c.in_band, Cell_Empty(f, c.r, c.c)) << c.r << "," << c.c;
    EXPECT_EQ(0.0f, Uv(f, 92, 300)[0]);
    // With the band restriction off, the black pixels spared by the first pass go too; cells
    // already cleared stay empty.
    Remove_Dark_Pixels(f, false, false);
    for (const Case& c : cases) EXPECT_TRUE(Cell_Empty(f, c.r, c.c)) << c.r << "," << c.c;
    EXPECT_FALSE(Cell_Empty(f, 200, 200));
}

TEST(DarkPixels, MirroredSensorsAndFourByteImages) {
    TVX_Frame_Data f = Plane(8, 8);
    Paint(f, 0, 1, 0, 0, 0);
    Remove_Dark_Pixels(f, true, true);
    // Mirrored, column c reads pixel column width - 1 - c, so the black pixel at 1 belongs to cell
    // 8 - 1 - 1 = 6.
    EXPECT_TRUE(Cell_Empty(f, 0, 6));
    EXPECT_FALSE(Cell_Empty(f, 0, 1));

    // only the 4-byte image: its first three bytes, never mirrored
    TVX_Frame_Data g = Plane(8, 8);
    // The 3-byte image has to go first so that the filter reads the 4-byte one.
    g.color_rgb.reset();
    g.color_rgba.allocate(64 * 4);
    for (size_t i = 0; i < 64 * 4; ++i) g.color_rgba[i] = 90;
    for (int k = 0; k < 3; ++k) g.color_rgba[(0 * 8 + 1) * 4 + size_t(k)] = 0;
    Remove_Dark_Pixels(g, true, true);
    EXPECT_TRUE(Cell_Empty(g, 0, 1));
    EXPECT_EQ(1u, Empty_Cells(g));
}

TEST(DarkPixels, CellsThatDoNotSeeTheColourImageAreClearedWhateverItsSize) {
    TVX_Frame_Data f = Plane(8, 8);
    f.color_width = 16;  // no longer the grid's size: no pixel test
    Paint(f, 0, 0, 0, 0, 0);
    float* uv = f.uvs.data();
    // Both 0 and 1 count as outside: a cell sees the image only when u and v lie strictly between
    // them.
    uv[(1 * 8 + 1) * 2] = 0.0f;      // u = 0
    uv[(2 * 8 + 2) * 2 + 1] = 1.0f;  // v = 1
    uv[(3 * 8 + 3) * 2] = 0.999f;    // still inside
    Remove_Dark_Pixels(f, true, false);
    EXPECT_TRUE(Cell_Empty(f, 1, 1));
    EXPECT_TRUE(Cell_Empty(f, 2, 2));
    EXPECT_FALSE(Cell_Empty(f, 3, 3));
    // Its pixel is black, but with differing sizes only the coordinates decide, so it stays.
    EXPECT_FALSE(Cell_Empty(f, 0, 0));
    EXPECT_EQ(2u, Empty_Cells(f));
}

TEST(DarkPixels, EveryPixelIsTestedAcrossRunsOfZeroBytesAndRowEnds) {
    // 3- and 4-byte images, plain and mirrored: black pixels at run starts, ends and row
    // ends, among pixels with single zero channels (not black) and zero alpha.
    for (int stride : {3, 4})
        for (bool mirror : {false, true}) {
            const int width = 53, height = 4;
            TVX_Frame_Data f = Plane(width, height);
            uint8_t* image = f.color_rgb.data();
            if (stride == 4) {
                f.color_rgb.reset();
                f.color_rgba.allocate(size_t(width) * height * 4);
                // The pointer must be taken again, since the buffer it pointed to was just
                // released.
                image = f.color_rgba.data();
            }
            std::vector<bool> black(size_t(width) * height, false);
            // A fixed seed and wrapping unsigned arithmetic give the same pixels on every run.
            uint32_t seed = 11;
            for (size_t i = 0; i < black.size(); ++i) {
                seed = seed * 1664525u + 1013904223u;
                const uint32_t kind = seed >> 28;
                const int column = int(i % size_t(width));
                const bool noisy = i >= size_t(width) * 2;  // rows 0 and 1 have long runs without zeros
                // Columns 0 and width - 1 are neighbours in memory across a row end, so black runs
                // there span two rows; 15 and 16 form a pair inside a row and 33 stands alone.
                black[i] = (noisy && kind < 2) || column == 0 || column == 15 || column == 16 || column == 33 ||
                           column == width - 1;
                uint8_t* p = image + i * size_t(stride);
                // Values run from 1 to 200, so a zero byte appears only where it is placed on
                // purpose.
                for (int k = 0; k < stride; ++k) p[k] = black[i] && k < 3 ? 0 : uint8_t(1 + (seed >> (8 + k)) % 200);
                // Kinds 2 to 5 get here, zeroing channels 2, 0, 1 and 2, so each colour channel is
                // zero on its own somewhere.
                if (noisy && !black[i] && kind < 6) p[kind % 3] = 0;  // one channel 0: not black
                if (noisy && stride == 4 && kind < 8) p[3] = 0;       // alpha is not tested
            }
            Remove_Dark_Pixels(f, false, mirror);
            const bool mirrored = mirror && stride == 3;
            for (int r = 0; r < height; ++r)
                for (int c = 0; c < width; ++c) {
                    // Mirrored, cell column 19 reads pixel column 53 - 1 - 19 = 33. The 4-byte
                    // image is read straight even when mirroring is requested.
                    const size_t pixel = size_t(r) * width + size_t(mirrored ? width - 1 - c : c);
                    EXPECT_EQ(bool(black[pixel]), Cell_Empty(f, r, c))
                        << "stride " << stride << " mirror " << mirror << " at " << r << "," << c;
                }
        }
}
