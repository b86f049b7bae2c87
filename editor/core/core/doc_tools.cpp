/*
 * Does the file and settings work for templates, web addresses, document weight, tips and launcher
 * buttons. The groups are independent and keep no state between calls; what lasts is in the
 * settings store or on disk. Within a group the functions fit together: TemplateChoices lists
 * names that TemplateFileOf turns back into paths, WeighDocument gathers what WeightFigures
 * formats, and WriteAppButtons lays out the values that ReadAppButtons reads.
 */
#include "editor/core/core/doc_tools.h"

#include "editor/core/core/files.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"

#include "platform/process/command_line.h"
#include "platform/text/ascii.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace pennwick {

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// Falls back to an exact comparison so that names differing only in case sort in a fixed order.
bool lessNoCase(const QString& a, const QString& b) {
    const int c = ascii::compareNoCase(a.toStdString(), b.toStdString());
    return c != 0 ? c < 0 : a < b;
}

// Lines of a text file with CR LF or LF breaks; none when it cannot be read.
std::optional<QStringList> fileLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QString text = QString::fromUtf8(f.readAll());
    QStringList lines = text.split(u'\n');
    // The last break leaves an empty piece: "a\nb\n" is two lines, and an empty file none.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (QString& l : lines)
        if (l.endsWith(u'\r')) l.chop(1);
    return lines;
}

}  // namespace

// ---- templates ----

QString TemplateFolder() {
    QString folder = RegGetString(kRootKey, s("TemplateDir"), "");
    if (folder.isEmpty()) {
        // The program's folder is no user's to write: each user keeps a
        // folder of their own, begun with the templates that ship.
        folder =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + s("/pennwick/Templates/");
        // Copied only when the folder is first made, so a shipped template the user deleted does
        // not come back.
        if (!QFileInfo::exists(folder) && QDir().mkpath(folder)) {
            const QString shipped = ShippedFile(s("Templates"));
            for (const QString& file : ListFilesByMasks(shipped, s("*.pwt")).value_or(QStringList()))
                QFile::copy(file, folder + QFileInfo(file).fileName());
        }
    }
    if (!folder.endsWith(u'/')) folder += u'/';
    return folder;
}

QStringList TemplateChoices(const QString& folder) {
    QStringList names;
    for (const QString& file : ListFilesByMasks(folder, s("*.pwt")).value_or(QStringList())) {
        const QFileInfo info(file);
        // Only the last suffix goes, so "a.b.pwt" is listed as "a.b" and TemplateFileOf reaches
        // the same file by adding ".pwt".
        if (info.isFile()) names << info.completeBaseName();
    }
    std::sort(names.begin(), names.end(), lessNoCase);
    names.prepend(kBlankDocument);
    return names;
}

QString TemplateFileOf(const QString& folder, const QString& name) {
    if (name.isEmpty() || name == kBlankDocument) return QString();
    return (folder.endsWith(u'/') ? folder : folder + u'/') + name + s(".pwt");
}

// ---- open from the web ----

bool ValidWebAddress(const QString& url) {
    const std::string lower = ascii::toLower(url.toStdString());
    const std::string http = "http://";
    return (lower.find(http) != std::string::npos && lower != http) ||
           lower.find("ftp://") != std::string::npos;
}

int WebTimeout(const QString& text) {
    int value = 0;
    // Out of range is not clamped: "4" and "301" give 30, as does text that is no number.
    if (!ascii::parseNumber(text.trimmed().toStdString(), value) || value < 5 || value > 300) return 30;
    return value;
}

WebAddressKind ClassifyWebAddress(const QString& url) {
    if (url.endsWith(u'/') || IsHTMLExtension(url)) return WebAddressKind::document;
    const int kind = FileKindOf(url);
    if (kind == kImage || kind == kSound || kind == kVideo) return WebAddressKind::refused;
    return WebAddressKind::ask;
}

// ---- document weight ----

DocumentWeight WeighDocument(const QString& file) {
    DocumentWeight w;
    const QFileInfo doc(file);
    w.found = doc.exists();
    if (w.found) w.documentBytes = doc.size();
    Report report;
    for (const QString& source : ImageSourcesOf(file, report).value_or(QStringList())) {
        // A source with a scheme is no local file, so it gets no row and adds nothing to the
        // total.
        if (source.contains(s("://"))) continue;
        WeightRow row;
        row.path = ResolveLinkPath(QFileInfo(file).absoluteFilePath(), source);
        const QFileInfo image(row.path);
        row.found = image.exists();
        if (row.found) {
            row.size = image.size();
            w.dependencyBytes += row.size;
        }
        w.rows << row;
    }
    std::stable_sort(w.rows.begin(), w.rows.end(), [](const WeightRow& a, const WeightRow& b) {
        // Missing images count as -1 and so sort below empty files of size 0; equal sizes keep the
        // order they were found in.
        return (a.found ? a.size : -1) > (b.found ? b.size : -1);
    });
    return w;
}

