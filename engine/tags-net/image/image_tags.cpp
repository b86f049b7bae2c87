/*
 * Implements the image tags: handlers that create, load, draw on, query and write gd images kept
 * by name in the store. A handler starts with Attributes::Begin, which empties the output, reads
 * the attributes and can look up the image; it then turns texts into integers with Number and
 * calls gd or the functions of image_ops. Handlers return 1 on success and 0 after an error. An
 * image enters the store through Store, which adds its bytes to the request's memory count, and
 * DestroyCounted takes them off again. RegisterImageTags connects the handlers and the closer to
 * the engine.
 */
#include "engine/tags-net/image/image_tags.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>

#include <gd.h>
#include <gdfontg.h>
#include <gdfontl.h>
#include <gdfontmb.h>
#include <gdfonts.h>
#include <gdfontt.h>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/closers.h"
#include "engine/core/directives.h"
#include "engine/core/memory.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/tag_args.h"
#include "engine/tags-net/image/image_ops.h"
#include "engine/tags-net/image/jpeg_glue.h"

namespace vexil::image {
namespace {

constexpr unsigned long long kDefaultMaxPixels = 16777216ull;
constexpr int kMaxStyleValues = 127;

// A yes/no attribute: Y, T, S or 1 first, or a number other than 0.
bool IsTrueText(const char* text) {
    // The empty check must come first: strchr also finds the terminator, so an empty text would
    // otherwise count as yes.
    if (!text || !*text) return false;
    if (std::strchr("YyTtSs1", text[0])) return true;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '+' || *p == '-') ++p;
    // A digit from 1 to 9 met before some other character ends the number means yes: 0.5 and -2
    // do, 0.00 and 0x5 do not.
    for (; (*p >= '0' && *p <= '9') || *p == '.'; ++p)
        if (*p >= '1' && *p <= '9') return true;
    return false;
}

// Clamps rather than wraps: 3000000000 becomes 2147483647. The lower bound is -2147483647, so the
// result can be negated without overflow.
int Number(const char* text) {
    long v = DecimalValue(text);
    if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
    if (v < -0x7FFFFFFF) return -0x7FFFFFFF;
    return static_cast<int>(v);
}

int Output(Block* store, char** output, const char* text) { return BufSet(store, output, text); }

int OutputNumber(Block* store, char** output, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return Output(store, output, text);
}

gdImagePtr FindImage(Block* store, const char* name) {
    return static_cast<gdImagePtr>(block_find_image(store, name));
}

// The image a tag names; 0 after `missing` when there is none.
int NeedImage(Block* store, const char* name, gdImagePtr* image, int missing = 2610) {
    *image = FindImage(store, name);
    return *image ? 1 : Fail(store, missing);
}

// An attribute a tag may leave out: its name, its default, where its value goes.
struct Optional {
    const char* name;
    const char* defaultText;
    const char** value;
};

// The attribute values one tag reads, freed when the tag ends.
class Attributes {
public:
    // The pointers Read returns live as long as this object, so a handler declares it first and
    // can use its `v` texts until it returns.
    Attributes(const char* text, Block* store) : text_(text), store_(store) {}
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    // The value, or null after an error of the reading.
    const char* Read(const char* name, const char* defaultText = nullptr) {
        // A deque keeps each value where it is while more are read.
        Attr& value = values_.emplace_back();
        return value.Read(text_, store_, name, defaultText) ? value.c_str() : nullptr;
    }

