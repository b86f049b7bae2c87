// The engine's one ODBC environment, made at start and freed at unload; the
// database tags allocate their connections from it.
#pragma once

#include <sqltypes.h>

namespace vexil {

// Allocates the environment with ODBC 2 behaviour (the catalog column names
// pages expect); 0 when the driver manager refused.
int OdbcEnvironmentStart();
void OdbcEnvironmentEnd();
// The environment, or SQL_NULL_HENV outside start and unload.
SQLHENV OdbcEnvironment();

}  // namespace vexil
