#include "engine/core/odbc_pool.h"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/logs.h"
#include "platform/text/ascii.h"

namespace vexil {
namespace {

using Clock = std::chrono::steady_clock;

// A driver that cannot take concurrent connects spins inside SQLConnect and
// SQLDisconnect when many threads call them at once (the SQLite driver
// does); its connects and disconnects then wait their turn. A driver the
// driver manager is told is thread-safe ("Threading = 0") goes ungated.
struct Gate {
    bool gated = true;
    std::mutex lock;
};

struct Kept {
    SQLHDBC conn;
    Clock::time_point since;
    std::thread::id user;  // the thread that gave it back
};

struct Prepared {
    std::string text;
    SQLHSTMT stmt;
};
using PreparedList = std::vector<Prepared>;

struct Live {
    std::string login;
    Gate* gate;
    Clock::time_point made;
    bool tainted = false;
    // A manual-commit transaction is open or was: no reuse until reset.
    bool noReuse = false;
    // A statement ran that may have changed the session.
    bool touched = false;
    // The database's plain SELECTs leave its session as it was (SQLite's:
    // what a page can leave there is made by other statements).
    bool selectsKeepSession = false;
    PreparedList statements;  // least recently used first
};

struct Lent {
    SQLHDBC conn;
    std::string text;
};

std::mutex g_lock;
OdbcPoolLimits g_limits;
std::map<std::string, std::unique_ptr<Gate>> g_gates;
std::unordered_map<std::string, std::deque<Kept>> g_idle;
std::unordered_map<SQLHDBC, Live> g_live;
std::unordered_map<SQLHSTMT, Lent> g_lent;
std::size_t g_keptStatements = 0;
std::size_t g_idleCount = 0;
std::atomic<std::size_t> g_connects{0};
std::atomic<std::size_t> g_sessionResets{0};

std::string LoginKey(const std::string& dsn, const std::string& user, const std::string& password) {
    std::string key = dsn;
    key += '\0';
    key += user;
    key += '\0';
    key += password;
    return key;
}

// Under the lock: takes a connection's kept statements out (and the lent
// ones' marks when it goes), to be freed outside it.
void TakeStatements(Live* live, PreparedList* out) {
    g_keptStatements -= live->statements.size();
    for (Prepared& p : live->statements) out->push_back(std::move(p));
    live->statements.clear();
}

void ForgetLent(SQLHDBC conn) {
    for (auto it = g_lent.begin(); it != g_lent.end();)
        it = it->second.conn == conn ? g_lent.erase(it) : std::next(it);
}

void FreeStatements(const PreparedList& list) {
    for (const Prepared& p : list) SQLFreeHandle(SQL_HANDLE_STMT, p.stmt);
}

std::string Profile(const std::string& section, const char* entry, const char* file) {
    char value[1024] = {0};
    SQLGetPrivateProfileString(section.c_str(), entry, "", value, sizeof value, file);
    return value;
}

// The datasource's driver, named as its odbc.ini entry names it.
Gate* GateOf(const std::string& dsn) {
    std::string driver = Profile(dsn, "Driver", "ODBC.INI");
    if (driver.empty()) driver = dsn;
    std::lock_guard<std::mutex> hold(g_lock);
    auto& gate = g_gates[driver];
    if (!gate) {
        gate = std::make_unique<Gate>();
        std::string threading = Profile(driver, "Threading", "ODBCINST.INI");
        gate->gated = threading != "0";
    }
    return gate.get();
}

void Disconnect(SQLHDBC conn, Gate* gate) {
    {
        std::unique_lock<std::mutex> turn(gate->lock, std::defer_lock);
        if (gate->gated) turn.lock();
        if (!SQL_SUCCEEDED(SQLDisconnect(conn))) {
            SQLEndTran(SQL_HANDLE_DBC, conn, SQL_ROLLBACK);
            if (!SQL_SUCCEEDED(SQLDisconnect(conn)))
                ErrorLogLine("ODBC connection would not disconnect", true);
        }
    }
    SQLFreeHandle(SQL_HANDLE_DBC, conn);
}

bool RunOn(SQLHDBC conn, const char* statement) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, conn, &stmt))) return false;
    bool ok =
        SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement)), SQL_NTS));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return ok;
}

// Whether the statement gives a row.
bool GivesRow(SQLHDBC conn, const char* statement) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, conn, &stmt))) return false;
    bool row = SQL_SUCCEEDED(
                   SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement)), SQL_NTS)) &&
               SQL_SUCCEEDED(SQLFetch(stmt));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return row;
}

