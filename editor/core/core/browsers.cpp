/*
 * Stores the list of external browsers as numbered settings, builds the command that opens a file
 * in one, and tracks temporary copies until they can be deleted. The copies are held in one list
 * for the whole process.
 */
#include "editor/core/core/browsers.h"

#include "editor/core/core/files.h"
#include "editor/core/core/settings.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace pennwick {

namespace {

const QString kKey = kRootKey + QStringLiteral("\\ExternalBrowsers");

QStringList& copies() {
    static QStringList list;
    return list;
}

// Changes only a to z and leaves other letters alone, unlike toUpper().
QString upperAscii(QString s) {
    for (QChar& c : s)
        if (c.unicode() >= u'a' && c.unicode() <= u'z') c = QChar(char16_t(c.unicode() - 32));
    return s;
}

}  // namespace

QList<TExternalBrowserInfo> LoadBrowserList() {
    QList<TExternalBrowserInfo> out;
    for (int n = 1; n <= kMaxBrowsers; ++n) {
        const QString name = RegGetString(kKey, QStringLiteral("Name%1").arg(n), "");
        // The first missing name ends the list, so numbers must run from 1 without a gap.
        if (name.isEmpty()) break;
        out.append({name, RegGetString(kKey, QStringLiteral("Location%1").arg(n), ""),
                    RegGetBool(kKey, QStringLiteral("UseDDE%1").arg(n), true)});
    }
    return out;
}

bool SaveBrowserList(const QList<TExternalBrowserInfo>& list) {
    // Erasing first keeps old higher numbers from outliving a shorter list.
    if (!RegEraseKey(kKey)) return false;
    for (int i = 0; i < list.size() && i < kMaxBrowsers; ++i) {
        const int n = i + 1;
        if (!RegPutString(kKey, QStringLiteral("Name%1").arg(n), list[i].name) ||
            !RegPutString(kKey, QStringLiteral("Location%1").arg(n), list[i].location) ||
            !RegPutString(kKey, QStringLiteral("UseDDE%1").arg(n), list[i].useDDE))
            return false;
    }
    return true;
}

QString MakeTempCopyName(const QString& folder, const QString& suffix) {
    QByteArray tmpl = QFile::encodeName(folder + QStringLiteral("/~pwXXXXXX") + suffix);
    // mkstemps counts the suffix in bytes, hence the encoded size. It creates the file, which
    // stays behind empty and holds the name.
    const int fd = mkstemps(tmpl.data(), int(QFile::encodeName(suffix).size()));
    if (fd >= 0) {
        ::close(fd);
        return QFile::decodeName(tmpl);
    }
    return MakeTempFileName(QStringLiteral("~pw"), folder);
}

BrowserCommand BrowserCommandFor(const QString& location, bool useDDE, const QString& file) {
    // The extension and letter case don't matter: "iexplore.exe" becomes "IEXPLORE".
    const QString base = upperAscii(QFileInfo(location).completeBaseName());
    if (base == QLatin1String("IE20")) return {location, {QStringLiteral("file:") + file}};
    if (base == QLatin1String("IEXPLORE") && !useDDE) return {QString(), {file}};
    // No DDE here: the command line is the launch, as when a DDE launch fails.
    return {location, {file}};
}

void AddTempCopy(const QString& file) { copies() << file; }

void PurgeTempCopies() {
    QStringList& list = copies();
    // Runs backwards so that removals don't shift the entries still to be visited. Files that
    // can't be deleted stay listed for the next call.
    for (qsizetype i = list.size() - 1; i >= 0; --i)
        if (!QFileInfo::exists(list[i]) || QFile::remove(list[i])) list.removeAt(i);
}

QStringList TempCopies() { return copies(); }

}  // namespace pennwick
