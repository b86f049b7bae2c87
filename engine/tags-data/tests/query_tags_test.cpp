// The query core and the query, stepwise and catalog tags over the SQLite
// ODBC driver.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/budget.h"
#include "engine/core/odbc_pool.h"
#include "engine/core/resolver.h"
#include "engine/core/tags.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/handlers.h"
#include "engine/tags-data/page_sql.h"
#include "engine/tags-data/tests/odbc_support.h"

namespace vexil::data::test {
namespace {

using Queries = OdbcTest;

const std::string kList = "vexil DBNAME=shop SQL=\"select name from t order by id\" OUTPUT=\":i_sql_name\" ";

TEST_F(Queries, VexilListsRowsInWindowsAndGroups) {
    const Case cases[] = {
        {VexilTag, "AFTER=\",\"", "a,b,c,d,e,"},
        {VexilTag, "AFTER=\",\" FIRST=3 MAX=4", "c,d,"},
        {VexilTag, "COLUMNS=2 BTWN=\"|\" AFTER=\"/\" MAX=3", "a|b/c|"},
        {VexilTag, "FIRST=9 NOOUTPUT=none", "none"},
        {VexilTag, "AFTER=\",\" COLUMNS=0", "a,b,c,d,e,"},
        {VexilTag, "FIRST=4 MAX=2 NOOUTPUT=none", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Out(c.handler, kList + c.text), c.expected) << c.text;
    // Nothing of the query is left behind.
    EXPECT_FALSE(IsBlock(store, "i_sql"));
    EXPECT_FALSE(IsBlock(store, "i_sql_name"));
    EXPECT_FALSE(IsBlock(store, "1"));
}

// The row template's plain HTML tags are found once for all rows; each row
// still writes what resolving the template anew writes, whatever it holds.
TEST_F(Queries, VexilRowsWriteWhatTheTemplateResolvesTo) {
    const std::string templates[] = {
        "<tr><td>:i_sql_name</td></tr>\n",
        "<td title=:i_sql_name>x</td>",
        "<b OUTVAR=last>:i_sql_name</b>[:last]",
        "\"<i>:i_sql_name</i>\"<u>:i_sql_name</u>",
        "<p><iif COND=:i_sql_id><em>on</em><iElse>off</iif></p>",
        "<td class=\"a>b\">:i_sql_name</td>",
        "<<x>>:i_sql_name<br/>",
    };
    const char* names[] = {"a", "b", "c", "d", "e"};
    for (const std::string& row : templates) {
        std::string expected;
        for (int id = 1; id <= 5; ++id) {
            block_revise(store, "i_sql_id", std::to_string(id).c_str());
            block_revise(store, "i_sql_name", names[id - 1]);
            std::string text;
            ASSERT_TRUE(ResolveInto(store, row, &text)) << row;
            expected += text;
        }
        block_delete(store, "i_sql_id");
        block_delete(store, "i_sql_name");
        block_delete(store, "last");
        EXPECT_EQ(Out(VexilTag,
                      "vexil DBNAME=shop SQL=\"select id, name from t order by id\" OUTPUT='" + row + "'"),
                  expected)
            << row;
        block_delete(store, "last");
    }
}

// The row template's plan is kept between pages, and made again once a name
// it wrote as plain HTML has become a tag.
TEST_F(Queries, RowTemplatesFollowTheTagTable) {
    const std::string tag =
        "vexil DBNAME=shop SQL=\"select name from t where id<3 order by id\" OUTPUT=\":i_sql_name<zqrows "
        "OUTPUT=hi>\"";
    EXPECT_EQ(Out(VexilTag, tag), "a<zqrows OUTPUT=hi>b<zqrows OUTPUT=hi>");
    EXPECT_EQ(Out(VexilTag, tag), "a<zqrows OUTPUT=hi>b<zqrows OUTPUT=hi>");
    char vexil[] = "vexil";
    const int slot = LookupTag(vexil);
    char name[] = "zqrows";
    ASSERT_EQ(RegisterTag(name, slot, HandlerOf(slot)), 1);
    EXPECT_EQ(Out(VexilTag, tag), "ahibhi");
}

TEST_F(Queries, VexilWithoutSqlResolvesTheTemplateAlone) {
    EXPECT_EQ(Out(VexilTag, "vexil OUTPUT=plain"), "plain");
    EXPECT_EQ(Out(VexilTag, "vexil NOOUTPUT=empty"), "empty");
}

TEST_F(Queries, VexilNoRowsBreaksWhenAsked) {
    TagResult r = Run(VexilTag, kList + "FIRST=9 NOOUTPUT=none BREAKONNOOUTPUT=yes");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, "360");
    EXPECT_EQ(r.output, "none");
    EXPECT_FALSE(IsBlock(store, "i_sql"));
}

TEST_F(Queries, VexilFailureIsLoggedAndTheNextQueryRuns) {
    vexil::test::TempDir logs;
    vexil::test::ScopedSettings s([&](EngineSettings& e) {
        e.errorLog = true;
        e.errorLogPath = logs.file("error.log");
    });
    block_revise(store, "i_path", "/site/p.vx");
    TagResult r = Run(VexilTag, "vexil DBNAME=shop SQL=\"select * from nosuch\" FAILURE=\"bad :i_error\"");
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.output, "bad 350");
    EXPECT_EQ(Var("i_error"), "350");
    EXPECT_NE(Var("i_sqlerrortext"), "");
    std::string log = vexil::test::ReadFile(logs.file("error.log"));
    EXPECT_NE(log.find("no break on failure in <vexil>"), std::string::npos) << log;
    EXPECT_NE(log.find("select * from nosuch"), std::string::npos) << log;
    EXPECT_NE(log.find("nosuch"), log.rfind("nosuch")) << Var("i_sqlerrortext");
    EXPECT_NE(log.find("/site/p.vx"), std::string::npos);
    EXPECT_EQ(Out(VexilTag, kList + "AFTER=\",\""), "a,b,c,d,e,");

