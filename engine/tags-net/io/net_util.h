// Small helpers the network tags share: attribute reading into owned texts,
// the truth rule, line-break checks and engine heap texts from byte strings.
#pragma once

#include <cstddef>
#include <string>

#include "engine/core/tag_args.h"
#include "engine/core/vexil.h"

namespace vexil::net {

// A resolved attribute value, or the default, as a string; false after an
// error of the read.
bool Attribute(const char* text, Block* store, const char* name, std::string* value,
               const char* defaultText = "");

// Y, T, 1 or S first (either case), or a decimal number other than 0.
bool IsTrueText(const std::string& text);

bool HasLineBreak(const std::string& text);

// Makes the handle hold exactly these bytes (and a NUL); 0 after error 110.
int SetHandleBytes(Block* store, char** handle, const std::string& bytes);

// Base64 with the engine's line breaks: CR LF after the group of every input
// offset that is a multiple of 39, when asked.
std::string Base64Encode(const std::string& bytes, bool breakLines);

// The object of the typed entry named `alias` when it is of the kind, else
// null after error 750.
void* FindGenOfKind(Block* store, const std::string& alias, const char kind[4]);

// A port or count written in a page as a decimal integer, kept inside the
// range of an int: a value past it (4294967297) stays out of range instead
// of wrapping into a small one.
int BoundedInt(const std::string& text);

std::string TrimBlanks(const std::string& text);

// The page text between a block tag and its closer (the closer's name, as
// "/iMail"), and the page position moved past the closer; false when no
// closer follows (720 when it is not closed).
bool TakeBody(Block* store, const char* page, std::size_t* pagePosition, const char* closer,
              std::string* body);

}  // namespace vexil::net
