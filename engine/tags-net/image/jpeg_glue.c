/*
 * Turns JPEG files into palette pictures and back, with libjpeg's fatal errors brought home as a
 * plain failure result. Reading goes through JpegDecode, which yields one buffer of palette and
 * indexes, to JpegToImage, which moves that buffer into a gd image; writing goes from ImageToJpeg,
 * which flattens a gd image to RGB, to RgbToJpeg. Both directions attach the error manager and set
 * the jump target before creating the library object, since JpegErrorExit jumps there and frees
 * nothing itself.
 */
#include "engine/tags-net/image/jpeg_glue.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

/* The standard error manager with a way back to the operation that set the
 * library up. */
struct JpegError {
    /* Must stay the first member: the library knows just this part, and the callbacks cast its
       address back to the whole JpegError. */
    struct jpeg_error_mgr standard;
    void (*defaultEmit)(j_common_ptr info, int level);
    int prematureEnd;
    jmp_buf back;
};

/* The library requires error_exit not to return, so this jumps; releasing the library's memory and
   the buffers is left to the code after setjmp. */
static void JpegErrorExit(j_common_ptr info) {
    struct JpegError* error = (struct JpegError*)info->err;
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    longjmp(error->back, 1);
}

/* Warnings keep the library's handling; the end of a file that stops inside
 * the picture is remembered, since the library would otherwise pad the rest
 * grey and call the read a success. */
static void JpegEmit(j_common_ptr info, int level) {
    struct JpegError* error = (struct JpegError*)info->err;
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) error->prematureEnd = 1;
    error->defaultEmit(info, level);
}

static void AttachErrors(struct JpegError* error, j_common_ptr info) {
    info->err = jpeg_std_error(&error->standard);
    error->standard.error_exit = JpegErrorExit;
    /* Saved before the replacement below, or JpegEmit would end up calling itself. */
    error->defaultEmit = error->standard.emit_message;
    error->standard.emit_message = JpegEmit;
    error->prematureEnd = 0;
}

unsigned char* JpegDecode(FILE* file, unsigned long long maxPixels, int* width, int* height) {
    struct jpeg_decompress_struct info;
    struct JpegError error;
    /* volatile because it is set after setjmp: an ordinary local changed since then has no defined
       value after longjmp, and the handler frees it. */
    unsigned char* volatile picture = NULL;
    if (!file || !width || !height) return NULL;

    AttachErrors(&error, (j_common_ptr)&info);
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&info);
        free(picture);
        return NULL;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    /* Multiplied in 64 bits and checked before jpeg_start_decompress, which already buffers
       picture data for the two-pass quantiser. */
    if ((unsigned long long)info.image_width * info.image_height > maxPixels) {
        jpeg_destroy_decompress(&info);
        return NULL;
    }

    /* With quantising on, an output pixel is one palette index, so a row takes w bytes and 256
       colours fill the 768-byte palette exactly. */
    info.quantize_colors = TRUE;
    info.two_pass_quantize = TRUE;
    info.desired_number_of_colors = 256;
    /* A grey file is quantised as grey: the RGB quantiser's histogram cells
     * (5, 6 and 5 bits) would tint its entries by a few steps. */
    info.out_color_space = info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);

    size_t w = info.output_width;
    size_t h = info.output_height;
    if (w == 0 || h == 0 || (unsigned long long)w * h > maxPixels) {
        jpeg_destroy_decompress(&info);
        return NULL;
    }
    picture = malloc(768 + w * h);
    if (!picture) {
        jpeg_destroy_decompress(&info);
        return NULL;
    }
    /* A file may yield fewer than 256 colours; the entries left over stay black. */
    memset(picture, 0, 768);
    int colours = info.actual_number_of_colors;
    if (colours > 256) colours = 256;
    /* Grey output has a single colormap row, which then serves for red, green and blue alike. */
    int components = info.out_color_components;
    for (int i = 0; i < colours && info.colormap; ++i)
        for (int c = 0; c < 3; ++c)
            picture[3 * i + c] = (unsigned char)info.colormap[components == 3 ? c : 0][i];

    JSAMPARRAY row = (*info.mem->alloc_sarray)((j_common_ptr)&info, JPOOL_IMAGE,
                                               (JDIMENSION)w, 1);
    while (info.output_scanline < info.output_height) {
        size_t y = info.output_scanline;
        jpeg_read_scanlines(&info, row, 1);
        memcpy(picture + 768 + y * w, row[0], w);
    }
    jpeg_finish_decompress(&info);
    /* Finishing reads on to the end marker, so the flag is final only here. */
    int premature = error.prematureEnd;
    jpeg_destroy_decompress(&info);
    if (premature) {
        free(picture);
        return NULL;
    }
    *width = (int)w;
    *height = (int)h;
    return picture;
}

