#include "engine/tags-data/odbc_core.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/core/budget.h"
#include "engine/core/closers.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/odbc_env.h"
#include "engine/core/odbc_pool.h"
#include "engine/core/settings.h"
#include "engine/tags-data/common.h"
#include "platform/text/ascii.h"

namespace vexil::data {
namespace {

void Trace(const char* what, const std::string& detail = {}) {
    if (!DiagLogOn()) return;
    std::string line = std::string("SQL: ") + what;
    if (!detail.empty()) line += " " + detail;
    DiagLog(line.c_str(), true);
}

bool IsSqlName(const char* name) { return ascii::equalsNoCase(name, "i_sql"); }

// Cancels the statements that run past their request's time: not every
// driver keeps a query time-out (SQLite's ignores it), every one takes
// SQLCancel from another thread.
//
// Each thread that runs statements has a slot of its own, armed for the
// length of one call and disarmed after it without the watchdog's lock: the
// lock is taken only when a call's deadline is sooner than the one the
// watchdog sleeps until, not once a statement or a row.
class StatementWatchdog {
public:
    // A slot's state: the phase in the low two bits, above them a count of
    // the calls, so that the watchdog cancels only the call whose statement
    // and deadline it read (a call ended and the next one armed meanwhile
    // changes the count, and the cancel's exchange fails).
    struct Slot {
        std::atomic<std::uint64_t> state{0};
        std::atomic<SQLHSTMT> stmt{SQL_NULL_HSTMT};
        std::atomic<RequestClock::rep> deadline{0};
        // Held by a thread; a slot let go is taken by the next new thread.
        std::atomic<bool> taken{true};
        Slot* next = nullptr;
    };
    static constexpr std::uint64_t kIdle = 0, kArmed = 1, kCancelling = 2, kCancelled = 3, kPhase = 3;

    // A slot for the calling thread, which lets it go as it ends.
    Slot* Take() {
        std::lock_guard<std::mutex> hold(lock_);
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        for (Slot* slot = slots_; slot; slot = slot->next) {
            bool free = false;
            if (slot->taken.compare_exchange_strong(free, true)) return slot;
        }
        // Never freed, and reachable from the list: a thread that ends while
        // the program exits writes to its own slot only, never to memory of
        // a watchdog already torn down.
        auto* slot = new Slot;
        slot->next = slots_;
        slots_ = slot;
        return slot;
    }

    void Arm(Slot* slot, SQLHSTMT stmt, RequestClock::time_point deadline) {
        // A call left without its disarm (a fault jumped out of the driver)
        // is ended first, so that no cancel reaches its statement later.
        if ((slot->state.load() & kPhase) != kIdle) Disarm(slot);
        std::uint64_t calls = (slot->state.load() | kPhase) + 1;
        slot->stmt.store(stmt);
        slot->deadline.store(deadline.time_since_epoch().count());
        slot->state.store(calls | kArmed);
        // Read after the slot is armed: either the watchdog's scan sees the
        // slot, or this sees what the scan set (max while a scan runs).
        if (deadline.time_since_epoch().count() >= wakeAt_.load()) return;
        std::lock_guard<std::mutex> hold(lock_);
        if (deadline.time_since_epoch().count() < wakeAt_.load()) {
            wakeAt_.store(deadline.time_since_epoch().count());
            changed_.notify_one();
        }
    }

    // Whether the call was cancelled. Waits for a cancel in progress: the
    // statement stays valid until SQLCancel has returned.
    bool Disarm(Slot* slot) {
        std::uint64_t state = slot->state.load();
        if ((state & kPhase) == kArmed && slot->state.compare_exchange_strong(state, state & ~kPhase))
            return false;
        while ((state & kPhase) == kCancelling) {
            slot->state.wait(state);
            state = slot->state.load();
        }
        slot->state.store(state & ~kPhase);
        return (state & kPhase) == kCancelled;
    }