    // What every image tag begins with: its output emptied; its required
    // attributes read into `v`, 710 after them when one is empty; each
    // optional one read; then, given `image`, the image that v[0] names,
    // `missing` when there is none. 0 after an error.
    template <std::size_t N>
    int Begin(char** output, const char* const (&names)[N], const char* (&v)[N], gdImagePtr* image = nullptr,
              std::initializer_list<Optional> optional = {}, int missing = 2610) {
        return Begin(output, names, v, N, image, optional, missing);
    }

private:
    int Begin(char** output, const char* const* names, const char** v, std::size_t count, gdImagePtr* image,
              std::initializer_list<Optional> optional, int missing) {
        ClearOutput(output);
        bool empty = false;
        for (std::size_t i = 0; i < count; ++i) {
            v[i] = Read(names[i]);
            if (!v[i]) return 0;
            // An empty value just sets a flag, so the remaining names are still read and an error
            // in reading one of them comes before 710.
            if (!*v[i]) empty = true;
        }
        if (empty) return Fail(store_, 710);
        bool read = true;
        // The assignment stands left of && so that Read runs for every optional attribute even
        // after one has failed. An empty value passes here; ImageFromFile tests its TYPE for that
        // itself.
        for (const Optional& o : optional) read = (*o.value = Read(o.name, o.defaultText)) && read;
        if (!read) return 0;
        return image ? NeedImage(store_, v[0], image, missing) : 1;
    }

    const char* text_;
    Block* store_;
    std::deque<Attr> values_;
};

// What an image's pixels and rows hold outside the engine's own blocks: it
// counts against the request's memory while the image lives.
long long ImageBytes(long long width, long long height, bool trueColour) {
    // One pointer per row comes on top of the pixels: with 8-byte pointers, 100 x 50 takes 5000 +
    // 50 * 8 = 5400 bytes as a palette image and 20400 in true colour.
    return width * height * (trueColour ? 4 : 1) + height * static_cast<long long>(sizeof(void*));
}
long long ImageBytes(gdImagePtr image) {
    return ImageBytes(gdImageSX(image), gdImageSY(image), gdImageTrueColor(image) != 0);
}

// Takes ownership of the image: on refusal it is destroyed here, so a caller must not touch it
// after the call. The bytes are counted once the store holds the image, which leaves the count
// unchanged on failure.
int Store(Block* store, const char* name, gdImagePtr image) {
    const long long bytes = ImageBytes(image);
    if (!RequestMemoryAllows(static_cast<std::size_t>(bytes)) || !block_add_image(store, name, image)) {
        gdImageDestroy(image);
        return Fail(store, 110);
    }
    CountRequestMemory(bytes);
    return 1;
}

// The size has to be read before the image is destroyed. It must equal what Store added, so code
// that resizes a stored image or changes its pixel kind has to correct the count as well.
void DestroyCounted(gdImagePtr image) {
    CountRequestMemory(-ImageBytes(image));
    gdImageDestroy(image);
}

// Expects sides that are not negative, since the cast to unsigned turns -1 into a huge number. The
// product of two int-sized sides fits in 64 bits.
bool TooLarge(Block* store, long long width, long long height) {
    return static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) >
           MaxImagePixels(store);
}

// Closer for image values; it goes through DestroyCounted so that the request's memory count falls
// along with the image.
void CloseImage(void* image) {
    if (image) DestroyCounted(static_cast<gdImagePtr>(image));
}

gdFontPtr FontNamed(const char* name) {
    if (SameName(name, "tiny")) return gdFontGetTiny();
    if (SameName(name, "small")) return gdFontGetSmall();
    if (SameName(name, "large")) return gdFontGetLarge();
    if (SameName(name, "giant")) return gdFontGetGiant();
    return gdFontGetMediumBold();
}

// A name as the engine's GetAbsPath resolves it, or the empty text.
std::string Resolved(Block* store, const char* name) {
    char* full = nullptr;
    std::string path = GetAbsPath(store, name, &full) && full ? full : "";
    MemFree(full);
    return path;
}

// --- handlers --------------------------------------------------------------

#define IMAGE_TAG(fn) \
    int fn(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*)

