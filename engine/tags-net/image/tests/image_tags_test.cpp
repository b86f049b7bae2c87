/*
 * Runs the image tags against a request's store and checks what a page would get: the output text,
 * the code left in i_error, the pixels and the files written. The fixture calls the handlers
 * straight from kImageTags, giving each test its own folder and store, while the registry with the
 * settings is shared by the whole program. A tag that succeeds returns 1; one that fails returns 0
 * with empty output. The tests after the fixture's cover images as store entries, the way through
 * the resolver, and the table of slots.
 */
#include "engine/tags-net/image/image_tags.h"

#include <gd.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/directives.h"
#include "engine/core/errors.h"
#include "engine/core/memory.h"
#include "engine/core/profile.h"
#include "engine/core/services.h"
#include "engine/core/tags.h"
#include "engine/core/tests/support.h"
#include "engine/tags-net/image/jpeg_glue.h"
#include "engine/tags-net/image/tests/support.h"
#include "platform/registry/registry.h"

namespace vexil::image::test {
namespace {

// The registry the settings are read from lives in a folder of the tests.
struct Registry {
    TempDir dir;
    // Must run before a tag reads a setting; the last argument replaces a value the environment
    // already has.
    Registry() { ::setenv("TALVERN_REGISTRY", dir.path.c_str(), 1); }
};
Registry& TheRegistry() {
    // Built at the first call and kept until the program ends, so a value one test leaves behind
    // would be seen by the next.
    static Registry registry;
    return registry;
}

struct Result {
    int ok;
    std::string output;
};

// A request running one page in its own folder.
class Page : public ::testing::Test {
protected:
    Page() {
        // The registry comes first, so that the steps after it already find the tests' folder.
        TheRegistry();
        BuildErrorTables();
        RegisterImageTags();
        store_ = block_create();
        // Relative file names in the tags are taken from the folder of this path, which is how
        // FILENAME=a.gd ends up in the test's own folder.
        block_revise(store_, "i_path", dir.file("page.vx").c_str());
    }
    ~Page() override {
        // Also closes the images a test leaves in the store, through the closer RegisterImageTags
        // installed.
        block_free(store_);
        FreeErrorTables();
    }

    Result Run(const std::string& text) {
        // Without a space find gives npos and the whole text is the name, as for a bare
        // iimagesetstyle.
        std::string name = text.substr(0, text.find(' '));
        for (std::size_t i = 0; i < kImageTagCount; ++i)
            if (SameName(kImageTags[i].name, name.c_str())) {
                // The output starts as a leftover text: a handler that forgets to set it would
                // show "stale" where a test expects something else or nothing. The handler may
                // replace the pointer, so what is freed below is whatever it holds by then.
                char* out = MemDup("stale");
                std::size_t page = 0, output = 0;
                int ok = kImageTags[i].handler(text.c_str(), store_, &out, "", &page, &output);
                std::string s = out ? out : "";
                MemFree(out);
                return {ok, s};
            }
        // Recorded as a failure of its own, since the 0 returned with it would otherwise pass for
        // a tag that failed as expected.
        ADD_FAILURE() << "no tag " << name;
        return {0, ""};
    }
    // Expects success but lets the test go on after a failure, so the caller may still get the
    // text of a tag that failed.
    std::string Out(const std::string& text) {
        Result r = Run(text);
        EXPECT_EQ(r.ok, 1) << text << " error " << Error();
        return r.output;
    }
    void Ok(const std::string& text) { Out(text); }
    std::string Fails(const std::string& text) {
        // Cleared first, so that a code left by an earlier tag cannot be taken for this one's.
        block_revise(store_, "i_error", "");
        Result r = Run(text);
        EXPECT_EQ(r.ok, 0) << text;
        EXPECT_EQ(r.output, "") << text;
        return Error();
    }
    std::string Error() { return block_find(store_, "i_error"); }
    // The store keeps ownership, so the pointer is good until the image is destroyed. It is null
    // for a name the store does not hold, and Pixel must not be called with such a name.
    gdImagePtr Image(const char* name) { return static_cast<gdImagePtr>(block_find_image(store_, name)); }
    int Pixel(const char* name, int x, int y) { return gdImageGetPixel(Image(name), x, y); }

