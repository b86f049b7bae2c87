// How the mail tags reach the rows of an open query for a mail merge. The
// query core installs its row reader at engine start; until then a merge
// fails with error 170 ("Feature Not Available").
#pragma once

#include "engine/core/vexil.h"

namespace vexil::net {

struct MailMergeRows {
    // Fetches a row of the named query into its column variables: fetchType 2
    // the first row, 1 the next. 1 a row, 0 no further row, -1 after SetError.
    int (*fetch)(Block* store, const char* query, int fetchType, bool numbered);
    // Deletes the query's column variables; 1, or 0 after SetError.
    int (*clear)(Block* store, const char* query);
};

void SetMailMergeRows(const MailMergeRows& rows);
// Back to the built-in reader that reports the merge as unavailable.
void ResetMailMergeRows();

}  // namespace vexil::net