    ~StatementWatchdog() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
            changed_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> hold(lock_);
        while (!stop_) {
            // While the slots are read, a call armed takes the lock and
            // lowers the time set below if it must.
            wakeAt_.store(kNever);
            RequestClock::rep now = RequestClock::now().time_since_epoch().count();
            RequestClock::rep next = kNever;
            for (Slot* slot = slots_; slot; slot = slot->next) {
                std::uint64_t state = slot->state.load();
                if ((state & kPhase) != kArmed) continue;
                RequestClock::rep deadline = slot->deadline.load();
                SQLHSTMT stmt = slot->stmt.load();
                if (deadline > now) {
                    // A deadline read from a call that ended meanwhile costs
                    // at most one early wake.
                    if (deadline < next) next = deadline;
                    continue;
                }
                std::uint64_t call = state & ~kPhase;
                if (!slot->state.compare_exchange_strong(state, call | kCancelling)) continue;
                SQLCancel(stmt);
                slot->state.store(call | kCancelled);
                slot->state.notify_all();
            }
            wakeAt_.store(next);
            if (next == kNever)
                changed_.wait(hold);
            else
                changed_.wait_until(hold, RequestClock::time_point(RequestClock::duration(next)));
        }
    }

    static constexpr RequestClock::rep kNever = std::numeric_limits<RequestClock::rep>::max();
    std::mutex lock_;
    std::condition_variable changed_;
    inline static Slot* slots_ = nullptr;
    // When the watchdog wakes next (kNever: when told, or a scan runs); set
    // under the lock, read without it.
    std::atomic<RequestClock::rep> wakeAt_{kNever};
    bool stop_ = false;
    std::thread thread_;
};

StatementWatchdog& Watchdog() {
    static StatementWatchdog watchdog;
    return watchdog;
}

// This thread's slot while the thread lives.
struct ThreadSlot {
    ThreadSlot() : slot(Watchdog().Take()) {}
    ~ThreadSlot() { slot->taken.store(false); }
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;
    StatementWatchdog::Slot* slot;
};

// Watches a statement while a call on it runs, when the request has a
// deadline.
class StatementTimer {
public:
    explicit StatementTimer(SQLHSTMT stmt) {
        RequestClock::time_point deadline = RequestDeadline();
        if (stmt == SQL_NULL_HSTMT || deadline == RequestClock::time_point::max()) return;
        thread_local ThreadSlot mine;
        slot_ = mine.slot;
        Watchdog().Arm(slot_, stmt, deadline);
    }
    ~StatementTimer() { Stop(); }
    StatementTimer(const StatementTimer&) = delete;
    StatementTimer& operator=(const StatementTimer&) = delete;
    // Whether the statement was cancelled; the watch ends.
    bool Stop() {
        if (slot_) cancelled_ = Watchdog().Disarm(slot_);
        slot_ = nullptr;
        return cancelled_;
    }

private:
    StatementWatchdog::Slot* slot_ = nullptr;
    bool cancelled_ = false;
};

// A statement cancelled at the request's time: its connection is not kept,
// and the tag fails as a request out of time does.
int FailOutOfTime(Block* store, SQLHDBC conn) {
    OdbcPoolTaint(conn);
    RequestTimeSpent();
    return Fail(store, 110);
}

// The variable of a column: query name, "_", column name, kept to 255.
std::string ColumnVariable(const char* query, const char* column) {
    std::string name = std::string(query) + "_" + column;
    if (name.size() > 255) name.resize(255);
    return name;
}

int Fail350(Block* store, SQLHENV env, SQLHDBC conn, SQLHSTMT stmt) {
    GetSQLError(store, env, conn, stmt);
    return Fail(store, 350);
}

// The name of result column i as the driver describes it; false on failure.
bool ColumnName(SQLHSTMT stmt, SQLUSMALLINT i, std::string* name) {
    SQLCHAR column[128] = {0};
    SQLSMALLINT length = 0, type = 0, scale = 0, nullable = 0;
    SQLULEN size = 0;
    if (!Succeeded(SQLDescribeCol(stmt, i, column, sizeof column, &length, &type, &size, &scale, &nullable)))
        return false;
    *name = reinterpret_cast<char*>(column);
    return true;
}

// A result set's column variables, named when it is first fetched: the
// driver describes the columns once a result set, not once a row.
struct ResultColumns {
    std::vector<std::string> variables;  // query name, "_", column name
    std::vector<std::string> numbers;    // "1", "2", ...
    bool sqlName = false;                // the query is "i_sql", whose columns have numbers too
    // Each row's writes of the variables, then of the numbers, found again
    // without a look-up while the store keeps its shape.
    std::vector<HeldEntry> held;
    // The first columns bound to buffers that each fetch fills, so that a
    // row takes one driver call rather than one a column; only where the
    // driver also reads a bound column with SQLGetData, which reads a value
    // longer than its buffer again, whole. Null when none is bound.
    char* bound = nullptr;        // MemAlloc'ed, kBoundWidth bytes a column
    std::vector<SQLLEN> lengths;  // one a bound column
    ResultColumns() = default;
    ResultColumns(const ResultColumns&) = delete;
    ResultColumns& operator=(const ResultColumns&) = delete;
    ~ResultColumns() { MemFree(bound); }
};

// A bound column's buffer, and how many columns are bound at most: 16 KB a
// result set, taken from the request's memory.
constexpr std::size_t kBoundWidth = 256;
constexpr std::size_t kBoundColumns = 64;

void BindColumns(SQLHDBC conn, SQLHSTMT stmt, ResultColumns* described) {
    std::size_t count = std::min(described->variables.size(), kBoundColumns);
    if (count == 0 || conn == SQL_NULL_HDBC) return;
    SQLUINTEGER extensions = 0;
    if (!Succeeded(SQLGetInfo(conn, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr)) ||
        !(extensions & SQL_GD_BOUND))
        return;
    // Left unbound when the request's memory runs low: the page needs it more.
    std::size_t size = count * kBoundWidth;
    if (RequestMemoryLeft() / 8 < size) return;
    char* bound = MemAlloc(size);
    if (!bound) return;
    described->lengths.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        if (!Succeeded(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, bound + i * kBoundWidth,
                                  static_cast<SQLLEN>(kBoundWidth), &described->lengths[i]))) {
            SQLFreeStmt(stmt, SQL_UNBIND);
            described->lengths.clear();
            MemFree(bound);
            return;
        }
    }
    described->bound = bound;
}

