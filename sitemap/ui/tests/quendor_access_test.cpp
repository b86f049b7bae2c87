// The Access page against the suite's own server: a rule made on the page
// protects its path once the sheet has closed and the server has reloaded.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"
#include "sitemap/core/node.h"
#include "sitemap/ui/access_page.h"
#include "sitemap/ui/link_properties.h"
#include "sitemap/ui/mapper.h"

using namespace lorvish;
using testsupport::QuendorServer;

namespace {

// Starts a server with one readable page, checks that it answers 200, then drives the link sheet
// over that server's own registry: a new path first, then a group for it. The order carries the
// proof, since the page must still answer 200 after both edits, and 401 once the sheet is accepted
// and the server's ConfigDone value has changed. Where no server can be run the test skips itself
// and gives the reason.
TEST(AccessPageQuendor, ANewRuleAnswers401AfterTheSheetCloses) {
    std::string why;
    if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    QuendorServer server;
    server.put("docs/secret/page.html", "secret page");
    ASSERT_TRUE(server.start(&why)) << why;
    // Must come before LoadSettings below, so that the sheet edits the same store the started
    // server reads.
    setenv("TALVERN_REGISTRY", server.registry().c_str(), 1);
    server.regtool({"import", DEFAULT_SETTINGS});
    const std::string request = "GET /secret/page.html HTTP/1.0\r\n\r\n";
    ASSERT_EQ(testsupport::http_request(server.port(), request).status, 200);

    Registry r;
    Settings s;
    ASSERT_EQ(LoadSettings(r, s), 0);
    Mapper mapper(std::move(r), std::nullopt);
    CNode node;
    node.SetUrl("http://127.0.0.1:" + std::to_string(server.port()) + "/secret/page.html", nullptr);
    LinkProperties sheet(node, &mapper);
    sheet.show();
    AccessPage* page = sheet.access();
    ASSERT_TRUE(page);
    const auto idle = [&] { return QTest::qWaitFor([&] { return !page->waiting(); }, 30000); };
    sheet.tabs()->setCurrentWidget(page);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(page->paths().stringList().isEmpty());

    // New...: the link's folder, the default realm; then Add...: a group.
    mapper.execDialog = [](QDialog& d) {
        d.show();
        // One handler serves both dialogs. The one with a Users & Groups list gets a selection
        // first; the new path dialog is accepted with what it proposes, which is /secret for
        // /secret/page.html.
        if (auto* users = d.findChild<QListView*>(QStringLiteral("Users & Groups"))) {
            QAbstractItemModel* m = users->model();
            for (int i = 0; i < m->rowCount(); ++i)
                if (m->index(i, 0).data().toString() == QStringLiteral("[Administrators]"))
                    users->setCurrentIndex(m->index(i, 0));
        }
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    };
    page->findChild<QPushButton*>(QStringLiteral("Path/New..."))->click();
    ASSERT_TRUE(idle());
    ASSERT_EQ(page->paths().stringList(), QStringList({"/secret"}));
    page->findChild<QPushButton*>(QStringLiteral("Add..."))->click();
    ASSERT_TRUE(idle());
    ASSERT_EQ(page->members().stringList(), QStringList({"[Administrators]"}));
    // Nothing reaches the server before the sheet closes.
    EXPECT_EQ(testsupport::http_request(server.port(), request).status, 200);

    // Taken before accept(), so that even a very quick reload shows as a changed value in the wait
    // below.
    const unsigned done = testsupport::root_bin("ConfigDone");
    sheet.accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return testsupport::root_bin("ConfigDone") != done; }, 30000))
        << server.output();
    EXPECT_EQ(testsupport::http_request(server.port(), request).status, 401);
}

}  // namespace
