// Drawing and file operations on gd palette images that gd itself does not
// offer in the form the image tags need: arcs and pie slices from a
// per-degree table, a style that is never empty, dropping a destroyed brush
// or tile, and gd's own file format.
#pragma once

#include <cstdio>

#include <gd.h>

namespace vexil::image {

// cos and sin of a whole degree (0..359), scaled by 1024 and truncated.
int CosT(int degree);
int SinT(int degree);

// The arc of the ellipse of size width x height centred at (cx, cy) from
// start to end degrees (clockwise, 0 pointing right), each degree joined to
// the one before. A pie joins both ends to the centre; a filled pie is then
// filled from the middle of the slice.
void Arc(gdImagePtr image, int cx, int cy, int width, int height, int start, int end, int colour, bool pie,
         bool fill);

// gd's copy, limited to the part that lands on the destination: the same
// pixels, without walking a rectangle a page made as large as it liked.
void CopyClipped(gdImagePtr dst, gdImagePtr src, int dstX, int dstY, int srcX, int srcY, int width,
                 int height);

// Sets the line style; no values keeps the one in force.
void SetStyle(gdImagePtr image, const int* values, int count);

// Drops every reference of `image` to `gone` as its brush or tile.
void ForgetImage(gdImagePtr image, gdImagePtr gone);

// gd's own format (palette or true colour; the older form without signature
// too), read into a palette image. Files claiming more than maxPixels pixels
// are refused before the image exists.
gdImagePtr ReadGdFile(std::FILE* file, unsigned long long maxPixels);
// Whether the size an X bitmap's header gives stays within maxPixels; reads
// the header as gd's reader does and rewinds the file.
bool XbmWithinLimit(std::FILE* file, unsigned long long maxPixels);
// Writes a palette image in gd's own format; 1 written, 0 failed.
int WriteGdFile(gdImagePtr image, std::FILE* file);

}  // namespace vexil::image
