// Hit counters and rotating content over the SQLite driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/core/block.h"
#include "engine/tags-data/handlers.h"
#include "engine/tags-data/tests/odbc_support.h"

namespace vexil::data::test {
namespace {

// Runs the counting, rotation, random number and author handlers, with SQLite tables behind those
// that need a database, and checks both what a tag returns and what it leaves in tables and
// variables. Each fixture calls the base SetUp first, then drops and recreates its tables, so a
// test starts from known rows. Sqlite() looks at the database directly, apart from the handlers,
// while Out, Err and Var show the tag's text, error number and variables.
class Counters : public OdbcTest {
protected:
    vexil::test::TempDir site;
    // CountHit is given no tag text and hence no DBNAME, so the database has to come from the
    // settings.
    vexil::test::ScopedSettings settings{[](EngineSettings& e) { e.dsn = "shop"; }};
    void SetUp() override {
        OdbcTest::SetUp();
        Sqlite("drop table if exists icounters; create table icounters(path text, hit_count integer);");
        // The pages must exist on disk, since a hit on a missing one is not counted. The names
        // differ only in case, or carry "%" and "_", which a LIKE comparison would treat as
        // wildcards.
        for (const char* name : {"p.vx", "a.vx", "A.vx", "50%_x.vx"}) std::ofstream(site.file(name)) << "x";
    }
    void Hit(const std::string& path) {
        // A fresh store for every hit makes each one a request of its own, so the count can only
        // carry over through the table.
        vexil::test::Store request;
        block_revise(request, "i_path", path.c_str());
        EXPECT_EQ(CountHit(request), 1);
    }
};

TEST_F(Counters, TwoRunsLeaveOneRowAtTwo) {
    Hit(site.file("p.vx"));
    Hit(site.file("p.vx"));
    EXPECT_EQ(Sqlite("select hit_count from icounters"), "2");
    block_revise(store, "i_path", site.file("p.vx").c_str());
    // Reading the counter does not raise it: the second read, with the database named, still gives
    // 2. A page without a row reads as 0 rather than as an error.
    EXPECT_EQ(Out(CounterTag, "iCounter"), "2");
    EXPECT_EQ(Out(CounterTag, "iCounter DBNAME=shop"), "2");
    block_revise(store, "i_path", site.file("a.vx").c_str());
    EXPECT_EQ(Out(CounterTag, "iCounter"), "0");
}

TEST_F(Counters, PathsCountApartAndMissingPagesNot) {
    Hit(site.file("A.vx"));
    Hit(site.file("a.vx"));
    Hit(site.file("a.vx"));
    Hit(site.file("50%_x.vx"));
    Hit(site.file("missing.vx"));
    // GLOB respects case in SQLite, whereas LIKE by default does not, so this finds the row of
    // "A.vx" alone.
    EXPECT_EQ(Sqlite("select hit_count from icounters where path glob '*A.vx'"), "1");
    EXPECT_EQ(Sqlite("select hit_count from icounters where path='" + site.file("a.vx") + "'"), "2");
    // Three pages were hit and exist; the missing one left no row.
    EXPECT_EQ(Sqlite("select count(*) from icounters"), "3");
}

TEST_F(Counters, DuplicatesStopMultiplying) {
    std::string p = site.file("p.vx");
    // Starts with two rows for one path. Each hit raises both and adds none, so they go from 1 to
    // 3 and the sum is 6.
    Sqlite("insert into icounters values ('" + p + "', 1), ('" + p + "', 1)");
    Hit(p);
    Hit(p);
    EXPECT_EQ(Sqlite("select count(*), sum(hit_count) from icounters"), "2|6");
}

// A hit that cannot be counted leaves the page's error state as it was.
TEST_F(Counters, FailuresNeverStopTheRequest) {
    Sqlite("drop table icounters");
    // Two ways to fail: a database whose table is gone, and no data source name at all.
    for (const char* dsn : {"shop", ""}) {
        vexil::test::ScopedSettings without([&](EngineSettings& e) { e.dsn = dsn; });
        vexil::test::Store request;
        block_revise(request, "i_path", site.file("p.vx").c_str());
        EXPECT_EQ(CountHit(request), 1);
        for (const char* name : {"i_error", "i_errortext", "i_hinttext", "i_sqlerrortext", "i_sqlerrorstmt"})
            EXPECT_FALSE(IsBlock(request, name)) << name << " with DSN " << dsn;
        // Second half: with an error already recorded, the failed hit must neither overwrite it
        // nor add a statement variable beside it.
        block_revise(request, "i_error", "770");
        block_revise(request, "i_sqlerrortext", "earlier");
        EXPECT_EQ(CountHit(request), 1);
        EXPECT_EQ(std::string(block_find(request, "i_error")), "770");
        EXPECT_EQ(std::string(block_find(request, "i_sqlerrortext")), "earlier");
        EXPECT_FALSE(IsBlock(request, "i_sqlerrorstmt"));
    }
    block_revise(store, "i_path", site.file("p.vx").c_str());
    // The tag, unlike the silent hit, does report the missing table. The inner settings have ended
    // with the loop, so the data source is "shop" again.
    EXPECT_EQ(Err(CounterTag, "iCounter"), "320");
}

// Sets up the tables for random texts, banners, clicks and time slots, and a CGI server block
// through which the client's address is found.
class Rotation : public OdbcTest {
protected:
    void SetUp() override {
        OdbcTest::SetUp();
        Sqlite(
            "drop table if exists rnd; create table rnd(weight integer, output text, kind text);"
            "drop table if exists ads; create table ads(weight integer, banner_id integer, link text, image "
            "text,"
            " startdate text, enddate text, starttime text, endtime text, page text);"
            "drop table if exists clicks; create table clicks(banner_id integer, click integer, ip text);"
            "drop table if exists slots; create table slots(from_time integer, to_time integer, output "
            "text);");
        // The client's address is the server's (here a CGI request's) to give.
        std::memcpy(server.tag, "SBLOCK", 7);
        server.kind = kServerCGI;
        block_add_server(store, "i_priv_srv", &server);
        ::setenv("REMOTE_ADDR", "10.1.2.3", 1);
        // Deliberately differs from REMOTE_ADDR: the click rows checked below must hold the
        // server's value, not this variable's.
        block_revise(store, "i_ip", "10.9.9.9");
    }
    // The environment belongs to the whole process, so the address is removed before later tests
    // can see it.
    void TearDown() override {
        ::unsetenv("REMOTE_ADDR");
        OdbcTest::TearDown();
    }
    ServerBlock server{};
};

TEST_F(Rotation, WeightsChooseInProportion) {
    // A row of weight 0 is never drawn, so a table holding nothing else gives an empty text.
    Sqlite("insert into rnd values (0, 'zero', 'z')");
    EXPECT_EQ(Out(RandomTag, "iRandom DBNAME=shop TABLE=rnd"), "");
    Sqlite(
        "delete from rnd; insert into rnd values (1, 'first', 'k'), (3, 'second', 'k'), (5, 'other', 'o')");
    block_revise(store, "kind", "k");
    // Within one second each draw follows from the one before, and the chain
    // soon repeats itself; a clock that moves on every reading shows the
    // weights alone.
    static long long seconds;
    seconds = 1'700'000'000;
    SetDrawClock([] { return ++seconds; });
    int first = 0;
    for (int i = 0; i < 400; ++i) {
        std::string out = Out(RandomTag, "iRandom DBNAME=shop TABLE=rnd WHERE=\"kind=':kind'\"");
        ASSERT_TRUE(out == "first" || out == "second") << out;
        first += out == "first";
    }
    SetDrawClock(nullptr);
    // The WHERE text leaves weights 1 and 3, so "first" is due in a quarter of 400 draws, about
    // 100. The bounds allow 40 either way, and "other" must not appear at all.
    EXPECT_GE(first, 60);
    EXPECT_LE(first, 140);
    // Three separate refusals: no table given, a table name that is not a plain name, and a
    // well-formed name the database does not know.
    EXPECT_EQ(Err(RandomTag, "iRandom DBNAME=shop"), "710");
    EXPECT_EQ(Err(RandomTag, "iRandom DBNAME=shop TABLE=\"rnd; x\""), "740");
    EXPECT_EQ(Err(RandomTag, "iRandom DBNAME=shop TABLE=nosuch"), "320");
}

TEST_F(Rotation, BannerLinksToTheLogPageAndLogsTheView) {
    // The page, date and time columns stay null, which matters for the tests further down that ask
    // for them.
    Sqlite("insert into ads(weight, banner_id, link, image) values (1, 7, 'http://x/', 'IMG')");
    EXPECT_EQ(Out(BannerTag, "iBanner DBNAME=shop ADTABLE=ads LOGPAGE=click.vx LOGTABLE=clicks"),
              "<a href=click.vx?i_banner_id=7><img src=IMG  ></a>");
    EXPECT_EQ(Var("i_banner_id"), "7");
    // Showing the banner logs a row with click 0; following its link is logged with 1 in the next
    // test.
    EXPECT_EQ(Sqlite("select * from clicks"), "7|0|10.1.2.3");
    EXPECT_EQ(Out(BannerTag, "iBanner DBNAME=shop ADTABLE=ads WIDTH=5 HEIGHT=6 IMGEXTRA=alt=x"),
              "<a href=http://x/><img src=IMG width=5 height=6 alt=x ></a>");
    // Tests that match nothing choose nothing, and leave no id a visitor sent.
    block_revise(store, "i_banner_id", "8");
    EXPECT_EQ(Out(BannerTag, "iBanner DBNAME=shop ADTABLE=ads DATE=true TIME=true PAGE=true"), "");
    EXPECT_FALSE(IsBlock(store, "i_banner_id"));
    // The ranges now cover any day and hour the test may run on, and the page equals i_path, so
    // all three conditions hold together.
    Sqlite(
        "update ads set startdate='2000-01-01', enddate='2999-12-31', starttime='00:00:00',"
        " endtime='23:59:59', page='/p.vx'");
    block_revise(store, "i_path", "/p.vx");
    EXPECT_EQ(Out(BannerTag, "iBanner DBNAME=shop ADTABLE=ads DATE=true TIME=true PAGE=true"),
              "<a href=http://x/><img src=IMG  ></a>");
    EXPECT_EQ(Err(BannerTag, "iBanner DBNAME=shop"), "710");
}

TEST_F(Rotation, BannerLogRecordsTheClickAndRedirects) {
    Sqlite(
        "insert into ads(weight, banner_id, link, image) values (1, 7, 'http://x/:i_banner_id', 'IMG'), "
        "(1, 8, 'http://y/', 'IMG')");
    const char* tag = "iBannerLog DBNAME=shop LOGTABLE=clicks ADTABLE=ads";
    // No query string is set yet, so there is no click to record.
    EXPECT_EQ(Err(BannerLogTag, tag), "150");
    // The id is the click link's own: one planted as a variable (a cookie,
    // a form field) is no click, beside the query's or without it.
    block_revise(store, "i_banner_id", "8");
    EXPECT_EQ(Err(BannerLogTag, tag), "150");
    struct Click {
        const char* query;
        const char* error;
    } const refused[] = {
        {"i_banner_id=7%20or%201%3D1", "320"},
        {"i_banner_id=7&i_banner_id=8", "320"},
        {"x=1&i_banner_id=", "320"},
        {"i_banner_idx=7", "150"},
    };
    for (const Click& click : refused) {
        block_revise(store, "i_query_string", click.query);
        EXPECT_EQ(Err(BannerLogTag, tag), click.error) << click.query;
    }
    // None of the refused clicks may have left a row behind.
    EXPECT_EQ(Sqlite("select count(*) from clicks"), "0");
    block_revise(store, "i_query_string", "x=1&I_Banner_Id=%37");
    EXPECT_EQ(Out(BannerLogTag, tag), "");
    EXPECT_EQ(Var("i_priv_protocol_status"), "302");
    EXPECT_EQ(Var("i_priv_redir"), "http://x/7");
    EXPECT_EQ(Sqlite("select * from clicks"), "7|1|10.1.2.3");
}

TEST_F(Rotation, TimeSlots) {
    // The first row starts later than it ends and is passed over whatever the hour. Both others
    // fit, and the one inserted first is given.
    Sqlite("insert into slots values (1320, 120, 'never'), (0, 1439, 'always'), (0, 1439, 'later')");
    EXPECT_EQ(Out(TimeSlotTag, "iTimeSlot DBNAME=shop TABLE=slots"), "always");
    Sqlite("delete from slots");
    EXPECT_EQ(Out(TimeSlotTag, "iTimeSlot DBNAME=shop TABLE=slots"), "");
    EXPECT_EQ(Err(TimeSlotTag, "iTimeSlot DBNAME=shop"), "710");
}

TEST_F(Rotation, RandomNumbersStayInTheirRange) {
    EXPECT_EQ(Out(RndNumTag, "iRndNum"), "0");
    int seen[3] = {0, 0, 0};
    for (int i = 0; i < 300; ++i) {
        int v = std::stoi(Out(RndNumTag, "iRndNum LOW=1 HIGH=3"));
        // These must abort rather than just record a failure, because `v` indexes the array next.
        // Both ends of the range can be drawn.
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 3);
        ++seen[v - 1];
    }
    // About 100 of the 300 draws are due to each number, so more than 50 leaves ample room for
    // chance.
    for (int n : seen) EXPECT_GT(n, 50);
}

TEST_F(Rotation, AuthorTags) {
    EXPECT_EQ(Out(AuthorTag, "iAuthor"), "");
    EXPECT_EQ(Var("i_priv_author"), "true");
    EXPECT_EQ(Out(AuthorEndTag, "/iAuthor"), "");
    EXPECT_FALSE(IsBlock(store, "i_priv_author"));
    const std::string page = "raw :x <iDate> text</iAuthor>tail";
    std::size_t at = 0;
    // With RESOLVE=false the text up to the closer comes back raw, variable and tag unexpanded,
    // and `at` ends just past the closer.
    TagResult r = RunPage(AuthorTag, "iAuthor RESOLVE=false", page, &at);
    EXPECT_EQ(r.output, "raw :x <iDate> text");
    EXPECT_EQ(page.substr(at), "tail");
    // Without a closing tag there is no end to copy to, so the tag fails.
    EXPECT_EQ(RunPage(AuthorTag, "iAuthor RESOLVE=false", "no closer").ok, 0);
}

}  // namespace
}  // namespace vexil::data::test