// The query's current result set described; null after SetError.
ResultColumns* DescribedColumns(Block* store, SqlBlock* query, const char* name) {
    if (query->columns) return static_cast<ResultColumns*>(query->columns);
    auto stmt = static_cast<SQLHSTMT>(query->stmt);
    SQLSMALLINT count = 0;
    if (!Succeeded(SQLNumResultCols(stmt, &count))) {
        Fail350(store, SQL_NULL_HENV, query->conn, stmt);
        return nullptr;
    }
    auto described = std::make_unique<ResultColumns>();
    described->sqlName = IsSqlName(name);
    for (SQLUSMALLINT i = 1; i <= count; ++i) {
        std::string column;
        if (!ColumnName(stmt, i, &column)) {
            Fail350(store, SQL_NULL_HENV, query->conn, stmt);
            return nullptr;
        }
        described->variables.push_back(ColumnVariable(name, column.c_str()));
        described->numbers.push_back(std::to_string(i));
    }
    described->held.resize(2 * described->variables.size());
    BindColumns(query->conn, stmt, described.get());
    query->columns = described.release();
    return static_cast<ResultColumns*>(query->columns);
}

// Deletes the column variables of the query's result; 0 when the driver
// cannot describe it. A result already fetched from was described then.
// Deletes the variables of a described result set, through the holds of
// its row writes: with `numbersFirst` each column's number before its
// variable, else after it.
void DeleteDescribed(Block* store, ResultColumns* described, bool numbered, bool numbersFirst) {
    const std::size_t columns = described->variables.size();
    std::vector<HeldName> names;
    names.reserve(numbered ? 2 * columns : columns);
    for (std::size_t i = 0; i < columns; ++i) {
        HeldName variable{described->variables[i].c_str(), &described->held[i]};
        HeldName number{described->numbers[i].c_str(), &described->held[columns + i]};
        if (numbered && numbersFirst) names.push_back(number);
        names.push_back(variable);
        if (numbered && !numbersFirst) names.push_back(number);
    }
    block_delete_held(store, names.data(), names.size());
}

