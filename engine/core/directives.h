// Reading a tag's directives (NAME=value pairs, words) out of its text, with
// or without resolution of variables and nested tags.
#pragma once

#include "vexil.h"

namespace vexil {

int GetDirective(const char* text, Block* store, const char* name, char** result,
                 const char* defaultText, unsigned* resolveFully);
int GetDirectiveResolved(const char* text, Block* store, const char* name, char** result,
                         const char* defaultText);
// Whether the text names the directive where GetDirective would find it.
bool HasDirective(const char* text, const char* name);
int GetDirectiveX(const char* text, Block* store, int n, char** result, int* end);
int GetDirectiveY(const char* text, Block* store, int n, char** name, char** value, int* end);

// The page resolver's two passes: ResolveVexil (colon variables and nested
// tags, exported in vexil.h) and colon variables only.
int ResolveColons(Block* store, const char* text, char** result);

}  // namespace vexil
