// The Edit and Browse pages under Qt's offscreen platform with the internal
// viewer: its links and the empty document (the browser view's tests are
// editor_browser_test's).
#include "editor/core/core/settings.h"
#include "editor/core/tests/preview_fixture.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/preview.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTabWidget>
#include <QTest>

#include <sys/stat.h>

using namespace pennwick;
using Boxes = talvern::test::DefaultAnswers;
using pennwick_test::PreviewFixture;
using pennwick_test::SilenceNotices;

namespace {

using pennwick_test::q;

TEST_F(PreviewFixture, InternalViewerLinksAndTheEmptyDocument) {
    start();
    {
        Boxes b;
        pages->setCurrentIndex(1);
        EXPECT_EQ(pages->currentIndex(), 0);
        EXPECT_TRUE(b.texts().contains(q("This document is empty - there is nothing to browse.")));
    }
    const QString page = box.write(q("site/page.htm"), "<p>Main <a href=\"other.htm\">next</a></p>");
    box.write(q("site/other.htm"), "<p>Other page</p>");
    // A fake desktop opener first on PATH records what it was handed.
    const QString opened = box.file(q("opened.txt"));
    const QString opener = box.write(q("bin/xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$OPENED\"\n");
    ::chmod(QFile::encodeName(opener).constData(), 0755);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(box.file(q("bin"))) + ':' + path);
    qputenv("OPENED", QFile::encodeName(opened));
    const QString cwd = QDir::currentPath();

    w->OpenDocument(page);
    Boxes b;
    w->action(q("mnuViewEditBrowse"))->trigger();
    ASSERT_EQ(pages->currentIndex(), 1);
    TqvHTMLViewer* viewer = w->InternalViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->toPlainText().contains(q("Main next")));
    EXPECT_EQ(QDir::currentPath(), cwd);  // never changed for the preview

    w->HotSpotClick(QUrl(q("file:///etc/passwd")));
    w->HotSpotClick(QUrl(q("other.htm")));
    EXPECT_TRUE(viewer->toPlainText().contains(q("Other page")));
    w->HotSpotClick(QUrl(q("http://x/")));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(opened).size() > 0, 30000);
    EXPECT_EQ(pennwick_test::ReadAll(opened), QByteArray("http://x/\n"));  // only the web address
    qputenv("PATH", path);

    // Back to Edit: the viewer is cleared and the editor takes the focus again.
    w->ToggleEditBrowse();
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_TRUE(viewer->toPlainText().isEmpty());
}

// A document opened while the Browse page shows is previewed in its turn.
TEST_F(PreviewFixture, OpeningWhileBrowsingShowsTheNewDocument) {
    SilenceNotices();
    const QString first = box.write(q("a/first.htm"), "<p>First page</p>");
    const QString second = box.write(q("a/second.htm"), "<p>Second page</p>");
    start();
    w->OpenDocument(first);
    pages->setCurrentIndex(1);
    ASSERT_NE(w->InternalViewer(), nullptr);
    EXPECT_TRUE(w->InternalViewer()->toPlainText().contains(q("First page")));
    w->OpenDocument(second);
    EXPECT_EQ(pages->currentIndex(), 1);
    EXPECT_TRUE(w->InternalViewer()->toPlainText().contains(q("Second page")));
}

}  // namespace
