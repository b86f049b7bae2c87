// The server pane against the suite's own server: a new document mapping is
// taken up by the running server once the pane has told it to reload.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "platform/ui/session.h"
#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"
#include "sitemap/ui/link_view.h"
#include "sitemap/ui/main_frame.h"
#include "sitemap/ui/mapper.h"
#include "sitemap/ui/server_pane.h"

using namespace lorvish;
using testsupport::QuendorServer;

namespace {

// Puts a page in a folder outside docs, adds a mapping for that folder through the pane's own
// dialog, and fetches the page from the running server. The registry variable is set before the
// settings are loaded, so the frame and the server share one store. Two waits keep the steps in
// order: the frame must be idle before its tree is used, and ConfigDone must change before the
// page is requested.
TEST(ServerPaneQuendor, ANewDocumentMappingIsServedAfterTheReload) {
    std::string why;
    if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    QuendorServer server;
    server.put("docs/index.html", "home");
    server.put("fresh/page.html", "fresh page");
    ASSERT_TRUE(server.start(&why)) << why;
    setenv("TALVERN_REGISTRY", server.registry().c_str(), 1);
    server.regtool({"import", DEFAULT_SETTINGS});
    Registry r;
    Settings s;
    ASSERT_EQ(LoadSettings(r, s), 0);
    Mapper mapper(std::move(r), std::nullopt);
    MainFrame frame(mapper);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame.working(); }, 30000));
    ServerPane* pane = frame.server();
    // The first child of the first top item is the started server, which the text check on its
    // host and port confirms.
    QStandardItem* node = pane->model().item(0)->child(0);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->text().toStdString(), "localhost:" + std::to_string(server.port()));
    pane->setCurrentIndex(node->index());
    mapper.execDialog = [&server](QDialog& d) {
        d.show();
        d.findChild<QLineEdit*>(QStringLiteral("Document URL Path"))->setText(QStringLiteral("/fresh/"));
        d.findChild<QLineEdit*>(QStringLiteral("Directory"))
            ->setText(QString::fromStdString(server.root() + "/fresh"));
        QMetaObject::invokeMethod(&d, "accept");
        return d.result();
    };
    // Noted before the command runs, because the reload may be over by the time NewDocumentMapping
    // returns.
    const unsigned done = testsupport::root_bin("ConfigDone");
    pane->NewDocumentMapping();
    ASSERT_TRUE(QTest::qWaitFor([&] { return testsupport::root_bin("ConfigDone") != done; }, 30000))
        << server.output();
    const auto reply = testsupport::http_request(server.port(), "GET /fresh/page.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.body, "fresh page");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame.working(); }, 30000));
    // The node is looked up afresh instead of through `node`, which would dangle if the pane had
    // rebuilt its tree.
    EXPECT_TRUE(pane->model().item(0)->child(0)->rowCount() >= 2);
}

}  // namespace
