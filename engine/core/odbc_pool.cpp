#include "odbc_pool.h"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "logs.h"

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
};

struct Live {
    std::string login;
    Gate* gate;
    Clock::time_point made;
    bool tainted = false;
};

std::mutex g_lock;
OdbcPoolLimits g_limits;
std::map<std::string, std::unique_ptr<Gate>> g_gates;
std::unordered_map<std::string, std::deque<Kept>> g_idle;
std::unordered_map<SQLHDBC, Live> g_live;
std::size_t g_idleCount = 0;
std::atomic<std::size_t> g_connects{0};

std::string LoginKey(const std::string& dsn, const std::string& user, const std::string& password) {
    std::string key = dsn;
    key += '\0';
    key += user;
    key += '\0';
    key += password;
    return key;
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

// What a kept connection needs before another page gets it: no open
// transaction, automatic commit on. False when the driver will not.
bool Reset(SQLHDBC conn) {
    SQLULEN autocommit = SQL_AUTOCOMMIT_ON;
    if (!SQL_SUCCEEDED(SQLGetConnectAttr(conn, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr))) return false;
    if (autocommit == SQL_AUTOCOMMIT_ON) return true;
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, conn, SQL_ROLLBACK))) return false;
    return SQL_SUCCEEDED(SQLSetConnectAttr(
        conn, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON)), 0));
}

// A driver that can tell a broken link says so; one that cannot is trusted
// until a call on the connection fails.
bool Answers(SQLHDBC conn) {
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (!SQL_SUCCEEDED(SQLGetConnectAttr(conn, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) return true;
    return dead != SQL_CD_TRUE;
}

// Takes out, under the lock, the kept connections of a login that have
// waited too long; the caller disconnects them outside it.
void Expire(std::deque<Kept>* kept, Clock::time_point now, std::vector<std::pair<SQLHDBC, Gate*>>* out) {
    while (!kept->empty() && now - kept->front().since > g_limits.idle) {
        SQLHDBC conn = kept->front().conn;
        kept->pop_front();
        --g_idleCount;
        auto live = g_live.find(conn);
        out->emplace_back(conn, live->second.gate);
        g_live.erase(live);
    }
}

void DisconnectAll(const std::vector<std::pair<SQLHDBC, Gate*>>& list) {
    for (const auto& [conn, gate] : list) Disconnect(conn, gate);
}

}  // namespace

void SetOdbcPoolLimits(const OdbcPoolLimits& limits) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_limits = limits;
}

SQLHDBC OdbcPoolTake(const std::string& dsn, const std::string& user, const std::string& password) {
    const std::string key = LoginKey(dsn, user, password);
    for (;;) {
        std::vector<std::pair<SQLHDBC, Gate*>> expired;
        SQLHDBC conn = SQL_NULL_HDBC;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            auto found = g_idle.find(key);
            if (found == g_idle.end()) return SQL_NULL_HDBC;
            Expire(&found->second, Clock::now(), &expired);
            if (!found->second.empty()) {
                // The most recently used: its pages and caches are warm.
                conn = found->second.back().conn;
                found->second.pop_back();
                --g_idleCount;
            }
        }
        DisconnectAll(expired);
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
    std::lock_guard<std::mutex> hold(g_lock);
    g_live[conn] = Live{LoginKey(dsn, user, password), gate, Clock::now()};
    return rc;
}

void OdbcPoolTaint(SQLHDBC conn) {
    if (conn == SQL_NULL_HDBC) return;
    std::lock_guard<std::mutex> hold(g_lock);
    auto live = g_live.find(conn);
    if (live != g_live.end()) live->second.tainted = true;
}

void OdbcPoolGive(SQLHDBC conn) {
    if (conn == SQL_NULL_HDBC) return;
    Gate* gate = nullptr;
    bool keep = false;
    std::string login;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        auto live = g_live.find(conn);
        if (live != g_live.end()) {
            gate = live->second.gate;
            login = live->second.login;
            keep = !live->second.tainted && Clock::now() - live->second.made < g_limits.age &&
                   g_idle[login].size() < g_limits.idlePerLogin;
            if (!keep) g_live.erase(live);
        }
    }
    if (!gate) {
        // Not made here: the caller's own connection, closed as before.
        static Gate plain;
        Disconnect(conn, &plain);
        return;
    }
    if (keep && !Reset(conn)) {
        std::lock_guard<std::mutex> hold(g_lock);
        g_live.erase(conn);
        keep = false;
    }
    if (!keep) {
        Disconnect(conn, gate);
        return;
    }
    std::vector<std::pair<SQLHDBC, Gate*>> expired;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        auto& kept = g_idle[login];
        const auto now = Clock::now();
        Expire(&kept, now, &expired);
        kept.push_back(Kept{conn, now});
        ++g_idleCount;
    }
    DisconnectAll(expired);
}

void OdbcPoolDrain() {
    std::vector<std::pair<SQLHDBC, Gate*>> all;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        for (auto& [login, kept] : g_idle)
            for (const Kept& k : kept) {
                auto live = g_live.find(k.conn);
                all.emplace_back(k.conn, live->second.gate);
                g_live.erase(live);
            }
        g_idle.clear();
        g_idleCount = 0;
    }
    DisconnectAll(all);
}

std::size_t OdbcPoolIdle() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_idleCount;
}

std::size_t OdbcPoolConnects() { return g_connects.load(); }

}  // namespace vexil
