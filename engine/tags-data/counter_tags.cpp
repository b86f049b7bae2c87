// Page hit counters: CountHit, run for every request while LogHits is on,
// and the tag that shows the current page's count.
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/core/logs.h"
#include "engine/core/services.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/handlers.h"
#include "engine/tags-data/odbc_core.h"

namespace vexil::data {
namespace {

// The counter lock: one UPDATE-then-INSERT pair at a time in this engine.
std::timed_mutex g_counterLock;
// A hung database may not hold every request: waits are bounded.
constexpr long kCounterWaitSeconds = 5;

const char* kUpdate = "UPDATE icounters SET hit_count = hit_count + 1 WHERE path = ?";
const char* kCount = "SELECT COUNT(*) FROM icounters WHERE path = ?";
const char* kInsert = "INSERT INTO icounters (path, hit_count) VALUES (?, 1)";
const char* kSelect = "SELECT hit_count FROM icounters WHERE path = ?";

// Whether the page has a row; the driver could not say how many it updated.
bool HasRow(Block* store, SqlSession* s, const SqlParams& path) {
    DropStatement(&s->stmt);
    if (!ExecSQL(store, SQL_NULL_HENV, s->conn, &s->stmt, kCount, 0, 0, 0, &path)) return true;
    std::int32_t rows = 1;
    if (Succeeded(SQLFetch(s->stmt))) ReadInt32(s->stmt, 1, &rows);
    return rows != 0;
}

void Count(Block* store, const std::string& path) {
    SqlParams params{path};
    SqlSession s;
    std::string dsn;
    if (!OpenDataSource(store, &dsn, "", 1, &s.conn, kCounterWaitSeconds)) return;
    if (!ExecSQL(store, SQL_NULL_HENV, s.conn, &s.stmt, kUpdate, 0, 0, 0, &params)) return;
    SQLLEN changed = -1;
    if (!Succeeded(SQLRowCount(s.stmt, &changed))) changed = -1;
    // Once a row exists no further one is added, so duplicates never grow.
    if (changed > 0) return;
    if (changed < 0 && HasRow(store, &s, params)) return;
    DropStatement(&s.stmt);
    ExecSQL(store, SQL_NULL_HENV, s.conn, &s.stmt, kInsert, 0, 0, 0, &params);
}

// The page's error state, put back as it was: a hit that could not be
// counted is no error of the page.
class ErrorStateKept {
public:
    explicit ErrorStateKept(Block* store) : store_(store) {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            held_[i] = IsBlock(store, kNames[i]);
            if (held_[i]) values_[i] = block_find(store, kNames[i]);
        }
    }
    ~ErrorStateKept() {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            if (held_[i])
                block_revise(store_, kNames[i], values_[i].c_str());
            else
                block_delete(store_, kNames[i]);
        }
    }
    ErrorStateKept(const ErrorStateKept&) = delete;
    ErrorStateKept& operator=(const ErrorStateKept&) = delete;

private:
    static constexpr std::array<const char*, 5> kNames{"i_error", "i_errortext", "i_hinttext",
                                                       "i_sqlerrortext", "i_sqlerrorstmt"};
    Block* store_;
    std::array<bool, kNames.size()> held_{};
    std::array<std::string, kNames.size()> values_;
};

}  // namespace

int CountHit(Block* store) {
    std::string path = block_find(store, "i_path");
    // Requests for pages that do not exist are not counted.
    if (path.empty() || !FileExists(path.c_str())) return 1;
    if (!g_counterLock.try_lock_for(std::chrono::seconds(kCounterWaitSeconds))) {
        DiagLog("counter lock not had in time", true);
        return 1;
    }
    try {
        ErrorStateKept kept(store);
        Count(store, path);
    } catch (...) {
        DiagLog("exception in counter", true);
    }
    g_counterLock.unlock();
    return 1;
}

VEXIL_DATA_HANDLER(CounterTag) {
    ClearOutput(output);
    Attr dbname, login;
    if (!dbname.Read(text, store, "DBNAME", "") || !login.Read(text, store, "LOGIN", "")) return 0;
    SqlSession s;
    std::string dsn = dbname.str();
    if (!OpenDataSource(store, &dsn, login.str(), 1, &s.conn)) return 0;
    SqlParams params{block_find(store, "i_path")};
    if (!ExecSQL(store, SQL_NULL_HENV, s.conn, &s.stmt, kSelect, 0, 0, 0, &params)) return Fail(store, 320);
    std::int32_t value = 0;
    if (Succeeded(SQLFetch(s.stmt))) ReadInt32(s.stmt, 1, &value);
    return SetOutput(store, output, std::to_string(value));
}

}  // namespace vexil::data
