#include "engine/core/resolver.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/execute.h"
#include "engine/core/fault_guard.h"
#include "engine/core/globals.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/profile.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/srvvars.h"
#include "engine/core/system.h"
#include "engine/core/tags.h"

namespace vexil {
namespace {

void LogFault(const char* text, Block* store, std::size_t i, std::size_t j, const char* source,
              std::size_t n) {
    DiagLog(text, true);
    ErrorLogLine(text, true);
    ErrorLogLine(block_find(store, "i_path"), true);
    std::string positions = "sp dp =" + std::to_string(i) + " " + std::to_string(j);
    ErrorLogLine(positions.c_str(), true);
    ErrorLogLine(i <= n ? source + i : "", true);
}

// The tag text resolved, the page-SQL attribute's value with its colon
// variables as written: a value quoted otherwise than with double quotes
// would have them expanded before the tag could bind them. ESC=false is the
// page's word that its SQL is text it checked, so only the page's own text
// can say it: an ESC that would resolve (a variable, a tag) reads as true.
int ResolveWithSql(Block* store, const char* text, const char* attribute, char** resolved) {
    if (!attribute) return ResolveInner(store, text, resolved);
    const std::string source = text;
    struct Piece {
        std::size_t begin, end;
        bool sql;
    };
    std::vector<Piece> pieces;
    std::size_t begin = 0, end = 0;
    char quote = 0;
    if (DirectiveValueSpan(text, attribute, &begin, &end, &quote) && quote != '"')
        pieces.push_back({begin, end, true});
    std::string esc = "true";
    if (DirectiveValueSpan(text, "ESC", &begin, &end, &quote)) {
        std::string written = source.substr(begin, end - begin);
        if (written.find_first_of(":<") == std::string::npos) esc = written;
        pieces.push_back({begin, end, false});
    }
    if (pieces.size() == 2 && pieces[1].begin < pieces[0].begin) std::swap(pieces[0], pieces[1]);
    if (pieces.size() == 2 && pieces[0].end > pieces[1].begin) {
        // An ESC read from inside the statement's own text.
        SetError(store, 740);
        return 0;
    }
    if (!pieces.empty() && pieces[0].sql &&
        !CheckSqlTagVariables(store, source.substr(pieces[0].begin, pieces[0].end - pieces[0].begin).c_str()))
        return 0;
    const bool bound = esc.empty() || IsTrueSetting(esc.c_str());
    std::string whole;
    auto resolve = [&](const std::string& piece, bool sql) {
        char* out = nullptr;
        int ok;
        {
            ColonsKept mode(sql);
            ok = sql && bound ? ResolveSqlTags(store, piece.c_str(), &out)
                              : ResolveInner(store, piece.c_str(), &out);
        }
        if (ok) whole += out ? out : "";
        MemFree(out);
        return ok != 0;
    };
    std::size_t from = 0;
    for (const Piece& piece : pieces) {
        if (!resolve(source.substr(from, piece.begin - from), false)) return 0;
        if (piece.sql) {
            if (!resolve(source.substr(piece.begin, piece.end - piece.begin), true)) return 0;
        } else {
            whole += esc;
        }
        from = piece.end;
    }
    if (!resolve(source.substr(from), false)) return 0;
    return BufSet(store, resolved, whole.c_str()) ? 1 : 0;
}

// The tag's text with the values read written in, and a NUL: total + 1 bytes at `to`.
void WritePlannedValues(const PlannedStep& tag, const PlannedValues& read, char* to) {
    const char* source = tag.text.c_str();
    std::size_t i = 0;
    for (std::size_t k = 0; k < tag.colons.size(); ++k) {
        const ColonSpan& colon = tag.colons[k];
        std::memcpy(to, source + i, colon.colon - i);
        to += colon.colon - i;
        std::memcpy(to, read.values[k], read.lengths[k]);
        to += read.lengths[k];
        i = colon.end;
    }
    std::memcpy(to, source + i, tag.text.size() - i);
    to[tag.text.size() - i] = '\0';
}

// A tag's own text goes through the resolver again.
constexpr TagTextResolver kTagText{&ResolveWithSql, &ResolvePlannedText, &ResolvePlannedTextFast};

// The plain run at *i, then the plain runs and planned colon variables that
// follow it with nothing between, written as the loop below would meet them:
// 1 done (the loop goes on at *i), 0 failed, -1 when the run at *i must run
// its tags the whole way.
int RunPlainSegment(Block* store, const TemplatePlan& plan, const PlannedStep* run, const char* source,
                    char** output, std::size_t* i, std::size_t* j, std::size_t* hint, std::size_t* colonHint,
                    PlanRunState* state) {
    if (!state->checked && !PlainRunsAllowed(store, state)) return -1;
    for (;;) {
        PumpMessages();
        std::size_t length = *output ? *j : 0;
        if (!AppendAt(store, output, &length, run->text.c_str(), run->text.size())) return -1;
        if (!state->marked) state->marked = state->pending = true;
        *j = length;
        *i = run->end;
        for (;;) {
            const char c = source[*i];
            if (c == '<') {
                run = plan.at(*i, hint);
                if (run && run->plain()) break;
                return 1;
            }
            if (c != ':' || t_keepColons) return 1;
            const ColonSpan* colon = plan.colonAt(*i, colonHint);
            if (!colon) return 1;
            if (colon->marker && state->pending) WritePendingMarker(store, state);
            if (!ExpandPlannedColon(store, source, output, i, j, *colon, state->escape)) return 0;
        }
    }
}

// An inert planned tag after the plain runs' checks: 1 done, -1 when it
// must run the usual way.
int RunInertStep(Block* store, const PlannedStep& tag, std::size_t* i, PlanRunState* state) {
    if (!state->checked && !PlainRunsAllowed(store, state)) return -1;
    if (!RunInertTag(store, tag, i)) return -1;
    // Its marks stand over the plain tags' marker, and its writes may have
    // named an entry the store's checks count: they are made again.
    state->pending = state->marked = state->checked = false;
    return 1;
}

// A tag of no known name with colon variables (a row's link) after the
// plain runs' checks: the pass-through handler would write "<", its text
// with the values, ">" and change nothing else, so it is written so, its
// marker left pending as a plain run's. 1 done, -1 when it must run the
// usual way: a value the handler would expand again (a colon in it), an
// OUTVAR, a variable the quick way cannot read, or no room in the block.
int RunPassedTag(Block* store, const PlannedStep& tag, char** output, std::size_t* i, std::size_t* j,
                 PlanRunState* state) {
    if (!tag.passesAsText || !*output) return -1;
    if (!state->checked && !PlainRunsAllowed(store, state)) return -1;
    PlannedValues values;
    if (!ReadPlannedValues(store, tag, state->escape, &values)) return -1;
    for (std::size_t k = 0; k < tag.colons.size(); ++k)
        if (std::memchr(values.values[k], ':', values.lengths[k])) return -1;
    if (!HasRoom(*output, *j + values.total + 2 + 19)) return -1;
    char* at = *output + *j;
    WritePlannedValues(tag, values, at + 1);
    if (values.outvar && HasDirective(at + 1, "OUTVAR")) {
        *at = '\0';
        return -1;
    }
    PumpMessages();
    at[0] = '<';
    at[values.total + 1] = '>';
    at[values.total + 2] = '\0';
    *j += values.total + 2;
    *i = tag.end;
    if (!state->marked) state->marked = state->pending = true;
    return 1;
}

// The colon variable at *i, the plan's find of it used where there is one.
int ExpandColon(Block* store, const TemplatePlan* plan, const char* source, char** output, std::size_t* i,
                std::size_t* j, std::size_t* colonHint, PlanRunState* state) {
    const ColonSpan* known = plan ? plan->colonAt(*i, colonHint) : nullptr;
    if (!known) {
        if (state->pending) WritePendingMarker(store, state);
        return ParseColonVariable(store, source, output, i, j);
    }
    if (known->marker && state->pending) WritePendingMarker(store, state);
    return ExpandPlannedColon(store, source, output, i, j, *known, state->checked ? state->escape : -1);
}

// The tag of a planned text at *i: a plain run or an inert tag written the
// quick way where the checks allow it, any other run by the executor.
int RunPlannedTag(Block* store, const TemplatePlan& plan, const char* source, char** output, std::size_t* i,
                  std::size_t* j, std::size_t* hint, std::size_t* colonHint, PlanRunState* state) {
    const PlannedStep* planned = plan.at(*i, hint);
    int step = -1;
    if (planned && planned->plain())
        step = RunPlainSegment(store, plan, planned, source, output, i, j, hint, colonHint, state);
    else if (planned && planned->inert)
        step = RunInertStep(store, *planned, i, state);
    else if (planned && planned->unknownTag)
        step = RunPassedTag(store, *planned, output, i, j, state);
    else if (planned && planned->quick)
        step = planned->quick(store, *planned, source, output, i, j, state);
    if (step >= 0) return step;
    // A planned tag writes its own marker first thing; any other tag may not
    // get that far.
    if (planned && !planned->plain())
        state->pending = false;
    else if (state->pending)
        WritePendingMarker(store, state);
    const PlanRunState before = *state;
    state->checked = state->marked = false;
    return ExecuteTag(kTagText, store, source, output, i, j, planned && !planned->plain() ? planned : nullptr,
                      &before);
}

int ResolveSource(Block* store, const char* source, const TemplatePlan* plan, char** output,
                  std::size_t length = SIZE_MAX, TagSpans* spans = nullptr) {
    if (!output) return 0;
    WaitEngineReady();
    MemFree(*output);
    *output = nullptr;
    if (!store) return 0;
    if (!source) source = "";
    if (!MakeRoom(store, output, 20)) return 0;
    std::size_t i = 0, j = 0;
    std::size_t n = length != SIZE_MAX ? length : std::strlen(source);
    int ok = 1;
    int nesting = TagNesting();
    PlanRunState state;
    bool finished = Shielded([&] {
        bool literal = false;
        std::size_t hint = 0;
        std::size_t colonHint = 0;
        while (source[i] && i <= n) {
            // The text up to the next tag or colon in one piece, with the
            // room the character-wise copy would end with. Each double
            // quote in it turns the literal state.
            std::size_t run = 0;
            unsigned quotes = 0;
            for (unsigned char c; !kResolverStops[c = static_cast<unsigned char>(source[i + run])]; ++run)
                quotes += c == '"';
            if (run) {
                if (!EnsureRoom(store, output, j + run + 19)) {
                    ok = 0;
                    break;
                }
                std::memcpy(*output + j, source + i, run);
                if (quotes & 1) literal = !literal;
                i += run;
                j += run;
            }
            (*output)[j] = '\0';
            if (!source[i]) break;
            if (literal || (source[i] == ':' && t_keepColons)) {
                if (!EnsureRoom(store, output, j + 20)) {
                    ok = 0;
                    break;
                }
                (*output)[j++] = source[i++];
                (*output)[j] = '\0';
                continue;
            }
            int step = -1;
            if (source[i] == ':') {
                step = ExpandColon(store, plan, source, output, &i, &j, &colonHint, &state);
            } else if (!plan) {
                const std::size_t before = j;
                step = ExecuteTag(kTagText, store, source, output, &i, &j);
                if (spans) {
                    // A tag that cut the output back (iClear) took the notes past the cut with it.
                    while (!spans->empty() && spans->back().second > std::min(before, j)) spans->pop_back();
                    if (step && j > before) spans->emplace_back(before, j);
                }
            } else {
                step = RunPlannedTag(store, *plan, source, output, &i, &j, &hint, &colonHint, &state);
            }
            if (!step) {
                ok = 0;
                break;
            }
        }
        if (ok && *output) (*output)[j] = '\0';
        if (state.pending) WritePendingMarker(store, &state);
    });
    if (!finished) {
        if (state.pending) Shielded([&] { WritePendingMarker(store, &state); });
        SetTagNesting(nesting);
        LogFault("Exception in rvexil", store, i, j, source, n);
    }
    return ok;
}

}  // namespace

bool ReadPlannedValues(Block* store, const PlannedStep& tag, int escape, PlannedValues* read) {
    const std::size_t count = tag.colons.size();
    if (count > PlannedValues::kMost || !g_engineReady.load(std::memory_order_acquire) ||
        g_diagLogInForce.load(std::memory_order_relaxed))
        return false;
    if (count && (escape < 0 ? block_has_known(store, "i_priv_escq") : escape)) return false;
    read->total = tag.text.size();
    // Only a value with an "o" can make an OUTVAR name of a text free of one.
    read->outvar = !tag.outvarFree;
    for (std::size_t k = 0; k < count; ++k) {
        const ColonSpan& colon = tag.colons[k];
        const Block* entry = block_entry_keyed(store, colon.name.c_str(), colon.key);
        if (!entry) return false;
        const char* text = entry->value ? entry->value : "";
        if (IsTypedValue(entry->kind, text)) return false;
        read->values[k] = text;
        read->lengths[k] = std::strlen(text);
        read->total = read->total + read->lengths[k] - (colon.end - colon.colon);
        if (!read->outvar) read->outvar = std::strpbrk(text, "oO") != nullptr;
    }
    return true;
}

bool QuickRunReads(Block* store, const PlannedStep& tag, TagHandler handler, char** output,
                   PlanRunState* state, PlannedValues* read) {
    if (HandlerOf(tag.index) != handler || !*output) return false;
    if (!state->checked && !PlainRunsAllowed(store, state)) return false;
    return ReadPlannedValues(store, tag, state->escape, read) && !read->outvar;
}

bool WriteQuickRun(Block* store, const PlannedStep& tag, char** output, std::size_t* position,
                   std::size_t* outputPosition, PlanRunState* state, std::string_view text) {
    if (!HasRoom(*output, *outputPosition + text.size() + 19) || !RunInertTag(store, tag, position))
        return false;
    if (!text.empty()) std::memcpy(*output + *outputPosition, text.data(), text.size());
    *outputPosition += text.size();
    (*output)[*outputPosition] = '\0';
    // As after any tag the executor ran: its marker stands, and the checks are due again.
    state->pending = state->marked = state->checked = false;
    return true;
}

int ResolvePlanned(Block* store, const TemplatePlan& plan, char** output) {
    if (plan.rewritesItself) {
        // A copy of its own to unscramble: the plan is shared.
        const std::string copy = plan.source;
        return ResolveSource(store, copy.c_str(), nullptr, output, copy.size());
    }
    return ResolveSource(store, plan.source.c_str(), &plan, output, plan.source.size());
}

int ResolvePage(Block* store, char* page, char** output) {
    const std::shared_ptr<const TemplatePlan> plan = page ? KeptPagePlan(std::string_view(page)) : nullptr;
    // A page that unscrambles itself does so in its own buffer, as does a
    // page too long to keep a plan of.
    if (!plan || plan->rewritesItself) return ResolveSource(store, page, nullptr, output);
    return ResolveSource(store, plan->source.c_str(), plan.get(), output, plan->source.size());
}

bool ResolvePlannedTextFast(Block* store, const PlannedStep& tag, char** output, bool* outvarPossible,
                            int escape) {
    if (!store || !output || !*output) return false;
    PlannedValues values;
    // The most room the usual way asks for: it would not grow the block either.
    if (!ReadPlannedValues(store, tag, escape, &values) || !HasRoom(*output, values.total + 19)) return false;
    WritePlannedValues(tag, values, *output);
    if (outvarPossible) *outvarPossible = values.outvar;
    return true;
}

int ResolvePlannedText(Block* store, const PlannedStep& tag, char** output, bool* outvarPossible,
                       int escapeKnown) {
    if (!output) return 0;
    WaitEngineReady();
    if (!store) {
        MemFree(*output);
        *output = nullptr;
        return 0;
    }
    // A block already held is written over: the text written is the same.
    if (!EnsureRoom(store, output, 20)) return 0;
    const char* source = tag.text.c_str();
    const std::size_t n = tag.text.size();
    std::size_t i = 0, j = 0;
    int ok = 1;
    int nesting = TagNesting();
    auto copy = [&](std::size_t to) {
        if (to <= i) return true;
        if (!EnsureRoom(store, output, j + (to - i) + 19)) return false;
        std::memcpy(*output + j, source + i, to - i);
        j += to - i;
        i = to;
        return true;
    };
    // Only a value with an "o" can make an OUTVAR name of a text free of one.
    bool outvar = !tag.outvarFree;
    bool finished = Shielded([&] {
        const int escape = tag.colons.empty() ? 0
                           : escapeKnown >= 0 ? escapeKnown
                                              : block_has_known(store, "i_priv_escq");
        for (const ColonSpan& colon : tag.colons) {
            // A name not found is left as text (i stops after the colon).
            const char* value = nullptr;
            if (!copy(colon.colon) || !ExpandPlannedColon(store, source, output, &i, &j, colon, escape,
                                                          outvar ? nullptr : &value)) {
                ok = 0;
                return;
            }
            if (!outvar) outvar = !value || std::strpbrk(value, "oO");
        }
        if (!copy(n)) {
            ok = 0;
            return;
        }
        (*output)[j] = '\0';
    });
    if (!finished) {
        SetTagNesting(nesting);
        LogFault("Exception in rvexil", store, i, j, source, n);
    }
    if (outvarPossible) *outvarPossible = outvar || !finished;
    return ok;
}

}  // namespace vexil