std::string DbmsName(SQLHDBC conn) {
    char name[64] = {};
    SQLSMALLINT length = 0;
    return SQL_SUCCEEDED(SQLGetInfo(conn, SQL_DBMS_NAME, name, sizeof name, &length)) ? name : "";
}

// What a page may have left in the session (settings, temporary tables,
// locks, an assumed role, cursors), cleared as connection poolers clear it.
// PostgreSQL: DISCARD ALL less DEALLOCATE ALL and DISCARD PLANS, so that
// the statements the connection keeps prepared stay sound (the driver
// prepares them again under the same names); a cached plan is no state of
// the session. Another driver: the ODBC reset attribute. False when the
// driver has neither: the connection is closed.
bool ResetSession(SQLHDBC conn) {
    g_sessionResets.fetch_add(1);
    const std::string dbms = DbmsName(conn);
    if (dbms == "PostgreSQL") {
        // A transaction the page began in its own SQL (its start is not this
        // statement's) ends first; asked, since a ROLLBACK the driver does
        // not expect loses the statements it keeps prepared.
        if (GivesRow(conn, "SELECT 1 WHERE now() <> statement_timestamp()") && !RunOn(conn, "ROLLBACK"))
            return false;
        static constexpr const char* kDiscard[] = {
            "CLOSE ALL",        "SET SESSION AUTHORIZATION DEFAULT", "RESET ALL",
            "UNLISTEN *",       "SELECT pg_advisory_unlock_all()",   "DISCARD TEMP",
            "DISCARD SEQUENCES"};
        for (const char* statement : kDiscard)
            if (!RunOn(conn, statement)) return false;
        return true;
    }
    SQLRETURN reset = SQLSetConnectAttr(
        conn, SQL_ATTR_RESET_CONNECTION,
        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_RESET_CONNECTION_YES)), SQL_IS_UINTEGER);
    if (reset == SQL_SUCCESS) return true;
    // The SQLite driver answers "option value changed" and resets nothing.
    // What a page can leave there for the next one, temporary objects and
    // attached databases, is looked for instead; a connection that holds
    // any is closed.
    if (dbms == "SQLite")
        return !GivesRow(conn, "SELECT 1 FROM sqlite_temp_master") &&
               !GivesRow(conn, "SELECT 1 FROM pragma_database_list WHERE seq > 1");
    return false;
}

// What a kept connection needs before another page gets it: no open
// transaction, automatic commit on, a clean session (looked at only when
// `touched`). False when the driver will not.
bool Reset(SQLHDBC conn, bool touched) {
    SQLULEN autocommit = SQL_AUTOCOMMIT_ON;
    if (!SQL_SUCCEEDED(SQLGetConnectAttr(conn, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr))) return false;
    if (autocommit != SQL_AUTOCOMMIT_ON) {
        if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, conn, SQL_ROLLBACK))) return false;
        if (!SQL_SUCCEEDED(
                SQLSetConnectAttr(conn, SQL_ATTR_AUTOCOMMIT,
                                  reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON)), 0)))
            return false;
    }
    return !touched || ResetSession(conn);
}

// A SELECT alone: the word first, no second statement after a ";".
bool PlainSelect(std::string_view text) {
    std::size_t at = text.find_first_not_of(" \t\r\n");
    if (at == std::string_view::npos) return false;
    text.remove_prefix(at);
    if (!ascii::startsWithNoCase(text, "select") || text.size() == 6) return false;
    if (ascii::isAlnum(text[6]) || text[6] == '_') return false;
    return text.find(';') == std::string_view::npos;
}

// A driver that can tell a broken link says so; one that cannot is trusted
// until a call on the connection fails.
bool Answers(SQLHDBC conn) {
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (!SQL_SUCCEEDED(SQLGetConnectAttr(conn, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) return true;
    return dead != SQL_CD_TRUE;
}

struct LetGo {
    std::vector<std::pair<SQLHDBC, Gate*>> connections;
    PreparedList statements;
};

// Under the lock: takes a kept connection out of the pool, with its
// statements, to be let go outside it.
void TakeOut(SQLHDBC conn, LetGo* out) {
    auto live = g_live.find(conn);
    out->connections.emplace_back(conn, live->second.gate);
    TakeStatements(&live->second, &out->statements);
    g_live.erase(live);
}

// Takes out, under the lock, the kept connections of a login that have
// waited too long; the caller lets them go outside it.
void Expire(std::deque<Kept>* kept, Clock::time_point now, LetGo* out) {
    while (!kept->empty() && now - kept->front().since > g_limits.idle) {
        SQLHDBC conn = kept->front().conn;
        kept->pop_front();
        --g_idleCount;
        TakeOut(conn, out);
    }
}

// Statements first: a driver may refuse to disconnect while any is
// allocated (SQLite's does), and the connection would stay open.
void LetAllGo(const LetGo& list) {
    FreeStatements(list.statements);
    for (const auto& [conn, gate] : list.connections) Disconnect(conn, gate);
}

}  // namespace

void SetOdbcPoolLimits(const OdbcPoolLimits& limits) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_limits = limits;
}