int DeleteColumnVariables(Block* store, const char* name, const SqlBlock* query, bool numbered,
                          SQLSMALLINT* count) {
    if (auto* described = static_cast<ResultColumns*>(query->columns)) {
        if (count) *count = static_cast<SQLSMALLINT>(described->variables.size());
        DeleteDescribed(store, described, numbered, true);
        return 1;
    }
    auto stmt = static_cast<SQLHSTMT>(query->stmt);
    SQLSMALLINT columns = 0;
    if (!Succeeded(SQLNumResultCols(stmt, &columns))) return 0;
    if (count) *count = columns;
    for (SQLUSMALLINT i = 1; i <= columns; ++i) {
        std::string column;
        if (!ColumnName(stmt, i, &column)) return 0;
        if (numbered) block_delete(store, std::to_string(i).c_str());
        block_delete(store, ColumnVariable(name, column.c_str()).c_str());
    }
    return 1;
}

}  // namespace

bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

SQLHENV SqlEnvironment() {
    // Made at engine start; a test without the start makes it on first use.
    if (OdbcEnvironment() == SQL_NULL_HENV) OdbcEnvironmentStart();
    return OdbcEnvironment();
}

int SplitLogin(Block* store, const std::string& login, std::string* user, std::string* password) {
    (void)store;
    user->clear();
    password->clear();
    if (!login.empty() && login[0] == '/') return 1;
    std::size_t slash = login.find('/');
    *user = login.substr(0, slash);
    if (slash == std::string::npos) return 1;
    std::size_t start = slash + 1;
    std::size_t end = start;
    while (end < login.size() && login[end] != ' ' && login[end] != '\t' && login[end] != '\r' &&
           login[end] != '\n')
        ++end;
    *password = login.substr(start, end - start);
    return 1;
}

int DSConnect(Block* store, SQLHDBC* slot, const std::string& dsn, const std::string& user,
              const std::string& password, long autocommit, long loginTimeout) {
    if (!store || !slot) return 0;
    *slot = SQL_NULL_HDBC;
    // No datasource is named: nothing for the driver manager to look up.
    if (dsn.empty()) {
        block_revise(store, "i_sqlerrortext", "No datasource name given and no DSN setting.");
        return Fail(store, 350);
    }
    SQLHENV env = SqlEnvironment();
    // A connection another page closed comes back reset; a new one only
    // when none is kept.
    SQLHDBC conn = OdbcPoolTake(dsn, user, password);
    if (conn == SQL_NULL_HDBC) {
        if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env, &conn))) {
            GetSQLError(store, env, SQL_NULL_HDBC, SQL_NULL_HSTMT);
            return Fail(store, 350);
        }
        if (loginTimeout > 0)
            SQLSetConnectAttr(conn, SQL_ATTR_LOGIN_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeout)), 0);
        Trace("connect", dsn);
        if (!Succeeded(OdbcPoolConnect(conn, dsn, user, password))) {
            GetSQLError(store, env, conn, SQL_NULL_HSTMT);
            SQLFreeHandle(SQL_HANDLE_DBC, conn);
            return Fail(store, 350);
        }
    }
    if (autocommit != 1) {
        OdbcPoolNoStatementReuse(conn);
        if (!Succeeded(SQLSetConnectAttr(conn, SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(autocommit)),
                                         0))) {
            GetSQLError(store, env, conn, SQL_NULL_HSTMT);
            OdbcPoolGive(conn);
            return Fail(store, 350);
        }
    }
    *slot = conn;
    return 1;
}

int OpenDataSource(Block* store, std::string* name, const std::string& login, long autocommit, SQLHDBC* slot,
                   long loginTimeout) {
    std::string user, password;
    auto settings = CurrentSettings();
    if (!name->empty()) {
        SplitLogin(store, login, &user, &password);
        return DSConnect(store, slot, *name, user, password, autocommit, loginTimeout);
    }
    if (!login.empty()) {
        *name = settings->dsn;
        SplitLogin(store, login, &user, &password);
        return DSConnect(store, slot, *name, user, password, autocommit, loginTimeout);
    }
    SplitLogin(store, settings->defaultLogin, &user, &password);
    int ok = DSConnect(store, slot, settings->dsn, user, password, autocommit, loginTimeout);
    name->clear();
    return ok;
}

