// Connections of the engine's ODBC environment kept between the requests
// that close them, one pool per login (datasource, user, password), and the
// per-driver gate that connects and disconnects one at a time for a driver
// that cannot take them side by side.
#pragma once

#include <sqltypes.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vexil {

struct OdbcPoolLimits {
    std::size_t idlePerLogin = 64;
    std::chrono::seconds idle{60};
    std::chrono::seconds age{600};
    std::size_t statementsPerConnection = 16;
};
void SetOdbcPoolLimits(const OdbcPoolLimits& limits);

// A kept connection of that login that still answers, reset as a new one
// is (automatic commit on); SQL_NULL_HDBC when there is none.
SQLHDBC OdbcPoolTake(const std::string& dsn, const std::string& user, const std::string& password);
// SQLConnect through the datasource's driver gate; a connection made here
// goes back to the pool when it is given back.
SQLRETURN OdbcPoolConnect(SQLHDBC conn, const std::string& dsn, const std::string& user,
                          const std::string& password);
// Notes that a statement runs on the connection: one that may change its
// session has it reset before the next page takes it. A connection on which
// nothing ran that could is kept as it is.
void OdbcPoolStatementRuns(SQLHDBC conn, std::string_view text);
// Marks a connection as not to be kept (a call on it failed).
void OdbcPoolTaint(SQLHDBC conn);
// Ends the connection's use: rolled back and kept when it may be, else
// disconnected and freed. The handle is gone for the caller either way.
void OdbcPoolGive(SQLHDBC conn);
// Statements prepared on a kept connection, kept with it for the next use
// of the same text (the statement's text with its parameters as "?", never
// their values): only while the connection is in automatic commit and sound.
// A statement of that text taken out of the connection's keep, its cursor
// closed and parameters reset; SQL_NULL_HSTMT when there is none. It counts
// as lent until given back, and as run (OdbcPoolStatementRuns).
SQLHSTMT OdbcPoolTakeStatement(SQLHDBC conn, const std::string& text);
// Lends a statement just prepared for that text on the connection; false
// when the connection keeps no statements (not the pool's, in a manual-commit
// transaction, tainted).
bool OdbcPoolLendStatement(SQLHDBC conn, SQLHSTMT stmt, const std::string& text);
// Ends a statement's use: a lent one goes back to its connection's keep when
// asked, the connection is sound and the keep has room; else it is freed.
// The caller resets the parameters it bound (their buffers are its own).
void OdbcPoolGiveStatement(SQLHSTMT stmt, bool keep = true);
// A connection in a manual-commit transaction: its statements are not
// reused until it is reset (a failed reuse there would end the transaction).
void OdbcPoolNoStatementReuse(SQLHDBC conn);
// Frees the statements a connection keeps (its result types may have changed).
void OdbcPoolForgetStatements(SQLHDBC conn);
// Disconnects every kept connection (before the environment is freed).
void OdbcPoolDrain();

// Counts for tests: connections kept idle, and connects made through the
// gate since the start.
std::size_t OdbcPoolIdle();
std::size_t OdbcPoolConnects();
// Session resets that asked the database, since the start.
std::size_t OdbcPoolSessionResets();
// Statements kept prepared over every connection.
std::size_t OdbcPoolKeptStatements();

}  // namespace vexil
