// The main window with a help topic folder of its own, for the help pane's tests.
#pragma once

#include "editor/core/tests/main_fixture.h"
#include "editor/core/ui/main_window.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTextBrowser>

#include <sys/stat.h>

namespace pennwick_test {

// A topic folder whose pages are named in other cases than its lines give.
class HelpFixture : public MainWindowFixture {
protected:
    HelpFixture() {
        box.write(QStringLiteral("help/htmlib.dat"),
                  "<TD,td.htm\r\ntable,tables.htm\r\n<TABLE,Table.HTM#top\r\n");
        for (const char* page : {"QR-Main.htm", "TD.HTM", "Tables.htm", "table.htm", "Resources.htm"})
            box.write(QStringLiteral("help/") + QString::fromUtf8(page), QByteArray("<P>") + page + "</P>");
        start();
        w->Settings().htmlibTopicFile = box.file(QStringLiteral("help/htmlib.dat"));
        w->Settings().useInternalHTMLHelp = true;
        w->resize(1200, 700);
        w->show();
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
    }
    ~HelpFixture() override { qputenv("PATH", path); }
    QTextBrowser* viewer() { return w->findChild<QTextBrowser*>(QStringLiteral("htmlibViewer")); }
    // The page the pane shows, by its file's name.
    QString shown() {
        QTextBrowser* v = viewer();
        return v ? QFileInfo(v->source().toLocalFile()).fileName() : QString();
    }
    QWidget* pane() { return w->findChild<QWidget*>(QStringLiteral("pnlHTMLib")); }
    void caretIn(const char* text, int column) {
        w->ActiveEditor()->setAllText(QString::fromUtf8(text));
        w->ActiveEditor()->setCaret({1, column});
    }
    // An xdg-open first on PATH that writes its argument to a file.
    QString fakeOpener() {
        const QString out = box.file(QStringLiteral("opened.txt"));
        const QString script =
            box.write(QStringLiteral("bin/xdg-open"),
                      "#!/bin/sh\nprintf '%s' \"$1\" > \"" + QFile::encodeName(out) + ".tmp\" && mv \"" +
                          QFile::encodeName(out) + ".tmp\" \"" + QFile::encodeName(out) + "\"\n");
        chmod(QFile::encodeName(script).constData(), 0755);
        qputenv("PATH", QFile::encodeName(box.file(QStringLiteral("bin"))) + ':' + path);
        return out;
    }
    QString opened(const QString& out) {
        if (!QTest::qWaitFor([&] { return QFileInfo::exists(out); }, 30000)) return QString();
        const QString text = QString::fromUtf8(ReadAll(out));
        QFile::remove(out);
        return text;
    }
    QByteArray path = qgetenv("PATH");
};

}  // namespace pennwick_test
