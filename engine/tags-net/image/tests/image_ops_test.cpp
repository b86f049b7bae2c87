/*
 * Checks the drawing helpers and the gd file reader and writer directly on small images, with no
 * tags or store in between. Most drawing tests rely on entry 0 being the background and entry 1
 * the ink, so a nonzero pixel is a painted one. Copies are compared with gd's own, and files are
 * checked both as raw bytes and by reading them back. The tests share no state and can run in any
 * order.
 */
#include "engine/tags-net/image/image_ops.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "engine/tags-net/image/tests/support.h"

namespace vexil::image::test {
namespace {

// Owns one gd image and destroys it, so it must not be copied. The sized constructor makes entry 0
// black and entry 1 white, with the pixels starting at 0; the other takes over a pointer that may
// be null, as from a failed read.
struct Image {
    gdImagePtr im;
    Image(int w, int h) : im(gdImageCreate(w, h)) {
        gdImageColorAllocate(im, 0, 0, 0);
        gdImageColorAllocate(im, 255, 255, 255);
    }
    explicit Image(gdImagePtr p) : im(p) {}
    ~Image() {
        if (im) gdImageDestroy(im);
    }
    int set() const {
        int n = 0;
        for (int y = 0; y < gdImageSY(im); ++y)
            for (int x = 0; x < gdImageSX(im); ++x) n += gdImageGetPixel(im, x, y) != 0;
        return n;
    }
};

TEST(ImageOps, TableIsScaledAndTruncated) {
    EXPECT_EQ(CosT(0), 1024);
    EXPECT_EQ(SinT(0), 0);
    // The sine of 1 degree times 1024 is 17.87, cut to 17; its cosine gives 1023.84, cut to 1023.
    EXPECT_EQ(SinT(1), 17);
    EXPECT_EQ(CosT(1), 1023);
    EXPECT_EQ(SinT(30), 512);
    EXPECT_EQ(CosT(60), 512);
    EXPECT_EQ(SinT(90), 1024);
    EXPECT_EQ(CosT(90), 0);
    EXPECT_EQ(CosT(180), -1024);
    EXPECT_EQ(SinT(270), -1024);
    // Angles outside one turn are brought back into it: 420 and -300 both stand for 60.
    EXPECT_EQ(CosT(360 + 60), 512);
    EXPECT_EQ(CosT(-300), 512);
}

TEST(ImageOps, ArcFromTwoSeventyToNinetyIsTheRightHalf) {
    Image a(101, 101);
    // Angles run clockwise on the screen because y grows downwards. The width of 80 and height of
    // 60 are diameters, so the ends lie 40 to the right of the centre and 30 above and below it.
    Arc(a.im, 50, 50, 80, 60, 270, 90, 1, false, false);
    int right = 0;
    for (int y = 0; y < 101; ++y)
        for (int x = 0; x < 101; ++x)
            if (gdImageGetPixel(a.im, x, y)) {
                EXPECT_GE(x, 50) << x << "," << y;
                ++right;
            }
    EXPECT_GT(right, 60);
    EXPECT_EQ(gdImageGetPixel(a.im, 90, 50), 1);  // angle 0
    EXPECT_EQ(gdImageGetPixel(a.im, 50, 20), 1);  // angle 270, top
    EXPECT_EQ(gdImageGetPixel(a.im, 50, 80), 1);  // angle 90, bottom
    EXPECT_EQ(gdImageGetPixel(a.im, 50, 50), 0);  // no pie: centre untouched
}

TEST(ImageOps, PieOfNoDegreesIsOneRadius) {
    Image a(101, 101);
    Arc(a.im, 50, 50, 80, 80, 0, 0, 1, true, false);
    // Both edges of the slice fall on the same radius, from x 50 to 90 inclusive: 41 pixels and
    // nothing else.
    for (int x = 50; x <= 90; ++x) EXPECT_EQ(gdImageGetPixel(a.im, x, 50), 1) << x;
    EXPECT_EQ(a.set(), 41);
}

TEST(ImageOps, FilledPiePaintsTheMiddleOfTheSlice) {
    Image a(101, 101);
    Arc(a.im, 50, 50, 80, 80, 0, 90, 1, true, true);
    EXPECT_EQ(gdImageGetPixel(a.im, 64, 64), 1);  // halfway to the 45 degree point
    EXPECT_EQ(gdImageGetPixel(a.im, 70, 55), 1);
    EXPECT_EQ(gdImageGetPixel(a.im, 30, 30), 0);  // other quarters stay empty
    EXPECT_EQ(gdImageGetPixel(a.im, 30, 70), 0);

    Image open(101, 101);
    Arc(open.im, 50, 50, 80, 80, 0, 90, 1, false, true);  // FILL without PIE adds nothing
    EXPECT_EQ(gdImageGetPixel(open.im, 64, 64), 0);
}

TEST(ImageOps, ClippedCopyPaintsWhatGdsCopyPaints) {
    Image src(9, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            int c = gdImageColorAllocate(src.im, x * 20, y * 30, 5);
            // The 63 colours and the two entries already there fit the palette, and differing
            // colours show which source pixel was copied.
            gdImageSetPixel(src.im, x, y, c < 0 ? 1 : c);
        }
    struct {
        int dx, dy, sx, sy, w, h;
    } cases[] = {{0, 0, 0, 0, 9, 7}, {-3, -2, 0, 0, 9, 7}, {5, 4, 2, 1, 20, 20}, {-4, 3, -2, -1, 30, 3},
                 {2, 2, 8, 6, 5, 5}, {10, 0, 0, 0, 5, 5},  {0, 0, 0, 0, 0, 5}};
    for (auto& c : cases) {
        Image a(12, 10), b(12, 10);
        gdImageCopy(a.im, src.im, c.dx, c.dy, c.sx, c.sy, c.w, c.h);
        CopyClipped(b.im, src.im, c.dx, c.dy, c.sx, c.sy, c.w, c.h);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x) {
                // Colours are compared rather than indexes, since the two copies need not number
                // their palette entries alike.
                int pa = gdImageGetPixel(a.im, x, y), pb = gdImageGetPixel(b.im, x, y);
                ASSERT_EQ(gdImageRed(a.im, pa), gdImageRed(b.im, pb))
                    << c.dx << "," << c.dy << " at " << x << "," << y;
                ASSERT_EQ(gdImageGreen(a.im, pa), gdImageGreen(b.im, pb));
            }
    }
    Image huge(12, 10);
    // The sizes reach the int limit. In this first call destination column 0 would correspond to
    // source column 2000000000, far beyond the 9 there are; the second call then brings source
    // pixel (3, 2), whose red is 3 * 20 = 60.
    CopyClipped(huge.im, src.im, -2000000000, -2000000000, 0, 0, 2147483647, 2147483647);
    CopyClipped(huge.im, src.im, 0, 0, 0, 0, 2147483647, 2147483647);  // ends at once
    EXPECT_EQ(gdImageRed(huge.im, gdImageGetPixel(huge.im, 3, 2)), 60);
}

TEST(ImageOps, HugeArcStaysInRange) {
    Image a(20, 20);
    // No pixels are checked: the test is that sizes at the int limit, and a negative width, come
    // back at all. Half of this width times the table's 1024 no longer fits in 32 bits.
    Arc(a.im, 10, 10, 2147483647, 2147483647, 0, 360, 1, true, true);
    Arc(a.im, 10, 10, -2147483647, 4, 0, 360, 1, false, false);
}

TEST(ImageOps, EmptyStyleKeepsTheOldOne) {
    Image a(8, 1);
    int style[] = {1, 0};
    SetStyle(a.im, style, 2);
    SetStyle(a.im, style, 0);
    EXPECT_EQ(a.im->styleLength, 2);
    gdImageLine(a.im, 0, 0, 7, 0, gdStyled);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(gdImageGetPixel(a.im, x, 0), x % 2 == 0 ? 1 : 0) << x;
}

TEST(ImageOps, ForgottenBrushAndTileAreNotDrawnWith) {
    Image a(10, 10);
    Image brush(3, 3);
    gdImageSetBrush(a.im, brush.im);
    gdImageSetTile(a.im, brush.im);
    // Drops the image from both roles at once; with the pointers null, gd's brushed and tiled
    // drawing paints nothing.
    ForgetImage(a.im, brush.im);
    EXPECT_EQ(a.im->brush, nullptr);
    EXPECT_EQ(a.im->tile, nullptr);
    gdImageLine(a.im, 0, 0, 9, 9, gdBrushed);
    gdImageFilledRectangle(a.im, 0, 0, 9, 9, gdTiled);
    EXPECT_EQ(a.set(), 0);
}

TEST(ImageOps, GdFileRoundTrip) {
    TempDir dir;
    Image a(300, 7);
    gdImageColorAllocate(a.im, 12, 34, 56);
    gdImageColorTransparent(a.im, 2);
    gdImageSetPixel(a.im, 299, 6, 2);
    gdImageSetPixel(a.im, 0, 0, 1);
    std::string path = dir.file("a.gd");
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_EQ(WriteGdFile(a.im, f), 1);
        std::fclose(f);
    }
    std::string bytes = ReadFile(path);
    // Signature, width and height, true colour flag, colour count, transparent index, 256
    // four-byte entries, then one byte per pixel: 13 + 1024 + 2100 = 3137 bytes. The width of 300
    // is 0x012C, high byte first.
    ASSERT_EQ(bytes.size(), 2u + 4 + 1 + 2 + 4 + 256 * 4 + 300 * 7);
    EXPECT_EQ(bytes.substr(0, 6), std::string("\xFF\xFF\x01\x2C\x00\x07", 6));

