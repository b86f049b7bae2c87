/*
 * Finds the pixel size of an image either by reading its header by hand or through QImageReader,
 * as one setting decides. GetImageSize makes the choice: by hand, the file suffix picks a reader
 * whose file version opens the file and passes it on to the stream version. GetImageInfo asks
 * QImageReader whichever way is set. The setting is held in g_kit and read from the store when
 * first needed. Sizes go out through Word, so they are 16-bit signed values.
 */
#include "editor/core/core/image_size.h"

#include "editor/core/core/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <optional>

namespace pennwick {

namespace {

// Empty until the setting is read or set, which keeps "not asked yet" apart from a stored "no".
std::optional<bool> g_kit;

// Sizes are kept as 16-bit signed numbers.
int Word(int value) { return static_cast<qint16>(static_cast<quint16>(value)); }

// Gives 0 to 255, or -1 at the end of the input. The cast keeps a 0xFF byte from turning into -1
// where char is signed.
int ReadByte(QIODevice& in) {
    char c;
    return in.getChar(&c) ? static_cast<unsigned char>(c) : -1;
}

// A seek can succeed beyond the end of a file, so the new position is checked against the size.
// Landing exactly on the end still counts as success; the next read then fails.
bool Skip(QIODevice& in, qint64 count) {
    if (count < 0) return false;
    if (!in.isSequential()) return in.seek(in.pos() + count) && in.pos() <= in.size();
    return in.skip(count) == count;
}

// Low byte first: 0x40 0x01 gives 0x0140, which is 320. The caller must make sure that AT + 1 lies
// inside the array.
int LittleWord(const QByteArray& b, int at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

// Both sizes are cleared before the file is opened, so one that can't be opened leaves them at 0.
template <typename Reader>
void FromFile(const QString& fileName, int& width, int& height, Reader reader) {
    width = height = 0;
    QFile f(fileName);
    if (f.open(QIODevice::ReadOnly)) reader(f, width, height);
}

}  // namespace

void ReadImageSizeSetting() {
    if (!g_kit)
        g_kit = RegGetString(kRootKey, QStringLiteral("UseImageLibForSize"), "-1").trimmed() ==
                QLatin1String("-1");
}

// Reading first guarantees that g_kit holds a value when it is dereferenced.
bool UseImageLibForSize() {
    ReadImageSizeSetting();
    return *g_kit;
}

void SetUseImageLibForSize(bool kit) { g_kit = kit; }

int ReadWordBigEndian(QIODevice& in) {
    // The two declarators are evaluated from left to right, so the high byte is read first. The
    // result is signed: 0xFF 0xFE gives -2.
    const int hi = ReadByte(in), lo = ReadByte(in);
    return Word((hi < 0 ? 0 : hi) << 8 | (lo < 0 ? 0 : lo));
}

// Walks the blocks to the first image descriptor: a byte 0x2C inside a colour
// table, a comment or an extension's data is no descriptor.
void GifImageSize(QIODevice& in, int& width, int& height) {
    width = height = 0;
    const QByteArray header = in.read(13);
    if (header.size() < 13 || !header.startsWith("GIF")) return;
    const int flags = static_cast<unsigned char>(header[10]);
    // Bit 7 says that a global colour table follows the 13 header bytes. The low three bits give
    // its size: 7 means 3 * 256 = 768 bytes to skip.
    if ((flags & 0x80) && !Skip(in, 3 * (1 << ((flags & 7) + 1)))) return;
    for (;;) {
        const int b = ReadByte(in);
        if (b < 0 || b == 0x3B) return;
        // An extension is a label byte and then data blocks, each led by its length, up to a
        // length of 0. The end of the input gives -1, which also leaves the inner loop; the next
        // read of the outer loop then returns.
        if (b == 0x21) {
            if (ReadByte(in) < 0) return;
            for (int size; (size = ReadByte(in)) > 0;)
                if (!Skip(in, size)) return;
            continue;
        }
        // Stray bytes between blocks are passed over one by one.
        if (b != 0x2C) continue;
        // After 0x2C come left and top in bytes 0 to 3, width in 4 and 5, height in 6 and 7. Input
        // cut short here leaves both sizes at 0.
        const QByteArray d = in.read(10);
        if (d.size() < 10) return;
        width = Word(LittleWord(d, 4));
        height = Word(LittleWord(d, 6));
        return;
    }
}

void JpegImageSize(QIODevice& in, int& width, int& height) {
    width = height = 0;
    if (ReadByte(in) != 0xFF || ReadByte(in) != 0xD8) return;
    int b = ReadByte(in);
    while (b == 0xFF) {
        int code = ReadByte(in);
        // Fill bytes, and markers without a length.
        while (code == 0xFF || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) code = ReadByte(in);
        if (code < 0) return;
        if (code == 0xC0 || code == 0xC1) {
            // Length and precision, then height and width.
            const QByteArray frame = in.read(7);
            if (frame.size() < 7) return;
            // Height is stored before width: the bytes 00 11 08 01 E0 02 80 give height 480 and
            // width 640.
            height = Word(static_cast<unsigned char>(frame[3]) << 8 | static_cast<unsigned char>(frame[4]));
            width = Word(static_cast<unsigned char>(frame[5]) << 8 | static_cast<unsigned char>(frame[6]));
            return;
        }
        // The cast undoes the sign for lengths of 0x8000 and more. The length counts its own two
        // bytes, already read, so two fewer are skipped; input that ends here gives 0 and stops
        // the walk.
        const int length = static_cast<quint16>(ReadWordBigEndian(in));
        if (length < 2 || !Skip(in, length - 2)) return;
        b = ReadByte(in);
    }
}

void BitmapImageSize(QIODevice& in, int& width, int& height) {
    width = height = 0;
    QImageReader reader(&in, "bmp");
    reader.setDecideFormatFromContent(false);
    if (!reader.canRead()) return;
    const QSize size = reader.size();
    if (!size.isValid()) return;
    width = Word(size.width());
    height = Word(size.height());
}

void GifImageSize(const QString& fileName, int& width, int& height) {
    FromFile(fileName, width, height, [](QIODevice& in, int& w, int& h) { GifImageSize(in, w, h); });
}
void JpegImageSize(const QString& fileName, int& width, int& height) {
    FromFile(fileName, width, height, [](QIODevice& in, int& w, int& h) { JpegImageSize(in, w, h); });
}
void BitmapImageSize(const QString& fileName, int& width, int& height) {
    FromFile(fileName, width, height, [](QIODevice& in, int& w, int& h) { BitmapImageSize(in, w, h); });
}

bool ImageLibCanRead(const QString& fileName) {
    if (!UseImageLibForSize()) return true;
    return QImageReader(fileName).canRead();
}

bool GetImageSize(const QString& fileName, int& width, int& height) {
    width = height = 0;
    if (!QFileInfo(fileName).isFile() || !ImageLibCanRead(fileName)) return false;
    if (!UseImageLibForSize()) {
        // Upper case makes "jpg" and "JPG" take the same way. A suffix not listed leaves both
        // sizes at 0, so the result is false.
        const QString ext = QFileInfo(fileName).suffix().toUpper();
        if (ext == QLatin1String("GIF"))
            GifImageSize(fileName, width, height);
        else if (ext == QLatin1String("JPG") || ext == QLatin1String("JPEG"))
            JpegImageSize(fileName, width, height);
        else if (ext == QLatin1String("BMP") || ext == QLatin1String("PNG"))
            BitmapImageSize(fileName, width, height);
        // This also turns down sizes that Word made negative: 40000 becomes -25536.
        return width > 0 && height > 0;
    }
    QImageReader reader(fileName);
    const QSize size = reader.size();
    if (!size.isValid()) return false;
    width = Word(size.width());
    height = Word(size.height());
    return true;
}

// The caller fills in fileName. Both failure returns come before the first assignment, so the
// other fields then keep their old values.
bool GetImageInfo(ImageFileInfo& info) {
    if (!QFileInfo(info.fileName).isFile() || !ImageLibCanRead(info.fileName)) return false;
    QImageReader reader(info.fileName);
    const QSize size = reader.size();
    // With the setting off ImageLibCanRead returns true unasked, so this is where an unreadable
    // file is caught.
    if (!reader.canRead() || !size.isValid()) return false;
    info.description = QString::fromLatin1(reader.format()).toUpper();
    info.width = Word(size.width());
    info.height = Word(size.height());
    info.extra = 0;
    const QImage::Format format = reader.imageFormat();
    info.bitsPerPixel = format == QImage::Format_Invalid ? 0 : QImage::toPixelFormat(format).bitsPerPixel();
    info.planes = 1;
    // Up to 8 bits the count is a power of two, such as 256 for 8 bits; deeper or unknown formats
    // give 0.
    info.colors = info.bitsPerPixel > 0 && info.bitsPerPixel <= 8 ? 1 << info.bitsPerPixel : 0;
    info.compression.clear();
    return info.colors >= 0;
}

}  // namespace pennwick
