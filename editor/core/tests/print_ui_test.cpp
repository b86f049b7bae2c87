// The print command through a PDF, and the steps through the tabs.
#include "editor_tab.h"
#include "html_editor.h"
#include "main_window.h"
#include "modal.h"
#include "sandbox.h"
#include "startup.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>

using namespace pennwick;
using pennwick_test::Sandbox;

namespace {
QString q(const char* s) { return QString::fromUtf8(s); }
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
    w.action(q("mnuViewNext"))->trigger();
    EXPECT_EQ(tabs.TabIndex(), 0);
    w.action(q("mnuViewPrevious"))->trigger();
    EXPECT_EQ(tabs.TabIndex(), 2);
    w.action(q("mnuViewPrevious"))->trigger();
    w.action(q("mnuViewPrevious"))->trigger();
    ASSERT_EQ(w.ActiveEditor()->FileName(), file);

    const QString pdf = box.file(q("out.pdf"));
    w.ActiveEditor()->SetTabSize(4);
    ModalRunnerScope runner([&](QDialog& d) {
        auto* dialog = qobject_cast<QPrintDialog*>(&d);
        EXPECT_NE(dialog, nullptr);
        dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
        dialog->printer()->setOutputFileName(pdf);
        return int(QDialog::Accepted);
    });
    w.action(q("mnuFilePrint"))->trigger();
    QProcess text;
    text.start(q("pdftotext"), {q("-layout"), pdf, q("-")});
    ASSERT_TRUE(text.waitForFinished(60000));
    const QString out = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(out.contains(q("Pennwick 2.5 - ") + file)) << out.toStdString();
    EXPECT_TRUE(out.contains(q("Print Date: ")));
    EXPECT_TRUE(out.contains(q("1:     one")));
    EXPECT_TRUE(out.contains(q("2:         tab")));
    EXPECT_TRUE(out.contains(q("Page 1")));
}