    std::FILE* f = std::fopen(path.c_str(), "rb");
    Image b(ReadGdFile(f, 1u << 24));
    std::fclose(f);
    ASSERT_NE(b.im, nullptr);
    EXPECT_EQ(gdImageSX(b.im), 300);
    EXPECT_EQ(gdImageColorsTotal(b.im), 3);
    EXPECT_EQ(gdImageGetTransparent(b.im), 2);
    EXPECT_EQ(gdImageGetPixel(b.im, 299, 6), 2);
    EXPECT_EQ(gdImageGetPixel(b.im, 0, 0), 1);
    EXPECT_EQ(gdImageBlue(b.im, 2), 56);

    f = std::fopen(path.c_str(), "rb");
    // The picture has 2100 pixels, so a limit of 2099 is one too few.
    EXPECT_EQ(ReadGdFile(f, 300 * 7 - 1), nullptr);
    std::fclose(f);
    // One missing pixel byte is enough for the read to be refused.
    WriteFile(path, bytes.substr(0, bytes.size() - 1));
    f = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(ReadGdFile(f, 1u << 24), nullptr);
    std::fclose(f);
}

TEST(ImageOps, GdFileOlderAndTrueColourForms) {
    TempDir dir;
    // Older form: size, colour count byte, transparent word (257 none), 256 RGB triples.
    std::string old("\x00\x02\x00\x01\x02\x01\x01", 7);
    old += std::string("\x10\x20\x30\x40\x50\x60", 6) + std::string(254 * 3, '\0');
    old += std::string("\x01\x00", 2);
    WriteFile(dir.file("old.gd"), old);
    std::FILE* f = std::fopen(dir.file("old.gd").c_str(), "rb");
    Image a(ReadGdFile(f, 100));
    std::fclose(f);
    ASSERT_NE(a.im, nullptr);
    EXPECT_EQ(gdImageSX(a.im), 2);
    EXPECT_EQ(gdImageSY(a.im), 1);
    EXPECT_EQ(gdImageGetTransparent(a.im), -1);
    EXPECT_EQ(gdImageGetPixel(a.im, 0, 0), 1);
    EXPECT_EQ(gdImageRed(a.im, 1), 0x40);

    // True colour: pixels as 32-bit ARGB, brought into a palette.
    std::string tc("\xFF\xFE\x00\x02\x00\x01\x01\xFF\xFF\xFF\xFF", 11);
    // The two pixels are an opaque red of 0xC8 = 200 and a blue of 200; turning them into palette
    // entries may shift them a little, hence the tolerance of 4.
    tc += std::string("\x00\xC8\x00\x00\x00\x00\x00\xC8", 8);
    WriteFile(dir.file("tc.gd"), tc);
    f = std::fopen(dir.file("tc.gd").c_str(), "rb");
    Image t(ReadGdFile(f, 100));
    std::fclose(f);
    ASSERT_NE(t.im, nullptr);
    EXPECT_FALSE(gdImageTrueColor(t.im));
    int p0 = gdImageGetPixel(t.im, 0, 0), p1 = gdImageGetPixel(t.im, 1, 0);
    EXPECT_NEAR(gdImageRed(t.im, p0), 200, 4);
    EXPECT_NEAR(gdImageBlue(t.im, p1), 200, 4);
}

}  // namespace
}  // namespace vexil::image::test
