// A driver for tests and checks of the editor's document handling, without a
// window:
//   pennwick-probe tagkind TEXT        the tag kind of TEXT
//   pennwick-probe colour FILE LINE    the colour runs of that line, one
//                                      "FROM-TO CLASS" a line, with the coding
//                                      settings of the settings store
//   pennwick-probe open IN OUT [--lf]  loads IN as the editor does, saves OUT
//                                      (LF breaks when asked or when IN had them)
//   pennwick-probe imagesize FILE      "W H", as the dialogs get them
//   pennwick-probe htmlcolor [--force-hex] TEXT
//                                      the colour box's entry for TEXT and
//                                      the colour text it gives back
//   pennwick-probe listbutton KEY      a drop-down button's entries, one
//                                      "action|title|start|end|file" a line
//   pennwick-probe convert-lines ol|ul|rows|cells|br
//                                      the lines on standard input as the
//                                      conversion writes them (CR LF)
//   pennwick-probe strip-outer TEXT    TEXT without its outermost tags
//   pennwick-probe browsers            the outside browsers, name|location|usedde
//   pennwick-probe hotspot URL         what a click on that link in the internal
//                                      viewer does: open, follow or refuse
//   pennwick-probe fileinfo PATH       the file list's row: TYPE|SIZE|DESCRIPTION|ICON
//   pennwick-probe print FILE OUT.pdf [--numbers]
//                                      the print command's lines of FILE through
//                                      the line printer into a PDF
//   pennwick-probe spell FILE          the words the check between tags would
//                                      offer, one a line
//   pennwick-probe weight FILE         document|dependencies|total|28.8|14.4|57.6
//   pennwick-probe appcommand PROGRAM CMDLINE DOCUMENT
//                                      the argv a launcher button starts, one a line
//   pennwick-probe jssplit TEXT        the two parts a script tree entry inserts
//   pennwick-probe replace-in-files [--case] [--backup] [--deep] FOLDER FIND REPLACEMENT
//                                      replaces in the folder's HTML documents
//                                      without asking, one "name|count|message"
//                                      line per result row
//   pennwick-probe rename OLD NEW      the file pane's rename (NEW a name in
//                                      OLD's folder); exit 1 with the message
//   pennwick-probe entities to|from FILE
//                                      converts accented letters to entities
//                                      or back in place, "N replacements made."
// A refused load or save exits 1 with the editor's message on standard error.
#include "editor/core/controls/line_printer.h"
#include "editor/core/core/browsers.h"
#include "editor/core/core/color_choice.h"
#include "editor/core/core/coloring.h"
#include "editor/core/core/doc_tools.h"
#include "editor/core/core/document_file.h"
#include "editor/core/core/entities.h"
#include "editor/core/core/file_info.h"
#include "editor/core/core/file_moves.h"
#include "editor/core/core/files.h"
#include "editor/core/core/html.h"
#include "editor/core/core/image_size.h"
#include "editor/core/core/line_layout.h"
#include "editor/core/core/list_menu.h"
#include "editor/core/core/memory_editor.h"
#include "editor/core/core/preview_links.h"
#include "editor/core/core/replace_files.h"
#include "editor/core/core/script_reference.h"
#include "editor/core/core/selection_commands.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/spelling.h"

#include <QApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLocale>
#include <QPrinter>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace pennwick;

namespace {

int usage() {
    std::fputs(
        "usage: pennwick-probe tagkind TEXT | colour FILE LINE | open IN OUT [--lf] | imagesize FILE |\n"
        "       htmlcolor [--force-hex] TEXT | listbutton KEY | fileinfo PATH |\n"
        "       convert-lines ol|ul|rows|cells|br | strip-outer TEXT | spell FILE |\n"
        "       print FILE OUT.pdf [--numbers] | browsers | hotspot URL | weight FILE |\n"
        "       appcommand PROGRAM CMDLINE DOCUMENT | jssplit TEXT |\n"
        "       replace-in-files [--case] [--backup] [--deep] FOLDER FIND REPLACEMENT |\n"
        "       rename OLD NEW | entities to|from FILE\n",
        stderr);
    return 2;
}

int refused(const Report& report) {
    std::fprintf(stderr, "%s\n", report.text.toLocal8Bit().constData());
    return 1;
}

int tagKind(const QStringList& args) {
    std::printf("%d\n", TagKindOf(args[1]));
    return 0;
}

int convertLines(const QStringList& args) {
    const std::pair<const char*, LineConversion> kinds[] = {{"ol", LineConversion::orderedList},
                                                            {"ul", LineConversion::unorderedList},
                                                            {"rows", LineConversion::tableRows},
                                                            {"cells", LineConversion::tableCells},
                                                            {"br", LineConversion::breaks}};
    for (const auto& [name, kind] : kinds) {
        if (args[1] != QLatin1String(name)) continue;
        SetLowerCaseTags(RegGetBool(kRootKey, QStringLiteral("LowerCaseTags"), false));
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) return 1;
        QString text = QString::fromUtf8(in.readAll());
        if (text.endsWith(u'\n')) text.chop(1);
        QStringList lines = text.split(u'\n');
        for (QString& l : lines)
            if (l.endsWith(u'\r')) l.chop(1);
        const QByteArray out = ConvertLinesText(lines, kind).toUtf8();
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        return 0;
    }
    return usage();
}