    r = Run(VexilTag, "vexil DBNAME=shop SQL=\"select * from nosuch\" FAILURE=bad BREAKONFAILURE=true");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, "370");
    EXPECT_EQ(r.output, "bad");
}

class Escaping : public Queries {
protected:
    void SetUp() override {
        Queries::SetUp();
        Sqlite("insert into t(name) values ('O''Neil');");
    }
    std::string Count(const std::string& where, const std::string& esc = "") {
        return Out(VexilTag, "vexil DBNAME=shop " + esc + " SQL=\"select count(*) as c from t where " +
                                 where + "\" OUTPUT=\":i_sql_c\"");
    }
};

TEST_F(Escaping, QuotedValuesAreBoundAndCannotChangeTheStatement) {
    block_revise(store, "n", "O'Neil");
    EXPECT_EQ(Count("name=':n'"), "1");
    EXPECT_EQ(Var("i_sqlerrorstmt"), "select count(*) as c from t where name=?");
    block_revise(store, "n", "x' or '1'='1");
    EXPECT_EQ(Count("name=':n'"), "0");
    block_revise(store, "n", "Ne");
    EXPECT_EQ(Count("name like '%:n%'"), "1");
    // A literal without variables stays as written.
    EXPECT_EQ(Count("name='a'"), "1");
    EXPECT_EQ(Var("i_sqlerrorstmt"), "select count(*) as c from t where name='a'");
    // A value that is itself colon text is not expanded again.
    block_revise(store, "n", ":m");
    block_revise(store, "m", "a");
    EXPECT_EQ(Count("name=':n'"), "0");
}

TEST_F(Escaping, UnquotedValuesAreBoundNeverSqlText) {
    block_revise(store, "id", "2");
    EXPECT_EQ(Count("id=:id"), "1");
    EXPECT_EQ(Var("i_sqlerrorstmt"), "select count(*) as c from t where id=?");
    EXPECT_EQ(Count("id=3-:id"), "1");
    block_revise(store, "id", "-1");
    EXPECT_EQ(Count("id=1-:id"), "1");
    // A name is a value, not the column.
    block_revise(store, "col", "name");
    EXPECT_EQ(Count(":col='b'"), "0");
    for (const char* bad : {"1 or 1=1", "1;drop table t", "", "'a'", "id"}) {
        block_revise(store, "id", bad);
        EXPECT_EQ(Count("id=:id"), "0") << bad;
    }
    EXPECT_EQ(Sqlite("select count(*) from t"), "6");
}

TEST_F(Escaping, WithoutEscTheValueIsText) {
    block_revise(store, "w", "name='b'");
    EXPECT_EQ(Count(":w", "ESC=false"), "1");
}

// The rows' text grows with each row: a template, a separator or a
// visitor's template repeated past the request's budget fails with 110, and
// the query is ended.
TEST_F(Queries, RowsStopAtTheBudget) {
    vexil::test::ScopedSettings small([](EngineSettings& e) { e.requestMemory = 4 << 20; });
    const std::string rows =
        "vexil DBNAME=shop SQL=\"with recursive c(x) as (select 1 union all select x+1 from c where x < "
        "1000000) "
        "select x from c\" ";
    const std::string cases[] = {
        rows + "OUTPUT=\":wide\"",
        rows + "OUTPUT=':wide'",
        rows + "OUTPUT=x BTWN=\":wide\" COLUMNS=2",
        rows + "OUTPUT=x AFTER=\":wide\"",
        // A million short rows, as many as MAX allows.
        rows + "OUTPUT=\"<b>:i_sql_x</b>\" MAX=99999999999",
    };
    for (const std::string& tag : cases) {
        RequestBudget request;
        block_revise(store, "wide", std::string(1 << 16, 'w').c_str());
        EXPECT_EQ(Err(VexilTag, tag), "110") << tag;
        EXPECT_FALSE(IsBlock(store, "i_sql")) << tag;
        block_delete(store, "wide");
    }
}

// A statement still running at the request's time is cancelled: the tag
// fails with 110 about when the time is up, and the connection is not kept.
TEST_F(Queries, StatementsEndWithTheRequestsTime) {
    vexil::test::ScopedSettings second([](EngineSettings& s) { s.requestSeconds = 1; });
    const char* endless =
        "with recursive c(x) as (select 1 union all select x+1 from c) select count(*) as n from c";
    struct Case {
        TagHandler handler;
        std::string tag;
    } const cases[] = {
        {VexilTag, std::string("vexil DBNAME=shop SQL=\"") + endless + "\" OUTPUT=:i_sql_n FAILURE=failed"},
        {SqlTag, std::string("iSQL DBNAME=shop ALIAS=q SQL=\"") + endless + "\""},
    };
    for (const Case& c : cases) {
        RequestBudget budget;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Err(c.handler, c.tag), "110") << c.tag;
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(20)) << c.tag;
        EXPECT_FALSE(IsBlock(store, "q"));
    }
}

