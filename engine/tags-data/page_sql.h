// Statements that pages write: the colon variables of a statement either
// expand as text (ESC false) or, with ESC true, go to the driver as bound
// parameters, so that a value can never change what the statement does.
#pragma once

#include <string>
#include <string_view>

#include "engine/tags-data/odbc_core.h"

namespace vexil::data {

struct PageSql {
    std::string text;  // with "?" for each bound value
    SqlParams params;
};

// With esc: a quoted piece (a literal in single quotes, a name in double
// quotes or backquotes) holding colon variables becomes one bound text
// parameter (its value the piece with the variables expanded); any other
// colon variable is one bound parameter, a number when it reads as one, else
// text. Inside an engine tag of the text a variable may hold only a plain
// number (else error 740 and 0), since the tag's output is SQL text. Without
// esc: colon variables expand as text. `resolveTags` also runs the engine
// tags of the text.
int ExpandPageSql(Block* store, const std::string& raw, bool esc, bool resolveTags, PageSql* out);
// Reads a tag's attribute as page SQL under the ESC rule.
int ReadPageSql(const char* text, Block* store, const char* name, bool esc, PageSql* out);

// An optional sign, digits with at most one point, an optional exponent.
bool IsNumberText(std::string_view text);
// A letter or "_", then letters, digits and "_"; dotted parts allowed.
bool IsPlainName(std::string_view text);

}  // namespace vexil::data