int weighFile(const QStringList& args) {
    LoadHTMLExtensions(kRootKey);
    std::printf("%s\n", WeightFigures(WeighDocument(args[1])).join(u'|').toUtf8().constData());
    return 0;
}

int appCommand(const QStringList& args) {
    for (const QString& a : QStringList{args[1]} + LauncherArguments(args[2], args[3]))
        std::printf("%s\n", a.toUtf8().constData());
    return 0;
}

int jsSplit(const QStringList& args) {
    const auto [start, end] = SplitScriptEntry(args[1]);
    std::printf("%s\n%s\n", start.toUtf8().constData(), end.toUtf8().constData());
    return 0;
}

int listBrowsers(const QStringList&) {
    for (const TExternalBrowserInfo& b : LoadBrowserList())
        std::printf("%s|%s|%s\n", b.name.toUtf8().constData(), b.location.toUtf8().constData(),
                    b.useDDE ? "-1" : "0");
    return 0;
}

int hotSpot(const QStringList& args) {
    std::printf("%s\n", HotSpotName(HotSpotActionOf(args[1])));
    return 0;
}

int stripOuter(const QStringList& args) {
    const std::optional<QString> out = StripOuterTags(args[1]);
    std::printf("%s\n", (out ? *out : args[1]).toUtf8().constData());
    return 0;
}

int fileInfo(const QStringList& args) {
    LoadHTMLExtensions(QStringLiteral("Software\\Pennwick"));
    const FileViewRow row = MakeFileViewRow(args[1], false, false);
    std::printf("%s|%s|%s|%d\n", row.details.value(0).toUtf8().constData(),
                row.details.value(1).toUtf8().constData(), row.details.value(2).toUtf8().constData(),
                row.icon);
    return 0;
}

int printFile(const QStringList& args) {
    const LoadedDocument doc = ReadDocumentFile(args[1]);
    if (!doc.ok) return refused(doc.report);
    const MemoryEditor editor(doc.text);
    QStringList lines;
    for (int l = 1; l <= editor.lineCount(); ++l) lines << editor.lineText(l);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(args[2]);
    const QString title = QFileInfo(args[1]).absoluteFilePath();
    try {
        PrintEditorLines(
            printer,
            PrintCommandLines(lines, title, QLocale().toString(QDate::currentDate(), QLocale::ShortFormat),
                              args.size() == 4, 8),
            title, QFontDatabase::systemFont(QFontDatabase::FixedFont));
    } catch (const ELinePrinter& e) {
        return refused({Report::error, e.text});
    }
    return 0;
}

int spellWords(const QStringList& args) {
    const LoadedDocument doc = ReadDocumentFile(args[1]);
    if (!doc.ok) return refused(doc.report);
    MemoryEditor editor(doc.text);
    SpellChecker checker(SpellDictionariesFromSettings());
    if (!checker.ok()) return refused({Report::error, QStringLiteral("No dictionary.")});
    SpellSession session(checker, [](const QString& word, const QStringList&) {
        std::printf("%s\n", word.toUtf8().constData());
        return SpellAnswer{};
    });
    SpellCheckBetweenTags(editor, {}, [&](EditorBase& e) { return session.checkSelection(e); });
    return 0;
}

int colourRuns(const QStringList& args) {
    const LoadedDocument doc = ReadDocumentFile(args[1]);
    if (!doc.ok) return refused(doc.report);
    const MemoryEditor editor(doc.text);
    bool ok = false;
    const int line = args[2].toInt(&ok);
    if (!ok || line < 1 || line > editor.lineCount()) return usage();
    for (const ColorRun& run : LineColors(editor, line, CodingOptionsFromSettings()))
        std::printf("%d-%d %s\n", run.from, run.to, ColorClassName(run.color));
    return 0;
}

int openAndSave(const QStringList& args) {
    const LoadedDocument doc = ReadDocumentFile(args[1]);
    if (!doc.ok) return refused(doc.report);
    const MemoryEditor editor(doc.text);
    Report report;
    if (!WriteDocumentFile(args[2], editor.allText(), doc.encoding,
                           args.size() == 4 ? LineBreaks::lf : doc.lineBreaks, report))
        return refused(report);
    return 0;
}

int imageSize(const QStringList& args) {
    ReadImageSizeSetting();
    int w = 0, h = 0;
    GetImageSize(args[1], w, h);
    std::printf("%d %d\n", w, h);
    return 0;
}

