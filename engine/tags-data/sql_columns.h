// The query core's one service that the loop tag takes: removing the column
// variables of a query. The query core defines it; sql_columns_standin.cpp
// gives way to that definition at link time.
#pragma once

#include "engine/core/vexil.h"

namespace vexil {

// Removes the column variables of the query `name`; 0 after error 380 when
// the store holds no such query.
int ClearSQLColumns(Block* store, const char* name);

}  // namespace vexil
