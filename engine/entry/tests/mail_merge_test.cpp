// The mail merge of iMail over a real query: rows of the SQLite datasource,
// one message each to an SMTP sink on loopback.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/resolver.h"
#include "engine/entry/startup.h"
#include "engine/tags-data/handlers.h"
#include "engine/tags-data/tests/odbc_support.h"
#include "engine/tags-net/io/mail_merge.h"
#include "engine/tags-net/io/net_tags.h"
#include "engine/tags-net/io/tests/net_peers.h"
#include "platform/testsupport/registry_sandbox.h"

// Start-up's code runs when the program loads and reads the registry there:
// an empty store of this test's own, made before any static object, keeps it
// from starting the engine on whatever this machine has installed.
__attribute__((constructor(101))) static void OwnRegistry() {
    static auto* sandbox = new talvern::test::RegistrySandbox("merge");
    std::atexit([] { delete sandbox; });
}

namespace vexil {
namespace {

using namespace vexil::net::test;

class Merge : public data::test::OdbcTest {
protected:
    vexil::test::TempDir dir;
    int port = ClosedLoopbackPort();
    std::unique_ptr<Peer> sink;
    void SetUp() override {
        OdbcTest::SetUp();
        MarkEngineReady();  // no load-time start in this test
        net::RegisterNetTags();
        ConnectTagFamilies();
        data::test::Sqlite(
            "drop table if exists rcpt; create table rcpt(id integer primary key, addr text);"
            "insert into rcpt(addr) values ('r1@x'), ('r2@x'), ('r3@x');");
        sink = SmtpSink(port, dir.file("mail"));
        ASSERT_TRUE(sink->ready());
    }
    void TearDown() override { DisconnectTagFamilies(); }
    std::vector<std::string> messages(std::size_t wanted) { return RecordLines(dir.file("mail"), wanted); }
};

TEST_F(Merge, ThreeRowsSendThreeMails) {
    ASSERT_EQ(Out(data::SqlTag, "iSQL DBNAME=shop ALIAS=q SQL=\"select addr from rcpt order by id\""), "");
    TagRun run = net::test::RunTag(
        net::MailTag, store,
        "iMail TO=:q_addr FROM=f@x QUERY=q OUTPUT=ok HOST=127.0.0.1 PORT=" + std::to_string(port),
        "row :q_addr</iMail>");
    ASSERT_EQ(run.result, 1) << Var("i_error") << " " << Var("i_sqlerrortext");
    EXPECT_EQ(run.output, "ok");
    auto sent = messages(3);
    ASSERT_EQ(sent.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(sent[i].find("\"rcpt\": [\"r" + std::to_string(i + 1) + "@x\"]"), std::string::npos)
            << sent[i];
    EXPECT_FALSE(IsBlock(store, "q_addr"));
    EXPECT_TRUE(IsBlock(store, "q"));
    EXPECT_EQ(Out(data::SqlEndTag, "/iSQL ALIAS=q"), "");
}

TEST_F(Merge, AMissingQueryIs380) {
    data::test::TagResult r =
        RunPage(net::MailTag, "iMail TO=a@x FROM=f@x QUERY=none HOST=127.0.0.1 PORT=" + std::to_string(port),
                "x</iMail>");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, "380");
}

}  // namespace
}  // namespace vexil
