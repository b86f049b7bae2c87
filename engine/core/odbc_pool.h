// Connections of the engine's ODBC environment kept between the requests
// that close them, one pool per login (datasource, user, password), and the
// per-driver gate that connects and disconnects one at a time for a driver
// that cannot take them side by side.
#pragma once

#include <sqltypes.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace vexil {

struct OdbcPoolLimits {
    std::size_t idlePerLogin = 64;
    std::chrono::seconds idle{60};
    std::chrono::seconds age{600};
};
void SetOdbcPoolLimits(const OdbcPoolLimits& limits);

// A kept connection of that login that still answers, reset as a new one
// is (automatic commit on); SQL_NULL_HDBC when there is none.
SQLHDBC OdbcPoolTake(const std::string& dsn, const std::string& user, const std::string& password);
// SQLConnect through the datasource's driver gate; a connection made here
// goes back to the pool when it is given back.
SQLRETURN OdbcPoolConnect(SQLHDBC conn, const std::string& dsn, const std::string& user,
                          const std::string& password);
// Marks a connection as not to be kept (a call on it failed).
void OdbcPoolTaint(SQLHDBC conn);
// Ends the connection's use: rolled back and kept when it may be, else
// disconnected and freed. The handle is gone for the caller either way.
void OdbcPoolGive(SQLHDBC conn);
// Disconnects every kept connection (before the environment is freed).
void OdbcPoolDrain();

// Counts for tests: connections kept idle, and connects made through the
// gate since the start.
std::size_t OdbcPoolIdle();
std::size_t OdbcPoolConnects();

}  // namespace vexil