void DropStatement(SQLHSTMT* slot) {
    if (!slot || *slot == SQL_NULL_HSTMT) return;
    // A statement prepared for reuse goes back to its connection.
    OdbcPoolGiveStatement(*slot);
    *slot = SQL_NULL_HSTMT;
}

void CloseConnection(SQLHDBC* slot) {
    if (!slot || *slot == SQL_NULL_HDBC) return;
    // An open manual-commit transaction is rolled back before the
    // connection is kept or let go: a driver refuses to disconnect inside
    // one, and the next page must not inherit it.
    OdbcPoolGive(*slot);
    *slot = SQL_NULL_HDBC;
}

namespace {

enum class Run { Direct, Prepare, Reused };

// Whether a statement may be kept prepared for the next use of its text.
// Not with "*": a driver may keep a prepared statement's column list when
// the table under it changes (SQLite's does), and "*" is how a statement's
// columns follow the table. Not with a cursor type or row limit of its own.
bool Reusable(const std::string& text, long maxRows, int isStatic) {
    return !isStatic && !maxRows && text.find('*') == std::string::npos;
}

}  // namespace

namespace {

// The page's values bound to the statement's markers, numbers as numbers;
// the buffers they are read from live as long as this.
struct ParamBuffers {
    std::vector<SQLLEN> lengths;
    std::vector<SQLBIGINT> integers;
    std::vector<double> reals;
    explicit ParamBuffers(std::size_t count) : lengths(count), integers(count), reals(count) {}

    SQLRETURN bind(SQLHSTMT stmt, const SqlParams& params) {
        SQLRETURN rc = SQL_SUCCESS;
        for (std::size_t i = 0; i < params.size() && Succeeded(rc); ++i) {
            const SqlParam& p = params[i];
            auto column = static_cast<SQLUSMALLINT>(i + 1);
            long long whole = 0;
            if (p.number && ascii::parseNumber(p.value, whole)) {
                integers[i] = whole;
                lengths[i] = 0;
                rc = SQLBindParameter(stmt, column, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                      &integers[i], 0, &lengths[i]);
            } else if (p.number) {
                reals[i] = ascii::leadingDecimal(p.value);
                lengths[i] = 0;
                rc = SQLBindParameter(stmt, column, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                                      &reals[i], 0, &lengths[i]);
            } else {
                lengths[i] = static_cast<SQLLEN>(p.value.size());
                rc = SQLBindParameter(stmt, column, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                      p.value.size() ? p.value.size() : 1, 0,
                                      const_cast<char*>(p.value.c_str()), static_cast<SQLLEN>(p.value.size()),
                                      &lengths[i]);
            }
        }
        return rc;
    }
};

}  // namespace

