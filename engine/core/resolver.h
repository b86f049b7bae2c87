// The page resolver beside ResolveVexil and ResolveColons (directives.h):
// the loop over a text that copies it, expands its colon variables
// (variables.h) and runs its tags (execute.h), whose own texts it resolves
// again.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/directives.h"
#include "engine/core/memory.h"
#include "engine/core/variables.h"
#include "engine/core/vexil.h"

namespace vexil {

// ResolveVexil reduced to 0 or 1.
int ResolveInner(Block* store, const char* source, char** output);
// ResolveVexil of a string into a string, which keeps its text after an error.
int ResolveInto(Block* store, const std::string& source, std::string* text);
// ResolveVexil noting where in the output each tag of the source itself (not
// the tags inside it) wrote: [begin, end) of each non-empty output, in order.
using TagSpans = std::vector<std::pair<std::size_t, std::size_t>>;
int ResolveNotingTags(Block* store, const char* source, char** output, TagSpans* spans);
// ResolveVexil of the plan's text, its plain tags written without being run
// again (a template resolved once a row).
struct TemplatePlan;
int ResolvePlanned(Block* store, const TemplatePlan& plan, char** output);
// ResolveVexil of a request's page through the thread's kept plan of it
// (KeptPagePlan), so that its own HTML is found once and written a run at a
// time rather than run tag by tag.
int ResolvePage(Block* store, char* page, char** output);
// ResolveInner of a planned tag's text, reusing the block *output holds.
// *outvarPossible turns false when the text resolved can name no OUTVAR.
// `escape`: whether i_priv_escq is there, -1 when not known.
struct PlannedStep;
int ResolvePlannedText(Block* store, const PlannedStep& tag, char** output, bool* outvarPossible,
                       int escape = -1);
// ResolvePlannedText in its common case, under the caller's guard: every
// variable a text of the store written as it stands, no trace being written,
// and room for it all in the block *output holds. False, with nothing
// written, when it is not that case.
bool ResolvePlannedTextFast(Block* store, const PlannedStep& tag, char** output, bool* outvarPossible,
                            int escape);
// A planned tag's colon variables read the quick way, each a text of the
// store written as it stands (ReadPlannedValues).
struct PlannedValues {
    static constexpr std::size_t kMost = 4;
    const char* values[kMost];
    std::size_t lengths[kMost];
    std::size_t total;  // the text's length once they are written in
    bool outvar;        // whether the text written may name an OUTVAR
};

// False when a variable must go the usual way: not found, a typed value,
// escaped, a trace being written, or more of them than the quick way takes.
bool ReadPlannedValues(Block* store, const PlannedStep& tag, int escape, PlannedValues* read);

// What a tag family's quick run (SetQuickRun) checks first: its own handler
// still in place, an output to write into, the plain runs' checks, the
// tag's variables read the quick way and no OUTVAR they could make.
struct PlanRunState;
bool QuickRunReads(Block* store, const PlannedStep& tag, TagHandler handler, char** output,
                   PlanRunState* state, PlannedValues* read);
// Then the tag's marks and its text at *outputPosition, as the executor
// leaves them, *position past the tag; false, with nothing done, when the
// output has no room for the text or the tag must run the usual way.
bool WriteQuickRun(Block* store, const PlannedStep& tag, char** output, std::size_t* position,
                   std::size_t* outputPosition, PlanRunState* state, std::string_view text);

// Resolves page SQL whose tags write SQL text: each tag's output must be
// empty or a plain number, whatever it was made of (a list, a global, a file,
// another tag), else error 740 and 0.
int ResolveSqlTags(Block* store, const char* text, char** output);

}  // namespace vexil
