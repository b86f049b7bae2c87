// Opens one document in the editor control under the offscreen platform and
// prints the time of each phase in milliseconds, tab-separated:
// read, decode, set (text and layout), colour (the lines in view), paint,
// and the number of lines. Given FIND and REPLACEMENT as well, it then runs
// the Replace dialog's Replace All (any case, not whole words) and prints
// its time in milliseconds and the number of replacements instead.
#include "editor/core/core/coloring.h"
#include "editor/core/core/document_text.h"
#include "editor/core/core/editing.h"
#include "editor/core/core/files.h"
#include "editor/core/ui/html_editor.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2 && argc != 4) {
        std::fputs("usage: pennwick_open_bench FILE [FIND REPLACEMENT]\n", stderr);
        return 2;
    }
    pennwick::TqvHTMLEditor editor;
    editor.resize(1000, 700);
    editor.show();
    QElapsedTimer t;
    t.start();
    QByteArray bytes;
    if (!pennwick::ReadFileText(QString::fromLocal8Bit(argv[1]), bytes)) return 1;
    const qint64 read = t.nsecsElapsed();
    const pennwick::DecodedText d = pennwick::DecodeDocument(bytes);
    const QString text = pennwick::ToCrLf(d.text);
    const qint64 decode = t.nsecsElapsed();
    editor.suspendPainting();  // colours once, below, as a load does
    editor.setAllText(text);
    const qint64 set = t.nsecsElapsed();
    editor.resumePainting();
    const qint64 colour = t.nsecsElapsed();
    const QPixmap shown = editor.viewport()->grab();
    const qint64 paint = t.nsecsElapsed();
    if (argc == 4) {
        QElapsedTimer r;
        r.start();
        const int count = pennwick::ReplaceAllFound(editor, QString::fromLocal8Bit(argv[2]),
                                                    QString::fromLocal8Bit(argv[3]), false, false);
        editor.viewport()->repaint();
        std::printf("%.1f\t%d\n", r.nsecsElapsed() / 1e6, count);
        return count > 0 ? 0 : 1;
    }
    std::printf("%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%d\n", read / 1e6, (decode - read) / 1e6, (set - decode) / 1e6,
                (colour - set) / 1e6, (paint - colour) / 1e6, editor.lineCount());
    return shown.isNull() ? 1 : 0;
}