TEST(PageSqlText, NumbersAndNames) {
    for (const char* yes : {"1", "-2.5", "3e4", "+7", "1.5E-3"}) EXPECT_TRUE(IsNumberText(yes)) << yes;
    for (const char* no : {"", "-", "1e", "1.2.3", "1 ", "0x10"}) EXPECT_FALSE(IsNumberText(no)) << no;
    for (const char* yes : {"name", "_x1", "t.name"}) EXPECT_TRUE(IsPlainName(yes)) << yes;
    for (const char* no : {"", "1a", "a b", "a;", "t.", "a-b"}) EXPECT_FALSE(IsPlainName(no)) << no;
}

TEST_F(Queries, StepwiseTagsFetchRowByRow) {
    ASSERT_EQ(Out(SqlTag, "iSQL DBNAME=shop ALIAS=q SQL=\"select name from t order by id\""), "");
    std::string out;
    for (int guard = 0; guard < 10; ++guard) {
        ASSERT_EQ(Out(SqlFetchTag, "iSQLFetch ALIAS=q"), "");
        if (Var("i_sqlempty") == "true") break;
        out += Var("q_name") + ";";
    }
    EXPECT_EQ(out, "a;b;c;d;e;");
    EXPECT_FALSE(IsBlock(store, "q_name"));
    EXPECT_FALSE(IsBlock(store, "1"));  // only i_sql gets numbered variables
    EXPECT_EQ(Out(SqlEndTag, "/iSQL ALIAS=q"), "");
    EXPECT_FALSE(IsBlock(store, "q"));
    EXPECT_EQ(Err(SqlEndTag, "/iSQL ALIAS=q"), "380");
    EXPECT_EQ(Err(SqlFetchTag, "iSQLFetch ALIAS=q"), "380");
}

// Each row writes the columns' variables again; what the page did to them,
// or to other entries, between two rows does not change where the row's
// values go: the first entry of the name, and only one of it added.
TEST_F(Queries, RowsFollowWhatThePageDidToTheirVariables) {
    using Change = void (*)(Block*);
    const Change changes[] = {
        [](Block*) {},
        [](Block* s) { block_delete(s, "q_name"); },
        [](Block* s) { block_delete(s, "Q_NAME"), block_revise(s, "q_name", "again"); },
        [](Block* s) { block_rename(s, const_cast<Block*>(block_entry(s, "q_name")), "kept"); },
        [](Block* s) { block_revise(s, "other", "o"), block_delete(s, "other"); },
        [](Block* s) {
            char* list = MemDup("l1");
            block_revise_list(s, "q_name", list);
            MemFree(list);
        },
        [](Block* s) { block_delete_prefix(s, "q_"); },
        // An earlier entry takes the name.
        [](Block* s) { block_rename(s, s, "q_name"); },
    };
    for (std::size_t c = 0; c < std::size(changes); ++c) {
        SCOPED_TRACE(c);
        ASSERT_EQ(Out(SqlTag, "iSQL DBNAME=shop ALIAS=q SQL=\"select name from t order by id\""), "");
        std::string out;
        for (int guard = 0; guard < 10; ++guard) {
            ASSERT_EQ(Out(SqlFetchTag, "iSQLFetch ALIAS=q"), "");
            if (Var("i_sqlempty") == "true") break;
            out += Var("q_name") + ";";
            EXPECT_EQ(block_kind(store, "q_name"), ValueKind::Text);
            std::size_t named = 0;
            for (const Block* node = store; node && node->next; node = node->next)
                named += SameName(node->name, "q_name");
            EXPECT_GE(named, 1u);
            EXPECT_LE(named, c == 7 ? 2u : 1u);
            changes[c](store);
        }
        EXPECT_EQ(out, "a;b;c;d;e;");
        EXPECT_EQ(Out(SqlEndTag, "/iSQL ALIAS=q"), "");
        while (IsBlock(store, "kept")) block_delete(store, "kept");
        while (IsBlock(store, "q_name")) block_delete(store, "q_name");
    }
}

TEST_F(Queries, FetchOptionsAndNumberedVariables) {
    ASSERT_EQ(
        Out(SqlTag, "iSQL DBNAME=shop ALIAS=I_SQL INDEXED=true SQL=\"select name, note from t order by id\""),
        "");
    Out(SqlFetchTag, "iSQLFetch ALIAS=I_SQL INDEX=4 EMPTY=done NUMBERS=true");
    EXPECT_EQ(Var("done"), "false");
    EXPECT_EQ(Var("I_SQL_name"), "d");
    EXPECT_EQ(Var("1"), "d");
    EXPECT_TRUE(IsBlock(store, "I_SQL_note"));  // NULL reads as empty
    EXPECT_EQ(Var("I_SQL_note"), "");
    Out(SqlFetchTag, "iSQLFetch ALIAS=I_SQL EMPTY=done");
    Out(SqlFetchTag, "iSQLFetch ALIAS=I_SQL EMPTY=done");
    EXPECT_EQ(Var("done"), "true");
    EXPECT_FALSE(IsBlock(store, "I_SQL_name"));
    EXPECT_EQ(Out(SqlEndTag, "/iSQL ALIAS=I_SQL"), "");
}

