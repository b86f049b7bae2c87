// Backup and restore of the machine store through SQLite's online backup:
// the copy is one consistent state whatever the WAL holds, and a restore
// replaces the pages under the live store's own locks, so readers see either
// the old store or the restored one, never a file copied over a live WAL.
#include "platform/registry/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace winreg {
namespace {

using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)>;

Db openDb(const std::string& file, int flags) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    Db out(db, sqlite3_close_v2);
    if (out) sqlite3_busy_timeout(db, 15000);
    return out;
}

std::string machineFile() { return storeFolder() + "/machine.db"; }

// Copies every page of `from` into `to`; busy pages are retried while the
// other side's writers finish.
bool copyPages(sqlite3* to, sqlite3* from, std::string& error) {
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    if (!b) {
        error = sqlite3_errmsg(to);
        return false;
    }
    int rc;
    int waits = 0;
    while ((rc = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (++waits > 300) break;
        sqlite3_sleep(50);
    }
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
        error = sqlite3_errstr(rc);
        return false;
    }
    return true;
}

// Whether `db` holds a store: readable, whole, and with its two tables.
bool isStore(sqlite3* db) {
    sqlite3_stmt* q = nullptr;
    bool ok = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &q, nullptr) == SQLITE_OK &&
              sqlite3_step(q) == SQLITE_ROW &&
              std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, 0))) == "ok";
    sqlite3_finalize(q);
    if (!ok) return false;
    ok = sqlite3_prepare_v2(
             db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('keys','vals')", -1, &q,
             nullptr) == SQLITE_OK &&
         sqlite3_step(q) == SQLITE_ROW && sqlite3_column_int(q, 0) == 2;
    sqlite3_finalize(q);
    return ok;
}

}  // namespace

LONG BackupMachineStore(const std::string& file, std::string& error) {
    if (::access(machineFile().c_str(), F_OK) != 0) {
        error = "no store in " + storeFolder();
        return ERROR_FILE_NOT_FOUND;
    }
    Db from = openDb(machineFile(), SQLITE_OPEN_READONLY);
    if (!from || !isStore(from.get())) {
        error = "cannot read the store in " + storeFolder();
        return ERROR_ACCESS_DENIED;
    }
    // The copy holds the password hashes and sealed secrets: its maker's alone.
    mode_t old = ::umask(077);
    Db to = openDb(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ::umask(old);
    if (!to) {
        error = "cannot write " + file;
        return ERROR_CANTWRITE;
    }
    ::chmod(file.c_str(), 0600);
    if (!copyPages(to.get(), from.get(), error)) return ERROR_CANTWRITE;
    // One self-contained file, whatever journal the live store keeps.
    sqlite3_exec(to.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    return ERROR_SUCCESS;
}

LONG RestoreMachineStore(const std::string& file, std::string& error) {
    if (::access(file.c_str(), R_OK) != 0) {
        error = "cannot read " + file;
        return ERROR_FILE_NOT_FOUND;
    }
    Db from = openDb(file, SQLITE_OPEN_READONLY);
    if (!from || !isStore(from.get())) {
        error = file + " is no registry backup";
        return ERROR_BADDB;
    }
    // A missing store is made first through the registry, with its modes and owner.
    Key made;
    if (LONG rc = made.create(HKEY_LOCAL_MACHINE, "SOFTWARE")) {
        error = "cannot open the store in " + storeFolder();
        return rc;
    }
    made.close();
    Db to = openDb(machineFile(), SQLITE_OPEN_READWRITE);
    if (!to || ::access(machineFile().c_str(), W_OK) != 0) {
        error = "cannot write the store in " + storeFolder();
        return ERROR_ACCESS_DENIED;
    }
    return copyPages(to.get(), from.get(), error) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

}  // namespace winreg
