// The decoding of query texts, below the variable store, which parses a
// query into entries.
#pragma once

namespace vexil {

int URLDecodeInPlace(char* text);
// Splits one "name=value" field of a query in place at its '=' and decodes
// the value ('+' a blank, then %XX); returns the value, empty without '='.
char* SplitQueryField(char* piece);

}  // namespace vexil
