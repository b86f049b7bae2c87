// The block query and display tags, and the row tag, over the SQLite driver.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/budget.h"
#include "engine/tags-data/handlers.h"
#include "engine/tags-data/tests/odbc_support.h"

namespace vexil::data::test {
namespace {

class Display : public OdbcTest {
protected:
    // The SQL is placed inside a double-quoted attribute, so it must hold no double quotes. A
    // failed ASSERT here returns only from Open; the test goes on.
    void Open(const std::string& sql, const std::string& alias = "q") {
        ASSERT_EQ(Out(DbQueryTag, "idbquery DBNAME=shop ALIAS=" + alias + " SQL=\"" + sql + "\""), "");
    }
};

// Page text as it stands after the opening tag: column tags, the closer, then "after" to show
// where reading stops. Row values are named by alias and column, so the queries need the alias q.
const char* kTable =
    "<iDBColumn HEADER=Name TEXT=\":q_name\"><iDBColumn HEADER=Id ALIGN=right "
    "TEXT=\":q_id\"></iDBTable>after";

TEST_F(Display, TableOfTwoColumnsOverTwoRows) {
    Open("select name, id from t where id <= 2 order by id");
    std::size_t at = 0;
    TagResult r = RunPage(DbTableTag, "iDBTable ALIAS=q", kTable, &at);
    ASSERT_EQ(r.ok, 1) << r.error << " " << Var("i_sqlerrortext");
    EXPECT_EQ(r.output,
              "<TABLE ><TR><TH align=left>Name</TH><TH align=right>Id</TH></TR><TR></TR>"
              "<TR><TD ALIGN=left>a</TD><TD ALIGN=right>1</TD></TR>"
              "<TR><TD ALIGN=left>b</TD><TD ALIGN=right>2</TD></TR></TABLE>");
    // The tag reports how far it has read the page, so the page continues right behind the closer.
    EXPECT_EQ(std::string(kTable).substr(at), "after");
    // The row variables are gone once the table is done, but the query itself stays open until its
    // end tag.
    EXPECT_FALSE(IsBlock(store, "q_name"));
    EXPECT_TRUE(IsBlock(store, "q"));
    EXPECT_EQ(Out(SqlEndTag, "/idbquery ALIAS=q"), "");
}

TEST_F(Display, TableWindowBorderAndSpacing) {
    Open("select name, id from t order by id");
    // FIRST counts from 1, so with MAX=2 the rows c and d of the five appear. HEADERSPACING=4
    // leaves three empty rows below the header.
    TagResult r = RunPage(DbTableTag, "iDBTable ALIAS=q FIRST=3 MAX=2 BORDER=false HEADERSPACING=4", kTable);
    ASSERT_EQ(r.ok, 1) << r.error << " " << Var("i_sqlerrortext");
    EXPECT_EQ(
        r.output,
        "<TABLE border=0><TR><TH align=left>Name</TH><TH align=right>Id</TH></TR><TR></TR><TR></TR><TR></TR>"
        "<TR><TD ALIGN=left>c</TD><TD ALIGN=right>3</TD></TR>"
        "<TR><TD ALIGN=left>d</TD><TD ALIGN=right>4</TD></TR></TABLE>");
}

// What the display tags build counts against the request's memory budget:
// a count past what it holds fails with 110 before anything is built, and
// rows that outgrow it stop the tag.
TEST_F(Display, PaddingAndRowsStopAtTheBudget) {
    vexil::test::ScopedSettings budget([](EngineSettings& e) { e.requestMemory = 4 << 20; });
    Open("select name, id from t order by id");
    // Five rows of it outgrow the budget; one fits.
    const std::string wide(1 << 20, 'w');
    // The padding cases cover three sizes: one merely too large, one just above 32 bits that would
    // shrink to 1 if cut to an int, and the largest 64-bit value, which overflows once multiplied
    // by the length of a row.
    struct Case {
        TagHandler handler;
        std::string tag, page;
    } const cases[] = {
        {DbTableTag, "iDBTable ALIAS=q HEADERSPACING=100000000", kTable},
        {DbTableTag, "iDBTable ALIAS=q HEADERSPACING=4294967297", kTable},
        {DbTableTag, "iDBTable ALIAS=q HEADERSPACING=9223372036854775807", kTable},
        {DbTableTag, "iDBTable ALIAS=q", "<iDBColumn TEXT=\"" + wide + "\"></iDBTable>"},
        {DbLoopTag, "iDBLoop ALIAS=q", wide + "</iDBLoop ALIAS=q>"},
        {DbResultsTag, "iDBResults ALIAS=q", wide + "</iDBResults ALIAS=q>"},
    };
    for (const Case& c : cases) {
        // A new budget for each case keeps the memory used by one from causing the failure of the
        // next.
        RequestBudget request;
        TagResult r = RunPage(c.handler, c.tag, c.page);
        EXPECT_EQ(r.ok, 0) << c.tag;
        EXPECT_EQ(r.error, "110") << c.tag;
    }
}

TEST_F(Display, LoopsAndResults) {
    Open("select name from t order by id");
    const std::string body = ":q_name;</iDBLoop ALIAS=q>";
    EXPECT_EQ(RunPage(DbLoopTag, "iDBLoop ALIAS=q", body).output, "a;b;c;d;e;");
    // A second display tag starts again from the first row.
    EXPECT_EQ(RunPage(DbResultsTag, "iDBResults ALIAS=q MAXROWS=2", ":q_name,</iDBResults ALIAS=q>").output,
              "a,b,");
    // STARTROW counts from 1, so 4 skips a, b and c.
    EXPECT_EQ(RunPage(DbResultsTag, "iDBResults ALIAS=q STARTROW=4", ":q_name,</iDBResults ALIAS=q>").output,
              "d,e,");
    EXPECT_EQ(RunPage(DbResultsTag, "iDBResults ALIAS=q GROUP=x", "</iDBResults ALIAS=q>").error, "170");
    EXPECT_EQ(RunPage(DbLoopTag, "iDBLoop ALIAS=q", "no closer").ok, 0);
    EXPECT_EQ(RunPage(DbLoopTag, "iDBLoop", body).error, "710");
    Open("select name from t where id > 99", "empty");
    TagResult r = RunPage(DbLoopTag, "iDBLoop ALIAS=empty", ":empty_name</iDBLoop ALIAS=empty>");
    // A query without rows is a success with empty output, not an error.
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.output, "");
}

TEST_F(Display, QueryFromTheBodyFollowsTheEscapeRule) {
    // If the quotes in this value were not escaped, the condition would read name='c' or '1'='1'
    // and count every row. Escaped, it is a single name that no row has, so the loop prints 0.
    block_revise(store, "n", "c' or '1'='1");
    const std::string page = "select count(*) as k from t where name=':n'</iDBQuery ALIAS=b>";
    std::size_t at = 0;
    TagResult r = RunPage(DbQueryTag, "idbquery DBNAME=shop ALIAS=b", page, &at);
    ASSERT_EQ(r.ok, 1) << r.error << " " << Var("i_sqlerrortext");
    EXPECT_EQ(at, 0u);  // the body is page text as well
    EXPECT_EQ(RunPage(DbLoopTag, "iDBLoop ALIAS=b", ":b_k</iDBLoop ALIAS=b>").output, "0");
    // A missing closer gives 730, while a missing alias gives 710 even though the body is
    // complete.
    EXPECT_EQ(RunPage(DbQueryTag, "idbquery DBNAME=shop ALIAS=c", "no closer").error, "730");
    EXPECT_EQ(RunPage(DbQueryTag, "idbquery DBNAME=shop", page).error, "710");
    // NAME finds the closer; the query is i_sql.
    const std::string named = "select name from t</iDBQuery ALIAS=nm>";
    ASSERT_EQ(RunPage(DbQueryTag, "idbquery DBNAME=shop NAME=nm", named).ok, 1);
    EXPECT_TRUE(IsBlock(store, "i_sql"));
}

class RowTag : public OdbcTest {
protected:
    void SetUp() override {
        // The base setup has to run first, because this override replaces it. The table nokey has
        // no primary key, which the refusal test relies on.
        OdbcTest::SetUp();
        Sqlite(
            "drop table if exists r; create table r(id integer primary key, name text, num integer);"
            "drop table if exists nokey; create table nokey(name text); insert into nokey values ('x');");
    }
};

TEST_F(RowTag, InsertUpdateDeleteFromVariables) {
    block_revise(store, "name", "O'Neil");
    block_revise(store, "num", "5");
    ASSERT_EQ(Out(SqlRowTag, "iSQLRow DBNAME=shop TABLE=r OP=insert"), "");
    // Text travels as a bound parameter, so the quote in O'Neil needs no escaping, while a number
    // is written into the statement. The id column has no variable and is left out, and SQLite
    // assigns 1.
    EXPECT_EQ(Var("i_sqlerrorstmt"), "INSERT into r (name, num)  values (?, 5)");
    EXPECT_EQ(Sqlite("select id, name, num from r"), "1|O'Neil|5");
    block_revise(store, "id", "1");
    block_revise(store, "name", "Ann");
    // With its variable gone, num is not part of the update and keeps the 5 from the insert; it is
    // not set to null.
    block_delete(store, "num");
    // Without OP the tag updates, taking the row from the variable named after the key column.
    ASSERT_EQ(Out(SqlRowTag, "iSQLRow DBNAME=shop TABLE=r"), "");
    EXPECT_EQ(Var("i_sqlerrorstmt"), "UPDATE r SET name = ? WHERE id = 1");
    EXPECT_EQ(Sqlite("select id, name, num from r"), "1|Ann|5");
    ASSERT_EQ(Out(SqlRowTag, "iSQLRow DBNAME=shop TABLE=r OP=Delete"), "");
    EXPECT_EQ(Sqlite("select count(*) from r"), "0");
}

TEST_F(RowTag, InsertWithoutAVariableWritesNull) {
    block_revise(store, "name", "b");
    ASSERT_EQ(Out(SqlRowTag, "iSQLRow DBNAME=shop TABLE=r OP=insert"), "");
    EXPECT_EQ(Sqlite("select name, ifnull(num, 'null') from r"), "b|null");
}

TEST_F(RowTag, VarsNamesWholeColumns) {
    block_revise(store, "name", "n");
    block_revise(store, "num", "7");
    // VARS limits the columns written: num has a variable holding 7 but still ends up null.
    ASSERT_EQ(Out(SqlRowTag, "iSQLRow DBNAME=shop TABLE=r OP=insert VARS=name"), "");
    EXPECT_EQ(Sqlite("select name, ifnull(num, 'null') from r"), "n|null");
    // "numbers" is no list of "num".
    ASSERT_EQ(Out(SqlRowTag, "iSQLRow DBNAME=shop TABLE=r OP=insert VARS=\"numbers, name\""), "");
    EXPECT_EQ(Sqlite("select count(*) from r where num is null"), "2");
}

TEST_F(RowTag, UpsertChoosesByTheKey) {
    block_revise(store, "id", "3");
    block_revise(store, "name", "new");
    // No row has key 3 yet, so the upsert has to insert.
    ASSERT_EQ(Out(SqlRowTag, "iSQLRow DBNAME=shop TABLE=r OP=upsert"), "");
    EXPECT_EQ(Sqlite("select count(*) from r"), "1");
    Sqlite("insert into r(id, name) values (3, 'old')");
    Sqlite("delete from r where name='new'");
    Sqlite("insert into r(id, name) values (9, 'other')");
    // Now a row with key 3 exists, so its name is replaced; rows 3 and 9 remain the only two.
    ASSERT_EQ(Out(SqlRowTag, "iSQLRow DBNAME=shop TABLE=r OP=upsert"), "");
    EXPECT_EQ(Sqlite("select name from r where id=3"), "new");
    EXPECT_EQ(Sqlite("select count(*) from r"), "2");
}

TEST_F(RowTag, RefusalsSendNothing) {
    block_revise(store, "name", "x");
    block_revise(store, "num", "abc");
    // A value that is no number is refused for an integer column before anything reaches the
    // table, as the count of 0 confirms.
    EXPECT_EQ(Err(SqlRowTag, "iSQLRow DBNAME=shop TABLE=r OP=insert"), "350");
    EXPECT_EQ(Sqlite("select count(*) from r"), "0");
    block_revise(store, "num", "1");
    // Operation names must be complete; a prefix such as "ins" is not accepted.
    EXPECT_EQ(Err(SqlRowTag, "iSQLRow DBNAME=shop TABLE=r OP=ins"), "350");
    EXPECT_EQ(Err(SqlRowTag, "iSQLRow DBNAME=shop TABLE=r OP=merge"), "350");
    // Without a primary key there is no condition to pick a row by, and the tag refuses instead of
    // deleting the whole table.
    EXPECT_EQ(Err(SqlRowTag, "iSQLRow DBNAME=shop TABLE=nokey OP=delete"), "350");
    EXPECT_EQ(Sqlite("select count(*) from nokey"), "1");
    EXPECT_EQ(Err(SqlRowTag, "iSQLRow DBNAME=shop OP=insert"), "710");
    // A table name goes into the statement as text and cannot be bound, so anything beyond a plain
    // name is rejected with 740; an unknown but well-formed name gives 350.
    EXPECT_EQ(Err(SqlRowTag, "iSQLRow DBNAME=shop TABLE=\"r; drop table t\" OP=insert"), "740");
    EXPECT_EQ(Err(SqlRowTag, "iSQLRow DBNAME=shop TABLE=nosuch OP=insert"), "350");
    EXPECT_EQ(Sqlite("select count(*) from r"), "0");
}

}  // namespace
}  // namespace vexil::data::test
