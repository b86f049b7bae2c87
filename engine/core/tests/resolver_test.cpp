/*
 * Checks how page source becomes output: colon names are replaced by values from the request's
 * store, the globals, the server or the built-ins, and a name without a value stays in the text as
 * written. A test fills the fixture's store with block_add and then compares what run returns for
 * a source. Settings, the server variable reader, the globals and the engine's start state lie
 * outside the store, so tests that change them put them back before they end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "engine/core/block.h"
#include "engine/core/globals.h"
#include "engine/core/resolver.h"
#include "engine/core/settings.h"
#include "engine/core/srvvars.h"
#include "engine/core/tests/page_support.h"

namespace vexil {
namespace {

using test::Store;

struct Resolver : ::testing::Test {
    test::CoreTags tags;
    Store s;
    std::string run(const std::string& source) { return test::Resolve(s, source).output; }
};

TEST_F(Resolver, ColonVariablesAndLiterals) {
    block_add(s, "b", "x");
    block_add(s, "a.b", "y");
    block_add(s, "q", "\"quoted\"");
    // A dot belongs to a name only when more of the name follows, so ":b. :a.b" gives "x. y". Case
    // is ignored, as ":B" finds b. Between double quotes the plain form is left alone, and an
    // unknown name such as ":c" keeps its colon.
    struct Case {
        const char* source;
        const char* output;
    } cases[] = {
        {"a:b", "ax"},
        {"a:c", "a:c"},
        {":b. :a.b", "x. y"},
        {":b- :b_ :b.", "x- x_ x."},
        {": x :", ": x :"},
        {"\":b <p\"", "\":b <p\""},
        {"\"x\" :b \"", "\"x\" x \""},
        {"\":b", "\":b"},  // an open quote stays open to the end
        {":B", "x"},
        {":i$C:I$t:i$s|:i$p|:i$z|:i$", "\r\n\t |3.14159265359|\x1b|\x1b"},
        {":i_server_extension", "Dravikware Vexil/2.15"},
        {":i_timestamp", "Tue Jun 30 06:51:24 1998"},
        {":i_errortext :i_sqlx :i_ERRORX", ":i_errortext :i_sqlx :i_ERRORX"},
        {":b\xc3\xa9", "x\xc3\xa9"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.source), c.output) << c.source;
}

TEST_F(Resolver, NamesPastTheBufferAreNotFound) {
    // A name of 512 characters is not found although the store has it; after pop_back the 511 that
    // remain are found. The two values differ, so a match on a shortened name would show.
    std::string name(512, 'n');
    block_add(s, name.c_str(), "v");
    EXPECT_EQ(run(":" + name), ":" + name);
    name.pop_back();
    block_add(s, name.c_str(), "w");
    EXPECT_EQ(run(":" + name), "w");
}

TEST_F(Resolver, TypedValuesStayUnexpanded) {
    SqlBlock query{};
    // Nine bytes are the eight letters of the tag and its terminating zero; the seven for SBLOCK
    // below are counted the same way.
    std::memcpy(query.tag, "SQLBLOCK", 9);
    block_add_sql(s, "q", &query);
    block_add(s, "t", "GenBLOCK-ish text");
    ServerBlock server{};
    std::memcpy(server.tag, "SBLOCK", 7);
    block_add_server(s, "i_priv_srv", &server);
    EXPECT_EQ(run(":q :t :i_priv_srv"), ":q :t :i_priv_srv");
}

TEST_F(Resolver, EscapedQuotesWhileDatabaseTagsResolve) {
    block_add(s, "n", "O'Neil");
    // A single quote becomes two, a pair stays a pair and a run of three comes out as two, so this
    // value ends up as ''a''b.
    block_add(s, "m", "''a'''b");
    EXPECT_EQ(run(":n"), "O'Neil");
    // From here the same store gives doubled quotes; the check before it shows the value unchanged
    // without this entry.
    block_add(s, "i_priv_escq", "1");
    EXPECT_EQ(run(":n|:m"), "O''Neil|''a''b");
    EXPECT_EQ(test::Colons(s, "\":n\"").output, "\"O''Neil\"");
}

TEST_F(Resolver, LookupOrderStoreGlobalsBuiltIns) {
    ASSERT_EQ(GlobalVarsCreate(), 1);
    block_add(GlobalVars, "g", "global");
    block_add(GlobalVars, "both", "global");
    block_add(s, "both", "request");
    // A global may take the name of a built-in and wins over it, while a value in the request's
    // store wins over the global.
    block_add(GlobalVars, "i_timestamp", "mine");
    EXPECT_EQ(run(":g :both :i_timestamp"), "global request mine");
    GlobalVarsFree();
}

TEST_F(Resolver, PageDateAndCurrentPage) {
    test::TempDir dir;
    std::string page = dir.file("shop.vx");
    test::ScopedSettings settings([](EngineSettings& e) { e.includeRoot = "/srv/inc"; });
    {
        std::FILE* f = std::fopen(page.c_str(), "w");
        std::fclose(f);
    }
    // The access time comes first and the modification time second. They are an hour apart on the
    // same UTC day.
    utimbuf times{899164800, 899164800 + 3600};  // 1998-06-30 01:00 UTC
    ASSERT_EQ(::utime(page.c_str(), &times), 0);
    block_add(s, "i_path", page.c_str());
    EXPECT_EQ(run(":i_fdate|:i_currentpage|:i_includeroot"), "06/30/1998|/shop.vx|/srv/inc");
    // With the page file gone the date resolves to nothing, so the brackets close up; the name
    // itself is not left in the text as an unknown one would be.
    block_revise(s, "i_path", dir.file("gone.vx").c_str());
    EXPECT_EQ(run("[:i_fdate]"), "[]");
    // A page path without a slash gives an empty current page.
    block_revise(s, "i_path", "page.vx");
    EXPECT_EQ(run("[:i_currentpage]"), "[]");
}

TEST_F(Resolver, ServerVariablesOfACgiRequest) {
    ServerBlock server{};
    std::memcpy(server.tag, "SBLOCK", 7);
    server.kind = kServerCGI;
    block_add_server(s, "i_priv_srv", &server);
    ::setenv("HTTP_USER_AGENT", "probe/1", 1);
    ::setenv("SERVER_NAME", "example.test", 1);
    ::unsetenv("SERVER_PROTOCOL");
    test::ScopedSettings settings([](EngineSettings& e) { e.api = "CGIAPI"; });
    EXPECT_EQ(run(":i_browser :i_server_name :i_server_protocol"), "probe/1 example.test :i_server_protocol");
    // A variable of a fact's name, as a visitor or a page would set it, is
    // never read in its place, not even where the server has no value.
    for (const char* name : {"i_browser", "I_SERVER_NAME", "i_server_protocol"}) block_add(s, name, "forged");
    block_add(s, "i_mine", "kept");
    EXPECT_EQ(run(":i_browser :i_server_name :i_server_protocol :i_mine"),
              "probe/1 example.test :i_server_protocol kept");
    char* value = nullptr;
    // The lookup ignores case here too and hands back a block that the caller frees with MemFree.
    EXPECT_EQ(GetVariable(s, &value, "i_Browser"), 1);
    EXPECT_STREQ(value, "probe/1");
    MemFree(value);
    ::unsetenv("HTTP_USER_AGENT");
    ::unsetenv("SERVER_NAME");
}

// Answers with the selector and the name it was asked for, such as "2:port", so the test sees
// which pair the resolver passed. It writes up to size + 1 bytes, so size counts the characters
// without the terminator. Zero is returned for auth-type alone.
int NsapiReader(const ServerBlock&, int selector, const char* name, char* buffer, std::size_t size) {
    std::string answer = std::to_string(selector) + ":" + name;
    std::snprintf(buffer, size + 1, "%s", answer.c_str());
    return std::strcmp(name, "auth-type") != 0;
}

TEST_F(Resolver, ServerVariablesOfAnNsapiRequest) {
    SetServerVariableReader(kServerNSAPI, NsapiReader);
    ServerBlock server{};
    std::memcpy(server.tag, "SBLOCK", 7);
    server.kind = kServerNSAPI;
    block_add_server(s, "i_priv_srv", &server);
    test::ScopedSettings settings([](EngineSettings& e) { e.api = "nsapi"; });
    // The first four answers come from the reader, but the server software is a fixed text that
    // does not pass through it.
    EXPECT_EQ(run(":i_browser|:i_port|:i_query_string|:i_path_info|:i_server_software|[:i_other]"),
              "1:user-agent|2:port|3:query|4:path-info|Netscape Commerce Server|[]");
    // The reader is set without naming a store, so it would stay in place for later tests.
    SetServerVariableReader(kServerNSAPI, nullptr);
}

TEST_F(Resolver, NullStoreAndNullOutput) {
    char* output = MemDup("old");
    // A failed call leaves the caller's pointer null, not pointing at the old text.
    EXPECT_EQ(ResolveVexil(nullptr, "abc", &output), 0);
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(ResolveVexil(s, "abc", nullptr), 0);
    EXPECT_EQ(ResolveColons(nullptr, "abc", &output), 0);
}

TEST_F(Resolver, ColonPassLeavesTagsAndQuotesAlone) {
    block_add(s, "b", "x");
    // The tag stays as text and the quoted name is replaced, unlike in the full pass, where ":b"
    // between quotes is kept.
    EXPECT_EQ(test::Colons(s, "<istop> \":b\" :b:").output, "<istop> \"x\" x:");
}

TEST_F(Resolver, WaitsForStartUpToFinish) {
    BeginEngineStart();
    std::atomic<bool> done{false};
    std::thread page([&] {
        Store own;
        test::Resolve(own, "x");
        done = true;
    });
    EXPECT_FALSE(done.load());
    // This must come before the join: the page's thread waits in Resolve until the engine is
    // ready, and the join would otherwise not return.
    MarkEngineReady();
    page.join();
    EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace vexil
