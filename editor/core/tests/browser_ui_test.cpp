// The browser view, the browser engine's web view, in the Browse page and the
// help pane and on its own: its copies, mapping, "Edit this page", its links
// and a silent server, against a real loopback web server.
#include "editor/core/controls/modal.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/tests/help_fixture.h"
#include "editor/core/tests/page_text.h"
#include "editor/core/tests/preview_fixture.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/new_document.h"
#include "editor/core/ui/preview.h"
#include "editor/dialogs/core/project_store.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace pennwick;
using Boxes = talvern::test::DefaultAnswers;
using pennwick_test::HelpFixture;
using pennwick_test::PreviewFixture;
using pennwick_test::Sandbox;
using pennwick_test::SilenceNotices;

namespace {

using pennwick_test::q;

// A loopback web server over a folder, on a port of its own.
class WebServer {
public:
    explicit WebServer(const QString& folder) {
        server_.setWorkingDirectory(folder);
        server_.setProcessChannelMode(QProcess::MergedChannels);
        server_.start(q("python3"),
                      {q("-u"), q("-m"), q("http.server"), q("0"), q("--bind"), q("127.0.0.1")});
        QByteArray seen;
        const QRegularExpression port(q("port (\\d+)"));
        while (server_.waitForReadyRead(30000)) {
            seen += server_.readAll();
            const auto m = port.match(QString::fromUtf8(seen));
            if (m.hasMatch()) {
                port_ = m.captured(1).toInt();
                break;
            }
        }
    }
    ~WebServer() {
        server_.kill();
        server_.waitForFinished(30000);
    }
    int port() const { return port_; }

private:
    QProcess server_;
    int port_ = 0;
};

TEST_F(PreviewFixture, BrowserViewCopiesMapsAndEditsThePage) {
    SilenceNotices();
    RegPutString(kRootKey + q("\\InternalBrowser"), q("UseMSIE"), "-1");
    const QString site = box.file(q("s"));
    const QString page = box.write(q("s/page.shtml"), "<p>Served page</p>");
    box.write(q("s/other.htm"), "<p>Other</p>");
    start();
    ASSERT_TRUE(w->Settings().useMSIE);
    w->OpenDocument(page);
    pages->setCurrentIndex(1);
    TqvBrowserControl* browser = w->BrowserControl();
    ASSERT_NE(browser, nullptr);
    // The copy takes the document's extension, beside it; it goes on the way back.
    ASSERT_EQ(TempCopies().size(), 1);
    const QString copy = TempCopies()[0];
    EXPECT_TRUE(QFileInfo(copy).fileName().startsWith(q("~pw"))) << copy.toStdString();
    EXPECT_TRUE(copy.endsWith(q(".shtml")));
    EXPECT_EQ(QFileInfo(copy).absolutePath(), site);
    EXPECT_EQ(browser->LocationURL(), QUrl::fromLocalFile(copy).toString());
    EXPECT_TRUE(PageShows(browser, q("Served page")));
    EXPECT_TRUE(w->findChild<QWidget*>(q("pgMSIEToolbar"))->isVisibleTo(w.get()));
    {
        Boxes b;
        w->EditThisPage();
        EXPECT_EQ(b.texts(),
                  QStringList({q("The document in the browser is a temporary file created by Pennwick "
                                 "and cannot be edited.")}));
    }
    pages->setCurrentIndex(0);
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_FALSE(w->findChild<QWidget*>(q("pgMSIEToolbar"))->isVisibleTo(w.get()));

    // Mapped: the view is sent to the address on a real server and the label names its folder.
    WebServer server(site);
    ASSERT_GT(server.port(), 0);
    const QString prefix = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    w->Settings().defaultMapFrom = site;
    w->Settings().defaultMapTo = prefix;
    QSignalSpy done(browser, &TqvBrowserControl::documentComplete);
    pages->setCurrentIndex(1);
    ASSERT_EQ(TempCopies().size(), 1);
    const QString mapped = prefix + q("/") + QFileInfo(TempCopies()[0]).fileName();
    EXPECT_EQ(browser->LocationURL(), mapped);
    EXPECT_EQ(w->findChild<QLabel*>(q("lblMapping"))->text(), q("Mapped to ") + prefix + q("/"));
    EXPECT_EQ(w->StatusText(), q(" Retrieving ") + mapped + q("..."));  // until the page arrives
    QTRY_VERIFY_WITH_TIMEOUT(done.count() > 0, 30000);
    EXPECT_EQ(w->StatusText(), q(" Ready."));
    EXPECT_TRUE(PageShows(browser, q("Served page")));

    // Without a project the address is not mapped back: it is the web's to open.
    browser->Navigate(prefix + q("/other.htm?x=1#top"));
    QTRY_VERIFY_WITH_TIMEOUT(done.count() > 1, 30000);
    EXPECT_TRUE(PageShows(browser, q("Other")));
    QSignalSpy web(w.get(), &TfMain::openFromWebRequested);
    {
        // The request opens the Open from the Web dialog, left with Cancel here.
        ModalRunnerScope cancel([&](QDialog& d) {
            EXPECT_EQ(static_cast<TfOpenFromWeb&>(d).URL(), prefix + q("/other.htm"));
            return int(QDialog::Rejected);
        });
        w->EditThisPage();
    }
    ASSERT_EQ(web.count(), 1);
    EXPECT_EQ(web[0][0].toString(), prefix + q("/other.htm"));
    // The project's mapping takes a served page back to the file, which opens for editing.
    const QString project = box.file(q("site.pwp"));
    ASSERT_TRUE(WriteProjectMappings(project, site, prefix));
    w->ActiveEditor()->SetProjectFile(project);
    w->EditThisPage();
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(w->ActiveEditor()->FileName(), site + q("/other.htm"));
    {
        Boxes b;
        browser->Navigate(prefix + q("/missing.htm"));
        w->ActiveEditor()->SetProjectFile(project);
        w->EditThisPage();
        EXPECT_EQ(b.texts(), QStringList({q("Unable to locate ") + site + q("/missing.htm.")}));
    }

    // Back walks the addresses the view was sent to.
    browser->GoBack();
    EXPECT_EQ(browser->LocationURL(), prefix + q("/other.htm?x=1#top"));
}

TEST_F(PreviewFixture, AnUntitledDocumentPreviewsFromTheCurrentFolder) {
    SilenceNotices();
    RegPutString(kRootKey + q("\\InternalBrowser"), q("UseMSIE"), "-1");
    const QString folder = box.file(q("here"));
    QDir().mkpath(folder);
    start();
    w->ShowFolderInPanes(folder);
    w->ActiveEditor()->setAllText(q("<p>untitled</p>"));
    pages->setCurrentIndex(1);
    ASSERT_EQ(TempCopies().size(), 1);
    EXPECT_EQ(QFileInfo(TempCopies()[0]).absolutePath(), folder);
    EXPECT_TRUE(TempCopies()[0].endsWith(q(".htm")));
    EXPECT_TRUE(w->ActiveEditor()->FileName().isEmpty());
    EXPECT_TRUE(w->ActiveEditor()->isModified());

    // Switching to the internal viewer while browsing shows it there at once, for good.
    w->SetUseBrowserControl(false);
    EXPECT_EQ(RegGetString(kRootKey + q("\\InternalBrowser"), q("UseMSIE"), "none"), q("0"));
    ASSERT_NE(w->InternalViewer(), nullptr);
    EXPECT_TRUE(w->InternalViewer()->toPlainText().contains(q("untitled")));
    EXPECT_FALSE(w->findChild<QWidget*>(q("pgMSIEToolbar"))->isVisibleTo(w.get()));
    pages->setCurrentIndex(0);
    EXPECT_TRUE(TempCopies().isEmpty());
}

// A copy in a folder whose name has a blank is found again from the view's
// file address, and refused as the temporary file it is.
TEST_F(PreviewFixture, EditThisPageReadsAFileAddress) {
    SilenceNotices();
    RegPutString(kRootKey + q("\\InternalBrowser"), q("UseMSIE"), "-1");
    const QString page = box.write(q("my site/page 1.htm"), "<p>Spaced</p>");
    start();
    w->OpenDocument(page);
    pages->setCurrentIndex(1);
    EXPECT_TRUE(w->BrowserControl()->LocationURL().startsWith(q("file:///")));
    Boxes b;
    w->EditThisPage();
    EXPECT_EQ(b.texts(),
              QStringList({q("The document in the browser is a temporary file created by Pennwick and "
                             "cannot be edited.")}));
    w->BrowserControl()->Navigate(page);
    w->EditThisPage();
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(w->ActiveEditor()->FileName(), page);
}

// A server that takes the connection and never answers: the window goes on,
// and Stop ends the wait without a page arriving afterwards.
TEST(BrowserView, ASilentServerNeverHoldsTheWindow) {
    Sandbox box;
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress(q("127.0.0.1")), 0));
    TqvBrowserControl view;
    QSignalSpy done(&view, &TqvBrowserControl::documentComplete);
    const QString address = QStringLiteral("http://127.0.0.1:%1/page.htm").arg(silent.serverPort());
    QSignalSpy fetching(&view, &TqvBrowserControl::fetching);
    view.Navigate(address);
    EXPECT_TRUE(view.Busy());
    EXPECT_EQ(fetching.count(), 1);
    EXPECT_EQ(view.LocationURL(), address);
    // The window's own timers go on meanwhile.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(1);
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections() && ticks > 2, 30000);
    // Escape typed into the view ends the wait as Stop does: it reaches the
    // widget that has the focus inside the view, the engine's.
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() && view.isAncestorOf(QApplication::focusWidget()),
                             30000);
    EXPECT_TRUE(view.Busy());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(view.Busy());
    EXPECT_EQ(done.count(), 1);
    done.clear();
    // A local page shows at once.
    const QString page = box.write(q("local.htm"), "<p>Local</p>");
    view.Navigate(page);
    EXPECT_FALSE(view.Busy());
    EXPECT_TRUE(PageShows(&view, q("Local")));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 60000);
}

