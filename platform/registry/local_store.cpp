// The local store: one SQLite database per file (machine.db for the machine
// roots, user-UID.db for HKEY_CURRENT_USER), one connection per thread so that
// a thread's batch is its own transaction. WAL lets readers go on while
// another process writes; a reader only ever sees committed batches.
#include "store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

namespace winreg::detail {
namespace {

constexpr std::int64_t kRootMachine = 1;  // HKEY_LOCAL_MACHINE in machine.db
constexpr std::int64_t kRootClasses = 2;  // HKEY_CLASSES_ROOT in machine.db
constexpr std::int64_t kRootUser = 1;     // HKEY_CURRENT_USER in user-UID.db

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name TEXT NOT NULL,"
    " fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES"
    " (1, 0, 'ROOT1', 'ROOT1'), (2, 0, 'ROOT2', 'ROOT2');";

bool mkdirs(const std::string& dir) {
    std::string cur;
    for (std::size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (!cur.empty() && ::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
        if (i < dir.size()) cur += dir[i];
    }
    return true;
}

// A prepared statement that finalises itself.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool ok() const { return rc_ == SQLITE_OK; }
    Stmt& bind(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); return *this; }
    Stmt& bind(int i, const std::string& v) {
        sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bindBlob(int i, const std::vector<BYTE>& v) {
        sqlite3_bind_blob(s_, i, v.empty() ? "" : static_cast<const void*>(v.data()),
                          static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return sqlite3_step(s_); }
    std::int64_t i64(int c) { return sqlite3_column_int64(s_, c); }
    std::string text(int c) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, c))) : "";
    }
    std::vector<BYTE> blob(int c) {
        auto p = static_cast<const BYTE*>(sqlite3_column_blob(s_, c));
        int n = sqlite3_column_bytes(s_, c);
        return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>{};
    }

private:
    sqlite3_stmt* s_ = nullptr;
    int rc_;
};

// The connections of one thread, by database file.
struct ThreadConnections {
    std::map<std::string, sqlite3*> dbs;
    std::map<std::string, bool> inBatch;
    ~ThreadConnections() {
        for (auto& [path, db] : dbs) sqlite3_close_v2(db);
    }
};
thread_local ThreadConnections tls;

class LocalStore final : public Store {
public:
    LocalStore(std::string file, bool user) : file_(std::move(file)), user_(user) {}

    LONG root(HKEY predefined, std::int64_t& ref) override {
        ref = predefined == HKEY_CLASSES_ROOT ? kRootClasses : (user_ ? kRootUser : kRootMachine);
        return ERROR_SUCCESS;
    }

    LONG open(std::int64_t parent, const std::vector<std::string>& path, bool create,
              std::int64_t& ref, DWORD* disposition) override {
        return run(create, [&](sqlite3* db) -> LONG {
            if (!db) {  // no store yet: only the roots exist
                if (!path.empty()) return ERROR_FILE_NOT_FOUND;
                ref = parent;
                return ERROR_SUCCESS;
            }
            if (!exists(db, parent)) return ERROR_KEY_DELETED;
            std::int64_t cur = parent;
            bool created = false;
            for (const auto& part : path) {
                Stmt q(db, "SELECT id FROM keys WHERE parent=? AND fold=?");
                q.bind(1, cur).bind(2, foldName(part));
                if (q.step() == SQLITE_ROW) {
                    cur = q.i64(0);
                    continue;
                }
                if (!create) return ERROR_FILE_NOT_FOUND;
                Stmt ins(db, "INSERT INTO keys(parent, name, fold) VALUES(?,?,?)");
                ins.bind(1, cur).bind(2, part).bind(3, foldName(part));
                if (ins.step() != SQLITE_DONE) return ERROR_CANTWRITE;
                cur = sqlite3_last_insert_rowid(db);
                created = true;
            }
            ref = cur;
            if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
            return ERROR_SUCCESS;
        });
    }

