// The companion engine in one process: the whole engine linked with the
// companion's profile starts at load, as Vexilc.so does in a server.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "engine/companion/datasource.h"
#include "engine/companion/legacy_db.h"
#include "engine/companion/old_cybercash.h"
#include "engine/companion/tag_tree.h"
#include "engine/companion/tvapi_entry.h"
#include "engine/core/block.h"
#include "engine/core/errors.h"
#include "engine/core/memory.h"
#include "engine/core/profile.h"
#include "engine/core/requests.h"
#include "engine/core/resolver.h"
#include "engine/core/settings.h"
#include "engine/core/tags.h"
#include "engine/core/tests/support.h"
#include "engine/entry/startup.h"
#include "engine/tags-data/tests/odbc_support.h"
#include "engine/tags-net/io/tests/net_peers.h"
#include "platform/registry/registry.h"
#include "platform/text/ascii.h"

namespace vexil::companion {
namespace {

using vexil::test::Store;

// The engine's start as the library's load runs it, once the registry holds
// the interface setting it needs.
class EngineStart : public ::testing::Environment {
public:
    // The order matters: the registry variable is set before the key is created under it, and both
    // settings are written before EngineInit, which needs the interface setting. Each ASSERT stops
    // the set-up at the first failure, so MarkEngineReady is not reached after a failed start.
    void SetUp() override {
        data::test::OdbcFolder();
        ::setenv("TALVERN_REGISTRY", registry_.path.c_str(), 1);
        winreg::Key key;
        ASSERT_EQ(key.create(winreg::HKEY_LOCAL_MACHINE, Profile().settingsKey), 0);
        ASSERT_EQ(key.setString("API", "ISAPI"), 0);
        ASSERT_EQ(key.setString("LogHits", "no"), 0);
        // The engine's temp folder under one of the run's own: pages of the
        // tests make files there (iTempName).
        ::setenv("TMPDIR", temp_.path.c_str(), 1);
        ASSERT_EQ(EngineInit(), 1);
        MarkEngineReady();
    }

private:
    vexil::test::TempDir registry_;
    vexil::test::TempDir temp_;
};
// The variable exists only so that the call runs while globals are initialised, before the test
// runner starts. GoogleTest takes ownership of the pointer and deletes it, so nothing here may
// free it.
[[maybe_unused]] ::testing::Environment* const g_engine =
    ::testing::AddGlobalTestEnvironment(new EngineStart);

// Resolves a page text against the caller's store and hands back the output as a string. The
// engine's buffer is copied before MemFree releases it, and a null output reads as an empty page.
// A caller that leaves out ok does not learn of a failed result.
std::string Page(Block* store, const std::string& source, int* ok = nullptr) {
    char* output = nullptr;
    int result = ResolveVexil(store, source.c_str(), &output);
    if (ok) *ok = result;
    std::string text = output ? output : "";
    MemFree(output);
    return text;
}

TEST(CompanionTagTable, EveryNameOfTheBuildIsFoundAndNothingElse) {
    ASSERT_GT(TagRecordCount(), 1u);
    // Record 0 is the header and no tag: its id holds the number of records, itself included. With
    // three names the count would be 4, which is why the names counted below are compared as names
    // + 1.
    const TagRecord& header = TagRecords()[0];
    EXPECT_STREQ(header.name, "LLLLLLLLLLLLLLLLLLLL");
    EXPECT_EQ(header.id, TagRecordCount());
    std::size_t names = 0;
    for (std::size_t i = 0; i < kTagNumberCount; ++i) {
        // The shared number table covers several builds; a row counts here only when its mask has
        // the companion's bit.
        if (!(kTagNumbers[i].builds & VEXIL_BUILD_COMPANION)) continue;
        std::string upper = kTagNumbers[i].name;
        // FindTag takes upper-case names, so ASCII letters are shifted by 32, as 'i' (105) becomes
        // 'I' (73); digits and other characters stay.
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        EXPECT_EQ(FindTag(upper.c_str()), kTagNumbers[i].index) << upper;
        ++names;
    }
    EXPECT_EQ(names + 1, TagRecordCount());
    // The header's own name is among the absent ones: a search that compared against record 0
    // would find it and return the record count as an id. The empty string must also end in 0.
    for (const char* absent : {"TABLE", "A", "LLLLLLLLLLLLLLLLLLLL", "IHTX", "ISQL2", "", "ZZZZ"})
        EXPECT_EQ(FindTag(absent), 0) << absent;
    // Three ids are pinned as literals, since the loop above compares the tree only with the table
    // and would pass if a number changed in both.
    EXPECT_EQ(FindTag("IPERSIST"), 12);
    EXPECT_EQ(FindTag("IVIDCAP"), 80);
    EXPECT_EQ(FindTag("VEXIL"), 187);
}

// A name the companion reads but the settings table lacks would be read by
// no reader and listed in no reference.
TEST(CompanionSettings, EveryNameItReadsHasARowOfTheSettingsTable) {
    const BuildProfile& profile = Profile();
    ASSERT_GT(profile.settingNameCount, 0u);
    for (std::size_t i = 0; i < profile.settingNameCount; ++i) {
        bool found = false;
        for (const SettingRow& row : SettingRows())
            found = found || ascii::equalsNoCase(row.name, profile.settingNames[i]);
        EXPECT_TRUE(found) << profile.settingNames[i];
    }
}

TEST(CompanionTags, HandlersByNameOverridesAndPassThrough) {
    // One store serves all the cases, so a variable set by one page is still there for the later
    // ones. The cases do not depend on each other now; a new one should not reuse a name such as v
    // by accident.
    Store store;
    struct Case {
        const char* page;
        const char* output;
    } cases[] = {
        {"<IOLE x>", "<IOLE x>"},
        {"<ishift VALUE=1 BY=2>", "<ishift VALUE=1 BY=2>"},
        {"<INEWS HOST=h>", "<INEWS HOST=h>"},
        {"<table border=1>", "<table border=1>"},
        {"a<ITELNET HOST=h>b<IFTP HOST=h>c<ILOG>d", "abcd"},
        {"<IJOY>", "0"},
        {"<iSvc NAME=x OP=y><IREGKEY TYPE=t></IFORMAT>", ""},
        {"<iMath A=2 B=3 O=+>", "5"},
        {"<iEq NAME=v VALUE=7>:v", "7"},
        {":i_server_extension", "Dravikware Vexil/2.1"},
    };
    for (const Case& c : cases) {
        int ok = 0;
        // Tags without a handler come back exactly as written, letter case included, while tags
        // with an empty result vanish: the ITELNET, IFTP and ILOG page leaves only "abcd". In both
        // cases the page must still succeed.
        EXPECT_EQ(Page(store, c.page, &ok), c.output) << c.page;
        EXPECT_EQ(ok, 1) << c.page;
    }
}

TEST(CompanionTags, PersistAndCleanPath) {
    Store store;
    // The tag writes nothing to the page; its effect is the list in i_priv_persist, where the
    // second name is added after the first with a space between, giving "a b".
    EXPECT_EQ(Page(store, "<IPERSIST VAR=a><ipersist VAR=\"b\">"), "");
    EXPECT_STREQ(block_find(store, "i_priv_persist"), "a b");
    vexil::test::TempDir dir;
    std::ofstream(dir.file("f.txt")) << "x";
    // Both the page's path and the document root point into the temporary folder that holds f.txt,
    // so the bare file name in the tag has a real file to refer to.
    block_revise(store, "i_path", dir.file("page.vx").c_str());
    block_revise(store, "DOCUMENT_ROOT", dir.path.c_str());
    int ok = 0;
    EXPECT_EQ(Page(store, "<ICLEANWP FILENAME=f.txt>", &ok), "");
    EXPECT_EQ(ok, 1) << block_find(store, "i_error");
    for (const char* page : {"<IPERSIST>", "<IPERSIST VAR=\"\">", "<ICLEANWP>"}) {
        // Each page gets a new store, because an i_error of 710 left by the page before would let
        // this check pass without the tag having failed. A missing VAR and an empty one must end
        // alike.
        Store fresh;
        Page(fresh, page, &ok);
        EXPECT_STREQ(block_find(fresh, "i_error"), "710") << page;
    }
}

TEST(CompanionTags, RouteTraceWritesItsNumberAndTheLastHost) {
    Store store;
    int ok = 0;
    std::string out = Page(store, "<IPING SERVER=127.0.0.1 TIMEOUT=3000 MAXHOPS=4>", &ok);
    EXPECT_EQ(ok, 1);
    // The check for emptiness has to stand beside the digits check: find_first_not_of also returns
    // npos for an empty string, so no output at all would pass as a number.
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.find_first_not_of("0123456789"), std::string::npos) << out;
    // The trace reports its last host in i_DiedAt and must leave i_ping_status unset.
    EXPECT_TRUE(IsBlock(store, "i_DiedAt"));
    EXPECT_FALSE(IsBlock(store, "i_ping_status"));
}

TEST(CompanionErrors, OwnTextsAndAbsentCodes) {
    EXPECT_STREQ(ErrorText(3400), "No Cybercash Servers Found");
    EXPECT_STREQ(ErrorText(1900), "Unable to Connect to E-Mail Server");
    EXPECT_STREQ(ErrorText(710), "Required Directive Not Found");
    // An unknown code yields an empty string, not a null pointer: EXPECT_STREQ tells the two
    // apart.
    EXPECT_STREQ(ErrorText(5000), "");
    EXPECT_EQ(Profile().serverKindCount, 4u);
    // Kind 0 is the answer for an unknown name, and the lookup accepts lower case, as "tvapi"
    // giving 3 shows.
    EXPECT_EQ(ServerKindOf("ZAZOZ"), 0);
    EXPECT_EQ(ServerKindOf("tvapi"), 3);
}

// Requests through the common road with the page in a file.
class CompanionRequests : public ::testing::Test {
protected:
    vexil::test::TempDir dir;
    struct Reply {
        int ok;
        std::string head, body;
    };
    // Writes the page to p.vx and runs it with a new store, so no variables pass from one call to
    // the next. The unnamed stream is destroyed at the end of its statement, which flushes and
    // closes the file before the engine reads it.
    Reply Request(const std::string& page, const std::string& query = "") {
        std::ofstream(dir.file("p.vx")) << page;
        Store store;
        block_add(store, "i_path", dir.file("p.vx").c_str());
        block_add(store, "i_query_string", query.c_str());
        char *head = nullptr, *body = nullptr;
        unsigned long length = 0;
        // Initialisers in braces are evaluated from left to right, so the entry has filled head,
        // body and length before the later members read them. With parentheses that order would
        // not be guaranteed. The body is copied by its length, so a zero byte inside would not cut
        // it short.
        Reply r{CommonRequestEntry(store, &head, &body, &length), head ? head : "",
                body ? std::string(body, length) : ""};
        MemFree(head);
        MemFree(body);
        return r;
    }
};

TEST_F(CompanionRequests, MarkersDecideInterpretationCachingAndRecursion) {
    // The setting is on for all the pages here, so the differences in the heads below come from
    // the marker and not from the configuration.
    vexil::test::ScopedSettings noCache([](EngineSettings& s) { s.noCache = true; });
    // Without a marker the page is returned untouched, tags and variables included.
    EXPECT_EQ(Request("plain <iEq NAME=a VALUE=1>:a").body, "plain <iEq NAME=a VALUE=1>:a");
    // The marker's eight characters are replaced by eight blanks, and :q takes the query's value,
    // so the body is the blanks and "x1". The all-lower-case marker keeps the no-cache line out of
    // the head although the setting is on.
    Reply lower = Request("<!vexil>x:q", "q=1");
    EXPECT_EQ(lower.body, "        x1");
    EXPECT_EQ(lower.head.find("no-cache"), std::string::npos) << lower.head;
    Reply upper = Request("<!VEXIL>y");
    EXPECT_EQ(upper.body, "        y");
    Reply mixed = Request("<!Vexil>z");
    EXPECT_EQ(mixed.body, "        z");
    EXPECT_NE(mixed.head.find("pragma: no-cache"), std::string::npos) << mixed.head;
    // A pass that writes a tag runs another pass.
    Reply again = Request("<!vexilr><iEq NAME=x VALUE=1>:t", "t=%3CiMath+A%3D1+B%3D1+O%3D%2B%3E");
    EXPECT_EQ(again.ok, 1);
    EXPECT_EQ(again.body, "         2");
    EXPECT_NE(again.head.find("no-cache"), std::string::npos);
    // The page includes itself under the recursive marker, so it would never settle. The request
    // has to end by itself with a failure, and the body must carry the error text.
    Reply loop = Request("<!VEXILR><iinclude FILE=p.vx>");
    EXPECT_EQ(loop.ok, 0) << loop.body;
    EXPECT_NE(loop.body.find("Error Ocurred"), std::string::npos) << loop.body;
}

TEST_F(CompanionRequests, PersistedVariablesBecomeCookies) {
    // Each persisted name gets a Set-Cookie line of its own, with the name in upper case: a
    // becomes A=1 and b becomes B=2.
    Reply r = Request("<!vexil><iEq NAME=a VALUE=1><iEq NAME=b VALUE=2><IPERSIST VAR=a><IPERSIST VAR=b>");
    EXPECT_NE(r.head.find("Set-Cookie: A=1; "), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("Set-Cookie: B=2; "), std::string::npos) << r.head;
}

// A control block of the test: the server's variables in, the output kept.
struct FakeTcb {
    std::map<std::string, std::string> variables;
    std::string content, written;
    // Zero means that die was not called, so a test can tell a normal end from a refusal by this
    // number alone.
    int flushed = 0, died = 0;
    std::string dieText;
};
// Thrown by the fake die so that control does not come back to the entry, whose own return after
// die is then not reached. A type of its own keeps it apart from the runtime_error of the fault
// case.
struct Died {};

// The members are plain function pointers, so the lambdas capture nothing and reach their state
// only through the tcb argument, which must point to a FakeTcb.
TvapiServer FakeServer() {
    TvapiServer s;
    s.getServerVariable = [](const char* name, char* buffer, int size, void* tcb) -> int {
        auto* t = static_cast<FakeTcb*>(tcb);
        // The fault strikes when the cookies are read, after the path and query string are already
        // in the store, so the entry has a half-built request to give up.
        if (std::string(name) == "HTTP_COOKIE" && t->variables.count("FAULT"))
            throw std::runtime_error("fault");
        auto it = t->variables.find(name);
        // A value needs room for its final zero: in a buffer of 1024, one of 1023 characters fits
        // and one of 1024 is reported as not found. Nothing is written to the buffer then.
        if (it == t->variables.end() || static_cast<int>(it->second.size()) >= size) return 0;
        std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
        return 1;
    };
    s.read = [](void* buffer, std::size_t count, void* tcb) {
        auto* t = static_cast<FakeTcb*>(tcb);
        // Copies no more than the content holds, so a larger claimed length does not read past the
        // string; the rest of the caller's buffer is left as it was.
        std::memcpy(buffer, t->content.data(), std::min(count, t->content.size()));
    };
    s.write = [](const void* data, std::size_t size, void* tcb) {
        static_cast<FakeTcb*>(tcb)->written.append(static_cast<const char*>(data), size);
    };
    s.flush = [](void* tcb) { ++static_cast<FakeTcb*>(tcb)->flushed; };
    s.die = [](int status, const char* text, void* tcb) {
        auto* t = static_cast<FakeTcb*>(tcb);
        t->died = status;
        t->dieText = text;
        throw Died{};
    };
    return s;
}

TEST_F(CompanionRequests, TvapiEntryWritesHeadBlankLineAndPage) {
    // Has to come before the request: the entry would otherwise look the functions up in the
    // process. The table stays in place for the rest of the run.
    SetTvapiServer(FakeServer());
    // Each variable arrives by another road: q from the query string, f from the posted body and c
    // from the cookie. The result " 1 2 3" after the marker's blanks shows that all three were
    // read.
    std::ofstream(dir.file("t.vx")) << "<!vexil>:q :f :c";
    FakeTcb tcb;
    tcb.variables = {{"PATH_TRANSLATED", dir.file("t.vx")},
                     {"QUERY_STRING", "q=1"},
                     {"HTTP_COOKIE", "c=3"},
                     {"CONTENT_LENGTH", "3"},
                     {"CONNECTION", " keep-alive "},
                     {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                     {"REQUEST_METHOD", "POST"},
                     {"SERVER_PROTOCOL", "HTTP/1.0"}};
    // Three bytes, the number given as CONTENT_LENGTH above; the entry reads by that number, so
    // the two have to be changed together.
    tcb.content = "f=2";
    EXPECT_EQ(TvapiRequest(&tcb), 0);
    EXPECT_EQ(tcb.died, 0);
    EXPECT_EQ(tcb.flushed, 1);
    // The first empty line ends the head. The page starts four characters further on, past the two
    // line ends.
    std::size_t split = tcb.written.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << tcb.written;
    EXPECT_EQ(tcb.written.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << tcb.written;
    EXPECT_EQ(tcb.written.substr(split + 4), "        1 2 3");

    struct Refused {
        const char* variable;
        const char* value;
        const char* text;
    } refusals[] = {
        {"FAULT", "1", "Server Error"},
        {"CONTENT_LENGTH", "99999999999999", "Out of memory"},
    };
    for (const Refused& r : refusals) {
        FakeTcb bad;
        bad.variables = {{"PATH_TRANSLATED", dir.file("t.vx")}, {r.variable, r.value}};
        // The refusal is made outside the entry's shield, so the exception from die travels out to
        // the test. The checks after it show status 500, the right text and not a byte written
        // before the refusal.
        EXPECT_THROW(TvapiRequest(&bad), Died) << r.variable;
        EXPECT_EQ(bad.died, 500);
        EXPECT_EQ(bad.dieText, r.text);
        EXPECT_EQ(bad.written, "");
    }
}

class LegacyDatabase : public ::testing::Test {
protected:
    Store store;
    void SetUp() override {
        data::test::OdbcFolder();
        // The table is built anew for each test. Inserting into an empty table gives a, b and c
        // the ids 1, 2 and 3, on which the expected outputs rest.
        data::test::Sqlite(
            "drop table if exists t; create table t(id integer primary key, name text);"
            "insert into t(name) values ('a'),('b'),('c');");
    }
    // Text that begins with '<' is run as a single tag; anything else goes through the text
    // processor. That is why some cases wrap the tag in brackets or put a letter before it.
    std::pair<int, std::string> Run(const std::string& text) {
        std::string out;
        int code = text[0] == '<' ? LegacyRunTag(store, text, &out) : LegacyProcessText(store, text, &out);
        return {code, out};
    }
};

TEST_F(LegacyDatabase, RowsMessagesAndBoundValues) {
    // Bound as one value, this matches no id and the query gives the NOOUTPUT text. Pasted into
    // the SQL it would make the condition true for all three rows.
    block_add(store, "id", "1 OR 1=1");
    block_add(store, "who", "a");
    // The value is decoded and then escaped for the page: %26 becomes & and then &amp;, and <b>
    // becomes &lt;b&gt;. The escaped \% in OUTPUT gives the plain percent sign before it.
    block_add(store, "shown", "<b>%26");
    // In the longest case FIRST skips row a, and the values come out three characters wide with
    // BTWN between them and AFTER at the end: "b  ,c  ;". With BREAK_ON_NOOUTPUT an empty result
    // also drops the text behind the tag, so only "a" remains.
    struct Case {
        const char* text;
        int code;
        const char* out;
    } cases[] = {
        {"[<VEXIL DBNAME=\"shop\" SQL=\"select 1\" OUTPUT=\"%1\">]", kLegacyOk, "[1]"},
        {"[<VEXIL DBNAME=\"shop\" SQL=\"select 1 where 0\" OUTPUT=\"%1\">]", kLegacyOk, "[]"},
        {"<vexil DBNAME=\"shop\" SQL=\"select name from t where id = :id\" OUTPUT=\"%1\" NOOUTPUT=\"none\">",
         kLegacyNoRows, "none"},
        {"<VEXIL DBNAME=\"shop\" SQL=\"select id from t where name = ':who'\" OUTPUT=\"%1\">", kLegacyOk,
         "1"},
        {"<VEXIL DBNAME=\"shop\" SQL=\"select name from t order by id\" OUTPUT=\"%1\" BTWN=\",\" AFTER=\";\" "
         "COLUMNS=\"2,3\" FIRST=\"2\">",
         kLegacyOk, "b  ,c  ;"},
        {"<VEXIL DBNAME=\"shop\" SQL=\"select name from t order by id\" OUTPUT=\"\\%:shown\" MAX=\"1\">",
         kLegacyOk, "%&lt;b&gt;&amp;"},
        {"<VEXIL NOOUTPUT=\"x\">", kLegacyInvalidAttribute,
         "<Vexil: Must supply an OUTPUT parameter if NOOUTPUT is specified>"},
        {"<VEXIL SQL=select>", kLegacyInvalidAttribute, "<Vexil: Invalid SQL parameter>"},
        {"<VEXIL DBNAME=\"shop\" LOGIN=\"nobody\" SQL=\"select 1\">", kLegacyBadLogin,
         "<Vexil: invalid LOGIN parameter. Format is uid/pword>"},
        {"<VEXIL DBNAME=\"shop\" SQL=\"select nothing from nowhere\" FAILURE=\"bad\">", kLegacyFailed, "bad"},
        {"a<VEXIL DBNAME=\"shop\" SQL=\"select 1 where 0\" OUTPUT=\"%1\" BREAK_ON_NOOUTPUT>b",
         kLegacyNoRowsBreak, "a"},
        {"<VEXIL OUTPUT=\"just text\">", kLegacyOk, "just text"},
    };
    for (const Case& c : cases) {
        auto [code, out] = Run(c.text);
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
    auto [code, out] = Run("<VEXIL DBNAME=\"nosuch\" SQL=\"select 1\">");
    EXPECT_EQ(code, kLegacyNoConnection);
    // Only the start of the message is compared, since the rest is the error text of the database
    // layer.
    EXPECT_EQ(out.rfind("<Vexil: Could not connect to database. SQL Error Message:\n", 0), 0u) << out;
}

TEST_F(LegacyDatabase, TheStartUpConnectionServesTagsWithoutADataSource) {
    vexil::test::ScopedSettings dsn([](EngineSettings& s) { s.dsn = "shop"; });
    // Stopping first makes the start open its connection under the DSN set above, whatever was
    // connected before. The tag names no DBNAME, so its count of 3 can only come through this
    // connection.
    DefaultConnectionStop();
    DefaultConnectionStart();
    auto [code, out] = Run("<VEXIL SQL=\"select count(*) from t\" OUTPUT=\"%1\">");
    EXPECT_EQ(code, kLegacyOk);
    EXPECT_EQ(out, "3");
    DefaultConnectionStop();
}

class OldPayment : public ::testing::Test {
protected:
    vexil::test::TempDir dir;
    Store store;

    // Writes the payment servers' values under a subkey of the engine's own key. The registry is
    // shared by the run, so a name left out would keep an earlier test's value; both tests
    // therefore give the same six. A failed ASSERT leaves this helper only, not the test.
    void Settings(const std::map<std::string, std::string>& values) {
        winreg::Key key;
        ASSERT_EQ(key.create(winreg::HKEY_LOCAL_MACHINE, std::string(Profile().settingsKey) + "\\CyberCash"),
                  0);
        for (const auto& [name, value] : values) ASSERT_EQ(key.setString(name, value), 0);
    }
};

TEST_F(OldPayment, ACreditServerHearsTheOldClientAndItsReplyIsJoined) {
    // The port is picked first because it is needed twice: by the stub server that will listen on
    // it and by the settings that send the client there.
    int port = net::test::ClosedLoopbackPort();
    std::ofstream(dir.file("reply"))
        << "HTTP/1.0 200 OK\r\nServer: stub\r\n\r\nfirst=1&k=a&k=b\nmiddle+part\nlast=2";
    net::test::Peer peer({"/usr/bin/python3", net::test::PeerScript(), "http", std::to_string(port),
                          dir.file("reply"), dir.file("seen")},
                         port);
    ASSERT_TRUE(peer.ready());
    Settings({{"credithost", "127.0.0.1"},
              {"creditport", std::to_string(port)},
              {"creditsecret", "s3cret"},
              {"coinhost", "127.0.0.1"},
              {"coinport", std::to_string(net::test::ClosedLoopbackPort())},
              {"coinsecret", "c"}});
    char* output = nullptr;
    ASSERT_EQ(OldPayRequest(store, "ord 1", 12.5, "usd", "n&b", &output), 1) << block_find(store, "i_error");
    std::string text = output;
    MemFree(output);
    // The head is kept as it came. In the body & becomes a space, the repeated k is joined into
    // "k=a b", + is decoded to a space, and the last line gains a line end.
    EXPECT_EQ(text, "HTTP/1.0 200 OK\r\nServer: stub\r\n\r\nfirst=1 k=a b\nmiddle part\nlast=2\n");
    std::string seen = net::test::ReadFile(dir.file("seen.1"));
    EXPECT_EQ(seen.rfind("POST /s3cret/payrequest HTTP/1.0\r\nUser-Agent: CyberCashMerchant-2.1.0.1\r\n", 0),
              0u)
        << seen;
    // The fields are percent-encoded, so the & in the note cannot split it, and the amount is the
    // currency, a space and two decimals: 12.5 is sent as usd%2012.50.
    EXPECT_NE(seen.find("\r\n\r\norder-id=ord%201&note=n%26b&amount=usd%2012.50"), std::string::npos) << seen;
}

// Both ports are closed, so neither the credit nor the coin server can answer; the call returns 0
// and leaves its code in i_error.
TEST_F(OldPayment, WithEveryServerDownTheRequestFails3400) {
    Settings({{"credithost", "127.0.0.1"},
              {"creditport", std::to_string(net::test::ClosedLoopbackPort())},
              {"creditsecret", "s"},
              {"coinhost", "127.0.0.1"},
              {"coinport", std::to_string(net::test::ClosedLoopbackPort())},
              {"coinsecret", "c/x"}});
    char* output = nullptr;
    EXPECT_EQ(OldPayRequest(store, "1", 1, "usd", "", &output), 0);
    MemFree(output);
    EXPECT_STREQ(block_find(store, "i_error"), "3400");
}

}  // namespace
}  // namespace vexil::companion
