// The print command through a PDF, and the steps through the tabs.
#include "editor/core/controls/modal.h"
#include "editor/core/core/startup.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>

using namespace pennwick;
using pennwick_test::Sandbox;

namespace {
using pennwick_test::q;

// Answers the print dialog with a PDF printer writing to PDF.
ModalRunnerScope PrintingTo(const QString& pdf) {
    // The path is captured by value because the runner is called later, when this function has
    // long returned. Its return value stands for the user's answer, so the dialog need not be
    // shown; what was set on its printer is what the print job then uses.
    return ModalRunnerScope([pdf](QDialog& d) {
        auto* dialog = qobject_cast<QPrintDialog*>(&d);
        EXPECT_NE(dialog, nullptr);
        dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
        dialog->printer()->setOutputFileName(pdf);
        return int(QDialog::Accepted);
    });
}
}  // namespace

TEST(PrintCommand, PrintsTheActiveDocumentAndStepsWrapAround) {
    Sandbox box;
    TfMain w;
    w.InterpretCommandLine({});
    w.AfterCreate();
    const QString file = box.write(q("p.html"), "one\r\n\ttab\r\nthree");
    w.OpenDocument(file);
    w.OpenDocument(box.write(q("two.html"), "2"));
    w.OpenDocument(box.write(q("three.html"), "3"));
    TqvHTMLEditorTab& tabs = *w.TabHost();
    ASSERT_EQ(tabs.Documents().size(), 3);
    ASSERT_EQ(tabs.TabIndex(), 2);
    // With three tabs and the last one (index 2) active, next wraps to 0 and previous wraps back
    // to 2. Two more steps back go 2, 1, 0, which makes p.html, the first document opened, the one
    // that is printed below.
    w.action(q("mnuViewNext"))->trigger();
    EXPECT_EQ(tabs.TabIndex(), 0);
    w.action(q("mnuViewPrevious"))->trigger();
    EXPECT_EQ(tabs.TabIndex(), 2);
    w.action(q("mnuViewPrevious"))->trigger();
    w.action(q("mnuViewPrevious"))->trigger();
    ASSERT_EQ(w.ActiveEditor()->FileName(), file);

    const QString pdf = box.file(q("out.pdf"));
    w.ActiveEditor()->SetTabSize(4);
    ModalRunnerScope runner = PrintingTo(pdf);
    // The print command shows the progress window while it prints.
    struct ShowSpy : QObject {
        QStringList shown;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Show && o->objectName() == QLatin1String("TPrntProgDlg"))
                shown << static_cast<QWidget*>(o)->windowTitle();
            // False lets the event go on to its receiver; the spy only watches.
            return false;
        }
    } spy;
    qApp->installEventFilter(&spy);
    // The window answers while it prints: a timer's ticks land meanwhile.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(0);
    // The spy is connected before the command starts, so a quick finish is not missed. The trigger
    // returns with the job still running, and the wait below runs the event loop that carries it
    // on.
    QSignalSpy finished(&w, &TfMain::printFinished);
    w.action(q("mnuFilePrint"))->trigger();
    ASSERT_TRUE(w.PrintJobRunning());
    w.action(q("mnuFilePrint"))->trigger();  // no second job while one runs
    ASSERT_TRUE(finished.wait(60000));
    tick.stop();
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(w.PrintJobRunning());
    qApp->removeEventFilter(&spy);
    EXPECT_EQ(spy.shown, QStringList{q("Print Progress")});
    // Hidden windows are listed here too, so the progress window must have been destroyed, not
    // just closed.
    for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_NE(top->objectName(), q("TPrntProgDlg"));
    QProcess text;
    // The layout option keeps the columns, on which the counts of spaces below depend.
    text.start(q("pdftotext"), {q("-layout"), pdf, q("-")});
    ASSERT_TRUE(text.waitForFinished(60000));
    const QString out = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(out.contains(q("Pennwick 2.5 - ") + file)) << out.toStdString();
    EXPECT_TRUE(out.contains(q("Print Date: ")));
    EXPECT_TRUE(out.contains(q("1:     one")));
    EXPECT_TRUE(out.contains(q("2:         tab")));
    EXPECT_TRUE(out.contains(q("Page 1")));
}

TEST(PrintCommand, LeavesTheEditorsWrapAsItWas) {
    Sandbox box;
    TfMain w;
    w.InterpretCommandLine({});
    w.AfterCreate();
    w.OpenDocument(box.write(q("long.html"), QByteArray(300, 'w') + "\r\nend"));
    const QString pdf = box.file(q("out.pdf"));
    ModalRunnerScope runner = PrintingTo(pdf);
    for (bool wrap : {true, false}) {
        w.SetWordWrap(wrap);
        QSignalSpy finished(&w, &TfMain::printFinished);
        w.action(q("mnuFilePrint"))->trigger();
        // A spy's wait only answers to a signal sent after it is called, so a job that ended
        // inside the trigger is recognised by its count first.
        ASSERT_TRUE(finished.count() > 0 || finished.wait(60000));
        EXPECT_EQ(w.ActiveEditor()->wordWrap(), wrap);
        EXPECT_EQ(w.action(q("mnuOptWordWrap"))->isChecked(), wrap);
    }
}
