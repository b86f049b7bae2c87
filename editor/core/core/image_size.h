// Image widths and heights for the tag dialogs, and image details for the
// properties window: small header readers of our own for GIF, JPEG and
// Windows bitmaps, and Qt's image readers (the "kit") for every format they
// know. The setting UseImageLibForSize chooses which gives sizes.
#pragma once

#include <QString>

class QIODevice;

namespace pennwick {

// Reads UseImageLibForSize once (the kit when it is "-1" or missing); later
// calls keep the first answer. Called at start; the first size asked for
// reads it otherwise.
void ReadImageSizeSetting();
bool UseImageLibForSize();
// Tests choose the way themselves.
void SetUseImageLibForSize(bool kit);

struct ImageFileInfo {
    QString fileName;
    QString description;
    int width = 0, height = 0;
    int extra = 0;
    int bitsPerPixel = 0, planes = 0, colors = 0;
    QString compression;
};

// True when both are above 0 (with the kit: when it read the header). Both
// are 0 on any failure.
bool GetImageSize(const QString& fileName, int& width, int& height);
bool GetImageInfo(ImageFileInfo& info);
// Whether the kit can read the file; always true while the kit gives no sizes.
bool ImageLibCanRead(const QString& fileName);

// The readers: each sets both to 0 first and leaves them 0 when it fails.
void GifImageSize(QIODevice& in, int& width, int& height);
void JpegImageSize(QIODevice& in, int& width, int& height);
void BitmapImageSize(QIODevice& in, int& width, int& height);
void GifImageSize(const QString& fileName, int& width, int& height);
void JpegImageSize(const QString& fileName, int& width, int& height);
void BitmapImageSize(const QString& fileName, int& width, int& height);

// High byte first; reading past the end counts the missing bytes as 0.
int ReadWordBigEndian(QIODevice& in);

}  // namespace pennwick
