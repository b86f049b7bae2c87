/*
 * Works the link verification dialogs, window and printed report through their widgets and reads
 * the results back. A modal dialog blocks its caller, so the steps to take in it are handed to
 * WhenShown before the call that opens it. Boxes answers the message prompts and keeps their
 * texts. The window verifies while the event loop goes on, so a test must wait until running is
 * false before it reads the rows. Reports are printed to PDF and turned back into text.
 */
#include "editor/core/tests/sandbox.h"
#include "editor/dialogs/tests/peers.h"
#include "editor/dialogs/tests/print_qstring.h"
#include "editor/dialogs/tests/ui_helpers.h"
#include "editor/dialogs/ui/link_dialogs.h"
#include "editor/dialogs/ui/link_window.h"

#include "platform/testsupport/run.h"
#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace pennwick;
using namespace pennwick_test;

namespace {

// Presses the real button so that the dialog's own check of the input runs, which may keep it
// open.
void ClickOk(QDialog& d) { d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); }

QString Write(const Sandbox& box, const QString& name, const QString& text) {
    return box.write(name, text.toUtf8());
}

}  // namespace

TEST(LinkDialogs, RootDialogChecksWhatIsTypedAndKeepsTheHistory) {
    Sandbox box;
    Boxes boxes;
    // Seeds the remembered root and marks it as the default; the dialog is expected to open with
    // both.
    StoreChosenRoot("http://h/old", true);
    QString root;
    WhenShown<TfLinkTestRoot>([&](TfLinkTestRoot& d) {
        auto* combo = d.findChild<QComboBox*>("cboRoot");
        // An editable combo box may pass the focus on to its line edit, so either one counts.
        EXPECT_TRUE(d.focusWidget() == combo || d.focusWidget() == combo->lineEdit());
        EXPECT_TRUE(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isDefault());
        EXPECT_EQ(combo->currentText(), "http://h/old");
        EXPECT_TRUE(d.findChild<QCheckBox*>("chkDefault")->isChecked());
        // A scheme without a host is neither a URL nor a path, so OK must show the message and
        // leave the dialog open.
        combo->setCurrentText("http://");
        ClickOk(d);
        EXPECT_TRUE(d.isVisible());  // refused, still open
        combo->setCurrentText("http://127.0.0.1/site/");
        d.findChild<QCheckBox*>("chkDefault")->setChecked(false);
        ClickOk(d);
    });
    ASSERT_TRUE(AskRootURL(nullptr, root));
    // The result loses its trailing slash, while the history below keeps the text as typed, newest
    // first.
    EXPECT_EQ(root, "http://127.0.0.1/site");
    EXPECT_EQ(boxes.texts(), QStringList{"Please enter either a valid URL or a local path."});
    // Accepting with the box unchecked also clears the default stored earlier.
    EXPECT_EQ(DefaultLinkRoot(), "");
    EXPECT_EQ(LoadRootHistory(), QStringList({"http://127.0.0.1/site/", "http://h/old"}));

    WhenShown<TfLinkTestTimeout>([&](TfLinkTestTimeout& d) {
        auto* edit = d.findChild<QLineEdit*>("txtTimeout");
        EXPECT_EQ(d.focusWidget(), edit);
        EXPECT_EQ(edit->text(), "30");
        // One press of the button adds 5.
        d.findChild<QToolButton*>("btnUp")->click();
        EXPECT_EQ(edit->text(), "35");
        edit->clear();
        // Typed key by key because setText would bypass a validator. The "x" is dropped and the
        // "0" stays.
        QTest::keyClicks(edit, "0x");  // only digits go in
        EXPECT_EQ(edit->text(), "0");
        ClickOk(d);
    });
    // Starts at a value the dialog can't give, so the 0 below must have been written by it. Zero
    // is a valid answer and is stored like others.
    int seconds = -1;
    ASSERT_TRUE(AskTimeout(nullptr, seconds));
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(LoadLinkTimeout(), 0);
}