    void close(std::int64_t) override {}

    LONG query(std::int64_t ref, const std::string& name, ValueData& out) override {
        return run(false, [&](sqlite3* db) -> LONG {
            if (!db) return ERROR_FILE_NOT_FOUND;
            if (!exists(db, ref)) return ERROR_KEY_DELETED;
            Stmt q(db, "SELECT name, type, data FROM vals WHERE key=? AND fold=?");
            q.bind(1, ref).bind(2, foldName(name));
            if (q.step() != SQLITE_ROW) return ERROR_FILE_NOT_FOUND;
            out.name = q.text(0);
            out.type = static_cast<DWORD>(q.i64(1));
            out.data = q.blob(2);
            return ERROR_SUCCESS;
        });
    }

    LONG set(std::int64_t ref, const std::string& name, DWORD type,
             const std::vector<BYTE>& data) override {
        return run(true, [&](sqlite3* db) -> LONG {
            if (!exists(db, ref)) return ERROR_KEY_DELETED;
            // An existing value keeps its place in the creation order and its name's case.
            Stmt up(db, "UPDATE vals SET type=?, data=? WHERE key=? AND fold=?");
            up.bind(1, type).bindBlob(2, data).bind(3, ref).bind(4, foldName(name));
            if (up.step() != SQLITE_DONE) return ERROR_CANTWRITE;
            if (sqlite3_changes(db) > 0) return ERROR_SUCCESS;
            Stmt ins(db, "INSERT INTO vals(key, name, fold, type, data) VALUES(?,?,?,?,?)");
            ins.bind(1, ref).bind(2, name).bind(3, foldName(name)).bind(4, type).bindBlob(5, data);
            return ins.step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_CANTWRITE;
        });
    }

