// The older, self-contained database tag: every "<VEXIL " tag of a text is
// replaced by its statement's formatted rows or by a message. Not reached
// by any tag name or export of the library.
#pragma once

#include <string>

#include "engine/core/vexil.h"

namespace vexil::companion {

enum LegacyResult : int {
    kLegacyOk = 0,
    kLegacyInvalidAttribute = 2,
    kLegacyNoConnection = 4,
    kLegacyBadLogin = 5,
    kLegacyFailed = 6,
    kLegacyFailedBreak = 7,
    kLegacyNoRowsBreak = 8,
    kLegacyNoRows = 9,
};

// The text with each tag replaced; a break code when a tag asked to stop.
int LegacyProcessText(Block* store, const std::string& text, std::string* out);
// One tag, from "<VEXIL " to its closing ">".
int LegacyRunTag(Block* store, const std::string& tag, std::string* out);

}  // namespace vexil::companion
