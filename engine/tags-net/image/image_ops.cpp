/*
 * Draws arcs, copies clipped rectangles, and reads and writes gd's own image format, working
 * straight on gd's image structure. Arc points come from sine and cosine tables scaled by 1024 and
 * built once at start-up. File data passes through big-endian helpers that return false on
 * failure, so the reader and writer stop at the first short read or failed write. None of the
 * functions closes the file it is given, and an image returned by ReadGdFile belongs to the
 * caller.
 */
#include "engine/tags-net/image/image_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace vexil::image {
namespace {

struct TrigTable {
    std::array<int, 360> cosT;
    std::array<int, 360> sinT;
    TrigTable() {
        for (int i = 0; i < 360; ++i) {
            double a = i * M_PI / 180.0;
            cosT[i] = Scaled(std::cos(a));
            sinT[i] = Scaled(std::sin(a));
        }
    }
    // Truncated toward zero; the nudge keeps exact values such as sin 30 from
    // falling one short through rounding of pi.
    static int Scaled(double v) {
        double s = v * 1024.0;
        return static_cast<int>(s + (s >= 0 ? 1e-9 : -1e-9));
    }
};

// Built during static initialisation, so CosT, SinT and Arc must not be called from another source
// file's static initialisers, whose order against this one is not fixed.
const TrigTable g_trig;

int Degree(int i) {
    int d = i % 360;
    return d < 0 ? d + 360 : d;
}

// Far points are pulled in to where gd's clipping still computes in range.
int Clamped(long long v) {
    constexpr long long kFar = 1000000000;
    return static_cast<int>(v < -kFar ? -kFar : v > kFar ? kFar : v);
}

// The 64-bit product keeps a huge width from overflowing, and dividing by 1024 last keeps the
// precision: width 100 at 60 degrees gives 50 * 512 / 1024 = 25 to the right of cx.
void ArcPoint(int cx, int cy, int width, int height, int degree, int* x, int* y) {
    *x = Clamped(cx + static_cast<long long>(width / 2) * CosT(Degree(degree)) / 1024);
    *y = Clamped(cy + static_cast<long long>(height / 2) * SinT(Degree(degree)) / 1024);
}

bool GetByte(std::FILE* f, int* v) {
    int c = std::fgetc(f);
    if (c == EOF) return false;
    *v = c;
    return true;
}

bool GetWord(std::FILE* f, int* v) {
    int hi, lo;
    if (!GetByte(f, &hi) || !GetByte(f, &lo)) return false;
    *v = (hi << 8) | lo;
    return true;
}

bool GetInt(std::FILE* f, int* v) {
    int a, b;
    if (!GetWord(f, &a) || !GetWord(f, &b)) return false;
    *v = static_cast<int>((static_cast<unsigned>(a) << 16) | static_cast<unsigned>(b));
    return true;
}

bool PutByte(std::FILE* f, int v) { return std::fputc(v & 0xFF, f) != EOF; }
bool PutWord(std::FILE* f, int v) { return PutByte(f, v >> 8) && PutByte(f, v); }
bool PutInt(std::FILE* f, int v) { return PutWord(f, v >> 16) && PutWord(f, v); }

struct ImageOwner {
    gdImagePtr image;
    ~ImageOwner() {
        if (image) gdImageDestroy(image);
    }
    gdImagePtr Release() {
        gdImagePtr i = image;
        image = nullptr;
        return i;
    }
};

}  // namespace

int CosT(int degree) { return g_trig.cosT[Degree(degree)]; }
int SinT(int degree) { return g_trig.sinT[Degree(degree)]; }

