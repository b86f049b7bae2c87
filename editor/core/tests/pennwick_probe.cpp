// A driver for tests and checks of the editor's document handling, without a
// window:
//   pennwick-probe tagkind TEXT        the tag kind of TEXT
//   pennwick-probe colour FILE LINE    the colour runs of that line, one
//                                      "FROM-TO CLASS" a line, with the coding
//                                      settings of the settings store
//   pennwick-probe open IN OUT [--lf]  loads IN as the editor does, saves OUT
// A refused load or save exits 1 with the editor's message on standard error.
#include "coloring.h"
#include "document_file.h"
#include "html.h"
#include "memory_editor.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>

using namespace pennwick;

namespace {

int usage() {
    std::fputs("usage: pennwick-probe tagkind TEXT | colour FILE LINE | open IN OUT [--lf]\n", stderr);
    return 2;
}

int refused(const Report& report) {
    std::fprintf(stderr, "%s\n", report.text.toLocal8Bit().constData());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A write past a size limit fails with EFBIG and is reported.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("tagkind")) {
        std::printf("%d\n", TagKindOf(args[1]));
        return 0;
    }
    if (args.size() == 3 && args[0] == QLatin1String("colour")) {
        const LoadedDocument doc = ReadDocumentFile(args[1], false);
        if (!doc.ok) return refused(doc.report);
        const MemoryEditor editor(doc.text);
        bool ok = false;
        const int line = args[2].toInt(&ok);
        if (!ok || line < 1 || line > editor.lineCount()) return usage();
        for (const ColorRun& run : LineColors(editor, line, CodingOptionsFromSettings()))
            std::printf("%d-%d %s\n", run.from, run.to, ColorClassName(run.color));
        return 0;
    }
    if ((args.size() == 3 || (args.size() == 4 && args[3] == QLatin1String("--lf"))) &&
        args[0] == QLatin1String("open")) {
        const LoadedDocument doc = ReadDocumentFile(args[1], false);
        if (!doc.ok) return refused(doc.report);
        const MemoryEditor editor(doc.text);
        Report report;
        if (!WriteDocumentFile(args[2], editor.allText(), doc.encoding, args.size() == 4, report))
            return refused(report);
        return 0;
    }
    return usage();
}