TEST_F(Queries, LongValuesArriveWhole) {
    std::string long_(1000, 'x');
    long_[0] = 'a';
    long_[999] = 'z';
    Sqlite("update t set note='" + long_ + "' where id=1");
    EXPECT_EQ(Out(VexilTag, "vexil DBNAME=shop SQL=\"select note from t where id=1\" OUTPUT=\":i_sql_note\""),
              long_);
}

// Every row's values as the driver gives them, whatever their length (about
// the size of the buffer a fetch fills), NULL after a long value, and columns
// past those a fetch fills; the same through the stepwise tags, and with the
// rest of the rows read out at the end.
TEST_F(Queries, ValuesOfEveryLengthArriveInEveryRow) {
    const std::size_t lengths[] = {1000, 1, 0, 255, 254, 256, 257, 5000};
    std::string inserts =
        "drop table if exists w; create table w(id integer, txt text, num real, n integer);";
    std::string expected;
    int id = 0;
    for (std::size_t length : lengths) {
        std::string text(length, static_cast<char>('a' + id));
        if (length > 1) text.back() = 'Z';
        ++id;
        inserts += "insert into w values (" + std::to_string(id) + ", '" + text + "', 2.5, " +
                   std::to_string(id * 10) + ");";
        expected += std::to_string(id) + "=" + text + "|2.5|" + std::to_string(id * 10) + "|" +
                    std::to_string(id) + ";";
        // A NULL row after each: nothing of the value before it stays.
        ++id;
        inserts += "insert into w values (" + std::to_string(id) + ", NULL, NULL, NULL);";
        expected += std::to_string(id) + "=|||" + std::to_string(id) + ";";
    }
    Sqlite(inserts);
    EXPECT_EQ(Out(VexilTag,
                  "vexil DBNAME=shop SQL=\"select id, txt, num, n from w order by id\" "
                  "OUTPUT=\":i_sql_id=:i_sql_txt|:i_sql_num|:i_sql_n|:1;\""),
              expected);

    ASSERT_EQ(Out(SqlTag, "iSQL DBNAME=shop ALIAS=q SQL=\"select txt, id from w order by id desc\""), "");
    for (int row = id; row >= 1; --row) {
        Out(SqlFetchTag, "iSQLFetch ALIAS=q");
        ASSERT_EQ(Var("i_sqlempty"), "false");
        EXPECT_EQ(Var("q_id"), std::to_string(row));
        std::size_t length = row % 2 ? lengths[row / 2] : 0;
        EXPECT_EQ(Var("q_txt").size(), length) << row;
    }
    Out(SqlFetchTag, "iSQLFetch ALIAS=q");
    EXPECT_EQ(Var("i_sqlempty"), "true");
    EXPECT_EQ(Out(SqlEndTag, "/iSQL ALIAS=q"), "");

    // Seventy columns, a long value in the first and in the last.
    std::string columns;
    for (int c = 1; c <= 70; ++c)
        columns += (c > 1 ? ", " : "") +
                   std::string(c == 1 || c == 70 ? "printf('%.600c', 'y')" : std::to_string(c)) + " as c" +
                   std::to_string(c);
    ASSERT_EQ(Out(SqlTag, "iSQL DBNAME=shop ALIAS=q SQL=\"select " + columns + " from w\""), "");
    Out(SqlFetchTag, "iSQLFetch ALIAS=q");
    EXPECT_EQ(Var("q_c1"), std::string(600, 'y'));
    EXPECT_EQ(Var("q_c2"), "2");
    EXPECT_EQ(Var("q_c64"), "64");
    EXPECT_EQ(Var("q_c65"), "65");
    EXPECT_EQ(Var("q_c70"), std::string(600, 'y'));
    {
        // The end reads out the rows left.
        vexil::test::ScopedSettings flush([](EngineSettings& e) { e.flushStmt = true; });
        EXPECT_EQ(Out(SqlEndTag, "/iSQL ALIAS=q"), "");
    }
    EXPECT_FALSE(IsBlock(store, "q_c1"));
}

TEST_F(Queries, StepwiseRefusals) {
    EXPECT_EQ(Err(SqlTag, "iSQL DBNAME=shop"), "710");
    EXPECT_EQ(Err(SqlTag, "iSQL DBNAME=nosuchdsn SQL=\"select 1\""), "350");
    EXPECT_NE(Var("i_sqlerrortext"), "");
    EXPECT_EQ(Err(SqlMoreTag, "isqlmore SQL=\"select 1\""), "710");
    EXPECT_EQ(Err(SqlMoreTag, "isqlmore ALIAS=q SQL=\"select 1\""), "380");
    block_revise(store, "i_priv_sql", "x");
    EXPECT_EQ(Err(SqlTag, "iSQL DBNAME=shop SQL=\"select 1\""), "1700");
    EXPECT_EQ(Err(SqlTablesTag, "isqltables DBNAME=shop"), "1700");
}

TEST_F(Queries, MoreRunsOnTheSameConnectionAndNextSetEnds) {
    ASSERT_EQ(Out(SqlTag, "iSQL DBNAME=shop ALIAS=q SQL=\"select name from t where id=1\""), "");
    block_revise(store, "v", "e");
    ASSERT_EQ(Out(SqlMoreTag, "isqlmore ALIAS=q SQL=\"select id from t where name=':v'\""), "");
    Out(SqlFetchTag, "iSQLFetch ALIAS=q");
    EXPECT_EQ(Var("q_id"), "5");
    Out(SqlNextSetTag, "isqlnextset ALIAS=q EMPTY=last");
    EXPECT_EQ(Var("last"), "true");
    EXPECT_EQ(Err(SqlNextSetTag, "isqlnextset ALIAS=none"), "380");
    // The driver cannot describe a statement past its last result: the end
    // reports it, and the query is closed all the same.
    Run(SqlEndTag, "/iSQL ALIAS=q");
    EXPECT_FALSE(IsBlock(store, "q"));
}

