// libFuzzer target for the image header readers: the input is read as a GIF,
// a JPEG and a Windows bitmap.
#include "editor/core/core/image_size.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    using Reader = void (*)(QIODevice&, int&, int&);
    const Reader readers[] = {pennwick::GifImageSize, pennwick::JpegImageSize, pennwick::BitmapImageSize};
    for (Reader reader : readers) {
        QBuffer buf;
        buf.setData(bytes);
        buf.open(QIODevice::ReadOnly);
        int w = -1, h = -1;
        reader(buf, w, h);
        if (w < -32768 || w > 32767 || h < -32768 || h > 32767) std::abort();
    }
    return 0;
}