int ExecSQL(Block* store, SQLHENV env, SQLHDBC conn, SQLHSTMT* slot, const std::string& text, long maxRows,
            long timeout, int isStatic, const SqlParams* params) {
    Run run = Run::Direct;
    if (*slot == SQL_NULL_HSTMT && Reusable(text, maxRows, isStatic)) {
        *slot = OdbcPoolTakeStatement(conn, text);
        if (*slot != SQL_NULL_HSTMT) {
            run = Run::Reused;
        } else if (Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, conn, slot))) {
            if (OdbcPoolLendStatement(conn, *slot, text)) run = Run::Prepare;
        }
    }
    if (*slot == SQL_NULL_HSTMT) SQLAllocHandle(SQL_HANDLE_STMT, conn, slot);
    block_revise(store, "i_sqlerrorstmt", text.c_str());
    Trace("exec", text);
    // The driver's own time-out too, where it keeps one: at most the
    // request's time left, in whole seconds.
    std::chrono::milliseconds left = RequestTimeLeft();
    if (RequestDeadline() != RequestClock::time_point::max()) {
        long seconds = static_cast<long>((left.count() + 999) / 1000);
        if (seconds < 1) seconds = 1;
        if (!timeout || timeout > seconds) timeout = seconds;
    }
    ParamBuffers bound(params ? params->size() : 0);
    auto attempt = [&](SQLHSTMT stmt, bool* cancelled) {
        if (isStatic)
            SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
        if (maxRows)
            SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(maxRows)), 0);
        // A kept statement carries the time-out of its last use.
        if (timeout || run == Run::Reused)
            SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), 0);
        SQLRETURN rc = params ? bound.bind(stmt, *params) : SQL_SUCCESS;
        *cancelled = false;
        if (!Succeeded(rc)) return rc;
        StatementTimer timer(stmt);
        auto* sql = reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
        try {
            if (run == Run::Direct) {
                rc = SQLExecDirect(stmt, sql, SQL_NTS);
            } else {
                if (run == Run::Prepare) rc = SQLPrepare(stmt, sql, SQL_NTS);
                if (Succeeded(rc)) rc = SQLExecute(stmt);
            }
        } catch (...) {
            rc = SQL_ERROR;
        }
        *cancelled = timer.Stop();
        return rc;
    };
    bool cancelled = false;
    if (run != Run::Reused) OdbcPoolStatementRuns(conn, text);
    SQLRETURN rc = attempt(*slot, &cancelled);
    if (!Succeeded(rc) && run == Run::Reused && !cancelled && RequestTimeLeft().count() > 0) {
        // A statement kept from an earlier page may no longer fit the
        // database (a table changed under it): the connection's kept ones
        // go, and the statement is prepared again, once.
        OdbcPoolGiveStatement(*slot, false);
        OdbcPoolForgetStatements(conn);
        *slot = SQL_NULL_HSTMT;
        run = Run::Direct;
        if (Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, conn, slot))) {
            if (OdbcPoolLendStatement(conn, *slot, text)) run = Run::Prepare;
            rc = attempt(*slot, &cancelled);
        }
    }
    SQLHSTMT stmt = *slot;
    // Any later call on the statement clears the driver's messages.
    if (!Succeeded(rc)) GetSQLError(store, env, conn, stmt);
    if (params && stmt != SQL_NULL_HSTMT) SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    if (Succeeded(rc) && !cancelled) return 1;
    DropStatement(slot);
    if (cancelled || RequestTimeLeft().count() == 0) return FailOutOfTime(store, conn);
    return Fail(store, 350);
}

int StartSQL(Block* store, const char* name, std::string* dsn, const std::string& login,
             const std::string& text, const std::string* second, int kind, long autocommit, long maxRows,
             long timeout, int isStatic, const SqlParams* params) {
    SqlBlock record{};
    SQLHDBC conn = SQL_NULL_HDBC;
    if (!OpenDataSource(store, dsn, login, autocommit, &conn)) return 0;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    int ok = 0;
    if (kind >= kSqlTables && kind <= kSqlPrimaryKeys) {
        SQLAllocHandle(SQL_HANDLE_STMT, conn, &stmt);
        auto arg = [](const std::string* s) {
            return s ? reinterpret_cast<SQLCHAR*>(const_cast<char*>(s->c_str())) : nullptr;
        };
        SQLSMALLINT secondLength = second ? SQL_NTS : 0;
        SQLCHAR* qualifier = arg(second);
        SQLCHAR* first = reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
        SQLRETURN rc = SQL_ERROR;
        switch (kind) {
            case kSqlTables:
                rc = SQLTables(stmt, qualifier, secondLength, nullptr, 0, nullptr, 0, first, SQL_NTS);
                break;
            case kSqlColumns:
                rc = SQLColumns(stmt, qualifier, secondLength, nullptr, 0, first, SQL_NTS, nullptr, 0);
                break;
            case kSqlStatistics:
                rc = SQLStatistics(stmt, nullptr, 0, nullptr, 0, first, SQL_NTS, SQL_INDEX_ALL, SQL_ENSURE);
                break;
            case kSqlProcedures:
                rc = SQLProcedures(stmt, qualifier, secondLength, nullptr, 0, nullptr, 0);
                break;
            case kSqlProcedureColumns:
                rc = SQLProcedureColumns(stmt, qualifier, secondLength, nullptr, 0, first, SQL_NTS, nullptr,
                                         0);
                break;
            case kSqlPrimaryKeys:
                rc = SQLPrimaryKeys(stmt, qualifier, secondLength, nullptr, 0, first, SQL_NTS);
                break;
        }
        if (Succeeded(rc)) {
            ok = 1;
        } else {
            GetSQLError(store, SQL_NULL_HENV, conn, stmt);
            DropStatement(&stmt);
            Fail(store, 350);
        }
    } else {
        ok = ExecSQL(store, SQL_NULL_HENV, conn, &stmt, text, maxRows, timeout, isStatic, params);
    }
    record.conn = conn;
    record.stmt = stmt;
    if (ok && !block_add_sql(store, name, &record)) ok = Fail(store, 350);
    if (!ok) CloseSQLBlock(&record);
    return ok;
}