TEST_F(Queries, TransactionsCommitOrRollBack) {
    Out(SqlTransTag, "isqltrans DBNAME=shop ALIAS=w SQL=\"insert into t(name) values ('f')\"");
    Out(SqlTransEndTag, "/isqltrans ALIAS=w ROLLBACK=true");
    EXPECT_EQ(Sqlite("select count(*) from t"), "5");
    Out(SqlTransTag, "isqltrans DBNAME=shop ALIAS=w SQL=\"insert into t(name) values ('f')\"");
    Out(SqlTransEndTag, "/isqltrans ALIAS=w");
    EXPECT_EQ(Sqlite("select count(*) from t"), "6");
    EXPECT_EQ(Err(SqlTransEndTag, "/isqltrans ALIAS=w"), "380");
}

TEST_F(Queries, AnOpenTransactionIsRolledBackWhenTheRequestEnds) {
    {
        vexil::test::Store request;
        ASSERT_EQ(RunTag(SqlTransTag, request,
                         "isqltrans DBNAME=shop ALIAS=w SQL=\"insert into t(name) values ('f')\"")
                      .ok,
                  1);
        // A failing block query in the same request.
        EXPECT_EQ(
            RunTag(DbQueryTag, request, "idbquery DBNAME=shop ALIAS=z SQL=\"select * from nosuch\"").error,
            "350");
    }
    EXPECT_EQ(Sqlite("insert into t(name) values ('g'); select count(*) from t;"), "6");
}

TEST_F(Queries, CatalogTagsOpenQueries) {
    Sqlite("create table if not exists orders(oid integer primary key, item text)");
    ASSERT_EQ(Out(SqlTablesTag, "isqltables DBNAME=shop"), "");
    std::string tables;
    for (int guard = 0; guard < 20; ++guard) {
        Out(SqlFetchTag, "iSQLFetch");
        if (Var("i_sqlempty") == "true") break;
        tables += Var("i_sql_TABLE_NAME") + ",";
    }
    EXPECT_NE(tables.find("orders,"), std::string::npos) << tables;
    EXPECT_NE(tables.find("t,"), std::string::npos) << tables;
    Out(SqlEndTag, "/iSQL");

    ASSERT_EQ(Out(SqlColumnsTag, "isqlcolumns DBNAME=shop TABLE=orders ALIAS=c"), "");
    std::string columns;
    for (int guard = 0; guard < 20; ++guard) {
        Out(SqlFetchTag, "iSQLFetch ALIAS=c");
        if (Var("i_sqlempty") == "true") break;
        columns += Var("c_COLUMN_NAME") + ",";
    }
    EXPECT_EQ(columns, "oid,item,");
    Out(SqlEndTag, "/iSQL ALIAS=c");
    EXPECT_EQ(Out(SqlStatsTag, "isqlstats DBNAME=shop TABLE=orders ALIAS=s"), "");
    Out(SqlEndTag, "/iSQL ALIAS=s");
    EXPECT_EQ(Err(SqlColumnsTag, "isqlcolumns DBNAME=nosuchdsn TABLE=orders"), "350");
}

TEST_F(Queries, DsnListsTheDatasources) {
    EXPECT_EQ(Out(DsnTag, "idsn LIST=first"), "shop");
    EXPECT_EQ(Var("i_DSD"), "SQLite3");  // the driver manager describes a DSN by its driver
    EXPECT_EQ(Out(DsnTag, "idsn"), "");
    EXPECT_EQ(Var("i_DSD"), "");
    EXPECT_EQ(Out(DsnTag, "idsn LIST=restart"), "shop");
    EXPECT_EQ(Out(DsnTag, "idsn LIST=N"), "");
}

TEST_F(Queries, DefaultDatasourceAndLogins) {
    vexil::test::ScopedSettings s([](EngineSettings& e) {
        e.dsn = "shop";
        e.defaultLogin = "u/p";
    });
    std::string name;
    SQLHDBC conn = SQL_NULL_HDBC;
    ASSERT_EQ(OpenDataSource(store, &name, "", 1, &conn), 1);
    EXPECT_EQ(name, "");
    CloseConnection(&conn);
    ASSERT_EQ(OpenDataSource(store, &name, "me/pw", 1, &conn), 1);
    EXPECT_EQ(name, "shop");
    CloseConnection(&conn);
    std::string user, password;
    const char* logins[][3] = {{"u/p", "u", "p"}, {"u", "u", ""}, {"/p", "", ""}, {"u/p q", "u", "p"}};
    for (auto& l : logins) {
        SplitLogin(store, l[0], &user, &password);
        EXPECT_EQ(user, l[1]) << l[0];
        EXPECT_EQ(password, l[2]) << l[0];
    }
}

TEST_F(Queries, EndOfAPlainVariableGives380AndDeletesIt) {
    block_revise(store, "plain", "x");
    EXPECT_EQ(EndSQL(store, "plain", 1), 0);
    EXPECT_EQ(Var("i_error"), "380");
    EXPECT_FALSE(IsBlock(store, "plain"));
}