IMAGE_TAG(ImageCreate) {
    Attributes a(text, store);
    const char *v[3], *r, *g, *b;
    if (!a.Begin(output, {"NAME", "WIDTH", "HEIGHT"}, v, nullptr,
                 {{"BGR", "0", &r}, {"BGG", "0", &g}, {"BGB", "0", &b}}))
        return 0;
    if (IsBlock(store, v[0])) return Fail(store, 790);
    int width = Number(v[1]), height = Number(v[2]);
    if (width <= 0 || height <= 0 || TooLarge(store, width, height)) return Fail(store, 2620);
    // Asked before gd allocates the pixels; Store asks again when the image is added.
    if (!RequestMemoryAllows(static_cast<std::size_t>(ImageBytes(width, height, false))))
        return Fail(store, 110);
    gdImagePtr image = gdImageCreate(width, height);
    if (!image) return Fail(store, 2620);
    // The first colour allocated in a new palette image gets index 0, and gd starts with all
    // pixels at 0, so this colour becomes the background.
    gdImageColorAllocate(image, Number(r), Number(g), Number(b));
    return Store(store, v[0], image);
}

IMAGE_TAG(ImageFromFile) {
    Attributes a(text, store);
    const char *v[2], *type;
    if (!a.Begin(output, {"NAME", "FILENAME"}, v, nullptr, {{"TYPE", "jpeg", &type}})) return 0;
    if (!*type) return Fail(store, 710);
    if (IsBlock(store, v[0])) return Fail(store, 790);
    char* path = nullptr;
    if (!ImageFilePath(store, v[1], &path)) {
        MemFree(path);
        return 0;
    }
    std::FILE* file = std::fopen(path, "rbe");
    MemFree(path);
    if (!file) return Fail(store, 900);
    unsigned long long limit = MaxImagePixels(store);
    gdImagePtr image = nullptr;
    if (SameName(type, "gd")) {
        image = ReadGdFile(file, limit);
    } else if (SameName(type, "xbm")) {
        image = XbmWithinLimit(file, limit) ? gdImageCreateFromXbm(file) : nullptr;
        // XbmWithinLimit also answers true when it finds no usable size, so the image gd actually
        // built is measured again.
        if (image && (gdImageTrueColor(image) || TooLarge(store, gdImageSX(image), gdImageSY(image)))) {
            gdImageDestroy(image);
            image = nullptr;
        }
    } else {
        // Any other TYPE is read as JPEG, unknown words included.
        image = JpegToImage(file, limit);
    }
    std::fclose(file);
    if (!image) return Fail(store, 2620);
    return Store(store, v[0], image);
}

IMAGE_TAG(ImageDestroy) {
    Attributes a(text, store);
    const char* v[1];
    gdImagePtr image;
    if (!a.Begin(output, {"NAME"}, v, &image)) return 0;
    // Brushes and tiles are bare pointers to other images, so each image in the chain drops its
    // reference before this one is freed; otherwise a later line or fill would draw from freed
    // memory.
    for (Block* node = store; node; node = node->next)
        if (node->kind == ValueKind::Image && node->value)
            ForgetImage(static_cast<gdImagePtr>(reinterpret_cast<ImageBlock*>(node->value)->image), image);
    DestroyCounted(image);
    block_delete(store, v[0]);
    return 1;
}

IMAGE_TAG(ImageSetPixel) {
    Attributes a(text, store);
    const char* v[4];
    gdImagePtr image;
    if (!a.Begin(output, {"NAME", "X", "Y", "COLOR"}, v, &image)) return 0;
    gdImageSetPixel(image, Number(v[1]), Number(v[2]), Number(v[3]));
    return 1;
}

IMAGE_TAG(ImageGetPixel) {
    Attributes a(text, store);
    const char* v[3];
    gdImagePtr image;
    if (!a.Begin(output, {"NAME", "X", "Y"}, v, &image)) return 0;
    // gd answers 0 for a point outside the image, the same as for colour index 0; ImageWithin
    // tells the two apart.
    return OutputNumber(store, output, gdImageGetPixel(image, Number(v[1]), Number(v[2])));
}