int ReadColumnText(SQLHSTMT stmt, SQLUSMALLINT column, std::string* value, bool* isNull, SQLLEN piece) {
    value->clear();
    if (isNull) *isNull = false;
    char small[256];
    std::vector<char> large;
    char* buffer = small;
    if (piece > static_cast<SQLLEN>(sizeof small)) {
        large.resize(static_cast<std::size_t>(piece));
        buffer = large.data();
    }
    for (;;) {
        SQLLEN indicator = 0;
        SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, buffer, piece, &indicator);
        if (rc == SQL_NO_DATA) return 1;
        if (!Succeeded(rc)) return 0;
        if (indicator == SQL_NULL_DATA) {
            if (isNull) *isNull = true;
            return 1;
        }
        std::size_t got = (indicator == SQL_NO_TOTAL || indicator >= piece)
                              ? static_cast<std::size_t>(piece - 1)
                              : static_cast<std::size_t>(indicator);
        value->append(buffer, got);
        if (rc == SQL_SUCCESS) return 1;
    }
}

int ReadInt32(SQLHSTMT stmt, SQLUSMALLINT column, std::int32_t* value) {
    SQLINTEGER v = 0;
    SQLLEN indicator = 0;
    if (!Succeeded(SQLGetData(stmt, column, SQL_C_SLONG, &v, sizeof v, &indicator))) return 0;
    *value = indicator == SQL_NULL_DATA ? 0 : static_cast<std::int32_t>(v);
    return 1;
}

int FetchSQL(Block* store, const char* name, int* end, int fetchType, long row, int numbered,
             HeldEntry* record) {
    *end = 1;
    SqlBlock* query = record ? block_find_sql_held(store, name, record) : block_find_sql(store, name);
    if (!query) return Fail(store, 380);
    SQLHSTMT stmt = query->stmt;
    SQLHDBC conn = query->conn;
    ResultColumns* described = DescribedColumns(store, query, name);
    if (!described) return 0;
    std::size_t columns = described->variables.size();
    if (columns == 0) return 1;
    SQLULEN fetched = 0;
    SQLUSMALLINT status[1] = {0};
    SQLRETURN rc;
    {
        StatementTimer timer(stmt);
        rc = SQLExtendedFetch(stmt, static_cast<SQLUSMALLINT>(fetchType), row, &fetched, status);
        if (timer.Stop()) return FailOutOfTime(store, conn);
    }
    if (Succeeded(rc))
        *end = 0;
    else if (rc != SQL_NO_DATA)
        return Fail350(store, SQL_NULL_HENV, conn, stmt);
    bool numberedNames = numbered && described->sqlName;
    if (*end) {
        DeleteDescribed(store, described, numberedNames, false);
        return 1;
    }
    std::string value;
    for (std::size_t i = 0; i < columns; ++i) {
        const char* variable = described->variables[i].c_str();
        const char* number = described->numbers[i].c_str();
        // A bound value that fit its buffer is there as the fetch left it.
        const char* text = nullptr;
        if (i < described->lengths.size()) {
            SQLLEN length = described->lengths[i];
            if (length == SQL_NULL_DATA)
                text = "";
            else if (length >= 0 && length < static_cast<SQLLEN>(kBoundWidth))
                text = described->bound + i * kBoundWidth;
        }
        if (!text) {
            // A value the driver cuts short is a failure, not a shorter value.
            if (!ReadColumnText(stmt, static_cast<SQLUSMALLINT>(i + 1), &value))
                return Fail350(store, SQL_NULL_HENV, conn, stmt);
            text = value.c_str();
        }
        if (!block_revise_held(store, variable, text, &described->held[i]))
            return Fail350(store, SQL_NULL_HENV, conn, stmt);
        if (numberedNames && !block_revise_held(store, number, text, &described->held[columns + i]))
            return Fail350(store, SQL_NULL_HENV, conn, stmt);
    }
    return 1;
}

