/*
 * Keeps the ODBC environment handle in an atomic that start fills, the accessor reads and end
 * swaps for null before freeing it.
 */
#include "engine/core/odbc_env.h"

#include <sql.h>
#include <sqlext.h>

#include <atomic>

#include "engine/core/odbc_pool.h"

namespace vexil {
namespace {

std::atomic<SQLHENV> g_environment{SQL_NULL_HENV};

}  // namespace

int OdbcEnvironmentStart() {
    if (g_environment.load()) return 1;
    SQLHENV environment = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) return 0;
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION,
                                     reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_OV_ODBC2)), 0))) {
        SQLFreeHandle(SQL_HANDLE_ENV, environment);
        return 0;
    }
    // Stored only once the version is set, so readers do not see a half-prepared handle.
    g_environment.store(environment);
    return 1;
}

void OdbcEnvironmentEnd() {
    // ODBC does not free an environment that still has connections, so the pool is drained first.
    OdbcPoolDrain();
    SQLHENV environment = g_environment.exchange(SQL_NULL_HENV);
    if (environment) SQLFreeHandle(SQL_HANDLE_ENV, environment);
}

SQLHENV OdbcEnvironment() { return g_environment.load(); }

}  // namespace vexil