TEST_F(Queries, AnUpdateHasNoRowsAndTwoQueriesOfOneNameQueue) {
    std::string dsn = "shop";
    ASSERT_EQ(StartSQL(store, "q", &dsn, "", "update t set note='n'", nullptr, kSqlStatement, 1, 0, 0, 0), 1);
    int end = 0;
    EXPECT_EQ(FetchSQL(store, "q", &end, SQL_FETCH_NEXT, 0, 1), 1);
    EXPECT_EQ(end, 1);
    ASSERT_EQ(
        StartSQL(store, "q", &dsn, "", "select name from t where id=2", nullptr, kSqlStatement, 1, 0, 0, 0),
        1);
    EXPECT_EQ(EndSQL(store, "q", 1), 1);
    EXPECT_EQ(FetchSQL(store, "q", &end, SQL_FETCH_NEXT, 0, 1), 1);
    EXPECT_EQ(Var("q_name"), "b");
    EXPECT_EQ(EndSQL(store, "q", 1), 1);
}

// A closed connection is kept for the next connect of the same login, and
// comes back as a new one would: no open transaction, automatic commit on.
// A kept SQLite connection brings the next page none of the last one's
// temporary tables or attached databases: one that holds any is closed.
TEST_F(Queries, AKeptConnectionCarriesNoTemporaryTableOrAttachedDatabase) {
    OdbcPoolDrain();
    const std::string count = "vexil DBNAME=shop OUTPUT=\":i_sql_n\" SQL=";
    struct Case {
        const char* left;
        const char* seen;
    } const cases[] = {
        {"\"create temp table mine(x)\"",
         "\"select count(*) as n from sqlite_temp_master where name = 'mine'\""},
        {"\"attach database ':memory:' as other\"",
         "\"select count(*) as n from pragma_database_list where name = 'other'\""},
    };
    for (const Case& c : cases) {
        Run(VexilTag, std::string("vexil DBNAME=shop SQL=") + c.left);
        const std::size_t connects = OdbcPoolConnects();
        EXPECT_EQ(Out(VexilTag, count + c.seen), "0") << c.left;
        EXPECT_EQ(OdbcPoolConnects(), connects + 1) << c.left;
        // A clean one is kept.
        EXPECT_EQ(Out(VexilTag, count + c.seen), "0") << c.left;
        EXPECT_EQ(OdbcPoolConnects(), connects + 1) << c.left;
    }
}

// A kept connection's session is looked at only after a statement that
// could have changed it: on SQLite, anything but a plain SELECT. One that
// did change it is still reset (here: closed).
TEST_F(Queries, AKeptConnectionIsResetOnlyAfterAStatementThatCouldChangeIt) {
    OdbcPoolDrain();
    struct Case {
        const char* sql;
        std::size_t resets;    // the session looked at when the page ends
        std::size_t connects;  // new connections the next page needs
    } const cases[] = {
        {"select name from t", 0, 0},
        {"  SELECT count(*) as n from t", 0, 0},
        {"select(1) as n", 0, 0},
        {"insert into t(name) values ('x')", 1, 0},
        {"with w as (select 1 as n) select n from w", 1, 0},
        {"pragma user_version", 1, 0},
        {"create temp table mine(x)", 1, 1},
    };
    Run(VexilTag, "vexil DBNAME=shop SQL=\"select 1 as n\"");
    for (const Case& c : cases) {
        const std::size_t resets = OdbcPoolSessionResets(), connects = OdbcPoolConnects();
        Run(VexilTag, std::string("vexil DBNAME=shop SQL=\"") + c.sql + "\"");
        EXPECT_EQ(OdbcPoolSessionResets() - resets, c.resets) << c.sql;
        EXPECT_EQ(OdbcPoolConnects(), connects) << c.sql;
        Run(VexilTag, "vexil DBNAME=shop SQL=\"select 1 as n\"");
        EXPECT_EQ(OdbcPoolConnects() - connects, c.connects) << c.sql;
    }
}

TEST_F(Queries, ClosedConnectionsAreKeptResetAndDroppedAfterAFailure) {
    // The counts below assume one kept connection: earlier tests of this
    // process may have left more.
    OdbcPoolDrain();
    std::string dsn = "shop";
    SQLHDBC conn = SQL_NULL_HDBC;
    ASSERT_EQ(OpenDataSource(store, &dsn, "", 1, &conn), 1);
    CloseConnection(&conn);
    const std::size_t connects = OdbcPoolConnects();

    // A manual-commit connection left with an uncommitted insert.
    ASSERT_EQ(OpenDataSource(store, &dsn, "", SQL_AUTOCOMMIT_OFF, &conn), 1);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(ExecSQL(store, SQL_NULL_HENV, conn, &stmt, "insert into t(name) values ('kept')", 0, 0, 0), 1);
    DropStatement(&stmt);
    CloseConnection(&conn);
    EXPECT_EQ(Sqlite("select count(*) from t where name='kept'"), "0");

    ASSERT_EQ(OpenDataSource(store, &dsn, "", 1, &conn), 1);
    SQLULEN autocommit = 0;
    ASSERT_TRUE(Succeeded(SQLGetConnectAttr(conn, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr)));
    EXPECT_EQ(autocommit, static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON));
    CloseConnection(&conn);
    EXPECT_EQ(Out(VexilTag, kList + "AFTER=\",\""), "a,b,c,d,e,");
    EXPECT_EQ(OdbcPoolConnects(), connects);  // every use above took the kept one
    // Another login is another pool.
    ASSERT_EQ(OpenDataSource(store, &dsn, "other/pw", 1, &conn), 1);
    CloseConnection(&conn);
    EXPECT_EQ(OdbcPoolConnects(), connects + 1);

    // A failed call drops the connection it was made on.
    EXPECT_EQ(Out(VexilTag, "vexil DBNAME=shop SQL=\"select * from nosuch\" FAILURE=bad"), "bad");
    EXPECT_EQ(Out(VexilTag, kList + "MAX=1"), "a");
    EXPECT_EQ(OdbcPoolConnects(), connects + 2);

    // One kept past its idle limit is let go.
    SetOdbcPoolLimits({64, std::chrono::seconds(-1), std::chrono::seconds(600)});
    EXPECT_EQ(Out(VexilTag, kList + "MAX=1"), "a");
    SetOdbcPoolLimits({});
    EXPECT_EQ(OdbcPoolConnects(), connects + 3);
}