void Arc(gdImagePtr image, int cx, int cy, int width, int height, int start, int end, int colour, bool pie,
         bool fill) {
    if (!image) return;
    // Raises end by whole turns until it is not below start: 350 to 10 adds (340 + 359) / 360 = 1
    // turn and runs from 350 to 370. This also puts the fill's middle, (350 + 370) / 2 = 360,
    // inside the slice; with 10 it would be 180, on the opposite side.
    if (end < start) end += ((start - end + 359) / 360) * 360;
    int lastX = 0, lastY = 0;
    for (int i = start; i <= end; ++i) {
        int x, y;
        ArcPoint(cx, cy, width, height, i, &x, &y);
        if (i == start) {
            if (pie) gdImageLine(image, cx, cy, x, y, colour);
        } else {
            gdImageLine(image, lastX, lastY, x, y, colour);
        }
        lastX = x;
        lastY = y;
    }
    if (!pie) return;
    gdImageLine(image, lastX, lastY, cx, cy, colour);
    if (!fill) return;
    int mx, my;
    // The flood starts halfway between the centre and the arc's middle point, and stops at the
    // outline because border and fill share one colour.
    ArcPoint(cx, cy, width, height, (start + end) / 2, &mx, &my);
    gdImageFillToBorder(image, (cx + mx) / 2, (cy + my) / 2, colour, colour);
}

void CopyClipped(gdImagePtr dst, gdImagePtr src, int dstX, int dstY, int srcX, int srcY, int width,
                 int height) {
    if (!dst || !src) return;
    long long dx = dstX, dy = dstY, sx = srcX, sy = srcY, w = width, h = height;
    // A negative destination start moves the source start by the same amount: dstX -10, srcX 5,
    // width 50 become 0, 15 and 40. The long long copies keep these sums from overflowing.
    if (dx < 0) {
        sx -= dx;
        w += dx;
        dx = 0;
    }
    if (dy < 0) {
        sy -= dy;
        h += dy;
        dy = 0;
    }
    w = std::min<long long>(w, gdImageSX(dst) - dx);
    h = std::min<long long>(h, gdImageSY(dst) - dy);
    constexpr long long kFar = 1000000000;
    if (w <= 0 || h <= 0 || sx < -kFar || sx > kFar || sy < -kFar || sy > kFar) return;
    gdImageCopy(dst, src, static_cast<int>(dx), static_cast<int>(dy), static_cast<int>(sx),
                static_cast<int>(sy), static_cast<int>(w), static_cast<int>(h));
}

void SetStyle(gdImagePtr image, const int* values, int count) {
    if (!image || !values || count <= 0) return;
    gdImageSetStyle(image, const_cast<int*>(values), count);
}

// gd holds brush and tile as bare pointers, so this has to run on each image that may point to
// `gone` when that one is destroyed.
void ForgetImage(gdImagePtr image, gdImagePtr gone) {
    if (!image || !gone) return;
    if (image->brush == gone) image->brush = nullptr;
    if (image->tile == gone) image->tile = nullptr;
}

