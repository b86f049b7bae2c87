/*
 * Checks the JPEG functions against independent programs. Pictures written by RgbToJpeg are read
 * back through djpeg and the file command, while JpegToImage and JpegDecode are fed files that
 * cjpeg or RgbToJpeg made, some of them cut short or altered. Tests that need files build them in
 * a TempDir of their own, so they share no state. Decoded pictures belong to the test: gd images
 * end with gdImageDestroy, raw ones with std::free.
 */
#include "engine/tags-net/image/jpeg_glue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "engine/tags-net/image/tests/support.h"

namespace vexil::image::test {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File Open(const std::string& path, const char* mode) { return File(std::fopen(path.c_str(), mode)); }

// The stream closes when the function returns, so the file is complete on disk before a caller
// opens the path. EXPECT is used because ASSERT needs a function returning void; after a failed
// write the path is still returned.
std::string WriteRgb(const TempDir& dir, const std::string& name, const std::vector<unsigned char>& rgb,
                     int w, int h, int colour, int quality) {
    std::string path = dir.file(name);
    File f = Open(path, "wb");
    EXPECT_EQ(RgbToJpeg(f.get(), rgb.data(), w, h, colour, quality), 1);
    return path;
}

std::vector<unsigned char> Flat(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
    std::vector<unsigned char> rgb;
    for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {r, g, b});
    return rgb;
}

TEST(JpegGlue, GreyFormulaTruncates) {
    // Pure red gives 76 because 0.299 * 255 = 76.245 loses its fraction. The 59,59,59 row shows
    // that truncation can take an even grey down by one, to 58, where rounding to nearest would
    // give 59.
    struct {
        unsigned r, g, b, grey;
    } cases[] = {{255, 0, 0, 76},      {0, 0, 255, 29},  {128, 128, 128, 128},
                 {255, 255, 255, 255}, {59, 59, 59, 58}, {0, 0, 0, 0}};
    for (auto& c : cases) EXPECT_EQ(JpegGreyOf(c.r, c.g, c.b), c.grey) << c.r << "," << c.g << "," << c.b;
}

TEST(JpegGlue, GreyAndColourOutputAsRealDecoderReadsIt) {
    TempDir dir;
    std::string grey = WriteRgb(dir, "grey.jpg", Flat(16, 8, 255, 0, 0), 16, 8, 0, 100);
    Pnm g = Djpeg(grey);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g.components, 1);
    EXPECT_EQ(g.width, 16);
    EXPECT_EQ(g.height, 8);
    // The same 76 as pure red in the formula test, so the file writer has to agree with
    // JpegGreyOf.
    EXPECT_EQ(g.at(3, 5), 76);
    EXPECT_NE(FileType(grey).find("components 1"), std::string::npos) << FileType(grey);

    std::string colour = WriteRgb(dir, "colour.jpg", Flat(16, 8, 200, 40, 90), 16, 8, 1, 100);
    Pnm c = Djpeg(colour);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.components, 3);
    // A colour JPEG passes through YCbCr and back with rounding, so even quality 100 needs a small
    // tolerance.
    EXPECT_NEAR(c.at(7, 7, 0), 200, 2);
    EXPECT_NEAR(c.at(7, 7, 1), 40, 2);
    EXPECT_NEAR(c.at(7, 7, 2), 90, 2);
    EXPECT_NE(FileType(colour).find("components 3"), std::string::npos);
}

TEST(JpegGlue, RefusesEmptyInput) {
    TempDir dir;
    File f = Open(dir.file("x.jpg"), "wb");
    unsigned char rgb[3] = {1, 2, 3};
    // Each call breaks one condition only: null pixels, zero width, then zero height.
    EXPECT_EQ(RgbToJpeg(f.get(), nullptr, 1, 1, 1, 75), 0);
    EXPECT_EQ(RgbToJpeg(f.get(), rgb, 0, 1, 1, 75), 0);
    EXPECT_EQ(RgbToJpeg(f.get(), rgb, 1, 0, 1, 75), 0);
}

TEST(JpegGlue, ReadsAFileOfTheRealEncoderIntoAFullPalette) {
    TempDir dir;
    WriteFile(dir.file("in.ppm"), FlatPpm(24, 16, 200, 200, 200));
    // Capture waits for the child to end, so the JPEG is complete when the next line opens it.
    Capture({"cjpeg", "-quality", "100", "-outfile", dir.file("flat.jpg"), dir.file("in.ppm")});
    File f = Open(dir.file("flat.jpg"), "rb");
    gdImagePtr image = JpegToImage(f.get(), 1u << 24);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gdImageSX(image), 24);
    EXPECT_EQ(gdImageSY(image), 16);
    // The palette has all 256 entries although the picture holds a single colour, and -1 below
    // means that no entry is transparent.
    EXPECT_EQ(gdImageColorsTotal(image), 256);
    EXPECT_EQ(gdImageGetTransparent(image), -1);
    int p = gdImageGetPixel(image, 5, 5);
    EXPECT_NEAR(gdImageRed(image, p), 200, 4);
    EXPECT_NEAR(gdImageGreen(image, p), 200, 4);
    EXPECT_NEAR(gdImageBlue(image, p), 200, 4);
    // The entries the quantiser did not use stay black.
    EXPECT_EQ(gdImageRed(image, 255) + gdImageGreen(image, 255) + gdImageBlue(image, 255), 0);
    gdImageDestroy(image);
}