IMAGE_TAG(ImageLine) {
    Attributes a(text, store);
    const char *v[6], *style;
    gdImagePtr image;
    if (!a.Begin(output, {"NAME", "X1", "Y1", "X2", "Y2", "COLOR"}, v, &image, {{"STYLE", "Solid", &style}}))
        return 0;
    // COLOR is passed to gd as it is, so gd's special colours work as well: -2 draws with the
    // style from ImageSetStyle, -3 with the brush from ImageSetBrush.
    auto draw = SameName(style, "dashed") ? gdImageDashedLine : gdImageLine;
    draw(image, Number(v[1]), Number(v[2]), Number(v[3]), Number(v[4]), Number(v[5]));
    return 1;
}

IMAGE_TAG(ImageRect) {
    Attributes a(text, store);
    const char *v[6], *style;
    gdImagePtr image;
    if (!a.Begin(output, {"NAME", "X1", "Y1", "X2", "Y2", "COLOR"}, v, &image, {{"STYLE", "open", &style}}))
        return 0;
    auto draw = SameName(style, "filled") ? gdImageFilledRectangle : gdImageRectangle;
    draw(image, Number(v[1]), Number(v[2]), Number(v[3]), Number(v[4]), Number(v[5]));
    return 1;
}

IMAGE_TAG(ImageWithin) {
    Attributes a(text, store);
    const char* v[3];
    gdImagePtr image;
    if (!a.Begin(output, {"NAME", "X", "Y"}, v, &image)) return 0;
    int x = Number(v[1]), y = Number(v[2]);
    bool inside = x >= 0 && x < gdImageSX(image) && y >= 0 && y < gdImageSY(image);
    return Output(store, output, inside ? "true" : "false");
}

IMAGE_TAG(ImageGetComponent) {
    Attributes a(text, store);
    const char* v[3];
    gdImagePtr image;
    if (!a.Begin(output, {"NAME", "TYPE", "COLOR"}, v, &image)) return 0;
    int colour = Number(v[2]);
    // The colour arrays hold gdMaxColors entries, 256, so an index outside them gives -1 instead
    // of a read past the end. A TYPE other than red or green reads blue.
    if (colour < 0 || colour >= gdMaxColors) return OutputNumber(store, output, -1);
    int value = SameName(v[1], "red")     ? image->red[colour]
                : SameName(v[1], "green") ? image->green[colour]
                                          : image->blue[colour];
    return OutputNumber(store, output, value);
}

IMAGE_TAG(ImageGetColor) {
    Attributes a(text, store);
    const char *v[2], *r, *g, *b, *create;
    gdImagePtr image;
    if (!a.Begin(output, {"NAME", "TYPE"}, v, &image,
                 {{"RED", "0", &r}, {"GREEN", "0", &g}, {"BLUE", "0", &b}, {"CREATE", "false", &create}}))
        return 0;
    int red = Number(r), green = Number(g), blue = Number(b);
    // Allocation runs before the lookup so that the new colour can be found. Its result is not
    // needed: with the palette full it yields -1, and the lookup still gives the closest index, or
    // -1 for an exact one without a match.
    if (IsTrueText(create)) gdImageColorAllocate(image, red, green, blue);
    int index = SameName(v[1], "exact") ? gdImageColorExact(image, red, green, blue)
                                        : gdImageColorClosest(image, red, green, blue);
    return OutputNumber(store, output, index);
}

IMAGE_TAG(ImageGetInfo) {
    Attributes a(text, store);
    const char* v[2];
    gdImagePtr image;
    if (!a.Begin(output, {"NAME", "TYPE"}, v, &image)) return 0;
    // A TYPE not named here gives the number of colours; transparent gives -1 when no colour is.
    int value = SameName(v[1], "height")        ? gdImageSY(image)
                : SameName(v[1], "width")       ? gdImageSX(image)
                : SameName(v[1], "interlaced")  ? (gdImageGetInterlaced(image) ? 1 : 0)
                : SameName(v[1], "transparent") ? gdImageGetTransparent(image)
                                                : gdImageColorsTotal(image);
    return OutputNumber(store, output, value);
}

