// What the block tags of every family share: finding a closer by alias,
// resolving a piece of the page, evaluating a condition.
#pragma once

#include <cstddef>
#include <string>

#include "engine/core/vexil.h"

namespace vexil::data {

// A tag in the page: `start` at its "<", `end` just past its ">".
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The first tag `name` at or after `from` whose ALIAS (default `defaultAlias`)
// equals `alias` without case. No nesting is counted. 0 when there is none
// (no error) or a tag on the way is unclosed (720).
int FindCloser(Block* store, const char* page, std::size_t from, const char* name, const char* alias,
               const char* defaultAlias, Span* closer);
// The same with an empty default alias, failing with 730 when none is found.
int FindCloserOrFail(Block* store, const char* page, std::size_t from, const char* name, const char* alias,
                     Span* closer);
// Resolves page[from, to) into the output.
int ResolveSpan(Block* store, const char* page, std::size_t from, std::size_t to, char** output);
// The value of an expression as text; 0 after the evaluator's error.
int Evaluate(Block* store, const char* expression, std::string* value);

}  // namespace vexil::data