SQLHDBC OdbcPoolTake(const std::string& dsn, const std::string& user, const std::string& password) {
    const std::string key = LoginKey(dsn, user, password);
    for (;;) {
        LetGo expired;
        SQLHDBC conn = SQL_NULL_HDBC;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            auto found = g_idle.find(key);
            if (found == g_idle.end()) return SQL_NULL_HDBC;
            Expire(&found->second, Clock::now(), &expired);
            std::deque<Kept>& kept = found->second;
            if (!kept.empty()) {
                // The one this thread gave back last, else the most recently
                // used: its pages and caches are warm, in this core's cache
                // rather than another's.
                auto pick = std::prev(kept.end());
                const std::thread::id self = std::this_thread::get_id();
                for (auto it = kept.rbegin(); it != kept.rend(); ++it)
                    if (it->user == self) {
                        pick = std::prev(it.base());
                        break;
                    }
                conn = pick->conn;
                kept.erase(pick);
                --g_idleCount;
            }
        }
        LetAllGo(expired);
        if (conn == SQL_NULL_HDBC) return SQL_NULL_HDBC;
        if (Answers(conn)) return conn;
        OdbcPoolTaint(conn);
        OdbcPoolGive(conn);
    }
}

SQLRETURN OdbcPoolConnect(SQLHDBC conn, const std::string& dsn, const std::string& user,
                          const std::string& password) {
    Gate* gate = GateOf(dsn);
    auto text = [](const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); };
    SQLRETURN rc;
    {
        std::unique_lock<std::mutex> turn(gate->lock, std::defer_lock);
        if (gate->gated) turn.lock();
        rc = SQLConnect(conn, text(dsn), SQL_NTS, text(user), SQL_NTS, text(password), SQL_NTS);
    }
    if (!SQL_SUCCEEDED(rc)) return rc;
    g_connects.fetch_add(1);
    const bool selectsKeepSession = DbmsName(conn) == "SQLite";
    std::lock_guard<std::mutex> hold(g_lock);
    Live& live = g_live[conn];
    live = Live{};
    live.login = LoginKey(dsn, user, password);
    live.gate = gate;
    live.made = Clock::now();
    live.selectsKeepSession = selectsKeepSession;
    return rc;
}

namespace {

// Under the lock.
void NoteRun(Live* live, bool select) {
    if (!(select && live->selectsKeepSession)) live->touched = true;
}

}  // namespace

void OdbcPoolStatementRuns(SQLHDBC conn, std::string_view text) {
    const bool select = PlainSelect(text);
    std::lock_guard<std::mutex> hold(g_lock);
    auto live = g_live.find(conn);
    if (live != g_live.end()) NoteRun(&live->second, select);
}

void OdbcPoolTaint(SQLHDBC conn) {
    if (conn == SQL_NULL_HDBC) return;
    PreparedList drop;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        auto live = g_live.find(conn);
        if (live == g_live.end()) return;
        live->second.tainted = true;
        TakeStatements(&live->second, &drop);
    }
    FreeStatements(drop);
}

SQLHSTMT OdbcPoolTakeStatement(SQLHDBC conn, const std::string& text) {
    const bool select = PlainSelect(text);
    std::lock_guard<std::mutex> hold(g_lock);
    auto live = g_live.find(conn);
    if (live == g_live.end() || live->second.tainted || live->second.noReuse) return SQL_NULL_HSTMT;
    PreparedList& kept = live->second.statements;
    for (std::size_t i = kept.size(); i-- > 0;)
        if (kept[i].text == text) {
            SQLHSTMT stmt = kept[i].stmt;
            NoteRun(&live->second, select);
            g_lent[stmt] = Lent{conn, std::move(kept[i].text)};
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
            --g_keptStatements;
            return stmt;
        }
    return SQL_NULL_HSTMT;
}