TEST(JpegGlue, GreyscaleFileGivesGreyEntriesOnly) {
    TempDir dir;
    WriteFile(dir.file("in.ppm"), NoisyPpm(32, 32));
    Capture({"cjpeg", "-grayscale", "-outfile", dir.file("grey.jpg"), dir.file("in.ppm")});
    ASSERT_NE(FileType(dir.file("grey.jpg")).find("components 1"), std::string::npos);
    File f = Open(dir.file("grey.jpg"), "rb");
    gdImagePtr image = JpegToImage(f.get(), 1u << 24);
    ASSERT_NE(image, nullptr);
    // Counts palette entries that are not black; entries with equal levels each count.
    int distinct = 0;
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(gdImageRed(image, i), gdImageGreen(image, i)) << i;
        EXPECT_EQ(gdImageRed(image, i), gdImageBlue(image, i)) << i;
        if (gdImageRed(image, i)) ++distinct;
    }
    EXPECT_GT(distinct, 16);
    gdImageDestroy(image);
}

TEST(JpegGlue, BrokenFilesGiveNothingAndStayOpenForTheCaller) {
    TempDir dir;
    WriteFile(dir.file("in.ppm"), NoisyPpm(64, 64));
    Capture({"cjpeg", "-outfile", dir.file("whole.jpg"), dir.file("in.ppm")});
    std::string whole = ReadFile(dir.file("whole.jpg"));
    // Over 2000 bytes, the cut half keeps more than 1000 and so fails at a later point than the
    // 100-byte head.
    ASSERT_GT(whole.size(), 2000u);
    WriteFile(dir.file("cut.jpg"), whole.substr(0, whole.size() / 2));
    WriteFile(dir.file("head.jpg"), whole.substr(0, 100));
    // The length 16 is given because the literal contains zero bytes, at the first of which the
    // string would otherwise end.
    WriteFile(dir.file("png.jpg"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    WriteFile(dir.file("empty.jpg"), "");

    for (const char* name : {"cut.jpg", "head.jpg", "png.jpg", "empty.jpg"}) {
        // A plain pointer instead of File, because the test checks the result of fclose itself and
        // a second close would be undefined.
        std::FILE* f = std::fopen(dir.file(name).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // The -1 shows whether a failed decode wrote to the width; it must not.
        int w = -1, h = -1;
        EXPECT_EQ(JpegDecode(f, 1u << 24, &w, &h), nullptr) << name;
        EXPECT_EQ(w, -1);
        EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0) << name;
        EXPECT_EQ(std::fclose(f), 0) << name;
    }
    File f = Open(dir.file("whole.jpg"), "rb");
    int w = 0, h = 0;
    unsigned char* picture = JpegDecode(f.get(), 1u << 24, &w, &h);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    std::free(picture);
}

// A small file whose frame header claims the given size.
std::string Claiming(const TempDir& dir, int width, int height) {
    std::string path = WriteRgb(dir, "small.jpg", Flat(8, 8, 10, 20, 30), 8, 8, 1, 10);
    std::string bytes = ReadFile(path);
    // In a baseline frame header the marker is followed by two length bytes and one precision
    // byte, so height starts at offset 5 and width at 7, high byte first. For example, 60000 is
    // stored as 0xEA, 0x60.
    std::size_t sof = bytes.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    bytes[sof + 5] = static_cast<char>(height >> 8);
    bytes[sof + 6] = static_cast<char>(height & 0xFF);
    bytes[sof + 7] = static_cast<char>(width >> 8);
    bytes[sof + 8] = static_cast<char>(width & 0xFF);
    WriteFile(path, bytes);
    return path;
}

TEST(JpegGlue, PixelLimitRefusesBeforeDecoding) {
    TempDir dir;
    std::string huge = Claiming(dir, 60000, 60000);
    // The file stays tiny, so only the size claimed in its header can exceed the pixel limit.
    EXPECT_LT(ReadFile(huge).size(), 1000u);
    auto started = std::chrono::steady_clock::now();
    File f = Open(huge, "rb");
    int w = 0, h = 0;
    EXPECT_EQ(JpegDecode(f.get(), 16777216ull, &w, &h), nullptr);
    // Refused at the header: no decoding of 3.6 billion pixels happened.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    std::string path = WriteRgb(dir, "edge.jpg", Flat(64, 64, 1, 2, 3), 64, 64, 1, 75);
    File tight = Open(path, "rb");
    // The limit is inclusive: 4096 pixels are refused at 4095 and accepted at 4096. Each attempt
    // opens its own stream, since the first one may have moved its read position.
    EXPECT_EQ(JpegDecode(tight.get(), 64 * 64 - 1, &w, &h), nullptr);
    File enough = Open(path, "rb");
    unsigned char* picture = JpegDecode(enough.get(), 64 * 64, &w, &h);
    EXPECT_NE(picture, nullptr);
    std::free(picture);
}

}  // namespace
}  // namespace vexil::image::test