// A link clicked in the browser view passes the view's rules and is then
// one of the addresses Back walks: a local page leads to its neighbours, a
// served page to the web only, and other schemes lead nowhere.
TEST(BrowserView, LinksFollowTheViewsRules) {
    Sandbox box;
    box.write(q("site/next.htm"), "<p>Next page</p>");
    const QString secret = box.write(q("secret.htm"), "<p>Secret</p>");
    WebServer server(box.file(q("site")));
    ASSERT_GT(server.port(), 0);
    const QString web = QStringLiteral("http://127.0.0.1:%1/").arg(server.port());
    const QString localPage =
        box.write(q("site/a.htm"), "<a id=r href='mailto:a@127.0.0.1'>r</a> <a id=a href='next.htm'>a</a>");
    box.write(q("site/w.htm"), ("<a id=r href='" + QUrl::fromLocalFile(secret).toString() +
                                "'>r</a> <a id=a href='next.htm'>a</a>")
                                   .toUtf8());
    const struct {
        QString page, shown, next;
    } cases[] = {
        {localPage, QUrl::fromLocalFile(localPage).toString(),
         QUrl::fromLocalFile(box.file(q("site/next.htm"))).toString()},
        {web + q("w.htm"), web + q("w.htm"), web + q("next.htm")},
    };
    for (const auto& c : cases) {
        TqvBrowserControl view;
        QSignalSpy done(&view, &TqvBrowserControl::documentComplete);
        view.Navigate(c.page);
        QTRY_VERIFY_WITH_TIMEOUT(done.count() > 0, 60000);
        // The refused link first, then the followed one.
        view.page()->runJavaScript(
            q("document.getElementById('r').click(); document.getElementById('a').click();"));
        QTRY_COMPARE_WITH_TIMEOUT(view.LocationURL(), c.next, 60000);
        EXPECT_TRUE(PageShows(&view, q("Next page")));
        view.GoBack();
        EXPECT_EQ(view.LocationURL(), c.shown);  // the refused link left no trace
    }
}

