/*
 * Keeps one ODBC connection for the whole process and lends it to callers one at a time. Starting
 * opens it from the current settings and reports to the boot log; stopping closes it. Borrowers
 * pass a callback that runs while the mutex is held, so they queue behind one another, and a false
 * result tells them there is nothing to borrow. Hit counting is one such borrower.
 */
#include "engine/companion/datasource.h"

#include <sqlext.h>

#include <mutex>
#include <string>

#include "engine/core/logs.h"
#include "engine/core/odbc_env.h"
#include "engine/core/settings.h"

namespace vexil::companion {
namespace {

// Held for the whole of a borrower's callback. std::mutex is not recursive, so a callback must not
// borrow, start or stop the connection itself.
std::mutex g_lock;
SQLHDBC g_connection = SQL_NULL_HDBC;

std::string DiagnosticText(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {}, message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length)))
        return "";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
}

}  // namespace

void DefaultConnectionStart() {
    std::lock_guard<std::mutex> hold(g_lock);
    SQLHENV env = OdbcEnvironment();
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (env == SQL_NULL_HENV || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        BootLog("Could not start ODBC.", true);
        return;
    }
    auto settings = CurrentSettings();
    auto text = [](const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); };
    SQLRETURN rc = SQL_ERROR;
    // With an empty DSN no connect is tried, and rc keeps SQL_ERROR so that the failure path below
    // covers this case too.
    if (!settings->dsn.empty())
        rc = SQLConnect(dbc, text(settings->dsn), SQL_NTS, text(settings->uid), SQL_NTS,
                        text(settings->pword), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        BootLog("Could not connect to Default Datasource", true);
        DiagLog(DiagnosticText(SQL_HANDLE_DBC, dbc).c_str(), true);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        return;
    }
    g_connection = dbc;
    BootLog("Connected to Default Datasource", true);
}

void DefaultConnectionStop() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_connection == SQL_NULL_HDBC) return;
    SQLDisconnect(g_connection);
    SQLFreeHandle(SQL_HANDLE_DBC, g_connection);
    g_connection = SQL_NULL_HDBC;
}

bool WithDefaultConnection(const std::function<void(SQLHDBC)>& use) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_connection == SQL_NULL_HDBC) return false;
    use(g_connection);
    return true;
}

int LogHit(Block* store) {
    std::string path = block_find(store, "i_path");
    if (path.empty()) return 1;
    WithDefaultConnection([&](SQLHDBC dbc) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) return;
        // ODBC reads a bound length through its address at execution, so this variable must live
        // until SQLExecDirect has returned.
        SQLLEN length = static_cast<SQLLEN>(path.size());
        static const char kUpdate[] = "UPDATE icounters SET hit_count = hit_count + 1 WHERE path = ?";
        if (SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, path.size() + 1,
                                           0, path.data(), length, &length)))
            if (!SQL_SUCCEEDED(
                    SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kUpdate)), SQL_NTS)))
                DiagLog(DiagnosticText(SQL_HANDLE_STMT, stmt).c_str(), true);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    });
    // The result is 1 whether or not a counter was raised.
    return 1;
}

}  // namespace vexil::companion
