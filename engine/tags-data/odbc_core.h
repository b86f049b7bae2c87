// The ODBC query core: connections to named datasources, statements with
// bound parameters, queries kept in the request's store under a name, rows
// fetched into column variables, and the driver's messages.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/vexil.h"
#include "engine/tags-data/query_core.h"

namespace vexil::data {

// A value sent as a bound parameter: as text, or as a number (an integer
// when it fits, else a double) so that it compares and computes as one.
struct SqlParam {
    std::string value;
    bool number = false;
    SqlParam(std::string text, bool isNumber = false) : value(std::move(text)), number(isNumber) {}
    SqlParam(const char* text) : value(text ? text : "") {}
};
// One for each "?" of a statement.
using SqlParams = std::vector<SqlParam>;

// Catalog kinds of StartSQL; any other kind runs the text as a statement.
enum SqlKind : int {
    kSqlStatement = 1,
    kSqlTables = 2,
    kSqlColumns = 3,
    kSqlStatistics = 4,
    kSqlProcedures = 5,
    kSqlProcedureColumns = 6,
    kSqlPrimaryKeys = 7,
};

// The engine's one environment (ODBC 2 behaviour, engine/core odbc_env).
SQLHENV SqlEnvironment();

int SplitLogin(Block* store, const std::string& login, std::string* user, std::string* password);
int DSConnect(Block* store, SQLHDBC* slot, const std::string& dsn, const std::string& user,
              const std::string& password, long autocommit, long loginTimeout = 0);
// An empty name takes the DSN setting; with an empty login too the default
// login, and the name reads as empty again afterwards.
int OpenDataSource(Block* store, std::string* name, const std::string& login, long autocommit, SQLHDBC* slot,
                   long loginTimeout = 0);
// Disconnects and frees a connection; a manual-commit transaction is rolled
// back first so that the driver lets it go.
void CloseConnection(SQLHDBC* slot);
void DropStatement(SQLHSTMT* slot);
int ExecSQL(Block* store, SQLHENV env, SQLHDBC conn, SQLHSTMT* slot, const std::string& text, long maxRows,
            long timeout, int isStatic, const SqlParams* params = nullptr);
int StartSQL(Block* store, const char* name, std::string* dsn, const std::string& login,
             const std::string& text, const std::string* second, int kind, long autocommit, long maxRows,
             long timeout, int isStatic, const SqlParams* params = nullptr);
// end is set to 1 at the end of data (or when the result has no columns).
// `record`, when given, holds the query's entry for the next call with the
// same name (block_find_sql_held).
int FetchSQL(Block* store, const char* name, int* end, int fetchType, long row, int numbered,
             HeldEntry* record = nullptr);
int EndSQL(Block* store, const char* name, int numbered, HeldEntry* record = nullptr);
int CloseSQLBlock(SqlBlock* record);
// The query's result set changed (another statement or the next set): its
// columns are described again at the next fetch.
void ForgetResultColumns(SqlBlock* record);
int GetSQLError(Block* store, SQLHENV env, SQLHDBC conn, SQLHSTMT stmt);

// Reads column `column` of the current row as text in pieces; 1, or 0 when
// the driver fails part way (the value is then incomplete).
int ReadColumnText(SQLHSTMT stmt, SQLUSMALLINT column, std::string* value, bool* isNull = nullptr,
                   SQLLEN piece = 127);
// Column `column` of the current row as a signed 32-bit number (NULL: 0).
int ReadInt32(SQLHSTMT stmt, SQLUSMALLINT column, std::int32_t* value);
// A connection and one statement that close themselves.
struct SqlSession {
    SQLHDBC conn = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SqlSession() = default;
    SqlSession(const SqlSession&) = delete;
    SqlSession& operator=(const SqlSession&) = delete;
    ~SqlSession() {
        DropStatement(&stmt);
        CloseConnection(&conn);
    }
};

bool Succeeded(SQLRETURN rc);
// Lets the freeing of a store close the queries a page left open.
void RegisterQueryCloser();

}  // namespace vexil::data
