// The tag executor and the page scanners block tags use to read a tag's text
// and to find their closing or partner tags.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/variables.h"
#include "engine/core/vexil.h"

namespace vexil {

// A text that is resolved again and again (a query tag's row template): what
// in it needs no finding and no resolving anew, found once.
//
// A plain run is one or more tags the engine does not know, with no tag or
// colon variable inside and no OUTVAR, and nothing but text without quotes,
// colons or tags between them: it always writes its own source.
//
// A planned tag is one the engine knows, whose text holds no tag: its slot,
// its end and where its colon variables stand are fixed; each resolution
// only looks the variables up.
struct PlannedStep;
struct PlanRunState;
// A tag family's own run of a planned tag of its kind, for a shape whose
// effect it knows in full (a number written by a fixed format): 1 done, -1
// when it must run the usual way, with nothing done. The plan asks the
// family once whether a step has that shape; the family may keep what it
// found in the step's quickText.
using QuickRun = int (*)(Block* store, const PlannedStep& tag, const char* source, char** output,
                         std::size_t* position, std::size_t* outputPosition, PlanRunState* state);
using QuickPlan = bool (*)(PlannedStep* tag);

struct PlannedStep {
    std::size_t start;  // the "<"
    std::size_t end;    // past the last ">"
    int index;          // the tag's slot; 0 for a plain run
    char name[33];      // a planned tag's name, lower case, zero-filled
    char marker[16];    // the i_priv_tcall value a planned tag leaves
    std::string text;   // a plain run's output, or a planned tag's text
    std::vector<ColonSpan> colons;
    // A planned tag's text outside its colon variables can make no OUTVAR
    // name appear: only a value with an "o" in it could.
    bool outvarFree;
    // A planned tag whose handler writes nothing and does nothing (a closer,
    // a marker), with no colon variable: running it leaves only its marks.
    bool inert;
    // A tag of no known name with colon variables in it: it runs as the
    // executor runs such a tag, its text resolved, not as plain text.
    bool unknownTag;
    // Such a tag whose only colons are its planned variables, none of them
    // the tag marker: the pass-through handler finds no colon to expand in
    // its text once values free of colons are written in.
    bool passesAsText;
    // A planned tag its family runs itself (SetQuickRun), and what it kept.
    QuickRun quick;
    std::string quickText;
    bool plain() const { return index == 0 && !unknownTag; }
};
struct TemplatePlan {
    std::string source;
    std::vector<PlannedStep> steps;  // by start
    // Every colon variable of the source with a name, by colon, wherever
    // the resolution may meet it: its name's end and key found once.
    std::vector<ColonSpan> colons;
    // A page directive in it may unscramble the text after it (D, DD, or a
    // text that resolves to either): the text is then resolved as it stands
    // and without the plan, which was made of the scrambled text.
    bool rewritesItself = false;
    // The step at the position, or null; `hint` is where the search starts
    // and moves with it, so that a resolution reading forward finds each at
    // once: the one last found, or the next.
    const PlannedStep* at(std::size_t position, std::size_t* hint) const {
        const std::size_t k = *hint;
        if (k < steps.size() && steps[k].start == position) return &steps[k];
        if (k + 1 < steps.size() && steps[k + 1].start == position) return &steps[*hint = k + 1];
        return seekStep(position, hint);
    }
    const ColonSpan* colonAt(std::size_t position, std::size_t* hint) const {
        const std::size_t k = *hint;
        if (k < colons.size() && colons[k].colon == position) return &colons[k];
        if (k + 1 < colons.size() && colons[k + 1].colon == position) return &colons[*hint = k + 1];
        return seekColon(position, hint);
    }
    const PlannedStep* seekStep(std::size_t position, std::size_t* hint) const;
    const ColonSpan* seekColon(std::size_t position, std::size_t* hint) const;
};
TemplatePlan PlanTemplate(const char* source);
TemplatePlan PlanTemplate(std::string_view source);
// The plan of a text resolved again and again (a row template, a loop's
// body, a condition's clause), kept on each thread for the texts it planned
// last: a page plans the same texts on every request. Planned again once the
// tag table changed, since a plan records which names are no tags. Held by
// the caller while it resolves: a text resolved meanwhile may take its place.
// A longer text is planned afresh each time.
inline constexpr std::size_t kLongestKeptPlan = 16384;
std::shared_ptr<const TemplatePlan> KeptPlan(std::string_view source);
// The same for a page's own text, kept apart from those; null for a page
// longer than kLongestKeptPage, which is resolved without a plan.
inline constexpr std::size_t kLongestKeptPage = 32768;
std::shared_ptr<const TemplatePlan> KeptPagePlan(std::string_view source);

// What one resolution of a plan carries from step to step.
struct PlanRunState {
    // The executor's checks passed at a plain run and no tag has run since:
    // a plain run or a colon variable changes none of their answers.
    bool checked = false;
    // The last tag this resolution ran was a plain one: the store names it as
    // the tag running, or will once the pending marker is written.
    bool marked = false;
    // The plain tags' marker is not written yet: nothing read it so far, and
    // a planned tag writes its own over it first thing.
    bool pending = false;
    // i_priv_escq as it stood when checked.
    bool escape = false;
    // The checks passed once in this resolution: of them only the time, the
    // author mode and the store's probe can change while its tags run.
    bool bounded = false;
};
// Whether plain runs may be written as the executor would write their tags
// (no bound reached, not the author mode, the pass-through handler in
// place); when so, state->checked is set until another tag runs: nothing
// in a plain run, nor a colon variable after it, changes the answer.
// PlainRunBounds: the part no tag run changes (the handlers are set at
// start, the nesting bound when the request opens, and a tag run leaves the
// nesting and the stack as it found them).
bool PlainRunBounds();
inline bool PlainRunsAllowed(Block* store, PlanRunState* state) {
    if (!state->bounded && !(state->bounded = PlainRunBounds())) return false;
    // A tag run may give the store names that make its probe walk: the
    // executor's walk of the store is then due again.
    if (RequestTimeSpent() || block_has_known(store, "i_priv_author") || !block_probe_reads_head_only(store))
        return false;
    state->checked = true;
    state->escape = block_has_known(store, "i_priv_escq") != 0;
    return true;
}
// Writes the plain tags' marker if it is pending: before anything that may
// read it, and when the resolution ends.
void WritePendingMarker(Block* store, PlanRunState* state);

// An inert planned tag run as the executor would run it, once the plain
// runs' checks passed: its marks written and *position moved past it. False,
// with nothing done, when the usual way must run it (disabled, the stack
// nearly spent).
bool RunInertTag(Block* store, const PlannedStep& tag, std::size_t* position);

// How a tag's own text is resolved before its handler runs. That text may
// hold tags again, so the resolver, which runs the tags, hands these in.
struct TagTextResolver {
    // The text resolved; `sqlAttribute` names the handler's page-SQL attribute, or is null.
    int (*text)(Block* store, const char* text, const char* sqlAttribute, char** resolved);
    // A planned tag's text (ResolvePlannedText and ResolvePlannedTextFast, resolver.h).
    int (*planned)(Block* store, const PlannedStep& tag, char** output, bool* outvarPossible, int escape);
    bool (*plannedFast)(Block* store, const PlannedStep& tag, char** output, bool* outvarPossible,
                        int escape);
};

// Runs the tag whose "<" stands at *position; 1 to go on, 0 when the
// resolution fails. Leaves *outputPosition at the output's length. `planned`:
// the tag as its plan found it in `source` (a plan's own source); `run`, the
// state of that plan's resolution.
int ExecuteTag(const TagTextResolver& resolver, Block* store, const char* source, char** output,
               std::size_t* position, std::size_t* outputPosition, const PlannedStep* planned = nullptr,
               const PlanRunState* run = nullptr);

// The family's quick run of the planned tags whose handler is `handler`.
void SetQuickRun(TagHandler handler, QuickPlan plan, QuickRun run);

// The handler's attribute that holds page SQL: the executor leaves its colon
// variables, however the value is quoted, for the tag to bind.
void SetPageSqlAttribute(TagHandler handler, const char* attribute);
// The page directive's handler, which may rewrite the page after it.
void SetPageDirectiveHandler(TagHandler handler);
// Digits with at most one point: all that page SQL's tags may write.
bool IsPlainNumber(const char* text);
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