QString KilobyteText(qint64 bytes) { return QString::asprintf("%.2f KB", double(bytes) / 1024.0); }

QStringList WeightFigures(const DocumentWeight& w) {
    const qint64 total = w.documentBytes + w.dependencyBytes;
    // For a total of 64 KB this is 64 * 0.3125 = 20.0 seconds, and the two figures after it are
    // 40.0 and 10.0.
    const double t288 = double(total) / 1024.0 * 0.3125;
    auto seconds = [](double v) { return QString::asprintf("%.1f seconds", v); };
    return {w.found ? KilobyteText(w.documentBytes) : s("Err"),
            KilobyteText(w.dependencyBytes),
            KilobyteText(total),
            seconds(t288),
            seconds(t288 * 2),
            seconds(t288 * 0.5)};
}

// ---- tips ----

TipStep NextTip(const QString& tipFile, const QString& stored) {
    int n = 0;
    if (!ascii::parseNumber(stored.trimmed().toStdString(), n)) n = 0;
    // STORED is the number of the tip shown last; text that is no number counts as 0 and leads to
    // the first tip.
    n = n + 1;
    TipStep step;
    if (!QFileInfo(tipFile).isFile()) {
        step.text = s("Unable to locate tip data file.");
        return step;
    }
    step.text = s("Error reading tip data file");
    step.store = true;
    step.next = n;
    const QStringList lines = fileLines(tipFile).value_or(QStringList());
    for (int i = 1; i <= n && i <= lines.size(); ++i) {
        step.text = lines[i - 1];
        // The last line wraps round: with three tips and "2" stored, the third shows and 0 is
        // kept, so tip 1 follows. A stored number past the end also lands here and shows the last
        // tip.
        if (i == lines.size()) {
            step.next = 0;
            break;
        }
    }
    return step;
}

QStringList TipPrintLines(const QString& tipFile) {
    QStringList out{s(" ")};
    const QStringList lines = fileLines(tipFile).value_or(QStringList());
    for (int n = 1; n <= 50 && n <= lines.size(); ++n)
        out << s("Tip %1").arg(n) << s("------") << lines[n - 1] << QString() << QString();
    return out;
}

// ---- launcher bar ----

QList<AppButtonInfo> ReadAppButtons(const QString& key) {
    QList<AppButtonInfo> out;
    for (int n = 0; n < 16; ++n) {
        const QString base = s("Button%1").arg(n);
        const QString name = RegGetString(key, base + s("_AppName"), "NOT_FOUND");
        // The first missing number ends the list, so buttons must be numbered from 0 without a
        // gap, as WriteAppButtons does.
        if (name == s("NOT_FOUND")) break;
        out << AppButtonInfo{name, RegGetString(key, base + s("_AppFilename"), ""),
                             RegGetString(key, base + s("_CommandLine"), "")};
    }
    return out;
}

bool WriteAppButtons(const QString& key, const QList<AppButtonInfo>& buttons) {
    // Without the erase, buttons beyond a shorter new list would still be read back.
    bool ok = RegEraseKey(key);
    for (int n = 0; n < buttons.size() && n < 16; ++n) {
        const QString base = s("Button%1").arg(n);
        // The call stands before "&& ok", so one failure does not keep the rest from being tried.
        ok = RegPutString(key, base + s("_AppName"), buttons[n].name) && ok;
        ok = RegPutString(key, base + s("_AppFilename"), buttons[n].file) && ok;
        ok = RegPutString(key, base + s("_CommandLine"), buttons[n].commandLine) && ok;
    }
    return ok;
}

QStringList LauncherArguments(const QString& commandLine, const QString& document) {
    static const QString token = s("%CURRENT%");
    QStringList out;
    // Split before the document is put in, so a path with spaces stays within one argument:
    // "/f:%current%" with "my page.htm" becomes "/f:my page.htm".
    for (const std::string& word : talvern::process::SplitCommandLine(commandLine.toUtf8().toStdString())) {
        const QString arg = QString::fromStdString(word);
        QString built;
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = arg.indexOf(token, from, Qt::CaseInsensitive);
            if (at < 0) break;
            built += arg.mid(from, at - from) + document;
            // Moves past the token in ARG, not in BUILT, so a document path that itself holds
            // "%CURRENT%" is not expanded again.
            from = at + token.size();
        }
        out << built + arg.mid(from);
    }
    return out;
}

bool MentionsCurrent(const QString& commandLine) {
    return commandLine.contains(s("%CURRENT%"), Qt::CaseInsensitive);
}

}  // namespace pennwick