TEST(LinkWindow, VerifiesBesideTheWindowThreadAndCancels) {
    Sandbox box;
    Boxes boxes;
    Silent silent;
    const QString slow = QStringLiteral("http://127.0.0.1:%1").arg(silent.port());
    Write(box, "site/here.htm", "x");
    const QString doc = Write(box, "site/page.htm",
                              "<a href=\"" + slow + "/a\">a</a>\r\n<a href=\"here.htm\">h</a>\r\n<a href=\"" +
                                  slow + "/b\">b</a>\r\n");
    TfLinkTest window;
    // Long enough that the cancel, not the time-out, ends the first slow link.
    window.setTimeOut(30);
    window.LoadDocument(doc, box.file("site"));
    window.show();
    ASSERT_EQ(window.model()->rowCount(), 3);
    EXPECT_EQ(window.windowTitle(), "Link Verification - [" + doc + "]");
    int ticks = 0;
    QTimer timer;
    // The timer fires only while this thread's event loop turns, so a tick count above zero shows
    // that the verification didn't block the window.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        // Cancel once the first slow link is being asked for.
        if (window.running() && window.statusText().startsWith(" Verifying " + slow + "/a"))
            window.findChild<QToolButton*>("spdCancel")->click();
    });
    // Started before VerifyAll so that it is already ticking when the first slow link is reached.
    timer.start(10);
    window.VerifyAll();
    QTRY_VERIFY_WITH_TIMEOUT(!window.running(), 30000);
    timer.stop();
    // The rows stand sorted: here.htm, then /a, then /b.
    const QList<LinkRow>& rows = window.model()->rows();
    // The checks below go by index, so the sort order is pinned first.
    ASSERT_EQ(rows[1].link, slow + "/a");
    EXPECT_EQ(rows[0].status, "Verified");
    EXPECT_EQ(rows[1].status, "Operation has been canceled");
    EXPECT_EQ(rows[1].picture, kLinkFailed);
    EXPECT_EQ(rows[2].status, "Untested");
    EXPECT_EQ(rows[2].picture, kLinkUntestedDoc);
    EXPECT_GT(ticks, 0);
    EXPECT_FALSE(window.running());

    // Only checked rows take part.
    for (int i = 0; i < 3; ++i)
        window.model()->setData(window.model()->index(i, 0), i == 0 ? Qt::Checked : Qt::Unchecked,
                                Qt::CheckStateRole);
    window.VerifyAll();
    QTRY_VERIFY_WITH_TIMEOUT(!window.running(), 30000);
    // The second run verifies the checked row. The cancelled row takes no part, and its old
    // message has given way to "Untested".
    EXPECT_EQ(window.model()->rows()[0].status, "Verified");
    EXPECT_EQ(window.model()->rows()[1].status, "Untested");
    window.model()->setData(window.model()->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    // With nothing checked there is no run to wait for, just the message, which is the only one in
    // this test.
    window.VerifyAll();
    EXPECT_EQ(boxes.texts(), QStringList{"No links are selected."});
}