// A thread takes back the connection it gave back last, though another was
// given back after it: that one's pages are in the other thread's core.
TEST_F(Queries, AThreadTakesBackTheConnectionItGaveBack) {
    OdbcPoolDrain();
    std::string dsn = "shop";
    SQLHDBC held = SQL_NULL_HDBC, theirs = SQL_NULL_HDBC, again = SQL_NULL_HDBC;
    ASSERT_EQ(OpenDataSource(store, &dsn, "", 1, &held), 1);
    const SQLHDBC mine = held;
    std::mutex lock;
    std::condition_variable moved;
    int step = 0;
    auto reach = [&](int s) {
        std::lock_guard<std::mutex> hold(lock);
        step = s;
        moved.notify_all();
    };
    auto await = [&](int s) {
        std::unique_lock<std::mutex> hold(lock);
        moved.wait(hold, [&] { return step >= s; });
    };
    std::thread other([&] {
        vexil::test::Store own;
        std::string name = "shop";
        SQLHDBC conn = SQL_NULL_HDBC;
        EXPECT_EQ(OpenDataSource(own, &name, "", 1, &conn), 1);
        theirs = conn;
        CloseConnection(&conn);
        reach(1);
        await(2);
        EXPECT_EQ(OpenDataSource(own, &name, "", 1, &conn), 1);
        again = conn;
        CloseConnection(&conn);
        reach(3);
    });
    await(1);
    const std::size_t connects = OdbcPoolConnects();
    CloseConnection(&held);
    reach(2);
    await(3);
    other.join();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(again, theirs);
    ASSERT_EQ(OpenDataSource(store, &dsn, "", 1, &held), 1);
    EXPECT_EQ(held, mine);
    CloseConnection(&held);
    EXPECT_EQ(OdbcPoolConnects(), connects);
}

// A statement is prepared once a connection and run again by the next page
// with that text: each run gets its own values, of whatever type, and a
// statement that failed or ran out of time is not run again.
TEST_F(Queries, KeptStatementsRunAgainWithEachPagesValues) {
    OdbcPoolDrain();
    const std::string list =
        "vexil DBNAME=shop SQL=\"select name from t where id >= :n order by id\" "
        "OUTPUT=:i_sql_name NOOUTPUT=none FAILURE=bad";
    struct Value {
        const char* n;
        const char* expected;
    } const values[] = {
        {"4", "de"}, {"2", "bcde"}, {"4.5", "e"}, {"x", "none"}, {"", "none"}, {"5", "e"},
    };
    block_revise(store, "n", "1");
    ASSERT_EQ(Out(VexilTag, list), "abcde");
    const std::size_t connects = OdbcPoolConnects();
    EXPECT_EQ(OdbcPoolKeptStatements(), 1u);
    for (const Value& v : values) {
        block_revise(store, "n", v.n);
        EXPECT_EQ(Out(VexilTag, list), v.expected) << v.n;
    }
    EXPECT_EQ(OdbcPoolConnects(), connects);  // all on the one kept connection
    EXPECT_EQ(OdbcPoolKeptStatements(), 1u);

    // The same text again on the query's own connection, and on another
    // one while the query is open.
    block_revise(store, "n", "3");
    const std::string text = "SQL=\"select name from t where id >= :n order by id\"";
    ASSERT_EQ(Run(SqlTag, "iSQL DBNAME=shop ALIAS=q " + text).ok, 1);
    ASSERT_EQ(Run(SqlFetchTag, "isqlfetch ALIAS=q").ok, 1);
    block_revise(store, "n", "5");
    ASSERT_EQ(Run(SqlMoreTag, "isqlmore ALIAS=q " + text).ok, 1);
    ASSERT_EQ(Run(SqlFetchTag, "isqlfetch ALIAS=q").ok, 1);
    EXPECT_EQ(Var("q_name"), "e");
    EXPECT_EQ(Out(VexilTag, list), "e");
    ASSERT_EQ(Run(SqlEndTag, "isqlend ALIAS=q").ok, 1);

    // A failed run: the connection and its statements go, the next page
    // prepares afresh.
    const std::string insert =
        "vexil DBNAME=shop SQL=\"insert into t(id, name) values (:n, 'z')\" FAILURE=bad";
    block_revise(store, "n", "10");
    EXPECT_EQ(Out(VexilTag, insert), "");
    EXPECT_EQ(Out(VexilTag, insert), "bad");
    block_revise(store, "n", "11");
    EXPECT_EQ(Out(VexilTag, insert), "");
    EXPECT_EQ(Sqlite("select group_concat(id) from t where name = 'z'"), "10,11");

    // Out of time: cancelled, and the same statement runs again afterwards.
    const std::string count =
        "vexil DBNAME=shop SQL=\"with recursive c(x) as (select 1 union all select x+1 "
        "from c where x < :n) select count(x) as n from c\" OUTPUT=:i_sql_n";
    block_revise(store, "n", "7");
    EXPECT_EQ(Out(VexilTag, count), "7");
    {
        vexil::test::ScopedSettings second([](EngineSettings& s) { s.requestSeconds = 1; });
        RequestBudget budget;
        block_revise(store, "n", "1000000000000");
        EXPECT_EQ(Err(VexilTag, count), "110");
    }
    block_revise(store, "n", "9");
    EXPECT_EQ(Out(VexilTag, count), "9");
}