IMAGE_TAG(ImageClearColor) {
    Attributes a(text, store);
    const char* v[2];
    gdImagePtr image;
    if (!a.Begin(output, {"NAME", "COLOR"}, v, &image)) return 0;
    int colour = Number(v[1]);
    // An index out of range is ignored and the tag still succeeds. Clearing frees the palette
    // entry for a later allocation, while pixels that use it keep their index.
    if (colour >= 0 && colour < gdMaxColors) gdImageColorDeallocate(image, colour);
    return 1;
}

IMAGE_TAG(ImageSetTransparent) {
    Attributes a(text, store);
    const char* v[2];
    gdImagePtr image;
    if (!a.Begin(output, {"NAME", "COLOR"}, v, &image)) return 0;
    int colour = Number(v[1]);
    // -1 is let through because it is gd's value for no transparent colour.
    if (colour >= -1 && colour < gdMaxColors) gdImageColorTransparent(image, colour);
    return 1;
}

IMAGE_TAG(ImageWrite) {
    Attributes a(text, store);
    const char *v[2], *type, *quality, *colour;
    if (!a.Begin(output, {"NAME", "FILENAME"}, v, nullptr,
                 {{"TYPE", "jpeg", &type}, {"QUALITY", "75", &quality}, {"COLOR", "true", &colour}}))
        return 0;
    char* path = nullptr;
    if (!ImageFilePath(store, v[1], &path)) {
        MemFree(path);
        return 0;
    }
    // Looked up before fopen, because opening for writing empties an existing file; a wrong image
    // name must not wipe what was there.
    gdImagePtr image = FindImage(store, v[0]);
    if (!image) {
        MemFree(path);
        return Fail(store, 2610);
    }
    std::FILE* file = std::fopen(path, "wbe");
    MemFree(path);
    if (!file) return Fail(store, 930);
    int written;
    if (SameName(type, "gd")) {
        written = WriteGdFile(image, file);
    } else if (SameName(type, "gif")) {
        // gdImageGif returns nothing, so the stream's error flag tells of a failed write, and the
        // fclose below catches what was still buffered.
        gdImageGif(image, file);
        written = !std::ferror(file);
    } else {
        written = ImageToJpeg(image, file, IsTrueText(colour) ? 1 : 0, Number(quality));
    }
    // A file left half written is a failed write, not a success.
    if (std::fclose(file) != 0) written = 0;
    return written ? 1 : Fail(store, 930);
}

IMAGE_TAG(ImageSetInterlace) {
    Attributes a(text, store);
    const char *v[1], *interlace;
    gdImagePtr image;
    if (!a.Begin(output, {"NAME"}, v, &image, {{"INTERLACE", "true", &interlace}})) return 0;
    gdImageInterlace(image, IsTrueText(interlace) ? 1 : 0);
    return 1;
}

IMAGE_TAG(ImageArc) {
    Attributes a(text, store);
    const char *v[6], *start, *end, *pie, *fill;
    gdImagePtr image;
    if (!a.Begin(
            output, {"NAME", "X", "Y", "WIDTH", "HEIGHT", "COLOR"}, v, &image,
            {{"START", "0", &start}, {"END", "0", &end}, {"PIE", "false", &pie}, {"FILL", "false", &fill}}))
        return 0;
    // Whole turns beyond a few would only repeat the same points.
    long s = DecimalValue(start) % 360000, e = DecimalValue(end) % 360000;
    // The remainder keeps its sign, so 360090 becomes 90 and -90 stays -90, which Degree maps to
    // 270. Both angles now fit in an int, and Arc's loop stays under 720000 steps.
    Arc(image, Number(v[1]), Number(v[2]), Number(v[3]), Number(v[4]), static_cast<int>(s),
        static_cast<int>(e), Number(v[5]), IsTrueText(pie), IsTrueText(fill));
    return 1;
}

