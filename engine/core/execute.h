// The tag executor and the page scanners block tags use to read a tag's text
// and to find their closing or partner tags.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vexil.h"

namespace vexil {

// A text that is resolved again and again (a query tag's row template): the
// HTML tags in it that need no resolving, found once. A plain tag is one the
// engine does not know, with no tag or colon variable inside and no OUTVAR,
// whose output is always its own text.
struct PlainTag {
    std::size_t start;  // the "<"
    std::size_t end;    // past the ">"
    std::string text;   // what the tag writes
};
struct TemplatePlan {
    std::string source;
    std::vector<PlainTag> tags;  // by start
    const PlainTag* at(std::size_t position) const;
};
TemplatePlan PlanTemplate(const char* source);

// The plain tag at *position written as the executor would write it: 1 done,
// 0 failed, -1 when this tag must run the whole way (a bound reached, the
// author mode, a handler that is not the pass-through). `marked`: the last
// tag this resolution ran was a plain one, so the store already names it as
// the tag running.
int RunPlainTag(Block* store, const PlainTag& tag, char** output, std::size_t* position,
                std::size_t* outputPosition, bool marked);

// Runs the tag whose "<" stands at *position; 1 to go on, 0 when the
// resolution fails. Leaves *outputPosition at the output's length.
int ExecuteTag(Block* store, const char* source, char** output, std::size_t* position,
               std::size_t* outputPosition);

// The handler's attribute that holds page SQL: the executor leaves its colon
// variables, however the value is quoted, for the tag to bind.
void SetPageSqlAttribute(TagHandler handler, const char* attribute);
// Page SQL may hold engine tags, whose output becomes SQL text: inside them a
// colon variable may hold only a plain number (digits, one point). 1, or 0
// with error 740.
int CheckSqlTagVariables(Block* store, const char* text);

// The text between the tag's "<" (at *position) and its matching ">", as a
// new heap text; *position moves past the ">". 0 with error 720 when unclosed.
int GetTagText(Block* store, const char* source, char** text, std::size_t* position, bool honourQuotes);

// The next tag of the name at or after *position: *position gets the offset
// of the name, *end that of the first ">" after it. 0 when none (no error) or
// unclosed (error 720).
int FindTagInPage(Block* store, const char* source, const char* name, std::size_t* position,
                  std::size_t* end);
// The same, skipping tags whose ALIAS differs from the alias.
int FindAliasedTag(Block* store, const char* source, const char* name, const char* alias,
                   std::size_t* position, std::size_t* end);
// The closer finder of every block tag: no nesting is counted, so blocks of
// one kind nest only under distinct aliases. A tag without ALIAS carries
// `defaultAlias`.
int FindAliasedTag(Block* store, const char* source, const char* name, const char* alias,
                   const char* defaultAlias, std::size_t* position, std::size_t* end);

// The nesting count of the running thread, for resolutions that recover from
// a fault which skipped the executor's own bookkeeping.
int TagNesting();
void SetTagNesting(int level);

// The page left in i_priv_error when an error is trapped without a handler.
const char* BuiltInErrorPage();

}  // namespace vexil
