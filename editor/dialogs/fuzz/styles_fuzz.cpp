// libFuzzer target for "styles.dat": the input is read as the style file,
// each record written as CSS of every kind, and saved back byte for byte.
#include "editor/dialogs/core/styles.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("styles.dat"));
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(input) != input.size()) return 0;
    }
    pennwick::StyleList list(file);
    QString error;
    list.LoadStyles(&error);
    for (const pennwick::StyleRecord& r : list.Records())
        for (int kind = 0; kind < 4; ++kind) pennwick::StyleToCSS(kind, r);
    if (!list.SaveStyles()) return 0;
    QFile back(file);
    if (!back.open(QIODevice::ReadOnly)) std::abort();
    // Whole records come back unchanged; a cut-short one is left out.
    const qsizetype whole = input.size() / pennwick::kStyleRecordSize * pennwick::kStyleRecordSize;
    if (back.readAll() != input.left(whole)) std::abort();
    return 0;
}
