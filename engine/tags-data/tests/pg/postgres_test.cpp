// The database tags against a throwaway PostgreSQL cluster of this test:
// an unprivileged server on a Unix socket in the test folder, reached
// through the PostgreSQL ODBC driver.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/budget.h"
#include "engine/core/odbc_env.h"
#include "engine/core/odbc_pool.h"
#include "engine/core/services.h"
#include "engine/core/tests/support.h"
#include "engine/tags-data/handlers.h"
#include "engine/tags-data/odbc_core.h"
#include "engine/tags-data/register.h"
#include "engine/tags-data/tests/injection_table.h"
#include "engine/tags-data/tests/tag_support.h"
#include "platform/testsupport/child.h"
#include "platform/testsupport/run.h"

namespace vexil::data::test {
namespace {

// Runs the query, row, transaction, stepwise and catalog tags against a live server and compares
// what they write with what psql reads back over its own connection. One Cluster is built before
// the first test and shared through g_cluster: its constructor starts the server, creates the shop
// database and describes it to ODBC as the data source pg. SetUp then gives every test a fresh
// table t of three rows, or stops the test when the cluster is not ready. Tag results come back as
// output text or as variables in the fixture's store.
const char* kBin = "/usr/lib/postgresql/15/bin";
const char* kDriver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";
// The same text goes to initdb, to psql and into the tags' LOGIN, so all three have to agree.
const char* kPassword = "pg-test-secret";

// Runs a program with its output dropped; its exit status.
int Quiet(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    return talvern::test::Run(argv, false, env).status;
}

// The constructor returns at the first step that fails, with the reason in why_; ready_ turns true
// only on its last line. The destructor runs either way, so a server that started but never
// answered is stopped too.
class Cluster {
public:
    Cluster() {
        if (!std::filesystem::exists(std::string(kBin) + "/postgres") || !std::filesystem::exists(kDriver)) {
            why_ = "PostgreSQL or its ODBC driver is not installed";
            return;
        }
        // The server refuses to run as root: run it as nobody then.
        if (::geteuid() == 0) {
            // Tries the switch of user on a command that does nothing, so that a missing or
            // forbidden setpriv is told apart from a failing initdb.
            if (Quiet({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true"}) != 0) {
                why_ = "cannot run the server as an unprivileged user";
                return;
            }
            as_ = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
            ::chown(dir_.path.c_str(), 65534, 65534);
        }
        // The temporary stream closes at the end of the statement, so the password is on disk
        // before initdb reads it.
        std::ofstream(dir_.file("pw")) << kPassword << "\n";
        ::chown(dir_.file("pw").c_str(), 65534, 65534);
        std::string data = dir_.file("data");
        // With scram-sha-256 for every connection, local ones included, the server really checks
        // passwords; under trust authentication WrongLoginIsRefused could not pass.
        if (Quiet(asServer({std::string(kBin) + "/initdb", "-D", data, "-U", "vexil", "--auth=scram-sha-256",
                            "--pwfile=" + dir_.file("pw")})) != 0) {
            why_ = "initdb failed";
            return;
        }
        // An empty listen_addresses means no TCP at all. The port then only names the socket file
        // inside the test folder, so another server on 5432 does not clash with this one.
        const std::vector<std::string> server =
            asServer({std::string(kBin) + "/postgres", "-D", data, "-k", dir_.path, "-c",
                      "listen_addresses=", "-p", "5432"});
        // Takes both output and errors of the server; the text ends up in why_ if the server exits
        // while starting.
        const int log = ::open(dir_.file("pg.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log >= 0) {
            pid_ = talvern::test::StartChild(server, {}, log, log);
            ::close(log);
        }
        // Ready when the server accepts a query on its socket.
        const std::vector<std::string> password = {"PGPASSWORD=" + std::string(kPassword)};
        // Connects to the postgres database because shop does not exist until the loop below is
        // done.
        auto ask = [&](const std::string& sql) {
            return Quiet({"psql", "-h", dir_.path, "-U", "vexil", "-d", "postgres", "-c", sql}, password);
        };
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ask("select 1") != 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process is already reaped and its id may be used again, so the destructor
                // must not signal it.
                pid_ = -1;
                why_ = "the server stopped: " + vexil::test::ReadFile(dir_.file("pg.log"));
                return;
            }
            if (std::chrono::steady_clock::now() > until) {
                why_ = "the server did not come up";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ask("create database shop");
        std::ofstream(dir_.file("odbcinst.ini"))
            << "[ODBC]\nDontDLClose=1\n\n[PostgreSQL]\nDriver=" << kDriver << "\nDontDLClose=1\n";
        // A Servername that is a path is taken as the folder of the Unix socket. ODBCSYSINI, set
        // next, leads to both ini files; ODBCINI names a file that is not written here, which
        // keeps the user's own data sources out.
        std::ofstream(dir_.file("odbc.ini"))
            << "[pg]\nDriver=PostgreSQL\nServername=" << dir_.path << "\nPort=5432\nDatabase=shop\n";
        ::setenv("ODBCSYSINI", dir_.path.c_str(), 1);
        ::setenv("ODBCINI", dir_.file("user.ini").c_str(), 1);
        ::dlopen(kDriver, RTLD_NOW | RTLD_NODELETE);
        ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
        ready_ = true;
    }
    ~Cluster() {
        // Comes before the signal, so that ODBC is ended while the server still runs.
        OdbcEnvironmentEnd();
        // The check matters beyond tidiness: kill with -1 would signal every process this user may
        // signal.
        if (pid_ > 0) {
            // Our own server only, by its process id; fast shutdown.
            ::kill(pid_, SIGINT);
            // Waits for the exit because dir_ is destroyed after this body, and the server must
            // not be running when its data folder goes.
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }
    // A file beside the server's own, for pages that write one.
    std::string file(const std::string& name) const { return dir_.file(name); }
    // The flags leave bare rows with "|" between columns, such as "O'Neil|5". Each call is a new
    // session, so it sees committed data only, which the transaction tests rely on. Errors are not
    // reported here: a failed statement shows up as unexpected text.
    std::string Sql(const std::string& sql) const {
        std::string out =
            talvern::test::Run({"psql", "-qtA", "-h", dir_.path, "-U", "vexil", "-d", "shop", "-c", sql},
                               true, {"PGPASSWORD=" + std::string(kPassword)})
                .out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

private:
    vexil::test::TempDir dir_;
    // The server's own user: the server refuses to run as root.
    std::vector<std::string> asServer(std::vector<std::string> argv) const {
        // With as_ empty, argv comes back unchanged. As root, "initdb -D x" becomes "setpriv
        // --reuid=65534 --regid=65534 --clear-groups initdb -D x".
        argv.insert(argv.begin(), as_.begin(), as_.end());
        return argv;
    }

    std::vector<std::string> as_;
    std::string why_;
    // Stays -1 while there is no child to stop.
    pid_t pid_ = -1;
    bool ready_ = false;
};

// A pointer rather than a static object, so the server stops at the suite's end and not during
// process exit.
Cluster* g_cluster = nullptr;

class Postgres : public TagTest {
protected:
    static void SetUpTestSuite() {
        g_cluster = new Cluster;
        SetPassThroughHandler(PassThroughHandler);
        InitTagTable();
        InstallCoreHandlers();
        RegisterDataTags();
        RegisterBuildTags();
    }
    static void TearDownTestSuite() {
        delete g_cluster;
        g_cluster = nullptr;
    }
    // A failure or skip raised here keeps GoogleTest from running the test body, so the tests
    // themselves need not check ready(). The environment variable counts as set even when it is
    // empty.
    void SetUp() override {
        // Where peers are required (./test.sh), a cluster that cannot start is a failure.
        if (!g_cluster->ready() && std::getenv("TALVERN_REQUIRE_PEERS"))
            FAIL() << "PostgreSQL cluster did not start: " << g_cluster->why();
        if (!g_cluster->ready()) GTEST_SKIP() << "PostgreSQL tests skipped: " << g_cluster->why();
        // Dropping the table restarts its serial as well: a, b and c have ids 1, 2 and 3 in every
        // test.
        g_cluster->Sql(
            "drop table if exists t; create table t(id serial primary key, name text, num integer);"
            "insert into t(name, num) values ('a', 1), ('b', 2), ('c', 3);");
    }
    std::string Login() const { return std::string("LOGIN=vexil/") + kPassword; }
    std::string Var(const char* name) { return block_find(store, name); }
};

TEST_F(Postgres, ListsRows) {
    // AFTER is written after the last row too, hence the closing comma.
    EXPECT_EQ(Out(VexilTag, "vexil DBNAME=pg " + Login() +
                                " SQL=\"select name from t order by id\" OUTPUT=\":i_sql_name\" AFTER=\",\""),
              "a,b,c,");
    // Pasted in as text, this value would make the condition true for all three rows and the count
    // 3. As a plain value it matches no name.
    block_revise(store, "n", "b' or '1'='1");
    EXPECT_EQ(Out(VexilTag, "vexil DBNAME=pg " + Login() +
                                " SQL=\"select count(*) as k from t where name=':n'\" OUTPUT=\":i_sql_k\""),
              "0");
}

TEST_F(Postgres, WrongLoginIsRefused) {
    EXPECT_EQ(Err(SqlTag, "iSQL DBNAME=pg LOGIN=vexil/wrong SQL=\"select 1\""), "350");
    EXPECT_NE(Var("i_sqlerrortext"), "");
}

TEST_F(Postgres, RowTagWritesARow) {
    // The store variables carry the names of the columns they fill; the quote has to reach the
    // column as data.
    block_revise(store, "name", "O'Neil");
    block_revise(store, "num", "5");
    ASSERT_EQ(Out(SqlRowTag, "iSQLRow DBNAME=pg " + Login() + " TABLE=t OP=insert"), "")
        << Var("i_sqlerrortext");
    EXPECT_EQ(g_cluster->Sql("select name, num from t where num = 5"), "O'Neil|5");
    block_revise(store, "id", "1");
    block_revise(store, "name", "z");
    // The variable num still holds 5 from the insert. VARS=name keeps it out of the update, so row
    // 1 ends as "z|1" with its old number.
    ASSERT_EQ(Out(SqlRowTag, "iSQLRow DBNAME=pg " + Login() + " TABLE=t OP=update VARS=name"), "")
        << Var("i_sqlerrortext");
    EXPECT_EQ(g_cluster->Sql("select name, num from t where id = 1"), "z|1");
}

TEST_F(Postgres, TransactionRollsBack) {
    Out(SqlTransTag, "isqltrans DBNAME=pg " + Login() + " ALIAS=w SQL=\"insert into t(name) values ('x')\"");
    Out(SqlTransEndTag, "/isqltrans ALIAS=w ROLLBACK=true");
    EXPECT_EQ(g_cluster->Sql("select count(*) from t"), "3");
    {
        // Left open at the end of the request: rolled back, not kept.
        vexil::test::Store request;
        // Uses a store of its own, since the request ends when that store is destroyed at the
        // closing brace; the fixture's store lives until the test is over.
        RunTag(SqlTransTag, request,
               "isqltrans DBNAME=pg " + Login() + " SQL=\"insert into t(name) values ('y')\"");
    }
    EXPECT_EQ(g_cluster->Sql("select count(*) from t"), "3");
    // The same insert ended without ROLLBACK is committed: 3 rows become 4.
    Out(SqlTransTag, "isqltrans DBNAME=pg " + Login() + " ALIAS=w SQL=\"insert into t(name) values ('x')\"");
    Out(SqlTransEndTag, "/isqltrans ALIAS=w");
    EXPECT_EQ(g_cluster->Sql("select count(*) from t"), "4");
}

// Each row's values whole, whatever their length, and nothing of a long value
// left in the NULL row after it; the stepwise tags read the same.
TEST_F(Postgres, ValuesOfEveryLengthArriveInEveryRow) {
    // Lengths on both sides of 255 and 256, far longer ones, and an empty text. The long 1000
    // comes first so that short values and NULLs follow it.
    const int lengths[] = {1000, 1, 0, 255, 254, 256, 257, 5000};
    std::string inserts = "drop table if exists w; create table w(id integer, txt text, n integer);";
    std::string expected;
    int id = 0;
    for (int length : lengths) {
        // Odd ids hold a value and even ids are all NULL, so 8 lengths make 16 rows. Length 1
        // gives "3=v|30;" followed by "4=|;".
        ++id;
        inserts += "insert into w values (" + std::to_string(id) + ", repeat('v', " + std::to_string(length) +
                   "), " + std::to_string(id * 10) + ");";
        expected += std::to_string(id) + "=" + std::string(static_cast<std::size_t>(length), 'v') + "|" +
                    std::to_string(id * 10) + ";";
        ++id;
        inserts += "insert into w values (" + std::to_string(id) + ", NULL, NULL);";
        expected += std::to_string(id) + "=|;";
    }
    g_cluster->Sql(inserts);
    EXPECT_EQ(
        Out(VexilTag,
            "vexil DBNAME=pg " + Login() +
                " SQL=\"select id, txt, n from w order by id\" OUTPUT=\":i_sql_id=:i_sql_txt|:i_sql_n;\""),
        expected);
    ASSERT_EQ(Out(SqlTag, "iSQL DBNAME=pg " + Login() + " ALIAS=q SQL=\"select txt from w order by id\""),
              "");
    for (int row = 1; row <= id; ++row) {
        Out(SqlFetchTag, "iSQLFetch ALIAS=q");
        // Row 1 reads lengths[0], row 3 reads lengths[1], and so on; even rows are the NULL ones
        // and must be empty.
        EXPECT_EQ(Var("q_txt").size(), row % 2 ? static_cast<std::size_t>(lengths[row / 2]) : 0u) << row;
    }
    EXPECT_EQ(Out(SqlEndTag, "/iSQL ALIAS=q"), "");
}

TEST_F(Postgres, NextSetMovesToTheSecondResult) {
    ASSERT_EQ(Out(SqlTag, "iSQL DBNAME=pg " + Login() + " ALIAS=q SQL=\"select 1 as a; select 2 as b\""), "");
    Out(SqlNextSetTag, "isqlnextset ALIAS=q EMPTY=last");
    // EMPTY names the variable that tells whether the results have run out: false here, as the
    // second select is still to be read.
    EXPECT_EQ(Var("last"), "false");
    Out(SqlFetchTag, "iSQLFetch ALIAS=q");
    EXPECT_EQ(Var("q_b"), "2");
    Out(SqlNextSetTag, "isqlnextset ALIAS=q EMPTY=last");
    EXPECT_EQ(Var("last"), "true");
    // The end tag's own result is left unchecked; what counts is that q is gone.
    Run(SqlEndTag, "/iSQL ALIAS=q");
    EXPECT_FALSE(IsBlock(store, "q"));
}

TEST_F(Postgres, ProceduresAndTimeOut) {
    g_cluster->Sql(
        "create or replace function addone(x integer) returns integer as 'select x + 1' language sql");
    ASSERT_EQ(Out(SqlProcsTag, "isqlprocs DBNAME=pg " + Login() + " QUALIFIER=\"\" ALIAS=p"), "");
    std::string names;
    // The bound keeps the loop from running forever should i_sqlempty not turn true.
    for (int guard = 0; guard < 5000; ++guard) {
        Out(SqlFetchTag, "iSQLFetch ALIAS=p");
        if (Var("i_sqlempty") == "true") break;
        names += Var("p_PROCEDURE_NAME") + ",";
    }
    EXPECT_NE(names.find("addone,"), std::string::npos);
    Out(SqlEndTag, "/iSQL ALIAS=p");
    // A statement that outlasts its time-out is cancelled and fails.
    TagResult r =
        Run(DbQueryTag, "idbquery DBNAME=pg " + Login() + " ALIAS=s TIMEOUT=1 SQL=\"select pg_sleep(30)\"");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, "350");
    // Without a time-out of its own a statement ends with the request's time.
    vexil::test::ScopedSettings second([](EngineSettings& s) { s.requestSeconds = 1; });
    // Created while requestSeconds is 1, so the sleep of 90 seconds outlasts the request.
    RequestBudget budget;
    auto start = std::chrono::steady_clock::now();
    r = Run(VexilTag, "vexil DBNAME=pg " + Login() + " SQL=\"select pg_sleep(90)\" FAILURE=failed");
    EXPECT_EQ(r.ok, 0);
    // 110 marks the request's time running out, unlike the 350 of the statement's own time-out
    // above, and FAILURE does not turn it into a success.
    EXPECT_EQ(r.error, "110");
    // Far below the 90 seconds of the sleep, which shows the statement was cut short, yet wide
    // enough for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(Postgres, NoValueChangesWhatAPageStatementDoes) {
    g_cluster->Sql(kInjectionSchema);
    block_revise(store, "i_path", g_cluster->file("page.vx").c_str());
    // The login travels in the same argument as the data source name, so each case's tags connect
    // as vexil.
    for (const InjectionCase& c : InjectionCases("pg " + Login()))
        EXPECT_PRED2(InjectionHeld, c, InjectionOutcome(store, c)) << c.page << "\n  n=" << c.value;
    // Read through psql after all cases, so rows added or removed by any of them would show.
    EXPECT_EQ(g_cluster->Sql("select count(*) from items"), "3");
}

// One statement kept prepared on the server for the pages that run its text:
// values of each type, and a column whose type changed between two pages.
TEST_F(Postgres, KeptStatementsTakeEachPagesValuesAndFollowTheTable) {
    // Statements kept by earlier tests would otherwise be counted in the check for exactly one
    // below.
    OdbcPoolDrain();
    const std::string list = "vexil DBNAME=pg " + Login() +
                             " SQL=\"select name from t where num >= :n order by id\" OUTPUT=:i_sql_name "
                             "NOOUTPUT=none FAILURE=bad";
    struct Value {
        const char* n;
        const char* expected;
    } const values[] = {{"2", "bc"}, {" 1", "abc"}, {"3", "c"}, {"2.5", "bad"}, {"1", "abc"}};
    // " 1" is accepted as the integer 1, while "2.5" is refused for an integer column and gives
    // "bad". The "1" after it shows that a failed run does not spoil the next.
    for (const Value& v : values) {
        block_revise(store, "n", v.n);
        EXPECT_EQ(Out(VexilTag, list), v.expected) << v.n << ": " << Var("i_sqlerrortext");
    }
    block_revise(store, "n", "2");
    EXPECT_EQ(Out(VexilTag, list), "bc");
    EXPECT_EQ(OdbcPoolKeptStatements(), 1u);
    // Changes the type of a result column, which PostgreSQL does not allow a plan prepared earlier
    // to return; the page must still get its rows.
    g_cluster->Sql("alter table t alter column name type varchar(20)");
    EXPECT_EQ(Out(VexilTag, list), "bc") << Var("i_sqlerrortext");
    // This time the column compared with the value changes, not the one returned.
    g_cluster->Sql("alter table t alter column num type numeric(10,2)");
    EXPECT_EQ(Out(VexilTag, list), "bc") << Var("i_sqlerrortext");
    EXPECT_EQ(
        Out(VexilTag, "vexil DBNAME=pg " + Login() +
                          " SQL=\"select num from t where num >= :n order by id\" OUTPUT=\":i_sql_num,\""),
        "2.00,3.00,");
    // The same text ran just before with numeric results, so "2,3," instead of "2.00,3.00," shows
    // that the new type is followed.
    g_cluster->Sql("alter table t alter column num type integer");
    EXPECT_EQ(
        Out(VexilTag, "vexil DBNAME=pg " + Login() +
                          " SQL=\"select num from t where num >= :n order by id\" OUTPUT=\":i_sql_num,\""),
        "2,3,")
        << Var("i_sqlerrortext");
}

// A pooled connection carries nothing of one page to the next: settings,
// temporary tables, an assumed role, a transaction begun in the page's SQL.
TEST_F(Postgres, TheNextPageFindsNothingOfTheLastOnItsConnection) {
    OdbcPoolDrain();
    g_cluster->Sql("drop role if exists visitor; create role visitor");
    const std::string db = "vexil DBNAME=pg " + Login() + " SQL=";
    struct Case {
        std::string first;  // the first page's statement
        std::string next;   // the next page's, and what it sees
        // What the next page prints when nothing is carried over. After "set role visitor", a role
        // left behind would print [visitor] instead of [vexil].
        const char* seen;
    } const cases[] = {
        {"\"select set_config('app.user', 'alice', false) as v\"",
         "\"select coalesce(current_setting('app.user', true), '') as v\" OUTPUT=\"[:i_sql_v]\"", "[]"},
        {"\"create temporary table mine(x int)\"",
         "\"select count(*) as v from pg_class where oid = to_regclass('pg_temp.mine')\" "
         "OUTPUT=\"[:i_sql_v]\"",
         "[0]"},
        {"\"set role visitor\"", "\"select current_user as v\" OUTPUT=\"[:i_sql_v]\"", "[vexil]"},
        {"\"begin; insert into t(name) values ('left')\"",
         "\"select count(*) as v from t where name = 'left'\" OUTPUT=\"[:i_sql_v]\"", "[0]"},
    };
    for (const Case& c : cases) {
        // Repeats the pair so that what one round leaves on a reused connection can also show in a
        // later one.
        for (int visitor = 0; visitor < 5; ++visitor) {
            {
                vexil::test::Store first;
                // The first page's store is gone at the closing brace, so its request has ended
                // before the next page starts.
                RunTag(VexilTag, first, db + c.first);
            }
            vexil::test::Store next;
            EXPECT_EQ(RunTag(VexilTag, next, db + c.next).output, c.seen) << c.first;
        }
        // Kept, not closed: the pages shared one connection.
        EXPECT_GE(OdbcPoolIdle(), 1u) << c.first;
    }
    // The inserts after "begin" must have been rolled back; had the reset committed them, this
    // session would see them.
    EXPECT_EQ(g_cluster->Sql("select count(*) from t where name = 'left'"), "0");
}

}  // namespace
}  // namespace vexil::data::test
