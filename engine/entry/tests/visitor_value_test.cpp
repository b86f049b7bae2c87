// A visitor's value is text: put in every attribute of every tag, in every
// way a page writes an attribute, the tags it holds never run. Each of the
// three tags of the value leaves a mark of its own when it runs: a number in
// what the page sees, a row in a table, a file beside the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/core/budget.h"
#include "engine/core/odbc_pool.h"
#include "engine/core/resolver.h"
#include "engine/core/tags.h"
#include "engine/core/tests/page_support.h"
#include "engine/entry/startup.h"
#include "engine/entry/tests/visitor_table.h"
#include "engine/tags-data/handlers.h"
#include "engine/tags-data/tests/odbc_support.h"
#include "engine/tags-net/io/net_tags.h"
#include "engine/tags-net/io/tests/net_peers.h"
#include "platform/registry/registry.h"
#include "platform/testsupport/registry_sandbox.h"
#include "platform/testsupport/temp_dir.h"

__attribute__((constructor(101))) static void OwnRegistry() {
    static auto* sandbox = new talvern::test::RegistrySandbox("visitor");
    std::atexit([] { delete sandbox; });
}

namespace vexil {
namespace {

using namespace vexil::net::test;

class VisitorValue : public data::test::OdbcTest {
protected:
    vexil::test::TempDir dir;
    void SetUp() override {
        // The engine's temp folder under one of the run's own, before any tag
        // family registers: the values put in iTempName's EXT name the files
        // it makes there.
        static const bool ownTemp = setenv("TMPDIR", talvern::test::ProcessTempDir().path().c_str(), 1) == 0;
        ASSERT_TRUE(ownTemp);
        OdbcTest::SetUp();
        MarkEngineReady();
        static bool families = [] {
            RegisterTagFamilies();
            return true;
        }();
        (void)families;
        ConnectTagFamilies();
        data::test::Sqlite(
            "drop table if exists hits; create table hits(what text);"
            "drop table if exists rcpt; create table rcpt(id integer primary key, addr text, nick text);"
            "insert into rcpt(addr, nick) values ('r1@x', '<iMath A=1 B=2 O=+>'), ('r2@x', 'bob');");
        // Connections kept from before the tables changed read them anew.
        OdbcPoolDrain();
        winreg::Key key;
        ASSERT_EQ(key.create(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Dravik\\Vexil\\CurrentVersion"),
                  winreg::ERROR_SUCCESS);
        ASSERT_EQ(key.setString("FaxGateDomain", "fax.example"), winreg::ERROR_SUCCESS);
    }
    void TearDown() override { DisconnectTagFamilies(); }
    // A fresh request store holding the visitor's value v.
    std::string Run(const std::string& page, const std::string& value, std::string* seen) {
        vexil::test::Store request;
        block_add(request, "i_path", (dir.path + "/page.vx").c_str());
        block_add(request, "v", value.c_str());
        vexil::test::PageRun run;
        {
            RequestBudget budget;
            run = vexil::test::Resolve(request, page);
        }
        *seen = run.output;
        Block* cursor = request;
        char* name = nullptr;
        char* text = nullptr;
        while (block_next(&cursor, &name, &text))
            if (block_kind(request, name) == ValueKind::Text) *seen += std::string(" ") + name + "=" + text;
        return run.output;
    }
    std::string Marks(const std::string& seen, bool table = true) {
        return vexil::Marks(seen, table, dir.file("pwn.vx"));
    }
};

// The page's own tags leave the marks: the test can see a run.
TEST_F(VisitorValue, ThePagesOwnTagsLeaveTheirMarks) {
    std::string seen;
    Run(std::string(kMath) + kInsert + kWrite, "", &seen);
    EXPECT_EQ(Marks(seen), " iMath vexil iFile");
}

// Each form keeps the value one value of its attribute.
TEST_F(VisitorValue, RunsInNoAttributeOfAnyTag) {
    const std::set<std::string> names = AttributeNames(VEXIL_ENGINE_SOURCE);
    ASSERT_GT(names.size(), 100u);
    const int tags = ExpectNoTagRunsTheValue(
        names,
        [&](const std::string& page, const std::string& value) {
            std::string seen;
            Run(page, value, &seen);
            return seen;
        },
        [&](const std::string& seen, bool table) { return Marks(seen, table); });
    EXPECT_GT(tags, 200);
}

// The mail tags resolve their attributes for each message: the subject
// arrives as the visitor wrote it, a merged row's value as the row holds it.
class VisitorMail : public VisitorValue {
protected:
    int port = ClosedLoopbackPort();
    std::unique_ptr<Peer> sink;
    void SetUp() override {
        VisitorValue::SetUp();
        sink = SmtpSink(port, dir.file("mail"));
        ASSERT_TRUE(sink->ready());
    }
    std::vector<std::string> messages(std::size_t wanted) { return RecordLines(dir.file("mail"), wanted); }
};

TEST_F(VisitorMail, SubjectsArriveAsTheVisitorWroteThem) {
    const std::string mail = "<iMail TO=a@x FROM=f@x HOST=127.0.0.1 PORT=" + std::to_string(port);
    struct Case {
        std::string page;
        std::string subject;  // as the message's header carries it
    } const cases[] = {
        {mail + " SUBJECT=\":v\">body</iMail>", "Subject: <iMath A=1 B=2 O=+>"},
        {mail + " SUBJECT=':v'>body</iMail>", "Subject: <iMath A=1 B=2 O=+>"},
        {mail + " SUBJECT==\":v\">body</iMail>", "Subject: <iMath A=1 B=2 O=+>"},
        // The page's own tag in the attribute still runs, once.
        {mail + " SUBJECT=\"<iMath A=1 B=2 O=+> :v\">body</iMail>", "Subject: 3 <iMath A=1 B=2 O=+>"},
        {"<iFaxGate TO=123 ID=acct FROM=f@x HOST=127.0.0.1 PORT=" + std::to_string(port) +
             " SUBJECT=\":v\">body</iFaxGate>",
         "Subject: <iMath A=1 B=2 O=+>"},
    };
    std::size_t sent = 0;
    for (const Case& c : cases) {
        std::string seen;
        Run(c.page, "<iMath A=1 B=2 O=+>", &seen);
        auto lines = messages(++sent);
        ASSERT_EQ(lines.size(), sent) << c.page << " " << seen;
        EXPECT_NE(lines.back().find(c.subject), std::string::npos) << c.page << "\n" << lines.back();
    }
}

TEST_F(VisitorMail, AMergeStillSeesEachRow) {
    std::string seen;
    Run("<iSQL DBNAME=shop ALIAS=q SQL=\"select addr, nick from rcpt order by id\">"
        "<iMail TO=\":q_addr\" FROM=f@x QUERY=q SUBJECT=\"hi :q_nick\" HOST=127.0.0.1 PORT=" +
            std::to_string(port) + ">row :q_nick</iMail></iSQL>",
        "", &seen);
    auto lines = messages(2);
    ASSERT_EQ(lines.size(), 2u) << seen;
    EXPECT_NE(lines[0].find("\"rcpt\": [\"r1@x\"]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Subject: hi <iMath A=1 B=2 O=+>"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Subject: hi bob"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace vexil