    LONG deleteValue(std::int64_t ref, const std::string& name) override {
        return run(true, [&](sqlite3* db) -> LONG {
            if (!exists(db, ref)) return ERROR_KEY_DELETED;
            Stmt del(db, "DELETE FROM vals WHERE key=? AND fold=?");
            del.bind(1, ref).bind(2, foldName(name));
            if (del.step() != SQLITE_DONE) return ERROR_CANTWRITE;
            return sqlite3_changes(db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        });
    }

    LONG deleteKey(std::int64_t ref, const std::vector<std::string>& path, bool tree) override {
        if (!tree && path.empty()) return ERROR_INVALID_PARAMETER;
        // A reader of a missing store sees nothing, so there is nothing to delete.
        if (!haveFile()) return path.empty() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        return run(true, [&](sqlite3* db) -> LONG {
            if (!exists(db, ref)) return ERROR_KEY_DELETED;
            std::int64_t target = ref;
            for (const auto& part : path) {
                Stmt q(db, "SELECT id FROM keys WHERE parent=? AND fold=?");
                q.bind(1, target).bind(2, foldName(part));
                if (q.step() != SQLITE_ROW) return ERROR_FILE_NOT_FOUND;
                target = q.i64(0);
            }
            if (!tree) {
                Stmt q(db, "SELECT 1 FROM keys WHERE parent=? LIMIT 1");
                q.bind(1, target);
                if (q.step() == SQLITE_ROW) return ERROR_ACCESS_DENIED;
                return removeKeys(db, {target}) ? ERROR_SUCCESS : ERROR_CANTWRITE;
            }
            // Collect the whole subtree, then remove it; with no path only what is below goes.
            std::vector<std::int64_t> all;
            std::vector<std::int64_t> frontier{target};
            while (!frontier.empty()) {
                std::int64_t k = frontier.back();
                frontier.pop_back();
                Stmt q(db, "SELECT id FROM keys WHERE parent=?");
                q.bind(1, k);
                while (q.step() == SQLITE_ROW) {
                    all.push_back(q.i64(0));
                    frontier.push_back(q.i64(0));
                }
            }
            if (!path.empty()) all.push_back(target);
            else if (!clearValues(db, target)) return ERROR_CANTWRITE;
            return removeKeys(db, all) ? ERROR_SUCCESS : ERROR_CANTWRITE;
        });
    }

    LONG enumKey(std::int64_t ref, DWORD index, std::string& name) override {
        return run(false, [&](sqlite3* db) -> LONG {
            if (!db) return ERROR_NO_MORE_ITEMS;
            if (!exists(db, ref)) return ERROR_KEY_DELETED;
            Stmt q(db, "SELECT name FROM keys WHERE parent=? ORDER BY fold, name LIMIT 1 OFFSET ?");
            q.bind(1, ref).bind(2, static_cast<std::int64_t>(index));
            if (q.step() != SQLITE_ROW) return ERROR_NO_MORE_ITEMS;
            name = q.text(0);
            return ERROR_SUCCESS;
        });
    }

    LONG enumValue(std::int64_t ref, DWORD index, ValueData& out) override {
        return run(false, [&](sqlite3* db) -> LONG {
            if (!db) return ERROR_NO_MORE_ITEMS;
            if (!exists(db, ref)) return ERROR_KEY_DELETED;
            Stmt q(db, "SELECT name, type, data FROM vals WHERE key=? ORDER BY seq LIMIT 1 OFFSET ?");
            q.bind(1, ref).bind(2, static_cast<std::int64_t>(index));
            if (q.step() != SQLITE_ROW) return ERROR_NO_MORE_ITEMS;
            out.name = q.text(0);
            out.type = static_cast<DWORD>(q.i64(1));
            out.data = q.blob(2);
            return ERROR_SUCCESS;
        });
    }

    LONG info(std::int64_t ref, KeyInfo& out) override {
        return run(false, [&](sqlite3* db) -> LONG {
            out = {};
            if (!db) return ERROR_SUCCESS;
            if (!exists(db, ref)) return ERROR_KEY_DELETED;
            Stmt k(db, "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))),0) FROM keys WHERE parent=?");
            k.bind(1, ref);
            if (k.step() == SQLITE_ROW) {
                out.subKeys = static_cast<DWORD>(k.i64(0));
                out.maxSubKeyLen = static_cast<DWORD>(k.i64(1));
            }
            Stmt v(db, "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))),0),"
                       " coalesce(max(length(data)),0) FROM vals WHERE key=?");
            v.bind(1, ref);
            if (v.step() == SQLITE_ROW) {
                out.values = static_cast<DWORD>(v.i64(0));
                out.maxValueNameLen = static_cast<DWORD>(v.i64(1));
                out.maxValueLen = static_cast<DWORD>(v.i64(2));
            }
            return ERROR_SUCCESS;
        });
    }

    LONG begin(std::int64_t) override {
        if (tls.inBatch[file_]) return ERROR_INVALID_PARAMETER;
        sqlite3* db = connect(true);
        if (!db) return ERROR_CANTOPEN;
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return ERROR_CANTWRITE;
        tls.inBatch[file_] = true;
        return ERROR_SUCCESS;
    }

    LONG commit(std::int64_t) override {
        if (!tls.inBatch[file_]) return ERROR_INVALID_PARAMETER;
        sqlite3* db = tls.dbs[file_];
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            tls.inBatch[file_] = false;
            return ERROR_CANTWRITE;
        }
        tls.inBatch[file_] = false;
        return ERROR_SUCCESS;
    }

    LONG abort(std::int64_t) override {
        if (!tls.inBatch[file_]) return ERROR_INVALID_PARAMETER;
        sqlite3_exec(tls.dbs[file_], "ROLLBACK", nullptr, nullptr, nullptr);
        tls.inBatch[file_] = false;
        return ERROR_SUCCESS;
    }

private:
    bool haveFile() const { return ::access(file_.c_str(), F_OK) == 0; }