IMAGE_TAG(ImageFill) {
    Attributes a(text, store);
    const char *v[4], *border;
    gdImagePtr image;
    if (!a.Begin(output, {"NAME", "X", "Y", "COLOR"}, v, &image, {{"BORDER", "", &border}}, 2600)) return 0;
    int x = Number(v[1]), y = Number(v[2]), colour = Number(v[3]);
    // BORDER is empty unless given. With one, the fill spreads until it meets that colour;
    // without, it covers the connected area that has the start point's colour.
    if (*border)
        gdImageFillToBorder(image, x, y, Number(border), colour);
    else
        gdImageFill(image, x, y, colour);
    return 1;
}

IMAGE_TAG(ImageCopy) {
    Attributes a(text, store);
    const char* v[8];
    gdImagePtr src, dst;
    if (!a.Begin(output, {"SRCNAME", "DSTNAME", "X1", "Y1", "X2", "Y2", "WIDTH", "HEIGHT"}, v, &src) ||
        !NeedImage(store, v[1], &dst))
        return 0;
    CopyClipped(dst, src, Number(v[2]), Number(v[3]), Number(v[4]), Number(v[5]), Number(v[6]), Number(v[7]));
    return 1;
}

IMAGE_TAG(ImageStretch) {
    Attributes a(text, store);
    const char* v[10];
    gdImagePtr src, dst;
    if (!a.Begin(output, {"SRCNAME", "DSTNAME", "X1", "Y1", "X2", "Y2", "W1", "H1", "W2", "H2"}, v, &src) ||
        !NeedImage(store, v[1], &dst))
        return 0;
    // gd walks both rectangles whole, so neither may outgrow the image limit.
    auto side = [&](int i) { return std::llabs(static_cast<long long>(Number(v[i]))); };
    // Absolute values are used because a negative side would distort the product: -5000 x 5000
    // counts as 25000000 pixels, above the default limit of 16777216, and is refused.
    if (TooLarge(store, side(6), side(7)) || TooLarge(store, side(8), side(9))) return Fail(store, 2620);
    gdImageCopyResized(dst, src, Number(v[2]), Number(v[3]), Number(v[4]), Number(v[5]), Number(v[6]),
                       Number(v[7]), Number(v[8]), Number(v[9]));
    return 1;
}

IMAGE_TAG(ImageSetBrush) {
    Attributes a(text, store);
    const char *v[2], *tile;
    gdImagePtr image, brush;
    if (!a.Begin(output, {"NAME", "BRUSH"}, v, &image, {{"TILE", "false", &tile}}) ||
        !NeedImage(store, v[1], &brush))
        return 0;
    // gd stores the pointer rather than a copy, so the brush image must stay alive while it is
    // set; ImageDestroy clears such references. The setting shows when something is drawn with
    // colour -3 for the brush or -5 for the tile.
    if (IsTrueText(tile))
        gdImageSetTile(image, brush);
    else
        gdImageSetBrush(image, brush);
    return 1;
}

IMAGE_TAG(ImageSetStyle) {
    Attributes a(text, store);
    const char* v[1];
    if (!a.Begin(output, {"NAME"}, v)) return 0;
    int values[kMaxStyleValues];
    int count = 0;
    // Style values are read by position from 2 on, until GetDirectiveX sets `end` or 127 are
    // stored, which is the size of `values`. `word` is freed on the error path, at the end and
    // after each value.
    for (int n = 2; count < kMaxStyleValues; ++n) {
        char* word = nullptr;
        int end = 0;
        if (!GetDirectiveX(text, store, n, &word, &end)) {
            MemFree(word);
            return 0;
        }
        if (end) {
            MemFree(word);
            break;
        }
        values[count++] = Number(word);
        MemFree(word);
    }
    gdImagePtr image;
    // The image is looked up after the values, so an error in reading them comes first. Without
    // values SetStyle leaves the old style.
    if (!NeedImage(store, v[0], &image)) return 0;
    SetStyle(image, values, count);
    return 1;
}