bool OdbcPoolLendStatement(SQLHDBC conn, SQLHSTMT stmt, const std::string& text) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto live = g_live.find(conn);
    if (live == g_live.end() || live->second.tainted || live->second.noReuse ||
        g_limits.statementsPerConnection == 0)
        return false;
    g_lent[stmt] = Lent{conn, text};
    return true;
}

void OdbcPoolGiveStatement(SQLHSTMT stmt, bool asked) {
    if (stmt == SQL_NULL_HSTMT) return;
    // Closed and unbound before it is kept, outside the lock: the next use
    // starts clean. One the pool did not lend is freed all the same. Its
    // parameters are not reset here: the execute that bound them reset them
    // before their buffers went.
    bool keep =
        asked && SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_CLOSE)) && SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_UNBIND));
    PreparedList drop;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        auto lent = g_lent.find(stmt);
        if (lent != g_lent.end()) {
            const SQLHDBC conn = lent->second.conn;
            std::string text = std::move(lent->second.text);
            g_lent.erase(lent);
            auto live = g_live.find(conn);
            keep = keep && live != g_live.end() && !live->second.tainted && !live->second.noReuse;
            if (keep) {
                PreparedList& kept = live->second.statements;
                // One kept statement a text: a second use side by side made its own.
                bool twin = false;
                for (const Prepared& p : kept) twin = twin || p.text == text;
                if (!twin) {
                    kept.push_back(Prepared{std::move(text), stmt});
                    ++g_keptStatements;
                    stmt = SQL_NULL_HSTMT;
                    while (kept.size() > g_limits.statementsPerConnection) {
                        drop.push_back(std::move(kept.front()));
                        kept.erase(kept.begin());
                        --g_keptStatements;
                    }
                }
            }
        }
    }
    if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    FreeStatements(drop);
}

namespace {

void DropKeptStatements(SQLHDBC conn, bool noReuse) {
    PreparedList drop;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        auto live = g_live.find(conn);
        if (live == g_live.end()) return;
        if (noReuse) live->second.noReuse = true;
        TakeStatements(&live->second, &drop);
    }
    FreeStatements(drop);
}

}  // namespace

void OdbcPoolNoStatementReuse(SQLHDBC conn) { DropKeptStatements(conn, true); }

void OdbcPoolForgetStatements(SQLHDBC conn) { DropKeptStatements(conn, false); }

void OdbcPoolGive(SQLHDBC conn) {
    if (conn == SQL_NULL_HDBC) return;
    Gate* gate = nullptr;
    bool keep = false;
    bool touched = true;
    std::string login;
    PreparedList drop;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        ForgetLent(conn);
        auto live = g_live.find(conn);
        if (live != g_live.end()) {
            gate = live->second.gate;
            login = live->second.login;
            keep = !live->second.tainted && Clock::now() - live->second.made < g_limits.age &&
                   g_idle[login].size() < g_limits.idlePerLogin;
            touched = live->second.touched;
            if (!keep) {
                TakeStatements(&live->second, &drop);
                g_live.erase(live);
            }
        }
    }
    FreeStatements(drop);
    if (!gate) {
        // Not made here: the caller's own connection, closed as before.
        static Gate plain;
        Disconnect(conn, &plain);
        return;
    }
    if (keep && !Reset(conn, touched)) {
        {
            std::lock_guard<std::mutex> hold(g_lock);
            auto live = g_live.find(conn);
            TakeStatements(&live->second, &drop);
            g_live.erase(live);
        }
        FreeStatements(drop);
        keep = false;
    }
    if (!keep) {
        Disconnect(conn, gate);
        return;
    }
    LetGo expired;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // Reset: automatic commit again, so its statements may be reused.
        Live& live = g_live[conn];
        live.noReuse = false;
        live.touched = false;
        auto& kept = g_idle[login];
        const auto now = Clock::now();
        Expire(&kept, now, &expired);
        kept.push_back(Kept{conn, now, std::this_thread::get_id()});
        ++g_idleCount;
    }
    LetAllGo(expired);
}

void OdbcPoolDrain() {
    LetGo all;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        for (auto& [login, kept] : g_idle)
            for (const Kept& k : kept) TakeOut(k.conn, &all);
        g_idle.clear();
        g_idleCount = 0;
    }
    LetAllGo(all);
}

std::size_t OdbcPoolIdle() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_idleCount;
}

std::size_t OdbcPoolSessionResets() { return g_sessionResets.load(); }

std::size_t OdbcPoolConnects() { return g_connects.load(); }

std::size_t OdbcPoolKeptStatements() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_keptStatements;
}

}  // namespace vexil