gdImagePtr ReadGdFile(std::FILE* file, unsigned long long maxPixels) {
    if (!file) return nullptr;
    int id, width, height;
    if (!GetWord(file, &id)) return nullptr;
    // 0xFFFE marks true colour and 0xFFFF a palette file; any other first word is already the
    // width of the older form, so an older 640 x 480 file starts with 640.
    bool extended = id == 0xFFFE || id == 0xFFFF;
    bool trueColour = id == 0xFFFE;
    if (extended) {
        if (!GetWord(file, &width)) return nullptr;
    } else {
        width = id;
    }
    if (!GetWord(file, &height)) return nullptr;
    if (width <= 0 || height <= 0 ||
        static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) > maxPixels)
        return nullptr;

    int colours = 0, transparent = -1;
    if (extended) {
        int flag;
        if (!GetByte(file, &flag) || (flag != 0) != trueColour) return nullptr;
        if (!trueColour && !GetWord(file, &colours)) return nullptr;
        if (!GetInt(file, &transparent)) return nullptr;
    } else {
        if (!GetByte(file, &colours) || !GetWord(file, &transparent)) return nullptr;
        if (transparent == 257) transparent = -1;
    }
    if (colours > gdMaxColors) return nullptr;

    ImageOwner owner{trueColour ? gdImageCreateTrueColor(width, height) : gdImageCreate(width, height)};
    gdImagePtr im = owner.image;
    if (!im) return nullptr;
    if (trueColour) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                int v;
                if (!GetInt(file, &v)) return nullptr;
                im->tpixels[y][x] = v;
            }
        // gd converts in place, so the caller gets a palette image here too. The header's
        // transparent value is a true-colour pixel and not a palette index, so it is not carried
        // over.
        if (gdImageTrueColorToPalette(im, 0, gdMaxColors) == 0) return nullptr;
        gdImageColorTransparent(im, -1);
        return owner.Release();
    }
    // The file holds 256 entries whatever the colour count says, 4 bytes each in the extended form
    // and 3 in the older one; stopping at `colours` would read palette bytes as pixels. Entries
    // past the count are marked open, gd's sign for a free one.
    for (int i = 0; i < gdMaxColors; ++i) {
        int r, g, b, a = gdAlphaOpaque;
        if (!GetByte(file, &r) || !GetByte(file, &g) || !GetByte(file, &b)) return nullptr;
        if (extended && !GetByte(file, &a)) return nullptr;
        im->red[i] = r;
        im->green[i] = g;
        im->blue[i] = b;
        im->alpha[i] = a & 0x7F;
        im->open[i] = i < colours ? 0 : 1;
    }
    im->colorsTotal = colours;
    im->transparent = transparent >= 0 && transparent < gdMaxColors ? transparent : -1;
    for (int y = 0; y < height; ++y) {
        if (std::fread(im->pixels[y], 1, static_cast<std::size_t>(width), file) !=
            static_cast<std::size_t>(width))
            return nullptr;
    }
    return owner.Release();
}

// Stops after 64 lines or once both sizes are known. The text after the last underscore decides,
// so cat_width sets the width and cat_x_hot is ignored. The rewind is needed because gd's reader
// parses the same header again.
bool XbmWithinLimit(std::FILE* file, unsigned long long maxPixels) {
    if (!file) return false;
    long long width = -1, height = -1;
    char line[1024];
    for (int n = 0; n < 64 && (width < 0 || height < 0) && std::fgets(line, sizeof line, file); ++n) {
        char name[256];
        long long value;
        if (std::sscanf(line, "#define %255s %lld", name, &value) != 2) continue;
        const char* type = std::strrchr(name, '_');
        type = type ? type + 1 : name;
        if (std::strcmp(type, "width") == 0) width = value;
        if (std::strcmp(type, "height") == 0) height = value;
    }
    std::rewind(file);
    if (width <= 0 || height <= 0) return true;  // gd's reader refuses those itself
    return static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) <= maxPixels;
}

int WriteGdFile(gdImagePtr image, std::FILE* file) {
    if (!image || !file || gdImageTrueColor(image)) return 0;
    int w = gdImageSX(image), h = gdImageSY(image);
    if (w > 0xFFFF || h > 0xFFFF) return 0;  // the format has 16-bit sizes
    // Writes the 13-byte header ReadGdFile expects after 0xFFFF, then 1024 bytes of palette, then
    // a byte per pixel: a 10 x 10 image takes 1137 bytes. Once a write fails, `ok` skips the rest.
    bool ok = PutWord(file, 0xFFFF) && PutWord(file, w) && PutWord(file, h) && PutByte(file, 0) &&
              PutWord(file, image->colorsTotal) && PutInt(file, image->transparent);
    for (int i = 0; ok && i < gdMaxColors; ++i)
        ok = PutByte(file, image->red[i]) && PutByte(file, image->green[i]) &&
             PutByte(file, image->blue[i]) && PutByte(file, image->alpha[i]);
    for (int y = 0; ok && y < h; ++y)
        ok = std::fwrite(image->pixels[y], 1, static_cast<std::size_t>(w), file) ==
             static_cast<std::size_t>(w);
    return ok ? 1 : 0;
}

}  // namespace vexil::image