TEST_F(HelpFixture, TheBrowserViewShowsThePagesAfterItsNotice) {
    w->Settings().useMSIEForHelp = true;
    auto browser = [&] { return w->findChild<TqvBrowserControl*>(q("htmlibBrowser")); };
    {
        Boxes b;
        w->action(q("spdHTMLib"))->trigger();
        EXPECT_EQ(b.texts(), QStringList({q("Please note that for this feature to work, you must have "
                                            "Internet Explorer 3.01 or later.")}));
    }
    ASSERT_NE(browser(), nullptr);
    EXPECT_EQ(viewer(), nullptr);
    EXPECT_TRUE(pane()->isVisible());
    EXPECT_TRUE(browser()->LocationURL().endsWith(q("/QR-Main.htm")));
    caretIn("<TD>", 2);
    w->HelpLookup();
    EXPECT_TRUE(browser()->LocationURL().endsWith(q("/TD.HTM")));
    EXPECT_TRUE(PageShows(browser(), q("TD.HTM")));
    // Released, the browser goes; the next request makes it again.
    w->ReleaseHelpPane();
    EXPECT_EQ(browser(), nullptr);
    EXPECT_FALSE(pane()->isVisible());
    w->ShowHelpTopic(q("<TD"));
    ASSERT_NE(browser(), nullptr);
    EXPECT_TRUE(browser()->LocationURL().endsWith(q("/QR-Main.htm")));

    // The settings choose the internal viewer: the browser goes, and the
    // next request makes the viewer and starts at the contents.
    w->Settings().useMSIEForHelp = false;
    w->HelpSettingsApplied(true, true);
    EXPECT_EQ(browser(), nullptr);
    w->ShowHelpTopic(q("<TD"));
    ASSERT_NE(viewer(), nullptr);
    EXPECT_EQ(shown(), q("QR-Main.htm"));
    // Internal help switched off hides the pane.
    w->Settings().useInternalHTMLHelp = false;
    w->HelpSettingsApplied(true, false);
    EXPECT_FALSE(pane()->isVisible());
    EXPECT_FALSE(w->action(q("spdHTMLib"))->isChecked());
}

}  // namespace
