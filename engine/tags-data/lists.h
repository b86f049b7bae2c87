// The engine's list records as the regular-expression list tag uses them.
// The core's list store supplies these; the definitions in
// lists_standin.cpp stand in until it does and give way to it at link time.
#pragma once

#include "vexil.h"

namespace vexil {

int ListCreate(Block* store, char** list, const char* name);
unsigned ListCount(Block* store, const char* list);
int ListInsert(Block* store, char** list, const char* text, unsigned index);
// The item's own text; 0 after error 4400 outside 1 to the count.
int ListGet(Block* store, const char* list, unsigned index, const char** item);
int ListFree(Block* store, char** list);

}  // namespace vexil
