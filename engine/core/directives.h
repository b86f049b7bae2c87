// Reading a tag's directives (NAME=value pairs, words) out of its text, with
// or without resolution of variables and nested tags.
#pragma once

#include <cstddef>

#include "vexil.h"

namespace vexil {

int GetDirective(const char* text, Block* store, const char* name, char** result, const char* defaultText,
                 unsigned* resolveFully);
int GetDirectiveResolved(const char* text, Block* store, const char* name, char** result,
                         const char* defaultText);
// Whether the text names the directive where GetDirective would find it.
bool HasDirective(const char* text, const char* name);
// Where the value of the directive lies in the text, quotes excluded, and the
// quote that encloses it (0 when written plain); false when absent.
bool DirectiveValueSpan(const char* text, const char* name, std::size_t* begin, std::size_t* end,
                        char* quote);
int GetDirectiveX(const char* text, Block* store, int n, char** result, int* end);
int GetDirectiveY(const char* text, Block* store, int n, char** name, char** value, int* end);

// The page resolver's two passes: ResolveVexil (colon variables and nested
// tags, exported in vexil.h) and colon variables only.
int ResolveColons(Block* store, const char* text, char** result);

}  // namespace vexil
