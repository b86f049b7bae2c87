/* Conversion between JPEG files and gd palette images. Plain C: the JPEG
 * library's error exit longjmps back into these functions, so no frame
 * between the library and them may own anything with a destructor.
 * None of them closes the file it is given. */
#ifndef VEXIL_JPEG_GLUE_H
#define VEXIL_JPEG_GLUE_H

#include <stdio.h>

#include <gd.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A decoded file: 768 palette bytes (256 entries of red, green, blue), then
 * one palette index per pixel, row by row from the top. Freed with free().
 * A file whose header claims more than maxPixels pixels is refused before any
 * pixel buffer exists; so is a corrupt or truncated one. */
unsigned char* JpegDecode(FILE* file, unsigned long long maxPixels, int* width, int* height);

/* A palette image holding the decoded file, 256 entries in use; or NULL. */
gdImagePtr JpegToImage(FILE* file, unsigned long long maxPixels);

/* rgb: width * height * 3 bytes. Colour writes three components, grey one.
 * 1 written, 0 failed. */
int RgbToJpeg(FILE* file, const unsigned char* rgb, int width, int height, int colour, int quality);
int ImageToJpeg(gdImagePtr image, FILE* file, int colour, int quality);

/* The grey value that grey output gives a colour. */
unsigned char JpegGreyOf(unsigned red, unsigned green, unsigned blue);

#ifdef __cplusplus
}
#endif

#endif
