// Both engines in one server: quendor on loopback loads Vexil.so for ".vx"
// and Vexilc.so for ".vxc"; each page is run by its own engine.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "engine/entry/tests/server_facts.h"
#include "server/tests/support/fixture.h"

using namespace testsupport;
using vexil::test::Answer;
using vexil::test::SplitAnswer;

namespace {

// GoogleTest makes a new fixture for each test, so each one has its own server process, document
// folder and logs, and a page or log line of one test is not seen by another.
class TwoEngines : public ::testing::Test {
protected:
    QuendorServer server;
    TempDir odbc{"odbc"};

    // Everything the server reads is laid down before start: both libraries, the ODBC files, the
    // environment and the registry. A failed start ends the test here, before its body runs.
    void SetUp() override {
        std::string why;
        // A machine without the server skips these tests, with the reason given, instead of
        // failing them.
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
        server.put("Vexil.so", ReadFile(VEXIL_SO));
        server.put("Vexilc.so", ReadFile(VEXILC_SO));
        // DontDLClose keeps the driver loaded after a disconnect, so its code is not unmapped
        // while the server process goes on.
        std::ofstream(odbc.path() + "/odbcinst.ini") << "[ODBC]\nDontDLClose=1\n\n[SQLite3]\nDriver=/usr/lib/"
                                                        "x86_64-linux-gnu/odbc/libsqlite3odbc.so\n";
        std::ofstream(odbc.path() + "/odbc.ini")
            << "[site]\nDriver=SQLite3\nDatabase=" << odbc.path() << "/site.db\n";
        // unixODBC takes ODBCSYSINI as the folder that holds odbcinst.ini, but ODBCINI as the path
        // of the file itself.
        server.set_env("ODBCSYSINI", odbc.path());
        server.set_env("ODBCINI", odbc.path() + "/odbc.ini");
        // The tests lean on these values: a time limit of 2 and 20 form fields for the limits,
        // NoCache for the heads, and the DSN for the log line on the default datasource.
        server.add_reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Falmer\\WebServer\\CurrentVersion\\AssocMap]\n" +
                       reg_sz(".vxc", "Vexilc.so") +
                       "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Falmer\\WebServer\\CurrentVersion\\TypeMap]\n" +
                       reg_sz(".vxc", "wwwserver/isapi") +
                       "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Vexil\\CurrentVersion]\n" +
                       reg_sz("LogHits", "no") + reg_sz("NoCache", "yes") + reg_sz("DSN", "site") +
                       reg_sz("RequestTimeLimit", "2") + reg_sz("MaxFormFields", "20"));
        ASSERT_TRUE(server.start(&why)) << why;
    }

    // Puts the page under docs, fetches it with curl and splits the answer. The -i option makes
    // curl print the head as well, which the split needs. The query is added as given, so it must
    // bring its own question mark.
    Answer Get(const std::string& name, const std::string& text, const std::string& query = "",
               std::vector<std::string> args = {}) {
        server.put("docs/" + name, text);
        args.insert(args.begin(), "-i");
        args.push_back("http://127.0.0.1:" + std::to_string(server.port()) + "/" + name + query);
        return SplitAnswer(run_curl(args).out);
    }
};

TEST_F(TwoEngines, EachPageRunsInItsOwnEngine) {
    // The same marker leaves no trace in the main engine's output, while the companion's starts
    // with eight blanks.
    EXPECT_EQ(Get("m.vx", "<!vexil>:i_server_extension").body, "Dravikware Vexil/2.15");
    EXPECT_EQ(Get("c.vxc", "<!vexil>:i_server_extension <IOLE x>").body,
              "        Dravikware Vexil/2.1 <IOLE x>");
    EXPECT_EQ(Get("plain.vxc", "<iEq NAME=a VALUE=1>:a").body, "<iEq NAME=a VALUE=1>:a");
    // The main engine's page directive is no tag of the companion's.
    EXPECT_EQ(Get("d.vxc", "<!vexil CACHE=yes>x").body, "<!vexil CACHE=yes>x");

    // NoCache is on for both pages, so only the spelling of the marker decides: mixed case sends
    // the line, lower case does not.
    Answer uncached = Get("n.vxc", "<!Vexil>n");
    EXPECT_NE(uncached.head.find("pragma: no-cache\r\n"), std::string::npos) << uncached.head;
    Answer cached = Get("y.vxc", "<!vexil>y");
    EXPECT_EQ(cached.head.find("no-cache"), std::string::npos) << cached.head;

    Answer cookies =
        Get("k.vxc", "<!vexil><iEq NAME=a VALUE=1><iEq NAME=b VALUE=2><IPERSIST VAR=a><IPERSIST VAR=b>");
    std::regex cookie("Set-Cookie: [AB]=[12]; ");
    // Counts the matches over the whole head, so the order of the two cookies does not matter, but
    // a missing or doubled one does.
    auto found = std::distance(std::sregex_iterator(cookies.head.begin(), cookies.head.end(), cookie),
                               std::sregex_iterator());
    EXPECT_EQ(found, 2) << cookies.head;

    // The logs are read only after the server has stopped, when nothing more can be added to them.
    server.stop();
    // Numbers in parentheses differ from run to run, so they are removed before the fixed text is
    // compared.
    std::string log = std::regex_replace(server.file("logs/Vexilc.log"), std::regex("\\([0-9]+\\)"), "");
    EXPECT_EQ(log.rfind("Dravikware\r\nVexil Version 2.1 Beta   BOOT Record\r\n\r\n", 0), 0u) << log;
    EXPECT_NE(log.find("Connected to Default Datasource"), std::string::npos) << log;
    EXPECT_NE(log.find("IIS Hit Entered."), std::string::npos) << log;
    EXPECT_NE(server.file("logs/Vexil.log").find("ISAPI Hit Entered."), std::string::npos);
}

