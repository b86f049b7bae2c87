// libFuzzer target: the single-instance channel's message frames and the
// scripted driver's word splitting, over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/ui/instance.h"
#include "platform/ui/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (;;) {
        quint32 kind = 0;
        QString path;
        qsizetype used = 0;
        if (talvern::ui::takeMessage(bytes, kind, path, used) != talvern::ui::Frame::complete) break;
        if (used <= 0 || used > bytes.size()) __builtin_trap();
        // What is taken is what the sender would have written.
        if (talvern::ui::messageBytes(kind, path) != bytes.left(used)) __builtin_trap();
        bytes.remove(0, used);
    }
    QStringList words;
    talvern::ui::scriptWords(
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), words);
    return 0;
}