// A table changed between two pages: the kept statement reads the table as
// it is now, or fails as a new one would, and runs again once it is back.
TEST_F(Queries, KeptStatementsFollowTheTableBetweenPages) {
    OdbcPoolDrain();
    block_revise(store, "n", "2");
    const std::string named =
        "vexil DBNAME=shop SQL=\"select name from t where id = :n\" "
        "OUTPUT=:i_sql_name FAILURE=bad";
    const std::string all = "vexil DBNAME=shop SQL=\"select * from t where id = :n\" FAILURE=bad ";
    auto change = [&](const std::string& sql) {
        return Out(VexilTag, "vexil DBNAME=shop SQL=\"" + sql + "\"");
    };
    EXPECT_EQ(Out(VexilTag, named), "b");
    EXPECT_EQ(Out(VexilTag, all + "OUTPUT=:i_sql_name"), "b");
    EXPECT_EQ(change("alter table t add column extra text default 'new'"), "");
    EXPECT_EQ(Out(VexilTag, all + "OUTPUT=\":i_sql_name/:i_sql_extra\""), "b/new");
    EXPECT_EQ(change("alter table t rename column name to title"), "");
    EXPECT_EQ(Out(VexilTag, named), "bad");
    EXPECT_EQ(change("alter table t add column name text default 'again'"), "");
    EXPECT_EQ(Out(VexilTag, named), "again");
    // Changed by another program, between the pages.
    Sqlite("drop table t; create table t(id integer primary key, name text); insert into t values (2, 'q');");
    EXPECT_EQ(Out(VexilTag, named), "q");
}

// How many of this process's open files are the shop database: one for
// each connection the driver still holds.
std::size_t ShopOpenings() {
    std::size_t n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(fd.path(), ec) == ShopFile()) ++n;
    }
    return n;
}

// A connection let go (drained, or kept past its idle limit) is closed
// with its kept statements, not left open because the driver refuses to
// disconnect while they exist.
TEST_F(Queries, ConnectionsLetGoCloseWithTheirKeptStatements) {
    OdbcPoolDrain();
    const std::size_t before = ShopOpenings();
    EXPECT_EQ(Out(VexilTag, kList + "MAX=1"), "a");
    ASSERT_EQ(OdbcPoolKeptStatements(), 1u);
    EXPECT_EQ(ShopOpenings(), before + 1);
    OdbcPoolDrain();
    EXPECT_EQ(OdbcPoolKeptStatements(), 0u);
    EXPECT_EQ(ShopOpenings(), before);

    EXPECT_EQ(Out(VexilTag, kList + "MAX=1"), "a");
    SetOdbcPoolLimits({64, std::chrono::seconds(-1), std::chrono::seconds(600)});
    EXPECT_EQ(Out(VexilTag, kList + "MAX=1"), "a");  // the kept one expires, a new one serves
    SetOdbcPoolLimits({});
    EXPECT_EQ(ShopOpenings(), before + 1);
    OdbcPoolDrain();
    EXPECT_EQ(ShopOpenings(), before);
}

// The connection of a manual-commit transaction reuses no statement, and
// a reset one does again.
TEST_F(Queries, TransactionsReuseNoStatement) {
    OdbcPoolDrain();
    const std::string text = "SQL=\"insert into t(name) values ('w')\"";
    ASSERT_EQ(Run(SqlTransTag, "isqltrans DBNAME=shop ALIAS=w " + text).ok, 1);
    EXPECT_EQ(OdbcPoolKeptStatements(), 0u);
    ASSERT_EQ(Run(SqlMoreTag, "isqlmore ALIAS=w " + text).ok, 1);
    ASSERT_EQ(Run(SqlTransEndTag, "/isqltrans ALIAS=w").ok, 1);
    EXPECT_EQ(OdbcPoolKeptStatements(), 0u);
    EXPECT_EQ(Sqlite("select count(name) from t where name = 'w'"), "2");
    ASSERT_EQ(Run(SqlTag, "iSQL DBNAME=shop ALIAS=w " + text).ok, 1);
    ASSERT_EQ(Run(SqlEndTag, "isqlend ALIAS=w").ok, 1);
    EXPECT_EQ(OdbcPoolKeptStatements(), 1u);
}

}  // namespace
}  // namespace vexil::data::test