// A visitor's value is text in both engines, wherever a tag resolves an
// attribute again.
TEST_F(TwoEngines, AVisitorsValueIsTextInBoth) {
    // Three ways for a tag to take the value: an attribute evaluated with EVAL, an OUTPUT text,
    // and a source given with a double equals sign.
    const std::string page =
        "<!vexil>[<iEq NAME=e VALUE=\":v\" EVAL=true>:e][<vexil OUTPUT=':v'>][<iStrTrim SRC==':v'>]";
    // Were the tag run, 4243 would stand in the brackets; the expected body has the tag's own text
    // in all three places.
    const std::string tag = "<iMath A=4242 B=1 O=+>";
    const std::string shown = "[" + tag + "][" + tag + "][" + tag + "]";
    const std::string query = "?v=%3CiMath%20A%3D4242%20B%3D1%20O%3D%2B%3E";
    EXPECT_EQ(Get("v.vx", page, query).body, shown);
    // The companion blanks its page marker in place.
    EXPECT_EQ(Get("v.vxc", page, query).body, std::string(8, ' ') + shown);
}

// The limits of a request bound both engines' pages.
TEST_F(TwoEngines, BothEnginesKeepTheRequestLimits) {
    for (const char* name : {"n.vx", "n.vxc"}) {
        // The clock covers the whole fetch. The nap asks for far more than the limit of 2, so an
        // answer within 20 seconds and without "done" shows that the page was cut off.
        auto start = std::chrono::steady_clock::now();
        Answer a = Get(name, "<!vexil><inap TIME=30000>done");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << name;
        EXPECT_EQ(a.body.find("done"), std::string::npos) << name << a.body;
        std::string query;
        // Runs from f0 to f20, which is 21 fields, one more than MaxFormFields allows; the request
        // is then answered with a 500.
        for (int i = 0; i <= 20; ++i) query += (i ? "&f" : "?f") + std::to_string(i) + "=1";
        Answer fields = Get(name, "<!vexil>ran", query);
        EXPECT_EQ(fields.head.rfind("HTTP/1.0 500", 0), 0u) << name << fields.head;
    }
}

TEST_F(TwoEngines, APushWithNothingBeforeItOpensTheStream) {
    for (const char* name : {"p.vx", "p.vxc"})
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{},
              std::vector<std::string>{"--http1.0", "-H", "Connection: Keep-Alive"}}) {
            // Fetched once with curl's defaults and once as HTTP/1.0 with keep-alive; both must
            // get the same status line first and then the multipart type.
            Answer a = Get(name, "<!vexil><ipush>", "", args);
            EXPECT_EQ(a.head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << name << a.head;
            EXPECT_NE(a.head.find("multipart/x-mixed-replace"), std::string::npos) << name << a.head;
            // One that sends nothing, not even a head, leaves the page its reply
            // (the companion's output so far is the blanks of the directive).
            Answer quiet = Get(name, "<!vexil><ipush HEADERS=false>", "", args);
            EXPECT_EQ(quiet.head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << name << quiet.head;
        }
}

// The request's facts are the server's in the companion too.
TEST_F(TwoEngines, TheServersFactsAreNoVisitorsToWrite) {
    using namespace vexil::test;
    const std::string page = ServerFactsPage();
    const std::string got = Get("f.vxc", page, "", {"-A", "probe/1"}).body;
    // Shows that the page really prints the server's facts; without it, the comparisons below
    // could pass on two empty bodies.
    EXPECT_NE(got.find("|probe/1|"), std::string::npos) << got;
    EXPECT_EQ(got.find("forged"), std::string::npos) << got;
    // Forged values sent in the query, and then as cookies, must leave the body identical to the
    // plain one. This holds only while the page prints facts that do not change between requests.
    EXPECT_EQ(Get("f.vxc", page, "?" + ForgedFacts("&"), {"-A", "probe/1"}).body, got);
    EXPECT_EQ(Get("f.vxc", page, "", {"-A", "probe/1", "-H", "Cookie: " + ForgedFacts("; ")}).body, got);
    EXPECT_EQ(Get("s.vxc", "<!vexil>s", kForgedProtocolQuery).head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    Answer cookie = Get("c.vxc", kPersistPage, kForgedScopeQuery);
    EXPECT_NE(cookie.head.find("; path=/\r\n"), std::string::npos) << cookie.head;
    EXPECT_EQ(cookie.head.find("evil"), std::string::npos) << cookie.head;
}

}  // namespace
