// The narrow face of the query core for other tags of the engine (the loop
// tag, the mail merge): clearing and fetching a named query's row variables.
#pragma once

#include "vexil.h"

namespace vexil::data {

// Deletes the column variables of the named query and leaves it open. 1; 0
// after error 380 (no such query) or when the driver cannot describe the
// columns (no new code).
int ClearSQLColumns(Block* store, const char* name);

// One row of the named query into its column variables: fetchType 2 the
// first row, 1 the next. 1 a row, 0 no further row, -1 after SetError.
int FetchQueryRow(Block* store, const char* name, int fetchType, bool numbered);

}  // namespace vexil::data
