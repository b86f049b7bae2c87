// The local store: one SQLite database per file (machine.db for the machine
// roots, user-UID.db for HKEY_CURRENT_USER), one connection per thread so that
// a thread's batch is its own transaction. WAL lets readers go on while
// another process writes; a reader only ever sees committed batches.
//
// Rights: the machine store holds secrets (password hashes, sealed values),
// so it is written by its owner (the service account) and read by the
// folder's group of administrators (folder 0750, files 0640); other users
// read nothing. Root writing into another owner's store hands the files back
// to that owner, so that the service can still write them. A reader that
// cannot write the folder opens the store read-only; SQLite then reads the
// WAL through its own memory, which needs the -wal and -shm files to exist,
// so writers keep them (PERSIST_WAL). A user's store is that user's alone
// (folder 0700, file 0600).
#include "platform/registry/store.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace winreg::detail {
namespace {

constexpr std::int64_t kRootMachine = 1;  // HKEY_LOCAL_MACHINE in machine.db
constexpr std::int64_t kRootClasses = 2;  // HKEY_CLASSES_ROOT in machine.db
constexpr std::int64_t kRootUsers = -1;   // HKEY_USERS in machine.db: no row, no reuse
constexpr std::int64_t kRootUser = 1;     // HKEY_CURRENT_USER in user-UID.db

// Key ids are never reused (AUTOINCREMENT), so a handle to a deleted key can
// never reach a key created after it.
const char* const kKeysTable =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " fold TEXT NOT NULL, UNIQUE(parent, fold));";
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS vals("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name TEXT NOT NULL,"
    " fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));"
    "CREATE INDEX IF NOT EXISTS vals_order ON vals(key, seq);"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES"
    " (1, 0, 'ROOT1', 'ROOT1'), (2, 0, 'ROOT2', 'ROOT2');";
// A store made before ids were kept unique gets the new keys table once.
const char* const kMigrateKeys =
    "CREATE TABLE keys_new("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " fold TEXT NOT NULL, UNIQUE(parent, fold));"
    "INSERT INTO keys_new(id, parent, name, fold) SELECT id, parent, name, fold FROM keys;"
    "DROP TABLE keys;"
    "ALTER TABLE keys_new RENAME TO keys;";

// Makes every missing folder of `dir`, whatever the umask: the last with
// `mode`, those above it open to all as usual.
bool mkdirs(const std::string& dir, mode_t mode) {
    std::string cur;
    for (std::size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (!cur.empty()) {
                mode_t m = i == dir.size() ? mode : 0755;
                if (::mkdir(cur.c_str(), m) == 0)
                    ::chmod(cur.c_str(), m);
                else if (errno != EEXIST)
                    return false;
            }
        }
        if (i < dir.size()) cur += dir[i];
    }
    return true;
}

// The connections of one thread, by database file, with their prepared statements.
struct Connection {
    sqlite3* db = nullptr;
    bool readOnly = false;
    bool inBatch = false;
    int reads = 0;                                    // open read snapshots
    std::map<const char*, sqlite3_stmt*> statements;  // by the SQL text's address
};

struct ThreadConnections {
    std::map<std::string, Connection> byFile;
    ~ThreadConnections() {
        for (auto& [path, c] : byFile) {
            for (auto& [sql, s] : c.statements) sqlite3_finalize(s);
            sqlite3_close_v2(c.db);
        }
    }
};
thread_local ThreadConnections tls;

// A statement of this thread's connection, prepared once and reused: the
// calls of an enumeration are many and each is small.
class Stmt {
public:
    Stmt(Connection& c, const char* sql) {
        auto it = c.statements.find(sql);
        if (it != c.statements.end() && !sqlite3_stmt_busy(it->second)) {
            s_ = it->second;
            cached_ = true;
            rc_ = SQLITE_OK;
            return;
        }
        rc_ = sqlite3_prepare_v3(c.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr);
        if (rc_ == SQLITE_OK && it == c.statements.end()) {
            c.statements[sql] = s_;
            cached_ = true;
        }
    }
    ~Stmt() {
        if (!cached_) {
            sqlite3_finalize(s_);
            return;
        }
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool ok() const { return rc_ == SQLITE_OK; }
    Stmt& bind(int i, std::int64_t v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Stmt& bind(int i, const std::string& v) {
        sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bindBlob(int i, const std::vector<BYTE>& v) {
        sqlite3_bind_blob(s_, i, v.empty() ? "" : static_cast<const void*>(v.data()),
                          static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return ok() ? sqlite3_step(s_) : SQLITE_ERROR; }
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
    int rc_ = SQLITE_ERROR;
    bool cached_ = false;
};

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// One statement of transaction control, prepared once per connection.
bool control(Connection& c, const char* sql) {
    Stmt s(c, sql);
    int rc = s.step();
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

// Why a write could not begin or land: another writer holding the store
// past the wait is told apart from the store failing.
LONG writeFailure(sqlite3* db) {
    const int base = sqlite3_errcode(db) & 0xff;
    return base == SQLITE_BUSY || base == SQLITE_LOCKED ? ERROR_LOCK_VIOLATION : ERROR_CANTWRITE;
}

class LocalStore final : public Store {
public:
    LocalStore(std::string file, bool user) : file_(std::move(file)), user_(user) {}

    LONG root(HKEY predefined, std::int64_t& ref) override {
        if (user_)
            ref = kRootUser;
        else if (predefined == HKEY_CLASSES_ROOT)
            ref = kRootClasses;
        else if (predefined == HKEY_USERS)
            ref = kRootUsers;
        else
            ref = kRootMachine;
        return ERROR_SUCCESS;
    }

    LONG open(std::int64_t parent, const std::vector<std::string>& path, bool create, std::int64_t& ref,
              DWORD* disposition) override {
        return run(create, [&](Connection* c) -> LONG {
            if (!c) {  // no store yet: only the roots exist
                if (!path.empty()) return ERROR_FILE_NOT_FOUND;
                ref = parent;
                if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
                return ERROR_SUCCESS;
            }
            if (!exists(*c, parent)) return ERROR_KEY_DELETED;
            std::int64_t cur = parent;
            bool created = false;
            for (const auto& part : path) {
                std::int64_t id;
                if (child(*c, cur, part, id)) {
                    cur = id;
                    continue;
                }
                if (!create) return ERROR_FILE_NOT_FOUND;
                Stmt ins(*c, "INSERT INTO keys(parent, name, fold) VALUES(?,?,?)");
                ins.bind(1, cur).bind(2, part).bind(3, foldName(part));
                if (ins.step() != SQLITE_DONE) return ERROR_CANTWRITE;
                cur = sqlite3_last_insert_rowid(c->db);
                created = true;
            }
            ref = cur;
            if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
            return ERROR_SUCCESS;
        });
    }

    void close(std::int64_t) override {}

    LONG query(std::int64_t ref, const std::string& name, ValueData& out) override {
        return run(false, [&](Connection* c) -> LONG {
            if (!c) return ERROR_FILE_NOT_FOUND;
            if (!exists(*c, ref)) return ERROR_KEY_DELETED;
            Stmt q(*c, "SELECT name, type, data FROM vals WHERE key=? AND fold=?");
            q.bind(1, ref).bind(2, foldName(name));
            if (q.step() != SQLITE_ROW) return ERROR_FILE_NOT_FOUND;
            out.name = q.text(0);
            out.type = static_cast<DWORD>(q.i64(1));
            out.data = q.blob(2);
            return ERROR_SUCCESS;
        });
    }

    LONG set(std::int64_t ref, const std::string& name, DWORD type, const std::vector<BYTE>& data) override {
        return run(true, [&](Connection* c) -> LONG {
            if (!exists(*c, ref)) return ERROR_KEY_DELETED;
            // An existing value keeps its place in the creation order and its name's case.
            Stmt up(*c, "UPDATE vals SET type=?, data=? WHERE key=? AND fold=?");
            up.bind(1, type).bindBlob(2, data).bind(3, ref).bind(4, foldName(name));
            if (up.step() != SQLITE_DONE) return ERROR_CANTWRITE;
            if (sqlite3_changes(c->db) > 0) return ERROR_SUCCESS;
            Stmt ins(*c, "INSERT INTO vals(key, name, fold, type, data) VALUES(?,?,?,?,?)");
            ins.bind(1, ref).bind(2, name).bind(3, foldName(name)).bind(4, type).bindBlob(5, data);
            return ins.step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_CANTWRITE;
        });
    }

    LONG deleteValue(std::int64_t ref, const std::string& name) override {
        return run(true, [&](Connection* c) -> LONG {
            if (!exists(*c, ref)) return ERROR_KEY_DELETED;
            Stmt del(*c, "DELETE FROM vals WHERE key=? AND fold=?");
            del.bind(1, ref).bind(2, foldName(name));
            if (del.step() != SQLITE_DONE) return ERROR_CANTWRITE;
            return sqlite3_changes(c->db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        });
    }

    LONG deleteKey(std::int64_t ref, const std::vector<std::string>& path, bool tree) override {
        if (!tree && path.empty()) return ERROR_INVALID_PARAMETER;
        // A reader of a missing store sees nothing, so there is nothing to delete.
        if (!haveFile()) return path.empty() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        return run(true, [&](Connection* c) -> LONG {
            if (!exists(*c, ref)) return ERROR_KEY_DELETED;
            std::int64_t target = ref;
            for (const auto& part : path) {
                std::int64_t id;
                if (!child(*c, target, part, id)) return ERROR_FILE_NOT_FOUND;
                target = id;
            }
            if (!tree) {
                Stmt q(*c, "SELECT 1 FROM keys WHERE parent=? LIMIT 1");
                q.bind(1, target);
                if (q.step() == SQLITE_ROW) return ERROR_ACCESS_DENIED;
                return removeKeys(*c, {target}) ? ERROR_SUCCESS : ERROR_CANTWRITE;
            }
            // Collect the whole subtree, then remove it; with no path only what is below goes.
            std::vector<std::int64_t> all;
            std::vector<std::int64_t> frontier{target};
            while (!frontier.empty()) {
                std::int64_t k = frontier.back();
                frontier.pop_back();
                Stmt q(*c, "SELECT id FROM keys WHERE parent=?");
                q.bind(1, k);
                while (q.step() == SQLITE_ROW) {
                    all.push_back(q.i64(0));
                    frontier.push_back(q.i64(0));
                }
            }
            if (!path.empty())
                all.push_back(target);
            else if (!clearValues(*c, target))
                return ERROR_CANTWRITE;
            return removeKeys(*c, all) ? ERROR_SUCCESS : ERROR_CANTWRITE;
        });
    }

    // The next index of a walk is a keyed seek after the cursor's entry; any
    // other index counts from the start.
    LONG enumKey(std::int64_t ref, DWORD index, std::string& name, EnumCursor& cursor) override {
        return run(false, [&](Connection* c) -> LONG {
            if (!c) return ERROR_NO_MORE_ITEMS;
            if (!exists(*c, ref)) return ERROR_KEY_DELETED;
            bool follow = cursor.ref == ref && cursor.index >= 0 &&
                          (index == cursor.index + 1 || index == cursor.index);
            std::string fold;
            if (follow) {
                Stmt q(*c,
                       index == cursor.index
                           ? "SELECT name, fold FROM keys WHERE parent=? AND fold>=? ORDER BY fold LIMIT 1"
                           : "SELECT name, fold FROM keys WHERE parent=? AND fold>? ORDER BY fold LIMIT 1");
                q.bind(1, ref).bind(2, cursor.fold);
                if (q.step() != SQLITE_ROW) return ERROR_NO_MORE_ITEMS;
                name = q.text(0);
                fold = q.text(1);
            } else {
                Stmt q(*c, "SELECT name, fold FROM keys WHERE parent=? ORDER BY fold LIMIT 1 OFFSET ?");
                q.bind(1, ref).bind(2, static_cast<std::int64_t>(index));
                if (q.step() != SQLITE_ROW) return ERROR_NO_MORE_ITEMS;
                name = q.text(0);
                fold = q.text(1);
            }
            cursor.ref = ref;
            cursor.index = index;
            cursor.fold = std::move(fold);
            return ERROR_SUCCESS;
        });
    }

    LONG enumValue(std::int64_t ref, DWORD index, ValueData& out, EnumCursor& cursor) override {
        return run(false, [&](Connection* c) -> LONG {
            if (!c) return ERROR_NO_MORE_ITEMS;
            if (!exists(*c, ref)) return ERROR_KEY_DELETED;
            bool follow = cursor.ref == ref && cursor.index >= 0 &&
                          (index == cursor.index + 1 || index == cursor.index);
            auto take = [&](Stmt& q) -> LONG {
                if (q.step() != SQLITE_ROW) return ERROR_NO_MORE_ITEMS;
                out.name = q.text(0);
                out.type = static_cast<DWORD>(q.i64(1));
                out.data = q.blob(2);
                cursor.ref = ref;
                cursor.index = index;
                cursor.seq = q.i64(3);
                return ERROR_SUCCESS;
            };
            if (follow) {
                Stmt q(
                    *c,
                    index == cursor.index
                        ? "SELECT name, type, data, seq FROM vals WHERE key=? AND seq>=? ORDER BY seq LIMIT 1"
                        : "SELECT name, type, data, seq FROM vals WHERE key=? AND seq>? ORDER BY seq LIMIT "
                          "1");
                q.bind(1, ref).bind(2, cursor.seq);
                return take(q);
            }
            Stmt q(*c, "SELECT name, type, data, seq FROM vals WHERE key=? ORDER BY seq LIMIT 1 OFFSET ?");
            q.bind(1, ref).bind(2, static_cast<std::int64_t>(index));
            return take(q);
        });
    }

    LONG info(std::int64_t ref, KeyInfo& out) override {
        return run(false, [&](Connection* c) -> LONG {
            out = {};
            if (!c) return ERROR_SUCCESS;
            if (!exists(*c, ref)) return ERROR_KEY_DELETED;
            Stmt k(*c,
                   "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))),0) FROM keys WHERE parent=?");
            k.bind(1, ref);
            if (k.step() == SQLITE_ROW) {
                out.subKeys = static_cast<DWORD>(k.i64(0));
                out.maxSubKeyLen = static_cast<DWORD>(k.i64(1));
            }
            Stmt v(*c,
                   "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))),0),"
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
        LONG why = ERROR_SUCCESS;
        Connection* c = connect(true, why);
        if (!c) return why;
        if (c->inBatch || c->reads > 0) return ERROR_INVALID_PARAMETER;
        if (c->readOnly) return ERROR_ACCESS_DENIED;
        if (!exec(c->db, "BEGIN IMMEDIATE")) return writeFailure(c->db);
        c->inBatch = true;
        return ERROR_SUCCESS;
    }

    LONG commit(std::int64_t) override {
        Connection* c = current();
        if (!c || !c->inBatch) return ERROR_INVALID_PARAMETER;
        c->inBatch = false;
        if (!exec(c->db, "COMMIT")) {
            const LONG why = writeFailure(c->db);
            exec(c->db, "ROLLBACK");
            return why;
        }
        return ERROR_SUCCESS;
    }

    LONG abort(std::int64_t) override {
        Connection* c = current();
        if (!c || !c->inBatch) return ERROR_INVALID_PARAMETER;
        exec(c->db, "ROLLBACK");
        c->inBatch = false;
        return ERROR_SUCCESS;
    }

    LONG beginRead() override {
        LONG why = ERROR_SUCCESS;
        Connection* c = connect(false, why);
        if (!c) return why == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : why;
        if (c->reads++ > 0 || c->inBatch) return ERROR_SUCCESS;
        // BEGIN alone defers; the first read takes the snapshot.
        if (!control(*c, "BEGIN")) {
            c->reads = 0;
            return ERROR_CANTREAD;
        }
        Stmt probe(*c, "SELECT 1 FROM keys LIMIT 1");
        probe.step();
        return ERROR_SUCCESS;
    }

    void endRead() override {
        Connection* c = current();
        if (!c || c->reads == 0) return;
        if (--c->reads == 0 && !c->inBatch) control(*c, "COMMIT");
    }

private:
    bool haveFile() const { return ::access(file_.c_str(), F_OK) == 0; }

    Connection* current() {
        auto it = tls.byFile.find(file_);
        return it == tls.byFile.end() ? nullptr : &it->second;
    }

    std::string folder() const {
        auto slash = file_.rfind('/');
        return slash == std::string::npos ? "." : slash == 0 ? "/" : file_.substr(0, slash);
    }

    // This thread's connection; a missing store is created only for a write.
    // Null with `why`: ERROR_FILE_NOT_FOUND (no store yet, a read),
    // ERROR_ACCESS_DENIED (the store exists but this user cannot open it),
    // ERROR_CANTOPEN (anything else).
    Connection* connect(bool forWrite, LONG& why) {
        if (Connection* c = current()) return c;
        bool exists = haveFile();
        // A folder this user may not search hides whether the store is there.
        if (!exists && (errno == EACCES || errno == EPERM)) {
            why = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        if (!exists && !forWrite) {
            why = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        if (exists && ::access(file_.c_str(), R_OK) != 0) {
            why = errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
            return nullptr;
        }
        if (!exists && !mkdirs(folder(), user_ ? 0700 : 0750)) {
            why = errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
            return nullptr;
        }
        bool writable =
            ::access(folder().c_str(), W_OK) == 0 && (!exists || ::access(file_.c_str(), W_OK) == 0);
        if (!exists && !writable) {
            why = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        static const bool unmetered = [] {
            // Nothing here reads SQLite's memory counters, and keeping them
            // puts every allocation of every SQLite connection in the process
            // behind one lock, where a server's threads queue. Refused,
            // harmlessly, when the library has already started.
            sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
            return true;
        }();
        (void)unmetered;
        mode_t old = ::umask(user_ ? 077 : 027);
        sqlite3* db = nullptr;
        int flags = (writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                    SQLITE_OPEN_NOMUTEX;
        int rc = sqlite3_open_v2(file_.c_str(), &db, flags, nullptr);
        ::umask(old);
        why = ERROR_CANTOPEN;
        if (rc != SQLITE_OK) {
            sqlite3_close_v2(db);
            return nullptr;
        }
        sqlite3_busy_timeout(db, 15000);
        if (writable && !prepareWritable(db)) {
            sqlite3_close_v2(db);
            return nullptr;
        }
        // A store that cannot be read (rights, a missing WAL beside a read-only
        // store) is refused here rather than read as empty.
        {
            sqlite3_stmt* probe = nullptr;
            int prc = sqlite3_prepare_v2(db, "SELECT 1 FROM keys LIMIT 1", -1, &probe, nullptr);
            if (prc == SQLITE_OK) prc = sqlite3_step(probe);
            sqlite3_finalize(probe);
            if (prc != SQLITE_ROW && prc != SQLITE_DONE) {
                int base = prc & 0xff;
                if (!writable || base == SQLITE_READONLY || base == SQLITE_PERM || base == SQLITE_AUTH ||
                    base == SQLITE_CANTOPEN)
                    why = ERROR_ACCESS_DENIED;
                sqlite3_close_v2(db);
                return nullptr;
            }
        }
        Connection& c = tls.byFile[file_];
        c.db = db;
        c.readOnly = !writable;
        return &c;
    }

    // WAL that stays on disk, the current schema, and the machine store's modes.
    bool prepareWritable(sqlite3* db) {
        exec(db, "PRAGMA journal_mode=WAL");
        exec(db, "PRAGMA synchronous=NORMAL");
        int persist = 1;
        sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        std::string keysSql;
        {
            sqlite3_stmt* q = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name='keys'", -1,
                                   &q, nullptr) == SQLITE_OK &&
                sqlite3_step(q) == SQLITE_ROW) {
                auto p = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
                keysSql = p ? p : "";
            }
            sqlite3_finalize(q);
        }
        bool haveIndex = false;
        {
            sqlite3_stmt* q = nullptr;
            haveIndex = sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name='vals_order'", -1, &q,
                                           nullptr) == SQLITE_OK &&
                        sqlite3_step(q) == SQLITE_ROW;
            sqlite3_finalize(q);
        }
        bool current = keysSql.find("AUTOINCREMENT") != std::string::npos && haveIndex;
        if (!current) {
            // Only an old or new store is written here: a reader must not wait for another's batch.
            if (!exec(db, "BEGIN IMMEDIATE")) return false;
            bool ok = (keysSql.empty() || keysSql.find("AUTOINCREMENT") != std::string::npos ||
                       exec(db, kMigrateKeys)) &&
                      exec(db, kKeysTable) && exec(db, kSchema);
            if (!ok || !exec(db, "COMMIT")) {
                exec(db, "ROLLBACK");
                return false;
            }
        }
        if (!user_) {
            // The folder's owner and group keep their rights whatever umask
            // or account wrote the files.
            // A first read makes the -wal and -shm files, so they are handed back too.
            exec(db, "SELECT count(*) FROM sqlite_master");
            struct stat dir {};
            bool handBack = ::geteuid() == 0 && ::stat(folder().c_str(), &dir) == 0 && dir.st_uid != 0;
            for (const char* suffix : {"", "-wal", "-shm"}) {
                std::string f = file_ + suffix;
                if (handBack && ::chown(f.c_str(), dir.st_uid, dir.st_gid) != 0 && errno != ENOENT)
                    return false;
                ::chmod(f.c_str(), 0640);
            }
        }
        return true;
    }

    // Runs one call as one transaction, or as a savepoint inside this thread's batch.
    template <class F>
    LONG run(bool write, F&& body) {
        LONG why = ERROR_SUCCESS;
        Connection* c = connect(write, why);
        if (!c) {
            if (!write && why == ERROR_FILE_NOT_FOUND) return body(nullptr);
            return why;
        }
        if (write && c->readOnly) return ERROR_ACCESS_DENIED;
        bool batch = c->inBatch || c->reads > 0;
        const char* start = batch ? "SAVEPOINT call" : (write ? "BEGIN IMMEDIATE" : "BEGIN");
        if (!control(*c, start)) return write ? writeFailure(c->db) : ERROR_CANTREAD;
        LONG rc = body(c);
        if (batch) {
            if (rc != ERROR_SUCCESS) control(*c, "ROLLBACK TO call");
            control(*c, "RELEASE call");
        } else if (rc == ERROR_SUCCESS) {
            if (!control(*c, "COMMIT")) {
                const LONG why = writeFailure(c->db);
                control(*c, "ROLLBACK");
                rc = write ? why : ERROR_CANTREAD;
            }
        } else {
            control(*c, "ROLLBACK");
        }
        return rc;
    }

    static bool isRoot(std::int64_t id) {
        return id == kRootMachine || id == kRootClasses || id == kRootUsers;
    }

    static bool exists(Connection& c, std::int64_t id) {
        if (isRoot(id)) return true;
        Stmt q(c, "SELECT 1 FROM keys WHERE id=?");
        q.bind(1, id);
        return q.step() == SQLITE_ROW;
    }

    static bool child(Connection& c, std::int64_t parent, const std::string& part, std::int64_t& id) {
        Stmt q(c, "SELECT id FROM keys WHERE parent=? AND fold=?");
        q.bind(1, parent).bind(2, foldName(part));
        if (q.step() != SQLITE_ROW) return false;
        id = q.i64(0);
        return true;
    }

    static bool clearValues(Connection& c, std::int64_t key) {
        Stmt d(c, "DELETE FROM vals WHERE key=?");
        d.bind(1, key);
        return d.step() == SQLITE_DONE;
    }

    static bool removeKeys(Connection& c, const std::vector<std::int64_t>& ids) {
        for (auto id : ids) {
            if (isRoot(id)) continue;  // roots stay
            if (!clearValues(c, id)) return false;
            Stmt d(c, "DELETE FROM keys WHERE id=?");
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
    std::string file = user ? userStoreFolder() + "/user-" + std::to_string(::getuid()) + ".db"
                            : storeFolder() + "/machine.db";
    std::lock_guard<std::mutex> lock(mu);
    auto& s = stores[file];
    if (!s) s = std::make_shared<LocalStore>(file, user);
    return s;
}

}  // namespace winreg::detail

namespace winreg {

namespace {

std::string trimmed(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

std::string storeFolder() {
    const char* env = std::getenv("TALVERN_REGISTRY");
    return trimmed(env && *env ? env : "/var/lib/talvern/registry");
}

std::string userStoreFolder() {
    const char* env = std::getenv("TALVERN_REGISTRY");
    if (env && *env) return trimmed(env);
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            struct passwd* pw = ::getpwuid(::getuid());
            home = pw && pw->pw_dir ? pw->pw_dir : "/tmp";
        }
        base = std::string(home) + "/.config";
    }
    return trimmed(base) + "/talvern/registry";
}

}  // namespace winreg
