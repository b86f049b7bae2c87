// The list store: an ordered sequence of texts in one record, items numbered
// from 1, kept by a request variable of the list kind.
//
// The record is "iLIST_", the name (32 characters and a NUL), a 32-bit count,
// one 32-bit offset per item and then the item texts in item order. Offsets
// count from the first text, so the record owns all of its items: the store
// may copy it byte for byte or release it as one block (block_free,
// block_revise) without a closer of its own.
#pragma once

#include "engine/core/vexil.h"

namespace vexil {

int ListCreate(Block* store, char** list, const char* name);
unsigned ListCount(Block* store, const char* list);
// The item's own text; 0 after error 4400 outside 1 to the count.
int ListGet(Block* store, const char* list, unsigned index, const char** item);
// Inserts a copy as item `index` (count + 1 appends); 0 after 4400 or 110.
int ListInsert(Block* store, char** list, const char* text, unsigned index);
int ListDelete(Block* store, char** list, unsigned index);
// Items first to last, each quoted (the quote's first character doubled
// inside), the separator between them; last below first gives the empty text.
int ListJoin(Block* store, const char* list, char** output, unsigned first, unsigned last, const char* quote,
             const char* separator);
// Appends the items of a quoted, separated text.
int ListFromText(Block* store, char** list, const char* text, const char* quote, const char* separator);
int ListFree(Block* store, char** list);

}  // namespace vexil