    // This thread's connection; a missing store is created only for a write.
    sqlite3* connect(bool forWrite) {
        auto it = tls.dbs.find(file_);
        if (it != tls.dbs.end()) return it->second;
        if (!forWrite && !haveFile()) return nullptr;
        auto slash = file_.rfind('/');
        if (slash != std::string::npos && !mkdirs(file_.substr(0, slash))) return nullptr;
        mode_t old = ::umask(user_ ? 077 : 022);
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(file_.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        ::umask(old);
        if (rc != SQLITE_OK) {
            sqlite3_close_v2(db);
            return nullptr;
        }
        sqlite3_busy_timeout(db, 15000);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        // Only a new store is written here: a reader must not wait for another's batch.
        bool haveSchema = false;
        {
            Stmt q(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='vals'");
            haveSchema = q.ok() && q.step() == SQLITE_ROW;
        }
        if (!haveSchema && sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
            // A read-only store is still readable.
            Stmt probe(db, "SELECT 1 FROM keys LIMIT 1");
            if (!probe.ok()) {
                sqlite3_close_v2(db);
                return nullptr;
            }
        }
        tls.dbs[file_] = db;
        return db;
    }

    // Runs one call as one transaction, or as a savepoint inside this thread's batch.
    template <class F>
    LONG run(bool write, F&& body) {
        sqlite3* db = connect(write);
        if (!db) {
            if (write) return ERROR_CANTOPEN;
            return body(nullptr);
        }
        bool batch = tls.inBatch[file_];
        const char* start = batch ? "SAVEPOINT call" : (write ? "BEGIN IMMEDIATE" : "BEGIN");
        if (sqlite3_exec(db, start, nullptr, nullptr, nullptr) != SQLITE_OK)
            return write ? ERROR_CANTWRITE : ERROR_CANTREAD;
        LONG rc = body(db);
        if (batch) {
            if (rc != ERROR_SUCCESS) sqlite3_exec(db, "ROLLBACK TO call", nullptr, nullptr, nullptr);
            sqlite3_exec(db, "RELEASE call", nullptr, nullptr, nullptr);
        } else if (rc == ERROR_SUCCESS) {
            if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                rc = write ? ERROR_CANTWRITE : ERROR_CANTREAD;
            }
        } else {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        return rc;
    }

    static bool exists(sqlite3* db, std::int64_t id) {
        Stmt q(db, "SELECT 1 FROM keys WHERE id=?");
        q.bind(1, id);
        return q.step() == SQLITE_ROW;
    }

    static bool clearValues(sqlite3* db, std::int64_t key) {
        Stmt d(db, "DELETE FROM vals WHERE key=?");
        d.bind(1, key);
        return d.step() == SQLITE_DONE;
    }

    static bool removeKeys(sqlite3* db, const std::vector<std::int64_t>& ids) {
        for (auto id : ids) {
            if (id == kRootMachine || id == kRootClasses) continue;  // roots stay
            if (!clearValues(db, id)) return false;
            Stmt d(db, "DELETE FROM keys WHERE id=?");
            d.bind(1, id);
            if (d.step() != SQLITE_DONE) return false;
        }
        return true;
    }

    std::string file_;
    bool user_;
};

}  // namespace

std::shared_ptr<Store> localStore(HKEY predefined) {
    // One store object per file: they are stateless beyond the file name.
    static std::mutex mu;
    static std::map<std::string, std::shared_ptr<Store>> stores;
    bool user = predefined == HKEY_CURRENT_USER;
    std::string file = storeFolder() + (user ? "/user-" + std::to_string(::getuid()) + ".db"
                                             : std::string("/machine.db"));
    std::lock_guard<std::mutex> lock(mu);
    auto& s = stores[file];
    if (!s) s = std::make_shared<LocalStore>(file, user);
    return s;
}

}  // namespace winreg::detail

namespace winreg {

std::string storeFolder() {
    const char* env = std::getenv("TALVERN_REGISTRY");
    std::string dir = env && *env ? env : "/var/lib/talvern/registry";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace winreg
