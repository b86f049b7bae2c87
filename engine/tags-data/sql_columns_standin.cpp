// Until the query core lands no query exists, so every name is unknown. Weak:
// the query core's definition replaces this one.
#include "sql_columns.h"

namespace vexil {

__attribute__((weak)) int ClearSQLColumns(Block* store, const char*) {
    SetError(store, 380);
    return 0;
}

}  // namespace vexil
