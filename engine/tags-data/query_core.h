// The narrow face of the query core for other tags of the engine (the loop
// tag, the mail merge): clearing and fetching a named query's row variables.
#pragma once

#include "engine/core/vexil.h"
#include "engine/tags-data/sql_columns.h"

namespace vexil::data {

// ClearSQLColumns (sql_columns.h) deletes the column variables of the named
// query and leaves it open; 0 also when the driver cannot describe them.

// One row of the named query into its column variables: fetchType 2 the
// first row, 1 the next. 1 a row, 0 no further row, -1 after SetError.
int FetchQueryRow(Block* store, const char* name, int fetchType, bool numbered);

}  // namespace vexil::data