gdImagePtr JpegToImage(FILE* file, unsigned long long maxPixels) {
    int w = 0, h = 0;
    unsigned char* picture = JpegDecode(file, maxPixels, &w, &h);
    if (!picture) return NULL;
    gdImagePtr image = gdImageCreate(w, h);
    if (!image) {
        free(picture);
        return NULL;
    }
    /* The entries are filled in place rather than allocated one by one, so the decoder's indexes
       stay valid as they are. */
    image->colorsTotal = 256;
    image->transparent = -1;
    for (int i = 0; i < 256; ++i) {
        image->red[i] = picture[3 * i];
        image->green[i] = picture[3 * i + 1];
        image->blue[i] = picture[3 * i + 2];
        image->alpha[i] = gdAlphaOpaque;
        image->open[i] = 0;
    }
    for (int y = 0; y < h; ++y) memcpy(image->pixels[y], picture + 768 + (size_t)y * w, (size_t)w);
    free(picture);
    return image;
}

unsigned char JpegGreyOf(unsigned red, unsigned green, unsigned blue) {
    /* The cast cuts the fraction off: pure red gives 76.245 and so 76. Equal parts of 59 give 58,
       as the sum of doubles lands just under 59. */
    double grey = (double)blue * 0.114 + (double)red * 0.299 + (double)green * 0.587;
    return (unsigned char)grey;
}

int RgbToJpeg(FILE* file, const unsigned char* rgb, int width, int height, int colour,
              int quality) {
    struct jpeg_compress_struct info;
    struct JpegError error;
    unsigned char* volatile grey = NULL;
    if (!file || !rgb || width <= 0 || height <= 0) return 0;
    size_t w = (size_t)width, h = (size_t)height;
    if (!colour) {
        /* Made before setjmp, so the handler can free it in either case; for colour it is still
           NULL. */
        grey = malloc(w * h);
        if (!grey) return 0;
        for (size_t i = 0; i < w * h; ++i)
            grey[i] = JpegGreyOf(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    }

    AttachErrors(&error, (j_common_ptr)&info);
    if (setjmp(error.back)) {
        jpeg_destroy_compress(&info);
        free(grey);
        return 0;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = (JDIMENSION)w;
    info.image_height = (JDIMENSION)h;
    info.input_components = colour ? 3 : 1;
    info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    /* Reads in_color_space and sets a default quality, so it comes after the colour space and
       before jpeg_set_quality. */
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    size_t stride = colour ? 3 * w : w;
    const unsigned char* base = colour ? rgb : grey;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = (JSAMPROW)(base + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    free(grey);
    return 1;
}

int ImageToJpeg(gdImagePtr image, FILE* file, int colour, int quality) {
    if (!image) return 0;
    int w = gdImageSX(image), h = gdImageSY(image);
    if (w <= 0 || h <= 0) return 0;
    unsigned char* rgb = malloc((size_t)w * (size_t)h * 3);
    if (!rgb) return 0;
    unsigned char* p = rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int c = gdImageGetPixel(image, x, y);
            if (gdImageTrueColor(image)) {
                *p++ = (unsigned char)gdTrueColorGetRed(c);
                *p++ = (unsigned char)gdTrueColorGetGreen(c);
                *p++ = (unsigned char)gdTrueColorGetBlue(c);
            } else {
                c &= 0xFF;
                *p++ = (unsigned char)image->red[c];
                *p++ = (unsigned char)image->green[c];
                *p++ = (unsigned char)image->blue[c];
            }
        }
    int ok = RgbToJpeg(file, rgb, w, h, colour, quality);
    free(rgb);
    return ok;
}