extern "C" int ResolveVexil(Block* store, const char* source, char** output) {
    return vexil::ResolveSource(store, source, nullptr, output);
}

namespace vexil {

int ResolveNotingTags(Block* store, const char* source, char** output, TagSpans* spans) {
    spans->clear();
    return ResolveSource(store, source, nullptr, output, SIZE_MAX, spans);
}

int ResolveInner(Block* store, const char* source, char** output) {
    return ResolveVexil(store, source, output) ? 1 : 0;
}

int ResolveInto(Block* store, const std::string& source, std::string* text) {
    char* result = nullptr;
    int ok = ResolveVexil(store, source.c_str(), &result);
    if (ok) *text = result ? result : "";
    MemFree(result);
    return ok;
}

int ResolveSqlTags(Block* store, const char* text, char** output) {
    TagSpans spans;
    if (!ResolveNotingTags(store, text, output, &spans)) return 0;
    for (const auto& [begin, end] : spans) {
        std::string written(*output + begin, end - begin);
        if (!IsPlainNumber(written.c_str())) {
            SetError(store, 740);
            return 0;
        }
    }
    return 1;
}

int ResolveColons(Block* store, const char* source, char** output) {
    if (!output) return 0;
    MemFree(*output);
    *output = nullptr;
    if (!store) return 0;
    if (!source) source = "";
    if (!MakeRoom(store, output, 2)) return 0;
    std::size_t i = 0, j = 0;
    std::size_t n = std::strlen(source);
    int ok = 1;
    bool finished = Shielded([&] {
        while (source[i] && i <= n) {
            if (std::size_t run = std::strcspn(source + i, ":")) {
                if (!MakeRoom(store, output, j + run + 1)) {
                    ok = 0;
                    return;
                }
                std::memcpy(*output + j, source + i, run);
                i += run;
                j += run;
            }
            (*output)[j] = '\0';
            if (!source[i]) break;
            if (!ParseColonVariable(store, source, output, &i, &j)) {
                ok = 0;
                return;
            }
        }
        if (*output) (*output)[j] = '\0';
    });
    if (!finished) LogFault("Exception in rvexilc", store, i, j, source, n);
    return ok;
}

}  // namespace vexil
