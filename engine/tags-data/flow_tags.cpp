// Conditions, switches and loops: block tags that find their closer by alias,
// hand the resolver only the part they chose and move the page past the closer.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/execute.h"
#include "engine/core/expr.h"
#include "engine/core/memory.h"
#include "engine/core/resolver.h"
#include "engine/core/settings.h"
#include "engine/core/tags.h"
#include "engine/tags-data/blocks.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/handlers.h"
#include "engine/tags-data/sql_columns.h"
#include "platform/text/ascii.h"

namespace vexil::data {

int FindCloser(Block* store, const char* page, std::size_t from, const char* name, const char* alias,
               const char* defaultAlias, Span* closer) {
    std::size_t at = from, end = 0;
    if (!FindAliasedTag(store, page, name, alias, defaultAlias, &at, &end)) return 0;
    closer->start = at - 1;
    closer->end = end + 1;
    return 1;
}

int FindCloserOrFail(Block* store, const char* page, std::size_t from, const char* name, const char* alias,
                     Span* closer) {
    std::string before = block_find(store, "i_error");
    if (FindCloser(store, page, from, name, alias, "", closer)) return 1;
    // The scan's own errors (720, 700) stand; otherwise the closer is missing.
    if (before == block_find(store, "i_error")) SetError(store, 730);
    return 0;
}

namespace {

// Text with no tag and no colon variable, which resolves to itself.
bool IsPlain(std::string_view body) {
    for (char c : body)
        if (c == '<' || c == ':') return false;
    return true;
}

std::string_view SpanText(const char* page, std::size_t from, std::size_t to) {
    return {page + from, to > from ? to - from : 0};
}

}  // namespace

int ResolveSpan(Block* store, const char* page, std::size_t from, std::size_t to, char** output) {
    std::string_view body = SpanText(page, from, to);
    if (IsPlain(body)) return SetOutput(store, output, body);
    // A clause is chosen again on each pass of a loop or row of a query; one
    // too long to be kept would be planned again each time.
    if (body.size() > kLongestKeptPlan) return ResolveVexil(store, std::string(body).c_str(), output);
    const std::shared_ptr<const TemplatePlan> plan = KeptPlan(body);
    return ResolvePlanned(store, *plan, output);
}

int Evaluate(Block* store, const char* expression, std::string* value) {
    std::string copy = expression;  // the evaluator lower-cases in place
    char* result = nullptr;
    int ok = EvalExpression(store, copy.data(), &result);
    if (ok) *value = result ? result : "";
    MemFree(result);
    return ok;
}

namespace {

// The end of a marker's text as the executor reads it: nested "<" ">" counted.
int MarkerText(Block* store, const char* page, std::size_t start, std::string* text, std::size_t* after) {
    char* raw = nullptr;
    std::size_t at = start;
    int ok = GetTagText(store, page, &raw, &at, true);
    if (ok) {
        *text = raw ? raw : "";
        *after = at;
    }
    MemFree(raw);
    return ok;
}

// Where an iif's closer and markers lie, relative to the text after its
// tag, kept for that text: the same condition in every row of a template or
// pass of a loop scans for them once. Only where the scans cannot depend on
// the store: no ALIAS on the iif, and every /iif, iElseIf and iElse after
// it bare (no attribute, so none to resolve, and none that could fail).
struct IfMarkers {
    std::string text;
    Span closer, elseIf, otherwise;
    bool haveElseIf = false, haveElse = false;
};

constexpr std::size_t kKeptMarkers = 8;
constexpr std::size_t kLongestKeptText = 4096;
struct KeptMarkers {
    IfMarkers entries[kKeptMarkers];
    std::size_t next = 0;
};
// On the heap, reached through one pointer: the engine's thread-local block
// must stay within the loader's static reserve for loaded libraries (see
// engine/core/check_tls.cmake), or every thread-local access calls the loader.
thread_local std::unique_ptr<KeptMarkers> t_markers;

const IfMarkers* KnownMarkers(const char* text) {
    if (!t_markers) return nullptr;
    std::size_t length = std::strlen(text);
    if (length > kLongestKeptText) return nullptr;
    for (const IfMarkers& m : t_markers->entries)
        if (m.text.size() == length && !m.text.empty() && std::memcmp(m.text.data(), text, length) == 0)
            return &m;
    return nullptr;
}

// Whether each /iif, iElseIf and iElse tag of the text is bare.
bool MarkersAreBare(std::string_view text) {
    static constexpr std::string_view kNames[] = {"/iif", "ielseif", "ielse"};
    for (std::size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
        for (std::string_view name : kNames) {
            std::string_view rest = text.substr(lt + 1);
            if (rest.size() <= name.size() || !ascii::startsWithNoCase(rest, name)) continue;
            std::string_view after = rest.substr(name.size());
            // What the page scan takes for such a tag: the name, then a space or ">".
            if (std::string_view("> \t\r\n").find(after[0]) == std::string_view::npos) continue;
            std::size_t close = after.find('>');
            if (close == std::string_view::npos) return false;
            if (after.substr(0, close).find_first_not_of(" \t\r\n") != std::string_view::npos) return false;
        }
    }
    return true;
}

void KeepMarkers(const char* text, std::size_t entry, const Span& closer, const Span& elseIf, bool haveElseIf,
                 const Span& otherwise, bool haveElse) {
    std::string_view tail(text);
    if (tail.size() > kLongestKeptText || !MarkersAreBare(tail)) return;
    if (!t_markers) t_markers.reset(new (std::nothrow) KeptMarkers);
    if (!t_markers) return;
    auto relative = [entry](const Span& s) { return Span{s.start - entry, s.end - entry}; };
    IfMarkers& m = t_markers->entries[t_markers->next++ % kKeptMarkers];
    m.text.assign(tail);
    m.closer = relative(closer);
    m.elseIf = haveElseIf ? relative(elseIf) : Span{};
    m.otherwise = haveElse ? relative(otherwise) : Span{};
    m.haveElseIf = haveElseIf;
    m.haveElse = haveElse;
}

// One round of an iif or iElseIf: the condition of `text`, then the clause.
// `decided` is set once a clause (or nothing) has been chosen; otherwise
// `next` receives the next iElseIf marker's text and `entry` moves past it.
int IfRound(Block* store, const char* text, const char* page, std::size_t* entry, char** output,
            std::size_t* pageEnd, bool* decided, std::string* next) {
    Attr cond, alias, notcond;
    if (!cond.Read(text, store, "COND", "") || !alias.ReadRare(text, store, "ALIAS")) return 0;
    const char* value = cond.c_str();
    std::string evaluated;
    bool invert = false;
    if (cond.empty()) {
        if (!notcond.Read(text, store, "NOTCOND", "")) return 0;
        if (!notcond.empty()) {
            value = notcond.c_str();
            invert = true;
        } else {
            Attr expr;
            if (!expr.Read(text, store, "EXPR", "") || !Evaluate(store, expr.c_str(), &evaluated)) return 0;
            value = evaluated.c_str();
        }
    }
    if (!alias.empty() && !CheckVarName(store, alias.c_str())) return 0;
    if (!CheckVarName(store, value)) return 0;
    bool truth = IsTrue(value) != invert;
    Span closer, elseIf, otherwise;
    bool haveElseIf = false, haveElse = false;
    const IfMarkers* known = alias.empty() ? KnownMarkers(page + *entry) : nullptr;
    if (known) {
        closer = {*entry + known->closer.start, *entry + known->closer.end};
        elseIf = {*entry + known->elseIf.start, *entry + known->elseIf.end};
        otherwise = {*entry + known->otherwise.start, *entry + known->otherwise.end};
        haveElseIf = known->haveElseIf;
        haveElse = known->haveElse;
    }
    // The marker stands while anything that could read it runs: the scans
    // for the markers, an iElseIf's condition, the chosen text. A known
    // block choosing plain text runs none of them, and IfTag deletes the
    // marker after the block either way.
    bool unread = false;
    if (known && truth)
        unread = IsPlain(SpanText(page, *entry,
                                  haveElseIf ? elseIf.start
                                  : haveElse ? otherwise.start
                                             : closer.end));
    else if (known && !haveElseIf)
        unread = !haveElse || IsPlain(SpanText(page, otherwise.end, closer.end));
    if (!unread && !block_revise(store, "i_priv_if", "true")) return Fail(store, 110);
    if (!known) {
        if (!FindCloserOrFail(store, page, *entry, "/iIF", alias.c_str(), &closer)) return 0;
        // Markers of this block lie before its closer; later ones belong to others.
        haveElseIf = FindCloser(store, page, *entry, "iELSEIF", alias.c_str(), "", &elseIf) &&
                     elseIf.start < closer.start;
        haveElse = FindCloser(store, page, *entry, "IELSE", alias.c_str(), "", &otherwise) &&
                   otherwise.start < closer.start;
        if (alias.empty())
            KeepMarkers(page + *entry, *entry, closer, elseIf, haveElseIf, otherwise, haveElse);
    }
    *pageEnd = closer.end;
    if (truth) {
        std::size_t to = haveElseIf ? elseIf.start : haveElse ? otherwise.start : closer.end;
        *decided = true;
        return ResolveSpan(store, page, *entry, to, output);
    }
    if (haveElseIf) {
        std::string marker;
        std::size_t after = 0;
        if (!MarkerText(store, page, elseIf.start, &marker, &after)) return 0;
        char* resolved = nullptr;
        int ok = ResolveInner(store, marker.c_str(), &resolved);
        if (ok) *next = resolved ? resolved : "";
        MemFree(resolved);
        *entry = after;
        return ok;
    }
    *decided = true;
    if (haveElse) return ResolveSpan(store, page, otherwise.end, closer.end, output);
    return SetOutput(store, output, "");
}

}  // namespace

VEXIL_DATA_HANDLER(IfTag) {
    ClearOutput(output);
    // The tag's own text for the first round, each iElseIf's after it.
    const char* round = text ? text : "";
    std::string marker;
    std::size_t entry = *pagePos, pageEnd = 0;
    bool decided = false;
    int ok = 1;
    while (ok && !decided) {
        ok = IfRound(store, round, page, &entry, output, &pageEnd, &decided, &marker);
        round = marker.c_str();
    }
    if (ok) *pagePos = pageEnd;
    block_delete(store, "i_priv_if");
    return ok;
}

namespace {

// "iif COND=:name" alone: the handler reads the condition as it stands
// when the value is a plain word (not empty, no ALIAS it could name, one
// the name check takes), and where the markers of its block are known and
// the clause it chooses is plain text, or plain text and the closer, it
// writes that text (the closer its marks), takes its marker out and moves
// past the closer, nothing else. A row's run does so
// after the tag's marks; any other case runs the usual way.
bool PlanIf(PlannedStep* tag) {
    if (tag->colons.size() != 1 || tag->colons[0].end != tag->text.size() || !tag->outvarFree) return false;
    return ascii::equalsNoCase(std::string_view(tag->text).substr(0, tag->colons[0].colon), "iif cond=");
}

// The closer a clause ends with when the rest of it is plain text (no
// quote either, which would make the closer text): its plan's one step, an
// inert closer; null for any other clause.
const PlannedStep* ClosingStep(const TemplatePlan& plan, std::string_view body) {
    if (plan.rewritesItself || plan.steps.size() != 1 || !plan.colons.empty()) return nullptr;
    const PlannedStep& closer = plan.steps[0];
    if (!closer.inert || closer.end != body.size()) return nullptr;
    const std::string_view text = body.substr(0, closer.start);
    return IsPlain(text) && text.find('"') == std::string_view::npos ? &closer : nullptr;
}

int RunIf(Block* store, const PlannedStep& tag, const char* source, char** output, std::size_t* position,
          std::size_t* outputPosition, PlanRunState* state) {
    PlannedValues read;
    if (!QuickRunReads(store, tag, IfTag, output, state, &read)) return -1;
    const std::string_view value(read.values[0], read.lengths[0]);
    if (value.empty() || value[0] == '+' || !PlainWordValue(value) ||
        ascii::findNoCase(value, "alias") != std::string_view::npos)
        return -1;
    const std::size_t entry = tag.end;
    const IfMarkers* known = KnownMarkers(source + entry);
    if (!known || known->haveElseIf) return -1;
    std::string_view body;
    if (IsTrue(read.values[0]))
        body =
            SpanText(source, entry, entry + (known->haveElse ? known->otherwise.start : known->closer.end));
    else if (known->haveElse)
        body = SpanText(source, entry + known->otherwise.end, entry + known->closer.end);
    // A clause that runs its closer (the text after iElse, or a block with
    // none) leaves the closer's marks, and reads nothing else: the handler
    // runs it one level in, the closer one more.
    std::shared_ptr<const TemplatePlan> clause;
    const PlannedStep* closer = nullptr;
    if (!IsPlain(body)) {
        if (body.size() > kLongestKeptPlan || TagNesting() + 2 > RequestNestingLimit()) return -1;
        clause = KeptPlan(body);
        closer = ClosingStep(*clause, body);
        if (!closer || !TagEnabled(closer->index)) return -1;
        body = body.substr(0, closer->start);
    }
    if (!WriteQuickRun(store, tag, output, position, outputPosition, state, body)) return -1;
    std::size_t closed = 0;
    if (closer) RunInertTag(store, *closer, &closed);
    block_delete(store, "i_priv_if");
    *position = entry + known->closer.end;
    return 1;
}

}  // namespace

void RegisterQuickConditions() { SetQuickRun(IfTag, PlanIf, RunIf); }

VEXIL_DATA_HANDLER(SwitchTag) {
    ClearOutput(output);
    Attr alias;
    if (!alias.Read(text, store, "ALIAS", "")) return 0;
    return alias.empty() ? Fail(store, 710) : 1;
}

VEXIL_DATA_HANDLER(CaseTag) {
    ClearOutput(output);
    Attr alias, value;
    if (!alias.Read(text, store, "ALIAS", "") || !value.Read(text, store, "VALUE", "")) return 0;
    if (alias.empty()) return Fail(store, 710);
    if (!CheckVarName(store, alias.c_str())) return 0;
    Span closer;
    std::size_t entry = *pagePos;
    if (!FindCloserOrFail(store, page, entry, "/iCASE", alias.c_str(), &closer)) return 0;
    *pagePos = closer.end;
    std::string marker = std::string("i_priv_case_") + alias.c_str();
    bool runs = ascii::equalsNoCase(block_find(store, alias.c_str()), value.view()) ||
                (ascii::equalsNoCase(value.view(), "DEFAULT") && !IsBlock(store, marker.c_str()));
    if (!runs) return 1;
    if (!block_revise(store, marker.c_str(), "true")) return Fail(store, 110);
    return ResolveSpan(store, page, entry, closer.end, output);
}

VEXIL_DATA_HANDLER(SwitchEndTag) {
    ClearOutput(output);
    Attr alias;
    if (!alias.Read(text, store, "ALIAS", "")) return 0;
    block_delete(store, (std::string("i_priv_case_") + alias.c_str()).c_str());
    return 1;
}

namespace {

long MaxPasses() {
    long limit = CurrentSettings()->maxIteration;
    return limit == 0 ? 1000 : limit;
}

std::int32_t Int32(const char* text) {
    long value = Number(text);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// Resolves one pass of a loop body and appends it to the output, whose
// length `length` keeps. A break (770) keeps the pass's text and sets
// `broken`; any other failure gives 0.
int RunPass(Block* store, const TemplatePlan& body, char** output, std::size_t* length, bool* broken) {
    char* pass = nullptr;
    int ok = ResolvePlanned(store, body, &pass);
    if (!ok) {
        if (std::string_view(block_find(store, "i_error")) != "770") {
            MemFree(pass);
            return 0;
        }
        block_delete(store, "i_priv_error");
        *broken = true;
    }
    ok = pass ? AppendAt(store, output, length, pass, std::strlen(pass)) : 1;
    MemFree(pass);
    return ok;
}

}  // namespace

VEXIL_DATA_HANDLER(LoopTag) {
    ClearOutput(output);
    Attr initial, final, step, query, alias;
    if (!initial.Read(text, store, "INITIAL", "") || !final.Read(text, store, "FINAL", "") ||
        !step.Read(text, store, "STEP", "1") || !query.Read(text, store, "QUERY", "") ||
        !alias.Read(text, store, "ALIAS", "i_loop"))
        return 0;
    if (initial.empty() && !initial.Read(text, store, "FROM", "")) return 0;
    if (final.empty() && !final.Read(text, store, "TO", "")) return 0;
    if (initial.empty() || final.empty()) return Fail(store, 710);
    if (!CheckVarName(store, alias.c_str())) return 0;
    if (IsBlock(store, alias.c_str())) return Fail(store, 1700);
    Span closer;
    std::size_t entry = *pagePos;
    if (!FindCloser(store, page, entry, "/ILOOP", alias.c_str(), "i_loop", &closer)) return 0;
    // Planned once, the same copy resolved on every pass.
    const std::shared_ptr<const TemplatePlan> body = KeptPlan(SpanText(page, entry, closer.end));
    *pagePos = closer.end;
    // 64 bits, so that a step past the 32-bit end cannot wrap round.
    std::int64_t by = Int32(step.c_str()), current = Int32(initial.c_str()), last = Int32(final.c_str());
    long limit = MaxPasses(), passes = 0;
    bool broken = false;
    if (!SetOutput(store, output, "")) return 0;
    std::size_t length = 0;
    // The loop variable written through a hold and read back by its key:
    // no look-up of its name on each pass while the store keeps its shape.
    const char* variable = alias.c_str();
    const NameKey key = KeyOfName(variable, std::strlen(variable));
    HeldEntry held;
    while (by < 0 ? current >= last : current <= last) {
        char count[24];
        *std::to_chars(count, count + sizeof count - 1, current).ptr = '\0';
        if (!block_revise_held(store, variable, count, &held)) return Fail(store, 110);
        if (!RunPass(store, *body, output, &length, &broken)) return 0;
        const Block* entry = block_entry_keyed(store, variable, key);
        current = Int32(entry && entry->value ? entry->value : "");
        if (++passes > limit) return Fail(store, 1710);
        if (broken) break;
        current += by;
    }
    block_delete(store, alias.c_str());
    if (!query.empty() && !ClearSQLColumns(store, query.c_str())) return 0;
    return 1;
}

namespace {

struct WhileTest {
    std::string expr;
    std::string variable;
    bool invert = false;
    int holds(Block* store, bool* truth) const {
        if (!expr.empty()) {
            std::string value;
            if (!Evaluate(store, expr.c_str(), &value)) return 0;
            *truth = IsTrue(value.c_str());
            return 1;
        }
        *truth = IsTrue(block_find(store, variable.c_str())) != invert;
        return 1;
    }
};

}  // namespace

VEXIL_DATA_HANDLER(WhileTag) {
    ClearOutput(output);
    Attr alias, expr;
    if (!alias.Read(text, store, "ALIAS", "") || !expr.Read(text, store, "EXPR", "")) return 0;
    WhileTest test;
    test.expr = expr.c_str();
    test.variable = alias.c_str();
    if (alias.empty()) {
        Attr notalias;
        if (!notalias.Read(text, store, "NOTALIAS", "")) return 0;
        if (!notalias.empty()) {
            test.variable = notalias.c_str();
            test.invert = true;
        }
    }
    if (!test.variable.empty() && !CheckVarName(store, test.variable.c_str())) return 0;
    Span closer;
    std::size_t entry = *pagePos;
    if (!FindCloserOrFail(store, page, entry, "/iWHILE", test.variable.c_str(), &closer)) return 0;
    const std::shared_ptr<const TemplatePlan> body = KeptPlan(SpanText(page, entry, closer.end));
    if (!SetOutput(store, output, "")) return 0;
    long limit = MaxPasses(), passes = 0;
    std::size_t length = 0;
    bool truth = false, broken = false;
    if (!test.holds(store, &truth)) return 0;
    while (truth) {
        if (++passes > limit) return Fail(store, 1710);
        if (!RunPass(store, *body, output, &length, &broken)) return 0;
        if (!test.holds(store, &truth)) return 0;
        if (broken) break;
    }
    *pagePos = closer.end;
    return 1;
}

VEXIL_DATA_HANDLER(BreakTag) {
    ClearOutput(output);
    Attr alias;
    if (!alias.Read(text, store, "ALIAS", "")) return 0;
    return Fail(store, 770);
}

}  // namespace vexil::data
