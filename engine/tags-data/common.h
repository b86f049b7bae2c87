// Small pieces every tag of this family uses beside the core's attribute
// reader: setting the output, the engine's number and truth rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/core/tag_args.h"
#include "engine/core/vexil.h"

namespace vexil::data {

// Sets the output to the bytes of a text; 0 after error 110.
int SetOutput(Block* store, char** output, std::string_view text);

// Whether a text a tag builds outside the engine's blocks may grow to `size`
// bytes: its copy into the output must still fit the request's memory
// budget. Error 110 when not.
bool TextMayGrow(Block* store, std::size_t size);

// The default of the NUMBERS attributes: the ColNumbers setting as "1" or "0".
const char* ColNumbersDefault();

// Decimal integer of an attribute: leading blanks, one sign, digits.
long Number(const char* text);
// The truth rule of yes/no attributes.
bool IsTrue(const char* text);

// A value a tag's attribute reader takes as it stands once written into the
// tag's text: no space or quote that would end or enclose it, no colon it
// would expand, no "=" that asks for resolution, short enough for the
// reader's own copy (a row's number or word).
bool PlainWordValue(std::string_view value);

// A text without CR and LF, so that it cannot end a header line.
std::string OneLine(std::string_view text);
// The request body: all its bytes, zero bytes included; empty without one.
std::string_view PostBody(Block* store);

}  // namespace vexil::data