int EndSQL(Block* store, const char* name, int numbered, HeldEntry* record) {
    SqlBlock* query = record ? block_find_sql_held(store, name, record) : block_find_sql(store, name);
    if (!query) {
        SetError(store, 380);
        block_delete(store, name);
        return 0;
    }
    SQLSMALLINT columns = 0;
    int ok = DeleteColumnVariables(store, name, query, numbered != 0, &columns);
    if (ok && columns > 0) {
        if (SettingsNow()->flushStmt) {
            SQLULEN fetched = 0;
            SQLUSMALLINT status[1];
            while (Succeeded(SQLExtendedFetch(query->stmt, SQL_FETCH_NEXT, 1, &fetched, status))) {
            }
        }
        while (Succeeded(SQLMoreResults(query->stmt))) {
        }
    }
    CloseSQLBlock(query);
    if (record) {
        const HeldName entry{name, record};
        block_delete_held(store, &entry, 1);
    } else {
        block_delete(store, name);
    }
    return ok;
}

int FetchQueryRow(Block* store, const char* name, int fetchType, bool numbered) {
    int end = 1;
    if (!FetchSQL(store, name, &end, fetchType, 0, numbered ? 1 : 0)) return -1;
    return end ? 0 : 1;
}

void ForgetResultColumns(SqlBlock* record) {
    auto* described = static_cast<ResultColumns*>(record->columns);
    // The statement lets go of the buffers before they go.
    if (described && described->bound && record->stmt)
        SQLFreeStmt(static_cast<SQLHSTMT>(record->stmt), SQL_UNBIND);
    delete described;
    record->columns = nullptr;
}

int CloseSQLBlock(SqlBlock* record) {
    if (!record) return 1;
    SQLHSTMT stmt = record->stmt;
    SQLHDBC conn = record->conn;
    // The pool unbinds a statement it keeps and frees any other, so the
    // bound buffers may go after it without an unbind of their own.
    DropStatement(&stmt);
    delete static_cast<ResultColumns*>(record->columns);
    record->columns = nullptr;
    CloseConnection(&conn);
    record->stmt = nullptr;
    record->conn = nullptr;
    return 1;
}

int GetSQLError(Block* store, SQLHENV env, SQLHDBC conn, SQLHSTMT stmt) {
    if (!store) return 0;
    // A connection that failed a call is not kept for another page.
    OdbcPoolTaint(conn);
    if (env == SQL_NULL_HENV && conn == SQL_NULL_HDBC && stmt == SQL_NULL_HSTMT) {
        block_revise(store, "i_sqlerrortext", "ODBC driver environment not initialized.");
        return 1;
    }
    SQLSMALLINT type = SQL_HANDLE_STMT;
    SQLHANDLE handle = stmt;
    if (handle == SQL_NULL_HANDLE) type = SQL_HANDLE_DBC, handle = conn;
    if (handle == SQL_NULL_HANDLE) type = SQL_HANDLE_ENV, handle = env;
    std::string collected;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[8] = {0};
        SQLINTEGER native = 0;
        SQLCHAR message[512] = {0};
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length);
        if (!Succeeded(rc)) {
            if (record == 1) {
                block_revise(store, "i_sqlerrortext", "Could not get error status from ODBC driver");
                return 1;
            }
            break;
        }
        collected += reinterpret_cast<char*>(message);
    }
    if (!block_revise(store, "i_sqlerrortext", collected.c_str())) return Fail(store, 110);
    return 1;
}

void RegisterQueryCloser() {
    RegisterCloser(ValueKind::Sql, [](void* value) { CloseSQLBlock(static_cast<SqlBlock*>(value)); });
}

}  // namespace vexil::data

namespace vexil {

int ClearSQLColumns(Block* store, const char* name) {
    SqlBlock* query = block_find_sql(store, name);
    if (!query) return Fail(store, 380);
    return data::DeleteColumnVariables(store, name, query, data::IsSqlName(name), nullptr);
}

}  // namespace vexil
