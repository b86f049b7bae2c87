// What the new-document, open-from-the-web, weight, tip and launcher windows
// decide without a window: the template store, address checks, the weight
// figures, the tip file and the launcher's argument vector.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace pennwick {

// ---- templates ----
inline const QString kBlankDocument = QStringLiteral("Blank Document");
// `TemplateDir`, or the user's own "pennwick/Templates" folder in the XDG
// data folder, made with a copy of the shipped templates the first time it
// is asked for; always ends in "/".
QString TemplateFolder();
// "Blank Document" first, then the names of the folder's ".pwt" files
// without extension, sorted without ASCII case.
QStringList TemplateChoices(const QString& folder);
// The template's file, empty for "Blank Document" or no name.
QString TemplateFileOf(const QString& folder, const QString& name);

// ---- open from the web ----
// Holds "http://" and more than it, or holds "ftp://" (case ignored).
bool ValidWebAddress(const QString& url);
// A stored or typed time-out: not a number, below 5 or above 300 gives 30.
int WebTimeout(const QString& text);
enum class WebAddressKind { document, refused, ask };
// A document extension or a trailing "/" opens at once; images, sounds and
// videos are refused; anything else is asked about first.
WebAddressKind ClassifyWebAddress(const QString& url);

// ---- document weight ----
struct WeightRow {
    QString path;
    qint64 size = 0;
    bool found = false;
};
struct DocumentWeight {
    bool found = false;
    qint64 documentBytes = 0, dependencyBytes = 0;
    QList<WeightRow> rows;  // largest first
};
DocumentWeight WeighDocument(const QString& file);
// "%.2f KB" of kilobytes of 1024 bytes.
QString KilobyteText(qint64 bytes);
// Document, dependencies, total, and the 28.8, 14.4 and 57.6 times.
QStringList WeightFigures(const DocumentWeight& weight);

// ---- tips ----
struct TipStep {
    QString text;
    bool store = false;  // whether `CurrentTip` is written
    int next = 0;        // the number to store
};
// The tip after the one numbered by the stored text.
TipStep NextTip(const QString& tipFile, const QString& stored);
// The printed lines of "&Print All...": a blank line, then at most fifty
// tips as "Tip N", "------", the tip and two empty lines.
QStringList TipPrintLines(const QString& tipFile);

// ---- launcher bar ----
struct AppButtonInfo {
    QString name, file, commandLine;
};
inline const QString kAppBarKey = QStringLiteral("Software\\Pennwick\\AppBar1");
// Up to sixteen, ending at the first missing name.
QList<AppButtonInfo> ReadAppButtons(const QString& key);
bool WriteAppButtons(const QString& key, const QList<AppButtonInfo>& buttons);
// The arguments a button starts its program with: the command line split
// first, as the suite's other programs split theirs, then "%CURRENT%" (any
// case) replaced inside each argument, so a file name never becomes more than
// one argument nor reaches a shell.
QStringList LauncherArguments(const QString& commandLine, const QString& document);
bool MentionsCurrent(const QString& commandLine);

}  // namespace pennwick