TEST(LinkWindow, ModifyingALinkChangesTheQuotedFormAndSavesOnClose) {
    Sandbox box;
    Boxes boxes;
    // Answers the question about saving that comes up on close.
    boxes.answer = talvern::ui::Answer::yes;
    const QString doc =
        Write(box, "site/page.htm", "<a href=\"a.htm\">a</a>\r\n<a href=\"banana.htm\">b</a>\r\n");
    TfLinkTest window;
    window.LoadDocument(doc, box.file("site"));
    window.show();
    const QList<LinkRow>& rows = window.model()->rows();
    ASSERT_EQ(rows.size(), 2);
    ASSERT_EQ(rows[0].link, "a.htm");
    // The status line counts the quoted uses of the current link, so "banana.htm" adds nothing.
    EXPECT_EQ(window.statusText(), " \"a.htm\" appears 1 time in this document");
    WhenShown<TfLinkTestModifyLink>([&](TfLinkTestModifyLink& d) {
        auto* edit = d.findChild<QLineEdit*>("txtChangeTo");
        EXPECT_EQ(d.focusWidget(), edit);
        EXPECT_EQ(edit->text(), "a.htm");
        edit->setText("b.htm");
        ClickOk(d);
    });
    window.ModifyLink();
    // The window holds the text with bare line feeds. The file had CRLF, which the save must put
    // back, as the last check shows.
    EXPECT_EQ(window.sourceText(), "<a href=\"b.htm\">a</a>\n<a href=\"banana.htm\">b</a>\n");
    EXPECT_EQ(window.model()->rows()[0].link, "b.htm");
    EXPECT_EQ(window.model()->rows()[0].fullUrl, box.file("site/b.htm"));
    // close returns true only if the window accepts it, here after the prompt is answered with
    // yes.
    EXPECT_TRUE(window.close());
    EXPECT_EQ(boxes.texts(), QStringList{"Save changes to " + doc + "?"});
    EXPECT_TRUE(window.saved());
    EXPECT_EQ(ReadAll(doc), "<a href=\"b.htm\">a</a>\r\n<a href=\"banana.htm\">b</a>\r\n");
}

TEST(LinkReport, PagesFiltersAndCutLinks) {
    Sandbox box;
    QList<LinkRow> rows;
    // Too wide for its column, with a marker at the end that should be cut away. No dots may take
    // its place.
    rows.append(
        {QString(120, u'L') + "END", "http://h/long", "Verified", false, kLinkVerified, kLinkChecked});
    rows.append({"slow.htm", "http://h/slow.htm", "Timed out", false, kLinkTimedOut, kLinkChecked});
    rows.append(
        {"gone.htm", "http://h/gone.htm", "HTTP/1.1 404 Not Found", false, kLinkFailed, kLinkChecked});
    // Enough rows to run past one page, while the two failed rows fit on a single one.
    for (int i = 0; i < 150; ++i)
        rows.append({QStringLiteral("ok%1.htm").arg(i), "http://h/ok", "Verified", false, kLinkVerified,
                     kLinkChecked});
    // The PDF is read while the printer object still exists, so PrintLinks has to finish painting
    // before it returns. Needs pdftotext on the machine.
    const auto print = [&](PrintFilter filter, const QString& name) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(box.file(name + ".pdf"));
        PrintLinks(rows, "/Site/Docs/Page.HTM", filter, printer);
        const auto r =
            talvern::test::Run({"pdftotext", "-layout", box.file(name + ".pdf").toStdString(), "-"});
        EXPECT_EQ(r.status, 0);
        return QString::fromStdString(r.out);
    };
    const QString all = print(PrintFilter::all, "all");
    // The title shows the document's path in lower case, whatever its spelling.
    EXPECT_TRUE(all.contains("Pennwick Link Verification - /site/docs/page.htm"));
    EXPECT_TRUE(all.contains("Page 2"));
    EXPECT_TRUE(all.contains("LLLLLLLLLL"));
    EXPECT_FALSE(all.contains("END"));  // cut at its end
    EXPECT_FALSE(all.contains("..."));
    // This filter takes timed-out rows along with failed ones.
    const QString failed = print(PrintFilter::failed, "failed");
    EXPECT_TRUE(failed.contains("slow.htm"));
    EXPECT_TRUE(failed.contains("gone.htm"));
    EXPECT_FALSE(failed.contains("ok1.htm"));
    EXPECT_FALSE(failed.contains("Page 2"));
    // Finding the last of the 150 rows shows that the filtered report runs to the end of the list.
    const QString verified = print(PrintFilter::verified, "verified");
    EXPECT_FALSE(verified.contains("slow.htm"));
    EXPECT_TRUE(verified.contains("ok149.htm"));
}