int htmlColor(const QStringList& args) {
    ColorChoice choice;
    choice.forceHex = args.size() == 3;
    choice.SetHTMLColor(args.last());
    std::printf("%s\n%s\n", choice.EntryText(choice.Index()).toUtf8().constData(),
                choice.GetHTMLColor().toUtf8().constData());
    return 0;
}

int replaceInFiles(const QStringList& args) {
    ReplaceOptions options;
    bool deep = false;
    qsizetype at = 1;
    for (; at < args.size() - 3; ++at) {
        if (args[at] == QLatin1String("--case"))
            options.matchCase = true;
        else if (args[at] == QLatin1String("--backup"))
            options.makeBackups = true;
        else if (args[at] == QLatin1String("--deep"))
            deep = true;
        else
            return usage();
    }
    if (args.size() - at != 3 || args[at + 1].isEmpty()) return usage();
    LoadHTMLExtensions(QStringLiteral("Software\\Pennwick"));
    const QString masks = HTMLExtensionMask(QStringLiteral("|"));
    const QStringList files = deep ? ListFilesByMasksDeep(args[at], masks)
                                   : ListFilesByMasks(args[at], masks).value_or(QStringList());
    for (const ReplaceRow& row : ReplaceInFiles(files, args[at + 1], args[at + 2], options).rows)
        std::printf("%s|%d|%s\n", row.file.toUtf8().constData(), row.count, row.message.toUtf8().constData());
    return 0;
}

int renameFile(const QStringList& args) {
    const QFileInfo old(args[1]);
    const QString text = RenameInFolder(old.absolutePath(), old.fileName(), args[2]);
    if (text.isEmpty()) return 0;
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    return 1;
}

int convertEntities(const QStringList& args) {
    const LoadedDocument doc = ReadDocumentFile(args[2]);
    if (!doc.ok) return refused(doc.report);
    QString text = doc.text;
    const int total = ConvertExtendedCharsText(text, args[1] == QLatin1String("to"));
    Report report;
    if (total > 0 && !WriteDocumentFile(args[2], text, doc.encoding, doc.lineBreaks, report))
        return refused(report);
    std::printf("%d replacements made.\n", total);
    return 0;
}

int listButton(const QStringList& args) {
    for (const ListMenuEntry& e : LoadListMenu(args[1]))
        std::printf("%d|%s|%s|%s|%s\n", static_cast<int>(e.action), e.title.toUtf8().constData(),
                    e.startTag.toUtf8().constData(), e.endTag.toUtf8().constData(),
                    e.fileName.toUtf8().constData());
    return 0;
}

// A command: its name, the arguments it takes, and what it does.
struct Command {
    const char* name;
    qsizetype words;  // how many, the name among them; 0: `fits` says whether they fit
    int (*run)(const QStringList& args);
    bool (*fits)(const QStringList& args) = nullptr;
};

const Command kCommands[] = {
    {"tagkind", 2, tagKind},
    {"convert-lines", 2, convertLines},
    {"weight", 2, weighFile},
    {"appcommand", 4, appCommand},
    {"jssplit", 2, jsSplit},
    {"browsers", 1, listBrowsers},
    {"hotspot", 2, hotSpot},
    {"strip-outer", 2, stripOuter},
    {"fileinfo", 2, fileInfo},
    {"print", 0, printFile,
     [](const QStringList& args) {
         return args.size() == 3 || (args.size() == 4 && args[3] == QLatin1String("--numbers"));
     }},
    {"spell", 2, spellWords},
    {"colour", 3, colourRuns},
    {"open", 0, openAndSave,
     [](const QStringList& args) {
         return args.size() == 3 || (args.size() == 4 && args[3] == QLatin1String("--lf"));
     }},
    {"imagesize", 2, imageSize},
    {"htmlcolor", 0, htmlColor,
     [](const QStringList& args) {
         return args.size() == 2 || (args.size() == 3 && args[1] == QLatin1String("--force-hex"));
     }},
    {"replace-in-files", 0, replaceInFiles, [](const QStringList& args) { return args.size() >= 4; }},
    {"rename", 3, renameFile},
    {"entities", 0, convertEntities,
     [](const QStringList& args) {
         return args.size() == 3 && (args[1] == QLatin1String("to") || args[1] == QLatin1String("from"));
     }},
    {"listbutton", 2, listButton},
};

}  // namespace

int main(int argc, char** argv) {
    // A write past a size limit fails with EFBIG and is reported.
    std::signal(SIGXFSZ, SIG_IGN);
    // Printing measures fonts, which needs the GUI side of Qt, not a screen.
    const bool printing = argc >= 2 && std::strcmp(argv[1], "print") == 0;
    if (printing && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> application = printing ? std::make_unique<QApplication>(argc, argv)
                                                             : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *application;
    const QStringList args = app.arguments().mid(1);
    for (const Command& c : kCommands)
        if (!args.isEmpty() && args[0] == QLatin1String(c.name) &&
            (c.fits ? c.fits(args) : args.size() == c.words))
            return c.run(args);
    return usage();
}