    TempDir dir;
    Block* store_;
};

TEST_F(Page, CreateQueryAndBasicFailures) {
    // BGR is the red part of the background, next to BGG and BGB, and not an order of channels.
    // The background becomes entry 0, and parts left out count as 0.
    Ok("iimagecreate NAME=pic WIDTH=100 HEIGHT=50 BGR=255");
    EXPECT_EQ(Out("iimagegetinfo NAME=pic TYPE=colors"), "1");
    EXPECT_EQ(Out("iimagegetpixel NAME=pic X=10 Y=10"), "0");
    EXPECT_EQ(Out("iimagegetcolor NAME=pic TYPE=exact RED=255"), "0");
    EXPECT_EQ(Out("iimagegetcolor NAME=pic TYPE=exact RED=1"), "-1");
    EXPECT_EQ(Out("iimagegetcolor NAME=pic TYPE=exact RED=1 CREATE=yes"), "1");
    EXPECT_EQ(Out("iimagegetcolor NAME=pic TYPE=exact RED=1 CREATE=true"), "1");  // earlier twin found
    // CREATE adds an entry even when the colour exists, while the answer is the first match. The
    // two calls above therefore both gave 1, yet the count went from 1 to 3.
    EXPECT_EQ(Out("iimagegetinfo NAME=pic TYPE=colors"), "3");
    // The squared distance to entry 0, (255, 0, 0), is 25 + 9 = 34; to the entries with red 1 it
    // is 62010.
    EXPECT_EQ(Out("iimagegetcolor NAME=pic TYPE=closest RED=250 GREEN=3"), "0");
    EXPECT_EQ(Out("iimagegetinfo NAME=pic TYPE=WIDTH"), "100");
    EXPECT_EQ(Out("iimagegetinfo NAME=pic TYPE=height"), "50");
    EXPECT_EQ(Out("iimagegetinfo NAME=pic TYPE=transparent"), "-1");
    Ok("iimagesettransparent NAME=pic COLOR=1");
    EXPECT_EQ(Out("iimagegetinfo NAME=pic TYPE=transparent"), "1");
    EXPECT_EQ(Out("iimagegetinfo NAME=pic TYPE=interlaced"), "0");
    Ok("iimagesetinterlace NAME=pic");
    EXPECT_EQ(Out("iimagegetinfo NAME=pic TYPE=interlaced"), "1");

    // A name in use is refused and the image that has it stays, as the width still being 100
    // shows.
    EXPECT_EQ(Fails("iimagecreate NAME=pic WIDTH=3 HEIGHT=3"), "790");
    EXPECT_EQ(Out("iimagegetinfo NAME=pic TYPE=width"), "100");
    // Reading outside the image is no error and gives 0; iimagewithin is the way to tell, and for
    // a width of 100 it accepts X from 0 to 99.
    EXPECT_EQ(Out("iimagegetpixel NAME=pic X=-1 Y=0"), "0");
    EXPECT_EQ(Out("iimagewithin NAME=pic X=100 Y=0"), "false");
    EXPECT_EQ(Out("iimagewithin NAME=pic X=99 Y=49"), "true");
    EXPECT_EQ(Out("iimagewithin NAME=pic X=0 Y=-1"), "false");
    // A missing parameter gives 710. An unknown image gives 2610, except from iimagefill, which
    // gives 2600.
    EXPECT_EQ(Fails("iimagerect NAME=pic X1=1 Y1=1 X2=5 COLOR=1"), "710");
    EXPECT_EQ(Fails("iimagerect NAME=nope X1=1 Y1=1 X2=5 Y2=5 COLOR=1"), "2610");
    EXPECT_EQ(Fails("iimagefill NAME=nope X=1 Y=1 COLOR=1"), "2600");
    // Images share their names with the store's other entries: a text value blocks the name for a
    // new image and cannot be used as one.
    block_revise(store_, "text", "x");
    EXPECT_EQ(Fails("iimagecreate NAME=text WIDTH=3 HEIGHT=3"), "790");
    EXPECT_EQ(Fails("iimagegetpixel NAME=text X=0 Y=0"), "2610");
}

TEST_F(Page, SizesOutsideTheLimitsAreRefused) {
    // The sizes cover zero, negative, too many pixels (400000000) and numbers that do not fit in
    // 32 bits.
    for (const char* size : {"WIDTH=0 HEIGHT=5", "WIDTH=5 HEIGHT=-1", "WIDTH=20000 HEIGHT=20000",
                             "WIDTH=99999999999 HEIGHT=99999999999"})
        EXPECT_EQ(Fails(std::string("iimagecreate NAME=big ") + size), "2620") << size;
    EXPECT_FALSE(IsBlock(store_, "big"));
    // With no setting in place, 16777216 pixels are still within the default limit.
    Ok("iimagecreate NAME=big WIDTH=4096 HEIGHT=4096");
}

// Images hold their pixels outside the engine's blocks, and count against
// the request's memory all the same: made or read, and given back when
// destroyed.
TEST_F(Page, ImagesCountAgainstTheRequestsMemory) {
    // At 16 MiB an image, 40 MiB has room for two (32) but not for a third (48).
    vexil::test::ScopedSettings settings([](EngineSettings& e) { e.requestMemory = 40ll << 20; });
    {
        RequestBudget budget;
        Ok("iimagecreate NAME=a WIDTH=4096 HEIGHT=4096");  // 16 MiB a palette image
        Ok("iimagecreate NAME=b WIDTH=4096 HEIGHT=4096");
        EXPECT_EQ(Fails("iimagecreate NAME=c WIDTH=4096 HEIGHT=4096"), "110");
        EXPECT_FALSE(IsBlock(store_, "c"));
        Ok("iimagewrite NAME=a FILENAME=a.gd TYPE=gd");
        // Reading a file is charged like creating an image, so it fails while a and b are held and
        // works once b is gone.
        EXPECT_EQ(Fails("iimagefromfile NAME=c FILENAME=a.gd TYPE=gd"), "110");
        Ok("iimagedestroy NAME=b");
        Ok("iimagefromfile NAME=c FILENAME=a.gd TYPE=gd");
        EXPECT_EQ(Fails("iimagecreate NAME=d WIDTH=4096 HEIGHT=4096"), "110");
        Ok("iimagedestroy NAME=a");
        Ok("iimagedestroy NAME=c");
        Ok("iimagecreate NAME=d WIDTH=4096 HEIGHT=4096");
        // Everything charged to the budget has been destroyed by the time it goes out of scope.
        Ok("iimagedestroy NAME=d");
    }
}

// Sets MaxImagePixels for one scope.
struct PixelLimit {
    winreg::Key key;
    explicit PixelLimit(const char* value) {
        EXPECT_EQ(key.create(winreg::HKEY_LOCAL_MACHINE, Profile().settingsKey), winreg::ERROR_SUCCESS);
        key.setString("MaxImagePixels", value);
    }
    // Changes the limit in mid-test; the next tag goes by the new value.
    void operator=(const char* value) { key.setString("MaxImagePixels", value); }
    // The registry outlives the test, so the value is removed to bring back the default for the
    // tests that follow.
    ~PixelLimit() { winreg::RegDeleteValue(key.get(), "MaxImagePixels"); }
};

TEST_F(Page, PixelLimitComesFromTheSetting) {
    PixelLimit limit("100");
    // 110 pixels are over the limit of 100, while 10 x 10 meets it exactly and is allowed.
    EXPECT_EQ(Fails("iimagecreate NAME=a WIDTH=11 HEIGHT=10"), "2620");
    Ok("iimagecreate NAME=a WIDTH=10 HEIGHT=10");
    Ok("iimagewrite NAME=a FILENAME=a.gd TYPE=gd");
    Ok("iimagewrite NAME=a FILENAME=a.jpg");
    Ok("iimagefromfile NAME=b FILENAME=a.gd TYPE=gd");
    // The files written above have 100 pixels, now one too many, so the limit is seen to hold for
    // reading as well.
    limit = "99";
    EXPECT_EQ(Fails("iimagefromfile NAME=c FILENAME=a.gd TYPE=gd"), "2620");
    EXPECT_EQ(Fails("iimagefromfile NAME=c FILENAME=a.jpg"), "2620");
    // The header claims 3600000000 pixels with one byte of data behind it, so the refusal has to
    // come from the claimed size.
    WriteFile(dir.file("big.xbm"),
              "#define big_width 60000\n#define big_height 60000\nstatic char big_bits[] = {\n0x01 };\n");
    EXPECT_EQ(Fails("iimagefromfile NAME=c FILENAME=big.xbm TYPE=xbm"), "2620");
    std::string bits;
    // XBM rows are padded to whole bytes: 9 pixels take 2 bytes, and 11 rows of them take 22.
    for (int i = 0; i < 22; ++i) bits += "0x01, ";
    WriteFile(dir.file("ok.xbm"),
              "#define ok_width 9\n#define ok_height 11\nstatic char ok_bits[] = {\n" + bits + "};\n");
    Ok("iimagefromfile NAME=c FILENAME=ok.xbm TYPE=xbm");  // 99 pixels: just inside
    EXPECT_EQ(Out("iimagegetinfo NAME=c TYPE=height"), "11");
    limit = "junk";  // unreadable: the default
    Ok("iimagecreate NAME=e WIDTH=4096 HEIGHT=4096");
}

TEST_F(Page, ComponentsAndClearedColours) {
    Ok("iimagecreate NAME=pic WIDTH=2 HEIGHT=2 BGR=200 BGG=100 BGB=7");
    EXPECT_EQ(Out("iimagegetcomponent NAME=pic TYPE=red COLOR=0"), "200");
    EXPECT_EQ(Out("iimagegetcomponent NAME=pic TYPE=GREEN COLOR=0"), "100");
    // A TYPE that names neither red nor green gives the blue part, here 7.
    EXPECT_EQ(Out("iimagegetcomponent NAME=pic TYPE=other COLOR=0"), "7");
    EXPECT_EQ(Out("iimagegetcomponent NAME=pic TYPE=red COLOR=256"), "-1");
    EXPECT_EQ(Out("iimagegetcomponent NAME=pic TYPE=red COLOR=-9"), "-1");
    EXPECT_EQ(Out("iimagegetcolor NAME=pic TYPE=exact RED=5 CREATE=1"), "1");
    // Indexes outside the palette are accepted without an error, unlike a missing image.
    Ok("iimageclearcolor NAME=pic COLOR=300");
    Ok("iimageclearcolor NAME=pic COLOR=-1");
    Ok("iimageclearcolor NAME=pic COLOR=1");
    // A cleared entry no longer matches its old colour, and the next colour created takes its
    // place instead of entry 2.
    EXPECT_EQ(Out("iimagegetcolor NAME=pic TYPE=exact RED=5"), "-1");
    EXPECT_EQ(Out("iimagegetcolor NAME=pic TYPE=exact RED=9 CREATE=1"), "1");  // the freed entry is reused
}

TEST_F(Page, WrittenFilesAsRealReadersSeeThem) {
    Ok("iimagecreate NAME=pic WIDTH=100 HEIGHT=50 BGR=255");
    Ok("iimagewrite NAME=pic FILENAME=pic.gif TYPE=GIF");
    EXPECT_NE(FileType(dir.file("pic.gif")).find("GIF image data"), std::string::npos);
    EXPECT_NE(FileType(dir.file("pic.gif")).find("100 x 50"), std::string::npos);
    std::FILE* f = std::fopen(dir.file("pic.gif").c_str(), "rb");
    gdImagePtr back = gdImageCreateFromGif(f);
    std::fclose(f);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(gdImageRed(back, gdImageGetPixel(back, 3, 3)), 255);
    gdImageDestroy(back);

    // The writer does not know bmp and falls back to JPEG, whatever the file name ends in. A full
    // path is accepted as long as it lies within the page's folder.
    Ok("iimagewrite NAME=pic FILENAME=" + dir.file("pic.bmp") + " TYPE=bmp");
    EXPECT_NE(FileType(dir.file("pic.bmp")).find("JPEG image data"), std::string::npos);
    Pnm p = Djpeg(dir.file("pic.bmp"));
    ASSERT_TRUE(p.ok());
    // JPEG is lossy at the default quality, so the flat red may be off by up to 3.
    EXPECT_NEAR(p.at(50, 25, 0), 255, 3);
    EXPECT_NEAR(p.at(50, 25, 1), 0, 3);

    WriteFile(dir.file("keep.jpg"), "old bytes");
    std::string before = Capture({"sha256sum", dir.file("keep.jpg")});
    // The image is looked up before the file is opened for writing; the other way round, a wrong
    // name would empty an existing file.
    EXPECT_EQ(Fails("iimagewrite NAME=unknown FILENAME=keep.jpg"), "2610");
    EXPECT_EQ(Capture({"sha256sum", dir.file("keep.jpg")}), before);

    EXPECT_EQ(Fails("iimagewrite NAME=pic FILENAME=nodir/x.jpg"), "930");
    EXPECT_EQ(Fails("iimagewrite NAME=pic"), "710");
}

// At quality 100 a flat picture comes through without loss, so the pixel shows JpegGreyOf's result
// exactly: 255 * 0.299 = 76.245 becomes 76 and 255 * 0.114 = 29.07 becomes 29. Grey 59 comes out
// as 58 because the sum is cut, not rounded.
TEST_F(Page, GreyJpegAtFullQuality) {
    struct {
        const char* colour;
        int grey;
    } cases[] = {
        {"BGR=255", 76}, {"BGB=255", 29}, {"BGR=128 BGG=128 BGB=128", 128}, {"BGR=59 BGG=59 BGB=59", 58}};
    int n = 0;
    for (auto& c : cases) {
        std::string name = "g" + std::to_string(n++);
        Ok("iimagecreate NAME=" + name + " WIDTH=16 HEIGHT=16 " + c.colour);
        Ok("iimagewrite NAME=" + name + " FILENAME=" + name + ".jpg QUALITY=100 COLOR=false");
        std::string path = dir.file(name + ".jpg");
        Pnm p = Djpeg(path);
        ASSERT_TRUE(p.ok()) << c.colour;
        EXPECT_EQ(p.components, 1);
        EXPECT_EQ(p.at(8, 8), c.grey) << c.colour;
        EXPECT_NE(FileType(path).find("components 1"), std::string::npos) << FileType(path);
    }
}

TEST_F(Page, ColourJpegReadsBackWithinTheQuantiserCell) {
    Ok("iimagecreate NAME=pic WIDTH=40 HEIGHT=30 BGR=200 BGG=200 BGB=200");
    Ok("iimagewrite NAME=pic FILENAME=flat.jpg QUALITY=100");
    EXPECT_NE(FileType(dir.file("flat.jpg")).find("components 3"), std::string::npos);
    Ok("iimagefromfile NAME=back FILENAME=flat.jpg");
    // The count is 256 even for a picture of one colour, since JpegToImage marks the whole palette
    // as in use.
    EXPECT_EQ(Out("iimagegetinfo NAME=back TYPE=colors"), "256");
    EXPECT_EQ(Out("iimagegetinfo NAME=back TYPE=width"), "40");
    // Where the quantiser puts a colour in the palette is not fixed, so the index is read from a
    // pixel first.
    std::string index = Out("iimagegetpixel NAME=back X=20 Y=15");
    for (const char* c : {"red", "green", "blue"}) {
        int v = std::stoi(Out(std::string("iimagegetcomponent NAME=back TYPE=") + c + " COLOR=" + index));
        // Red and blue are counted in 5 bits, in cells 8 wide: 200 lies in the cell 200 to 207,
        // whose middle is 204. Green has 6 bits and cells 4 wide, with a middle of 202.
        EXPECT_GE(v, 196) << c;
        EXPECT_LE(v, 204) << c;
    }
}

TEST_F(Page, ReadingFilesOfEachType) {
    Ok("iimagecreate NAME=pic WIDTH=5 HEIGHT=4 BGR=9");
    Ok("iimagesetpixel NAME=pic X=4 Y=3 COLOR=0");
    EXPECT_EQ(Out("iimagegetcolor NAME=pic TYPE=exact GREEN=77 CREATE=1"), "1");
    Ok("iimagesetpixel NAME=pic X=1 Y=2 COLOR=1");
    Ok("iimagewrite NAME=pic FILENAME=pic.gd TYPE=gd");
    Ok("iimagefromfile NAME=gd FILENAME=pic.gd TYPE=GD");
    // The gd form keeps indexes and palette as they are, so the entry made as 1 is still 1 after
    // the round trip.
    EXPECT_EQ(Out("iimagegetpixel NAME=gd X=1 Y=2"), "1");
    EXPECT_EQ(Out("iimagegetcomponent NAME=gd TYPE=green COLOR=1"), "77");

    WriteFile(dir.file("x.xbm"),
              "#define x_width 8\n#define x_height 2\nstatic unsigned char x_bits[] = {\n0x01, 0x80 };\n");
    Ok("iimagefromfile NAME=xbm FILENAME=x.xbm TYPE=xbm");
    EXPECT_EQ(Out("iimagegetinfo NAME=xbm TYPE=width"), "8");
    // XBM stores the leftmost pixel in the lowest bit, so 0x01 sets X=0 alone in the first row.
    // The two pixels are compared with each other, so the test does not depend on which index
    // stands for ink.
    EXPECT_NE(Out("iimagegetpixel NAME=xbm X=0 Y=0"), Out("iimagegetpixel NAME=xbm X=1 Y=0"));

    // The length of 26 is given because the text contains zero bytes, where a plain C string would
    // end.
    WriteFile(dir.file("p.png"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02", 26));
    EXPECT_EQ(Fails("iimagefromfile NAME=png FILENAME=p.png TYPE=png"), "2620");
    EXPECT_FALSE(IsBlock(store_, "png"));
    EXPECT_EQ(Fails("iimagefromfile NAME=none FILENAME=missing.jpg"), "900");
    EXPECT_EQ(Fails("iimagefromfile NAME=pic FILENAME=pic.gd TYPE=gd"), "790");
    // An empty TYPE counts as a missing parameter; it does not fall back to the default type.
    EXPECT_EQ(Fails("iimagefromfile NAME=z FILENAME=pic.gd TYPE=\"\""), "710");
}

TEST_F(Page, BrokenJpegReadsLeaveNoDescriptorOpen) {
    WriteFile(dir.file("in.ppm"), NoisyPpm(64, 64));
    Capture({"cjpeg", "-outfile", dir.file("whole.jpg"), dir.file("in.ppm")});
    std::string whole = ReadFile(dir.file("whole.jpg"));
    // Half the file ends inside the picture data, which libjpeg reports as a mere warning;
    // JpegDecode turns it into a failure.
    WriteFile(dir.file("cut.jpg"), whole.substr(0, whole.size() / 2));
    int before = OpenDescriptors();
    // Repeated, so that a file left open on the failing path shows clearly in the count of
    // descriptors.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(Fails("iimagefromfile NAME=cut FILENAME=cut.jpg"), "2620");
    EXPECT_EQ(OpenDescriptors(), before);

    std::string bytes;
    {
        std::FILE* f = std::fopen(dir.file("small.jpg").c_str(), "wb");
        unsigned char rgb[8 * 8 * 3] = {};
        RgbToJpeg(f, rgb, 8, 8, 1, 10);
        std::fclose(f);
        bytes = ReadFile(dir.file("small.jpg"));
    }
    // FF C0 opens the frame header. Two bytes of length and one of precision follow it, so the
    // height starts at offset 5 and the width right after, two bytes each; 0xEA60 is 60000.
    std::size_t sof = bytes.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    bytes.replace(sof + 5, 4, "\xEA\x60\xEA\x60");  // 60000 x 60000
    WriteFile(dir.file("huge.jpg"), bytes);
    EXPECT_EQ(Fails("iimagefromfile NAME=huge FILENAME=huge.jpg"), "2620");
}

TEST_F(Page, StylesAndLineKinds) {
    Ok("iimagecreate NAME=pic WIDTH=12 HEIGHT=3");
    EXPECT_EQ(Out("iimagegetcolor NAME=pic TYPE=exact RED=255 CREATE=1"), "1");
    Ok("iimagesetstyle NAME=pic 1 1 0 0");
    // A call without values leaves the style alone, so the line below still follows 1 1 0 0.
    Ok("iimagesetstyle NAME=pic");
    // COLOR takes gd's special negative colours as well: -2 is gdStyled, which walks the style
    // pixel by pixel and repeats it after 4.
    Ok("iimageline NAME=pic X1=0 Y1=0 X2=11 Y2=0 COLOR=-2");
    for (int x = 0; x < 12; ++x) EXPECT_EQ(Pixel("pic", x, 0), (x % 4) < 2 ? 1 : 0) << x;
    EXPECT_EQ(Fails("iimagesetstyle NAME=nope 1 0"), "2610");
    EXPECT_EQ(Fails("iimagesetstyle"), "710");

    Ok("iimagecreate NAME=dash WIDTH=40 HEIGHT=3");
    Ok("iimagegetcolor NAME=dash TYPE=exact RED=255 CREATE=1");
    Ok("iimageline NAME=dash X1=0 Y1=1 X2=39 Y2=1 COLOR=1 STYLE=DASHED");
    // A reference drawn by gd itself, with the ink at index 1 as in the tag's image, so the
    // indexes can be compared directly.
    gdImagePtr expect = gdImageCreate(40, 3);
    gdImageColorAllocate(expect, 0, 0, 0);
    gdImageColorAllocate(expect, 255, 0, 0);
    gdImageDashedLine(expect, 0, 1, 39, 1, 1);
    int gaps = 0;
    for (int x = 0; x < 40; ++x) {
        EXPECT_EQ(Pixel("dash", x, 1), gdImageGetPixel(expect, x, 1)) << x;
        gaps += Pixel("dash", x, 1) == 0;
    }
    gdImageDestroy(expect);
    // Without this, two solid lines would pass as equal dashed ones.
    EXPECT_GT(gaps, 0);
    // A STYLE the tag does not know draws a solid line.
    Ok("iimageline NAME=dash X1=0 Y1=2 X2=39 Y2=2 COLOR=1 STYLE=dotted");
    for (int x = 0; x < 40; ++x) EXPECT_EQ(Pixel("dash", x, 2), 1) << x;

    Ok("iimagerect NAME=dash X1=2 Y1=0 X2=5 Y2=2 COLOR=1 STYLE=filled");
    EXPECT_EQ(Pixel("dash", 3, 1), 1);
    Ok("iimagerect NAME=dash X1=10 Y1=0 X2=14 Y2=2 COLOR=1");
    EXPECT_EQ(Pixel("dash", 10, 0), 1);
}

TEST_F(Page, ArcsThroughTheTag) {
    Ok("iimagecreate NAME=pic WIDTH=101 HEIGHT=101");
    Ok("iimagegetcolor NAME=pic TYPE=exact RED=255 CREATE=1");
    Ok("iimagearc NAME=pic X=50 Y=50 WIDTH=80 HEIGHT=80 COLOR=1 START=270 END=90");
    // With a radius of 40 round (50, 50), the arc from 270 over 0 to 90 stays in the right half,
    // so columns 0 to 49 must be empty.
    for (int y = 0; y < 101; ++y)
        for (int x = 0; x < 50; ++x) ASSERT_EQ(Pixel("pic", x, y), 0) << x << "," << y;
    EXPECT_EQ(Pixel("pic", 90, 50), 1);

    Ok("iimagecreate NAME=pie WIDTH=101 HEIGHT=101");
    Ok("iimagegetcolor NAME=pie TYPE=exact RED=255 CREATE=1");
    Ok("iimagearc NAME=pie X=50 Y=50 WIDTH=80 HEIGHT=80 COLOR=1 START=180 END=270 PIE=yes FILL=1");
    // The slice from 180 to 270 is the upper left quarter. (36, 36) lies about 20 from the centre,
    // well inside the radius of 40, and (64, 64) is its mirror point in the lower right.
    EXPECT_EQ(Pixel("pie", 36, 36), 1);
    EXPECT_EQ(Pixel("pie", 64, 64), 0);
    EXPECT_EQ(Fails("iimagearc NAME=pie X=50 Y=50 WIDTH=80 COLOR=1"), "710");
}

TEST_F(Page, FillsCopiesAndStretches) {
    Ok("iimagecreate NAME=pic WIDTH=20 HEIGHT=20");
    Ok("iimagegetcolor NAME=pic TYPE=exact RED=255 CREATE=1");
    Ok("iimagegetcolor NAME=pic TYPE=exact GREEN=255 CREATE=1");
    // The outline is a closed ring of colour 1, so the first fill cannot get from the corner to
    // the middle.
    Ok("iimagerect NAME=pic X1=5 Y1=5 X2=14 Y2=14 COLOR=1");
    Ok("iimagefill NAME=pic X=0 Y=0 COLOR=2");
    EXPECT_EQ(Pixel("pic", 19, 19), 2);
    EXPECT_EQ(Pixel("pic", 10, 10), 0);  // inside the border the old colour stays
    Ok("iimagesetpixel NAME=pic X=8 Y=8 COLOR=2");
    Ok("iimagefill NAME=pic X=10 Y=10 COLOR=1 BORDER=1");
    EXPECT_EQ(Pixel("pic", 10, 10), 1);
    EXPECT_EQ(Pixel("pic", 8, 8), 1);  // to the border, over other colours
    EXPECT_EQ(Pixel("pic", 0, 0), 2);

    Ok("iimagecreate NAME=dst WIDTH=30 HEIGHT=30 BGB=255");
    // X1 and Y1 are the place in the destination, X2 and Y2 in the source. Source (4, 4) lands on
    // (1, 2), and source (10, 10), 6 further on, lands on (7, 8).
    Ok("iimagecopy SRCNAME=pic DSTNAME=dst X1=1 Y1=2 X2=4 Y2=4 WIDTH=12 HEIGHT=12");
    gdImagePtr dst = Image("dst");
    // Read as colours, since the copied pixels get their indexes from the destination's own
    // palette.
    auto red = [&](int x, int y) { return gdImageRed(dst, gdImageGetPixel(dst, x, y)); };
    auto green = [&](int x, int y) { return gdImageGreen(dst, gdImageGetPixel(dst, x, y)); };
    EXPECT_EQ(green(1, 2), 255);                                     // source (4, 4): outside the rectangle
    EXPECT_EQ(red(1 + 6, 2 + 6), 255);                               // source (10, 10)
    EXPECT_EQ(gdImageBlue(dst, gdImageGetPixel(dst, 20, 20)), 255);  // untouched

    Ok("iimagecreate NAME=big WIDTH=40 HEIGHT=40");
    // W1 and H1 size the destination, W2 and H2 the source: 20 pixels spread over 40 double each
    // one, so destination (21, 21) shows source (10, 10).
    Ok("iimagestretch SRCNAME=pic DSTNAME=big X1=0 Y1=0 X2=0 Y2=0 W1=40 H1=40 W2=20 H2=20");
    gdImagePtr big = Image("big");
    EXPECT_EQ(gdImageGreen(big, gdImageGetPixel(big, 1, 1)), 255);  // source (0, 0)
    EXPECT_EQ(gdImageRed(big, gdImageGetPixel(big, 21, 21)), 255);  // source (10, 10)
    EXPECT_EQ(Fails("iimagestretch SRCNAME=pic DSTNAME=big X1=0 Y1=0 X2=0 Y2=0 W1=40 H1=40 "
                    "W2=2000000 H2=2000000"),
              "2620");
    EXPECT_EQ(Fails("iimagestretch SRCNAME=pic DSTNAME=big X1=0 Y1=0 X2=0 Y2=0 W1=-9000 H1=9000 W2=2 H2=2"),
              "2620");
    // Unlike the stretch, a copy larger than both images is no error, since it is cut to the part
    // they have.
    Ok("iimagecopy SRCNAME=pic DSTNAME=dst X1=0 Y1=0 X2=0 Y2=0 WIDTH=2000000000 HEIGHT=2000000000");
    EXPECT_EQ(green(0, 0), 255);
    EXPECT_EQ(Fails("iimagecopy SRCNAME=pic DSTNAME=no X1=0 Y1=0 X2=0 Y2=0 WIDTH=1 HEIGHT=1"), "2610");
    EXPECT_EQ(Fails("iimagestretch SRCNAME=no DSTNAME=big X1=0 Y1=0 X2=0 Y2=0 W1=1 H1=1 W2=1 H2=1"), "2610");
}

TEST_F(Page, TextFonts) {
    const char* fonts[] = {"huge", "mediumbold", "tiny", "giant"};
    for (const char* font : fonts) {
        std::string name = std::string("t") + font;
        Ok("iimagecreate NAME=" + name + " WIDTH=60 HEIGHT=60");
        Ok("iimagegetcolor NAME=" + name + " TYPE=exact RED=255 CREATE=1");
        Ok("iimagetext NAME=" + name + " TEXT=Ab X=2 Y=2 COLOR=1 FONT=" + font);
    }
    auto same = [&](const char* a, const char* b) {
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 60; ++x)
                if (Pixel(a, x, y) != Pixel(b, x, y)) return false;
        return true;
    };
    // The name huge draws with the same font as mediumbold; giant does not.
    EXPECT_TRUE(same("thuge", "tmediumbold"));
    EXPECT_FALSE(same("ttiny", "tmediumbold"));
    EXPECT_FALSE(same("tgiant", "tmediumbold"));

    Ok("iimagecreate NAME=up WIDTH=30 HEIGHT=40");
    Ok("iimagegetcolor NAME=up TYPE=exact RED=255 CREATE=1");
    Ok("iimagetext NAME=up TEXT=\"AAA\" X=5 Y=35 COLOR=1 DIRECTION=UP");
    // Each bound starts beyond the opposite edge, so the first painted pixel replaces it.
    int top = 40, bottom = -1, left = 30, right = -1;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 30; ++x)
            if (Pixel("up", x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
    EXPECT_LE(bottom, 35);
    EXPECT_GT(bottom - top, right - left);  // three letters stacked upwards
    // Writing up starts at Y=35 and climbs; three letters have to reach more than 14 pixels above
    // that.
    EXPECT_LT(top, 35 - 2 * 7);
}

TEST_F(Page, DestroyedBrushIsDroppedByItsUsers) {
    Ok("iimagecreate NAME=pic WIDTH=20 HEIGHT=20");
    Ok("iimagecreate NAME=brush WIDTH=3 HEIGHT=3 BGG=255");
    Ok("iimagesetbrush NAME=pic BRUSH=brush");
    Ok("iimageline NAME=pic X1=5 Y1=5 X2=10 Y2=5 COLOR=-3");
    EXPECT_EQ(Out("iimagegetcomponent NAME=pic TYPE=green COLOR=" + Out("iimagegetpixel NAME=pic X=7 Y=5")),
              "255");
    // The earlier call set the same image as brush, so pic now refers to it in both roles and
    // destroying it has to clear both.
    Ok("iimagesetbrush NAME=pic BRUSH=brush TILE=yes");
    Ok("iimagedestroy NAME=brush");
    EXPECT_FALSE(IsBlock(store_, "brush"));
    // The colours -3, -5 and -4 ask gd for the brush, the tile and the styled brush. With a
    // pointer left behind they would draw from freed memory; here they succeed and paint nothing.
    Ok("iimageline NAME=pic X1=0 Y1=15 X2=19 Y2=15 COLOR=-3");
    Ok("iimagerect NAME=pic X1=0 Y1=16 X2=19 Y2=19 COLOR=-5 STYLE=filled");
    Ok("iimagesetpixel NAME=pic X=1 Y=1 COLOR=-4");
    EXPECT_EQ(Out("iimagegetpixel NAME=pic X=7 Y=15"), "0");
    EXPECT_EQ(Fails("iimagedestroy NAME=brush"), "2610");
    EXPECT_EQ(Fails("iimagesetbrush NAME=pic BRUSH=brush"), "2610");
}

TEST_F(Page, FileNamesStayInsideTheFileRoots) {
    Ok("iimagecreate NAME=pic WIDTH=4 HEIGHT=4");
    EXPECT_EQ(Fails("iimagewrite NAME=pic FILENAME=/etc/x"), "940");
    EXPECT_EQ(Fails("iimagewrite NAME=pic FILENAME=../escape.jpg"), "940");
    EXPECT_EQ(Fails("iimagefromfile NAME=x FILENAME=/etc/x"), "940");
    // A wildcard in the name has a code of its own, apart from the 940 for places out of reach.
    EXPECT_EQ(Fails("iimagewrite NAME=pic FILENAME=a*.jpg"), "915");
    std::filesystem::create_directory(dir.file("sub"));
    // Dots in the path are fine as long as it ends up inside the folder.
    Ok("iimagewrite NAME=pic FILENAME=sub/../sub/./in.jpg");
    EXPECT_TRUE(std::filesystem::exists(dir.file("sub/in.jpg")));
    Ok("iimagewrite NAME=pic FILENAME=" + dir.file("abs.gif") + " TYPE=gif");
    EXPECT_TRUE(std::filesystem::exists(dir.file("abs.gif")));
    // Without the page's path there is no folder to start a relative name from, so it is refused
    // like one outside.
    block_delete(store_, "i_path");
    EXPECT_EQ(Fails("iimagewrite NAME=pic FILENAME=y.jpg"), "940");
}

TEST(ImageTagStore, ImageAsFirstEntryIsDestroyedOnce) {
    RegisterImageTags();
    Block* store = block_create();
    auto run = [&](const char* text) {
        for (std::size_t i = 0; i < kImageTagCount; ++i)
            if (std::strncmp(text, kImageTags[i].name, std::strlen(kImageTags[i].name)) == 0 &&
                text[std::strlen(kImageTags[i].name)] == ' ') {
                char* out = nullptr;
                std::size_t page = 0, output = 0;
                int ok = kImageTags[i].handler(text, store, &out, "", &page, &output);
                MemFree(out);
                return ok;
            }
        // Differs from the handlers' 0 and 1, so a misspelt tag fails the checks for 1.
        return -1;
    };
    EXPECT_EQ(run("iimagecreate NAME=first WIDTH=3 HEIGHT=3"), 1);
    EXPECT_EQ(run("iimagecreate NAME=second WIDTH=3 HEIGHT=3"), 1);
    EXPECT_EQ(run("iimagedestroy NAME=first"), 1);
    EXPECT_EQ(block_find_image(store, "first"), nullptr);
    // Taking the first entry out must leave the rest of the store reachable.
    EXPECT_EQ(run("iimagegetpixel NAME=second X=0 Y=0"), 1);
    block_free(store);  // closes "second" only
}

TEST(ImageTagStore, TagsRunThroughTheResolver) {
    TheRegistry();
    BuildErrorTables();
    SetPassThroughHandler(PassThroughHandler);
    // The tag table is set up before the handlers are put into its slots.
    InitTagTable();
    InstallCoreHandlers();
    RegisterImageTags();
    RegisterBuildTags();
    InitOperatorTable();
    Block* store = block_create();
    // Gives :c in the last tag the value 0, so it asks for the background entry.
    block_revise(store, "c", "0");
    char* out = nullptr;
    ASSERT_EQ(ResolveVexil(store,
                           "<IIMAGECREATE NAME=p WIDTH=7 HEIGHT=3 BGR=250>"
                           "<iImageGetInfo NAME=p TYPE=width OUTVAR=w>[:w]"
                           "<iimagegetcomponent NAME=p TYPE=red COLOR=:c>",
                           &out),
              1);
    // OUTVAR sends the width to w instead of the page, where [:w] then shows 7; the last tag
    // prints its red of 250 itself. Tag names work in any case.
    EXPECT_STREQ(out, "[7]250");
    MemFree(out);
    block_free(store);
    FreeErrorTables();
}

TEST(ImageTagTable, EveryTagHasItsSlot) {
    EXPECT_EQ(kImageTagCount, 22u);
    for (std::size_t i = 0; i < kImageTagCount; ++i) {
        char name[38] = {};
        // One byte less than the array is copied, so the zeroed last byte still ends the name.
        std::strncpy(name, kImageTags[i].name, sizeof name - 1);
        bool listed = false;
        for (std::size_t j = 0; j < kTagNumberCount; ++j)
            if (SameName(kTagNumbers[j].name, name)) {
                EXPECT_EQ(kTagNumbers[j].index, kImageTags[i].index) << name;
                listed = true;
            }
        // Catches a tag that is missing from kTagNumbers, which the comparison in the loop would
        // pass over in silence.
        EXPECT_TRUE(listed) << name;
    }
}

}  // namespace
}  // namespace vexil::image::test
