// libFuzzer target for the help library's topic file: any bytes as the file,
// each line's keyword looked up and its page found in a small folder of
// pages. A page found must lie in that folder.
#include "editor/core/core/help_topics.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

struct Pages {
    Pages() {
        QDir(dir.path()).mkpath(QStringLiteral("Sub"));
        for (const char* name : {"tables.htm", "Sub/TD.htm", "qr-main.htm"}) {
            QFile f(dir.path() + u'/' + QString::fromUtf8(name));
            if (f.open(QIODevice::WriteOnly)) f.write("<P>x</P>");
        }
    }
    QTemporaryDir dir;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Pages pages;
    const QString folder = QDir::cleanPath(pages.dir.path());
    const QStringList topics = pennwick::HelpTopicsOfText(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    for (const QString& line : topics) {
        const QString keyword = pennwick::HelpKeywordOfTag(line);
        if (keyword.contains(u' ') || keyword.contains(u'>')) std::abort();
        const qsizetype comma = line.indexOf(u',');
        const QString page = pennwick::FindHelpPage(topics, comma < 0 ? line : line.left(comma));
        // A line without a comma never matches, not even its own text.
        if (comma < 0 && !pennwick::FindHelpPage({line}, line).isEmpty()) std::abort();
        const QUrl file = pennwick::ResolveHelpPage(folder, page);
        if (!file.isEmpty() && !QDir::cleanPath(file.toLocalFile()).startsWith(folder + u'/')) std::abort();
    }
    return 0;
}