IMAGE_TAG(ImageText) {
    Attributes a(text, store);
    const char *v[4], *font, *direction, *align, *colour;
    gdImagePtr image;
    if (!a.Begin(output, {"NAME", "TEXT", "X", "Y"}, v, &image,
                 {{"FONT", "mediumbold", &font},
                  {"DIRECTION", "across", &direction},
                  {"ALIGN", "left", &align},
                  {"COLOR", "0", &colour}}))
        return 0;
    auto draw = SameName(direction, "up") ? gdImageStringUp : gdImageString;
    auto* s = reinterpret_cast<unsigned char*>(const_cast<char*>(v[1]));
    draw(image, FontNamed(font), Number(v[2]), Number(v[3]), s, Number(colour));
    return 1;
}

#undef IMAGE_TAG

}  // namespace

// RegisterImageTags binds a handler by its number, not by the row's position, so rows can be moved
// but a number must stay with its handler.
const ImageTag kImageTags[] = {
    {"iimagecreate", 146, ImageCreate},
    {"iimagefromfile", 147, ImageFromFile},
    {"iimagedestroy", 148, ImageDestroy},
    {"iimagesetpixel", 149, ImageSetPixel},
    {"iimagegetpixel", 150, ImageGetPixel},
    {"iimageline", 151, ImageLine},
    {"iimagerect", 152, ImageRect},
    {"iimagewithin", 153, ImageWithin},
    {"iimagegetcomponent", 155, ImageGetComponent},
    {"iimagegetcolor", 156, ImageGetColor},
    {"iimagegetinfo", 157, ImageGetInfo},
    {"iimageclearcolor", 158, ImageClearColor},
    {"iimagesettransparent", 159, ImageSetTransparent},
    {"iimagewrite", 160, ImageWrite},
    {"iimagesetinterlace", 161, ImageSetInterlace},
    {"iimagearc", 162, ImageArc},
    {"iimagefill", 163, ImageFill},
    {"iimagecopy", 164, ImageCopy},
    {"iimagestretch", 165, ImageStretch},
    {"iimagesetbrush", 166, ImageSetBrush},
    {"iimagesetstyle", 167, ImageSetStyle},
    {"iimagetext", 168, ImageText},
};
const std::size_t kImageTagCount = sizeof kImageTags / sizeof kImageTags[0];

int RegisterImageTags() {
    for (const ImageTag& tag : kImageTags) SetTagHandler(tag.index, tag.handler);
    RegisterCloser(ValueKind::Image, CloseImage);
    return 1;
}

unsigned long long MaxImagePixels(Block* store) {
    char* text = nullptr;
    unsigned long long limit = kDefaultMaxPixels;
    if (GetRegSetting(store, SettingId::MaxImagePixels, &text) && text && *text) {
        // An absent, empty, zero or negative setting keeps the default, so 0 does not lift the
        // limit.
        long v = DecimalValue(text);
        if (v > 0) limit = static_cast<unsigned long long>(v);
    }
    MemFree(text);
    return limit;
}

// The engine's GetAbsPath resolves the name and keeps it inside the file roots.
int ImageFilePath(Block* store, const char* name, char** result) {
    // An empty name raises 940; a name that does not resolve returns 0 with no further error
    // raised here. The callers free `*result` with MemFree on failure as well as success, which is
    // why they start it at null.
    if (!name || !*name) return Fail(store, 940);
    std::string path = Resolved(store, name);
    if (path.empty()) return 0;
    return BufSet(store, result, path.c_str());
}

}  // namespace vexil::image
