/*
 * Works out what the program needs as it starts: the files to open, the first-run settings, the
 * folders it uses and the name of its single-instance channel. ParseCommandLine turns arguments
 * into files, HandOverText packs them into one text for an editor already running, and
 * HandOverFiles and ClassifyHandOver unpack that text and decide what to do with a file. The
 * packing and unpacking must agree on the line break as separator. Lasting state lives in the
 * settings store.
 */
#include "editor/core/core/startup.h"

#include "editor/core/core/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

#include "platform/text/ascii.h"

namespace pennwick {

namespace {

// Narrower than Unicode white space: a no-break space at the end of a file name is kept.
bool blankOrControl(QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7F; }

QString trimBlanks(const QString& s) {
    qsizetype from = 0, to = s.size();
    while (from < to && blankOrControl(s[from])) ++from;
    while (to > from && blankOrControl(s[to - 1])) --to;
    return s.mid(from, to - from);
}

}  // namespace

QString JoinArguments(const QStringList& arguments) {
    QString joined;
    for (const QString& a : arguments) joined += a + QLatin1Char(' ');
    return trimBlanks(joined);
}

CommandLine ParseCommandLine(const QStringList& arguments, const QString& currentFolder) {
    CommandLine line;
    QStringList rest;
    for (const QString& a : arguments) {
        if (ascii::equalsNoCase(a.toUtf8().toStdString(), "/verify"))
            line.verify = true;
        else
            rest << a;
    }
    const QString joined = JoinArguments(rest);
    // With "my" and "page.html", an existing "my page.html" is the one file to open; otherwise
    // both are listed. A single argument is taken without looking whether it exists.
    if (rest.size() < 2 || QFileInfo(QDir(currentFolder), joined).isFile()) {
        if (!joined.isEmpty()) line.files << joined;
        return line;
    }
    for (const QString& a : rest)
        if (const QString file = trimBlanks(a); !file.isEmpty()) line.files << file;
    return line;
}

QString HandOverText(const QStringList& arguments, const QString& currentFolder) {
    QStringList files;
    for (const QString& file : ParseCommandLine(arguments, currentFolder).files)
        files << (file.startsWith(QLatin1Char('/'))
                      ? file
                      : QDir::cleanPath(QDir(currentFolder).absoluteFilePath(file)));
    // This comes before the filter because a lone name may hold a line break: HandOverFiles tests
    // the whole text as a file first.
    if (files.size() == 1) return files[0];
    files.removeIf([](const QString& f) { return f.contains(QLatin1Char('\n')); });
    return files.join(QLatin1Char('\n'));
}

QStringList HandOverFiles(const QString& text) {
    // An empty text comes back as one empty name, which ClassifyHandOver then drops.
    if (!text.contains(QLatin1Char('\n')) || QFileInfo(text).isFile()) return {text};
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool IsProjectFile(const QString& path) {
    return ascii::equalsNoCase(QFileInfo(path).suffix().toUtf8().toStdString(), "pwp");
}

HandOverAction ClassifyHandOver(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isFile()) return HandOverAction::none;
    return IsProjectFile(path) ? HandOverAction::openProject : HandOverAction::openDocument;
}

bool ApplyFirstRunDefaults(int screenWidth) {
    // "-1" is the default for a missing value, so the write below is what makes later starts
    // return false.
    if (RegGetString(kRootKey, QStringLiteral("FirstRun"), "-1") != QLatin1String("-1")) return false;
    RegPutString(kRootKey, QStringLiteral("FirstRun"), 0);
    if (screenWidth < 800)
        RegPutString(kRootKey + QStringLiteral("\\Toolbars"), QStringLiteral("ToolbarLayout"), 1);
    return true;
}

bool SplashWanted() { return RegGetInt(kRootKey, QStringLiteral("ShowSplash"), -1) == -1; }

QString MainCaption(const QString& fileName) {
    return kCaptionBase + QStringLiteral(" - [") +
           (fileName.isEmpty() ? QStringLiteral("Untitled") : fileName) + QLatin1Char(']');
}

QString ProgramFolder() { return QCoreApplication::applicationDirPath(); }

QString ShippedFile(const QString& relative) {
    const QString beside = ProgramFolder() + QLatin1Char('/') + relative;
    if (QFileInfo::exists(beside)) return beside;
    // Returned without a test that it exists. From "/usr/bin" the path becomes
    // "/usr/share/talvern/pennwick/" and the name.
    return QDir::cleanPath(ProgramFolder() + QStringLiteral("/../share/talvern/pennwick/") + relative);
}

QString HelperProgram(const QString& name) {
    const QString beside = ProgramFolder() + QLatin1Char('/') + name;
    if (QFileInfo::exists(beside)) return beside;
    return QDir::cleanPath(ProgramFolder() + QStringLiteral("/../lib/talvern/") + name);
}

QString CacheFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/pennwick");
}

QString ChannelName() {
    QString display =
        QGuiApplication::platformName() == QLatin1String("wayland") ? qEnvironmentVariable("WAYLAND_DISPLAY")
        : QGuiApplication::platformName() == QLatin1String("xcb")   ? qEnvironmentVariable("DISPLAY")
                                                                    : QString();
    // The colon goes before the replacement below, so ":0" gives the ending "-0" and not "-_0".
    // "host:10.0" becomes "host_10.0", and "wayland-0" stays as it is. On other platforms the name
    // has no ending.
    if (display.startsWith(QLatin1Char(':'))) display.remove(0, 1);
    for (QChar& c : display)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    return display.isEmpty() ? QStringLiteral("TfPennwickMessageWindow")
                             : QStringLiteral("TfPennwickMessageWindow-") + display;
}

}  // namespace pennwick
