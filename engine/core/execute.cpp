#include "engine/core/execute.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/directives.h"
#include "engine/core/errors.h"
#include "engine/core/fault_guard.h"
#include "engine/core/globals.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/profile.h"
#include "engine/core/query_text.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/srvvars.h"
#include "engine/core/system.h"
#include "engine/core/tags.h"
#include "engine/core/variables.h"
#include "platform/text/ascii.h"

namespace vexil {
namespace {

constexpr const char kErrorPage[] =
    "<HTML><BODY BGCOLOR=WHITE TEXT=BLACK><FONT SIZE=+3><CENTER>Error Ocurred - No Error Handling "
    "Specified.  </CENTER><br></FONT><p><CENTER>Error handling by "
    "<A HREF=\"http://www.dravik.com/vexil/\">Vexil</A> from "
    "<A HREF=\"http://www.dravik.com/\">Dravik</A></CENTER><br></BODY></HTML>";

// Nesting of tags inside the resolutions of the request running on this thread.
thread_local int t_nesting = 0;

// Error handlers running on this thread: a failure inside one ends its text
// and never runs a handler again.
thread_local int t_inHandler = 0;
// The tag text of the handler running on the thread (CurrentRunningTag).
thread_local RunningTag t_runningTag;

// Whether the thread's stack is close enough to its end that another level
// could overrun it, whatever the nesting setting allows.
bool StackNearlySpent() {
    thread_local std::uintptr_t floor = 0;
    if (!floor) {
        floor = 1;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* low = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &low, &size) == 0 && low)
                floor = reinterpret_cast<std::uintptr_t>(low) + std::min<std::size_t>(size / 4, 256 * 1024);
            pthread_attr_destroy(&attr);
        }
    }
    char here = 0;
    return reinterpret_cast<std::uintptr_t>(&here) < floor;
}

struct NestingLevel {
    NestingLevel() { ++t_nesting; }
    ~NestingLevel() { --t_nesting; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
};

bool EndsName(char c) {
    return c == '\0' || c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
           c == '\f' || c == '-';
}

bool IsQuote(char c) { return c == '"' || c == '\'' || c == '`'; }

// The tag's name at `at` (the character after "<") into `name` (lower case,
// zero-filled to 33) and its slot in the tag table; `length` gets the name's.
int TagIndexAt(const char* at, char (&name)[33], std::size_t* length) {
    std::size_t k = 0;
    while (k < 32 && !EndsName(at[k])) {
        name[k] = at[k];
        ++k;
    }
    name[k] = '\0';
    *length = k;
    char lookup[33];
    std::memcpy(lookup, name, sizeof lookup);
    int index;
    const BuildProfile& profile = Profile();
    if (profile.findTag) {
        for (std::size_t c = 0; c < k; ++c)
            if (lookup[c] >= 'a' && lookup[c] <= 'z') lookup[c] = static_cast<char>(lookup[c] - ('a' - 'A'));
        index = profile.findTag(lookup);
    } else {
        index = LookupTag(lookup);
    }
    AsciiLowerInPlace(name);
    return index;
}

// The tag's name (a zero-filled buffer of 33) is the word: a compare of
// fixed size, which the compiler does in place.
template <std::size_t N>
bool NameIs(const char (&name)[33], const char (&word)[N]) {
    static_assert(N <= 33);
    return std::memcmp(name, word, N) == 0;
}

bool Equals(const char* a, const char* b) { return SameName(a ? a : "", b); }

void Release(char** text) {
    MemFree(*text);
    *text = nullptr;
}

// One tag text's block kept for the thread's next tag text: most tags are
// short HTML ones, each of which took a fresh block and freed it. A block
// larger than this is not kept.
constexpr std::size_t kSpareTextLimit = 1024;

struct SpareText {
    char* block;
    bool released;  // the thread's end frees the block
};
// Plain, so that reaching it costs no initialisation check.
thread_local SpareText t_spareText{nullptr, false};

struct SpareTextRelease {
    ~SpareTextRelease() {
        MemFree(t_spareText.block);
        t_spareText.block = nullptr;
    }
};
thread_local SpareTextRelease t_spareTextRelease;

// Release, keeping the block for the next tag text when there is room.
void ReleaseText(char** text) {
    SpareText& spare = t_spareText;
    if (*text && !spare.block && MemSize(*text) <= kSpareTextLimit) {
        if (!spare.released) {
            (void)&t_spareTextRelease;  // registers the release at the thread's end
            spare.released = true;
        }
        spare.block = *text;
    } else {
        MemFree(*text);
    }
    *text = nullptr;
}

std::string Value(Block* store, const char* name) { return block_find(store, name); }

struct PageSqlAttribute {
    TagHandler handler;
    const char* name;
};
// Filled at start, before any page runs.
PageSqlAttribute g_pageSql[16];
std::size_t g_pageSqlCount = 0;

// Set at start, before any page runs.
TagHandler g_pageDirective = nullptr;

struct QuickEntry {
    TagHandler handler;
    QuickPlan plan;
    QuickRun run;
};
// Filled at start, before any page runs.
QuickEntry g_quick[8];
std::size_t g_quickCount = 0;

const QuickEntry* QuickOf(TagHandler handler) {
    for (std::size_t k = 0; k < g_quickCount; ++k)
        if (g_quick[k].handler == handler) return &g_quick[k];
    return nullptr;
}

const char* PageSqlAttributeOf(TagHandler handler) {
    for (std::size_t k = 0; k < g_pageSqlCount; ++k)
        if (g_pageSql[k].handler == handler) return g_pageSql[k].name;
    return nullptr;
}

void LogScanFailure(Block* store) {
    if (!CurrentSettings()->errorLog) return;
    ErrorLogStamp();
    ErrorLogLine(("Error Code : " + Value(store, "i_error")).c_str(), true);
    ErrorLogLine(block_find(store, "i_path"), true);
}

// The names of the cookies in a Cookie header value, read as ParseCookies
// reads them.
void AddCookieNames(const char* header, std::set<std::string>& names) {
    std::string text = header ? header : "";
    URLDecodeInPlace(text.data());
    text.resize(std::strlen(text.c_str()));
    std::size_t k = 0;
    while (k < text.size()) {
        std::size_t semi = text.find(';', k);
        if (semi == std::string::npos) semi = text.size();
        std::string pair = text.substr(k, semi - k);
        std::size_t first = pair.find_first_not_of(' ');
        if (first != std::string::npos)
            names.insert(ascii::toLower(pair.substr(first, pair.find('=') - first)));
        k = semi + 1;
    }
}

// The error log's variable dump leaves out the values that carry secrets:
// the request body, authorization headers, cookie headers and the cookies.
void DumpVariables(Block* store) {
    std::set<std::string> cookies;
    Block* cursor = store;
    char* name = nullptr;
    char* value = nullptr;
    while (block_next(&cursor, &name, &value))
        if (name && ascii::toLower(name).find("cookie") != std::string::npos) AddCookieNames(value, cookies);
    char* header = nullptr;
    if (GetSRVVar(store, &header, "HTTP_COOKIE", 1)) AddCookieNames(header, cookies);
    MemFree(header);
    for (const Block* node = store; node && node->name && node->value; node = node->next) {
        const char* name = node->name;
        if (!*name) continue;
        std::string lower = ascii::toLower(name);
        bool hidden = lower == "i_priv_post" || lower.find("authorization") != std::string::npos ||
                      lower.find("cookie") != std::string::npos || cookies.count(lower) ||
                      IsSecretAttribute(name);
        std::string line = name;
        line += hidden ? " (hidden)" : " " + block_shown_value(node);
        ErrorLogLine(line.c_str(), true);
    }
}

std::string Encoded(Block* store, const char* text) {
    char* buffer = nullptr;
    std::string result;
    if (URLEncode(store, &buffer, text)) result = buffer;
    MemFree(buffer);
    return result;
}

void SetRedirect(Block* store, int code) {
    std::string page = CurrentSettings()->noErrorPage;
    if (page.empty()) return;
    std::string location = page + "?i_error=" + std::to_string(code) +
                           "&i_errortext=" + Encoded(store, ErrorText(code)) +
                           "&i_prevpage=" + Encoded(store, block_find(store, "i_path")) +
                           "&i_sqlerrortext=" + Encoded(store, block_find(store, "i_sqlerrortext"));
    if (location.size() > 1024) location.resize(1024);
    block_revise(store, "i_priv_protocol_status", "302");
    block_revise(store, "i_priv_redir", location.c_str());
}

constexpr KnownName kRecurse("VEXIL_PRIV_RECURSE");

// What every engine tag leaves before its handler runs: the tag marker and
// the recursion flag.
void WriteMarks(Block* store, const PlannedStep& tag) {
    block_revise_known(store, "i_priv_tcall", tag.marker);
    if (tag.index == 0) return;
    // Nearly always "true" already, from the tag before: a look costs less
    // than the write, which would leave it the same.
    const Block* recurse = block_entry_keyed(store, kRecurse.text, kRecurse.key);
    if (!recurse || recurse->kind != ValueKind::Text || !recurse->value ||
        std::strcmp(recurse->value, "true") != 0)
        block_revise_known(store, kRecurse, "true");
}

// The state of one tag run, freed on every way out.
struct TagRun {
    const TagTextResolver* resolver;
    Block* store;
    const char* source;
    char** output;
    std::size_t* position;
    std::size_t* outputPosition;
    char name[33] = {};
    int index = 0;
    char* text = nullptr;
    char* resolved = nullptr;
    char* handlerOutput = nullptr;
    char* outvar = nullptr;
    char* ehandle = nullptr;
    // A tag of a template plan: its slot, end and text are known.
    const PlannedStep* planned = nullptr;
    const PlanRunState* planRun = nullptr;
    // The output's text length: the resolver's write position on entry,
    // kept with every change, so the output is never measured again.
    std::size_t length = 0;
    // False when the resolved text is known to name no OUTVAR.
    bool outvarPossible = true;

    const RunningTag outerTag = t_runningTag;
    // Held by an iEQ that may set a global from before its text is resolved
    // until its handler is done: the text may read that global (a counter's
    // `:n` plus one), and no other change of the globals may come between.
    std::unique_lock<std::recursive_mutex> globalChange{};

    void holdGlobalChange(const char* raw) {
        if (!NameIs(name, "ieq") || !raw || globalChange.owns_lock()) return;
        static const char kWord[] = "global";
        for (const char* p = raw; *p; ++p) {
            std::size_t k = 0;
            while (k < 6 && (p[k] | 0x20) == kWord[k]) ++k;  // ASCII letters folded, no others match
            if (k == 6) {
                globalChange = std::unique_lock(GlobalChangeLock());
                return;
            }
        }
    }

    ~TagRun() {
        t_runningTag = outerTag;
        if (text) ReleaseText(&text);
        if (resolved) ReleaseText(&resolved);
        if (handlerOutput) Release(&handlerOutput);
        if (outvar) Release(&outvar);
        if (ehandle) Release(&ehandle);
        *outputPosition = *output ? length : 0;
    }

    int append(const char* more) {
        return more ? AppendAt(store, output, &length, more, std::strlen(more)) : 1;
    }

    void clearOutput() {
        if (*output) **output = '\0';
        length = 0;
    }

    void walkStore(const char* when) {
        if (block_probe_reads_head_only(store)) return;
        if (!Shielded([&] { block_probe(store); })) {
            ErrorLogLine(when, true);
            ErrorLogLine(block_find(store, "i_path"), true);
            ErrorLogNumber(index, true);
        }
    }

    int callHandler() {
        if (index > 0 && !TagEnabled(index)) {
            SetError(store, 140);
            return 0;
        }
        TagHandler handler = HandlerOf(index);
        if (!handler) return 0;
        int result = 0;
        // Kept past the handler, for the executor's own reads of the text
        // (OUTVAR, EHANDLE); the run's end gives the outer one back.
        t_runningTag = {resolved, planned ? planned->text.c_str() : text ? text : resolved};
        bool finished = Shielded(
            [&] { result = handler(resolved, store, &handlerOutput, source, position, outputPosition); });
        if (finished) return result;
        DiagLog("Exception", true);
        BootLogStamp();
        BootLog(("Exception in " + std::string(resolved)).c_str(), true);
        ErrorLogStamp();
        ErrorLogLine(("Exception in " + std::string(resolved)).c_str(), true);
        ErrorLogNumber(static_cast<long>(reinterpret_cast<std::uintptr_t>(handler)), true);
        ErrorLogNumber(static_cast<long>(reinterpret_cast<std::uintptr_t>(store)), true);
        ErrorLogLine(handlerOutput ? handlerOutput : "", true);
        ErrorLogLine(source, true);
        ErrorLogNumber(static_cast<long>(*position), true);
        ErrorLogNumber(static_cast<long>(*outputPosition), true);
        SetError(store, 90);
        return 0;
    }

    int succeeded() {
        // Most tags name no OUTVAR: its empty default would change nothing.
        if (outvarPossible && HasDirective(resolved, "OUTVAR")) {
            if (!GetDirectiveResolved(resolved, store, "OUTVAR", &outvar, "")) return 0;
            bool finished = !(outvar && *outvar) || Shielded([&] {
                block_revise(store, outvar, handlerOutput ? handlerOutput : "");
                Release(&handlerOutput);
            });
            if (!finished) ErrorLogLine("Res was bad and excepted", true);
        }
        if (handlerOutput && !append(handlerOutput)) return 0;
        return 1;
    }

    // The tag failed in its handler: record the detail, then either let the
    // page handle it in place or trap it.
    int failed() {
        int code = static_cast<int>(DecimalValue(block_find(store, "i_error")));
        char line[48];
        std::snprintf(line, sizeof line, "Error Code : %d", code);
        bool sql = Value(store, "i_error") == "350";
        if (CurrentSettings()->errorLog) {
            ErrorLogStamp();
            ErrorLogLine(line, true);
            ErrorLogLine(block_find(store, "i_path"), true);
            ErrorLogLine(resolved, true);
            if (sql) {
                ErrorLogLine(block_find(store, "i_sqlerrortext"), true);
                ErrorLogLine(block_find(store, "i_sqlerrorstmt"), true);
            }
            if ((code == 90 || code == 740) && !Shielded([&] { DumpVariables(store); }))
                ErrorLogLine("heapdump blew up here", true);
            ErrorLogLine("", true);
        }
        // The detail may be shown on an error page: no secret in it either.
        std::string detail = std::string(line) + "<br>" + block_find(store, "i_path") + "<br>" +
                             HideSecrets(resolved) + "<br>";
        if (sql) detail += Value(store, "i_sqlerrortext") + Value(store, "i_sqlerrorstmt") + "<br>";
        block_revise(store, "i_errordetail", detail.c_str());

        int read = 1;
        bool inline_ = false;
        if (!Shielded([&] {
                read = GetDirectiveResolved(resolved, store, "EHANDLE", &ehandle, "");
                inline_ = read && Equals(ehandle, "inline");
            })) {
            read = 1;
            inline_ = false;
        }
        if (!read) return 0;
        if (inline_) {
            Release(&handlerOutput);
            return 1;
        }
        if (handlerOutput) {
            if (!append(handlerOutput)) return 0;
            Release(&handlerOutput);
        }
        return trap();
    }

    int trap() {
        std::size_t end = std::strlen(source);
        int code = static_cast<int>(DecimalValue(block_find(store, "i_error")));
        // Past the nesting bound, or when the handler itself failed, the
        // request answers 500; past the bound a handler would only go deeper.
        if (code == 830 || t_inHandler > 0) MarkRequestFailed();
        if (IsBlock(store, "i_priv_error") || t_inHandler > 0) {
            *position = end;
            return 0;
        }
        block_revise(store, "i_priv_error", kErrorPage);
        int result = 0;
        switch (code) {
            case 10:
            case 360:
            case 370:
            case 3210:
                Release(&handlerOutput);
                if (!BufSet(store, &handlerOutput, "")) return 0;
                break;
            case 770:
                block_delete(store, "i_priv_error");
                Release(&handlerOutput);
                break;
            default:
                if (!IsBlock(store, "i_priv_evexil") || code == 830) {
                    // The built-in error page follows the output: after
                    // iClear it stands alone.
                    if (IsBlock(store, "i_priv_clear")) {
                        clearOutput();
                        *outputPosition = 0;
                    }
                    SetRedirect(store, code);
                    return 0;
                }
                {
                    // The handler runs one level deeper than the failed tag.
                    ++t_inHandler;
                    NestingLevel level;
                    std::size_t zero1 = 0, zero2 = 0;
                    result =
                        iErrorTrap(resolved ? resolved : "", store, &handlerOutput, source, &zero1, &zero2);
                    --t_inHandler;
                }
                if (Equals(block_find(store, "i_priv_resume"), "block")) *position = end;
                block_delete(store, "i_priv_resume");
                break;
        }
        if (!result) *position = end;
        if (IsBlock(store, "i_priv_clear")) {
            clearOutput();
            *outputPosition = 0;
        }
        if (handlerOutput) block_revise(store, "i_priv_error", result ? "" : handlerOutput);
        return result;
    }

    // A planned tag up to its handler: its marker, the bounds and its text
    // resolved, under one guard while nothing unusual happens; each step
    // that faulted, and a text the quick way cannot resolve, goes again the
    // usual way, whose outcome it then has. -1 to go on to the handler, else
    // what the tag run returns.
    int startPlanned(bool checked) {
        index = planned->index;
        std::memcpy(name, planned->name, sizeof name);
        holdGlobalChange(planned->text.c_str());
        const int escape = checked ? planRun->escape : -1;
        int done = 0;  // 1: marker written, 2: bounds passed, 3: text resolved
        int code = 0;
        bool swapped = false;
        auto bounds = [&] {
            if ((!checked && t_nesting > RequestNestingLimit()) || StackNearlySpent()) return 830;
            if (!checked && RequestTimeSpent()) return 110;
            return 0;
        };
        Shielded([&] {
            WriteMarks(store, *planned);
            *position = planned->end;
            done = 1;
            if ((code = bounds()) != 0) return;
            done = 2;
            // The resolution writes into the thread's spare block when there is one.
            std::swap(resolved, t_spareText.block);
            swapped = true;
            if (resolver->plannedFast(store, *planned, &resolved, &outvarPossible, escape)) done = 3;
        });
        if (done == 0) {
            ErrorLogLine("exception in pt1", true);
            SetError(store, 90);
            return trap();
        }
        if (done == 1 && !code) code = bounds();
        if (code) {
            SetError(store, code);
            return trap();
        }
        if (done < 3) {
            if (!swapped) std::swap(resolved, t_spareText.block);
            if (!resolver->planned(store, *planned, &resolved, &outvarPossible, escape)) return 0;
        }
        return -1;
    }

    int run() {
        length = *output ? *outputPosition : 0;
        PumpMessages();
        std::size_t lt = *position;
        if (source[lt + 1] == '\0') return 0;
        NestingLevel level;
        // A planned tag right after the plain runs that checked the nesting
        // (one level out: the same bound), the time and the author mode:
        // only its marker was written since. Its deeper stack is its own.
        const bool checked = planned && planRun && planRun->checked;
        if (planned) {
            if (int ended = startPlanned(checked); ended >= 0) return ended;
        } else {
            bool haveText = false;
            bool finished = Shielded([&] {
                std::size_t k = 0;
                index = TagIndexAt(source + lt + 1, name, &k);
                char marker[16];
                *std::to_chars(marker, marker + sizeof marker - 1, 2 * index + 1).ptr = '\0';
                block_revise_known(store, "i_priv_tcall", marker);
                if (index > 0) block_revise_known(store, "VEXIL_PRIV_RECURSE", "true");
                bool quotes = index != 0 && !NameIs(name, "irem");
                haveText = GetTagText(store, source, &text, position, quotes) != 0;
            });
            if (!finished) {
                ErrorLogLine("exception in pt1", true);
                if (!haveText) SetError(store, 90);
            }
            if (!haveText) return trap();
            holdGlobalChange(text);
            if (t_nesting > RequestNestingLimit() || StackNearlySpent()) {
                SetError(store, 830);
                return trap();
            }
            if (RequestTimeSpent()) {
                SetError(store, 110);
                return trap();
            }
            if (!HoldsTagOrColon(text)) {
                // A text with neither a tag nor a colon in it resolves to itself.
                resolved = text;
                text = nullptr;
            } else if (!resolver->text(store, text,
                                       index > 0 ? PageSqlAttributeOf(HandlerOf(index)) : nullptr,
                                       &resolved)) {
                return 0;
            }
        }
        if (!checked && block_has_known(store, "i_priv_author") && !NameIs(name, "/iauthor")) {
            if (!append("<") || !append(resolved) || !append(">")) return 0;
        }
        // The plan keeps these out.
        if (!planned && (NameIs(name, "ipush") || NameIs(name, "iclear")))
            block_revise(store, "i_priv_pushdata", *output ? *output : "");
        walkStore("block corrupt about to execute");
        *outputPosition = *output ? length : 0;
        int result = callHandler();
        // A handler that moved the write position to the start (push, clear) drops what was written.
        if (*outputPosition == 0 && *output) clearOutput();
        walkStore("block corrupt - just executed");
        return result ? succeeded() : failed();
    }
};

}  // namespace

const char* BuiltInErrorPage() { return kErrorPage; }

RunningTag CurrentRunningTag() { return t_runningTag; }

int TagNesting() { return t_nesting; }
void SetTagNesting(int level) { t_nesting = level; }

bool IsPlainNumber(const char* t) {
    int digits = 0, points = 0;
    for (; *t; ++t) {
        if (*t >= '0' && *t <= '9')
            ++digits;
        else if (*t == '.' && !points)
            ++points;
        else
            return false;
    }
    return digits > 0;
}

int CheckSqlTagVariables(Block* store, const char* text) {
    int depth = 0;
    char quote = 0;
    for (const char* p = text; p && *p; ++p) {
        char c = *p;
        if (!depth) {
            char next = p[1];
            if (c == '<' && ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '/'))
                depth = 1;
            continue;
        }
        if (quote) {
            if (c == quote) quote = 0;
        } else if (IsQuote(c)) {
            quote = c;
        } else if (c == '<') {
            ++depth;
        } else if (c == '>') {
            --depth;
            continue;
        }
        if (c != ':') continue;
        const char* end = p + ColonNameEnd(p, 0);
        if (end == p + 1) continue;
        std::string name(p + 1, end);
        char* value = nullptr;
        ValueKind kind = block_kind(store, name.c_str());
        bool found =
            (kind == ValueKind::Text || kind == ValueKind::Data) && GetVariable(store, &value, name.c_str());
        bool plain = !found || IsPlainNumber(value ? value : "");
        MemFree(value);
        if (!plain) {
            SetError(store, 740);
            return 0;
        }
        p = end - 1;
    }
    return 1;
}

void SetPageDirectiveHandler(TagHandler handler) { g_pageDirective = handler; }

void SetQuickRun(TagHandler handler, QuickPlan plan, QuickRun run) {
    if (QuickOf(handler) || g_quickCount == sizeof g_quick / sizeof g_quick[0]) return;
    g_quick[g_quickCount++] = {handler, plan, run};
}

void SetPageSqlAttribute(TagHandler handler, const char* attribute) {
    if (PageSqlAttributeOf(handler) || g_pageSqlCount == sizeof g_pageSql / sizeof g_pageSql[0]) return;
    g_pageSql[g_pageSqlCount++] = {handler, attribute};
}

bool RunInertTag(Block* store, const PlannedStep& tag, std::size_t* position) {
    // The checks the executor makes of a tag beyond the plain runs' ones.
    if (!TagEnabled(tag.index) || StackNearlySpent()) return false;
    PumpMessages();
    // Under the resolution's guard, as the plain runs' marker is written.
    WriteMarks(store, tag);
    *position = tag.end;
    return true;
}

int ExecuteTag(const TagTextResolver& resolver, Block* store, const char* source, char** output,
               std::size_t* position, std::size_t* outputPosition, const PlannedStep* planned,
               const PlanRunState* planRun) {
    if (!store || !source || !output || !position || !outputPosition) return 0;
    // A tag inside a kept SQL value resolves its own text as any other.
    ColonsKept mode(false);
    TagRun run{&resolver, store, source, output, position, outputPosition};
    run.planned = planned;
    run.planRun = planRun;
    return run.run();
}

namespace {

// The entry of `items` (ordered by `key`) at `position`, or null; `hint`
// carries where the last search ended, since rows ask in order.
template <typename Item, typename Key>
const Item* SeekAt(const std::vector<Item>& items, Key Item::*key, std::size_t position, std::size_t* hint) {
    std::size_t k = *hint;
    if (k > items.size() || (k > 0 && items[k - 1].*key >= position))
        k = static_cast<std::size_t>(
            std::lower_bound(items.begin(), items.end(), position,
                             [key](const Item& item, std::size_t p) { return item.*key < p; }) -
            items.begin());
    while (k < items.size() && items[k].*key < position) ++k;
    *hint = k;
    return k < items.size() && items[k].*key == position ? &items[k] : nullptr;
}

}  // namespace

const PlannedStep* TemplatePlan::seekStep(std::size_t position, std::size_t* hint) const {
    return SeekAt(steps, &PlannedStep::start, position, hint);
}

const ColonSpan* TemplatePlan::seekColon(std::size_t position, std::size_t* hint) const {
    return SeekAt(colons, &ColonSpan::colon, position, hint);
}

namespace {

// Where GetTagText would end the tag whose text starts at `at` (after "<"):
// the matching ">", or null when unclosed.
const char* TagTextEnd(const char* at, bool honourQuotes) {
    int depth = 1;
    char quote = 0;
    for (; *at; ++at) {
        char c = *at;
        if (honourQuotes && IsQuote(c)) {
            if (!quote)
                quote = c;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (honourQuotes && quote) continue;
        if (c == '<')
            ++depth;
        else if (c == '>' && --depth == 0)
            return at;
    }
    return nullptr;
}

// The colon variable whose colon stands at k, its name as the resolver reads
// it; false when it has none, or one too long to be a name.
bool ColonNameAt(const char* text, std::size_t k, ColonSpan* span) {
    const std::size_t stop = ColonNameEnd(text, k);
    if (stop == k + 1 || stop - k - 1 > kLongestColonName) return false;
    span->name.assign(text + k + 1, stop - k - 1);
    // The plan reads its variables from the store; the server's facts are
    // left to the resolver, which asks the server.
    if (IsServerFact(span->name.c_str())) return false;
    span->colon = k;
    span->end = stop;
    span->key = KeyOfName(text + k + 1, stop - k - 1);
    span->marker = SameName(span->name.c_str(), "i_priv_tcall");
    return true;
}

// Whether no OUTVAR name can appear in the tag text once its colon variables
// hold values without an "o": none stands in the text between them, and no
// piece that a value follows ends with the start of one.
bool OutvarFree(const std::string& text, const std::vector<ColonSpan>& colons) {
    static constexpr char kName[] = "outvar";
    constexpr std::size_t kLength = sizeof kName - 1;
    auto clean = [&](std::size_t from, std::size_t to, bool valueFollows) {
        std::string piece = ascii::toLower(text.substr(from, to - from));
        if (piece.find(kName) != std::string::npos) return false;
        for (std::size_t n = 1; valueFollows && n < kLength && n <= piece.size(); ++n)
            if (piece.compare(piece.size() - n, n, kName, n) == 0) return false;
        return true;
    };
    std::size_t from = 0;
    for (const ColonSpan& colon : colons) {
        if (!clean(from, colon.colon, true)) return false;
        from = colon.end;
    }
    return clean(from, text.size(), false);
}

// Whether a page directive's text (at the character after "<") asks, or
// may once resolved, for the text after it to be unscrambled.
bool MayUnscramble(const char* at) {
    const char* end = TagTextEnd(at, true);
    const std::string text = end ? std::string(at, end) : std::string(at);
    return text.find_first_of(":<") != std::string::npos || HasDirective(text.c_str(), "D") ||
           HasDirective(text.c_str(), "DD");
}

// The colon variables of a tag text as ResolveVexil meets them (a colon
// inside double quotes is text); false when one has no name or one too long
// to be a name, which the plan leaves to the resolver.
bool FindColons(const std::string& text, std::vector<ColonSpan>* colons) {
    bool literal = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        char c = text[k];
        if (c == '"') literal = !literal;
        if (c != ':' || literal) continue;
        ColonSpan span{};
        if (!ColonNameAt(text.c_str(), k, &span)) return false;
        colons->push_back(span);
        k = span.end - 1;
    }
    return true;
}

}  // namespace

TemplatePlan PlanTemplate(const char* source) { return PlanTemplate(std::string_view(source ? source : "")); }

TemplatePlan PlanTemplate(std::string_view source) {
    TemplatePlan plan;
    plan.source = source;
    const char* page = plan.source.c_str();
    for (const char* lt = std::strchr(page, '<'); lt; lt = std::strchr(lt + 1, '<')) {
        if (lt[1] == '\0') break;
        PlannedStep step{};
        std::size_t length = 0;
        step.index = TagIndexAt(lt + 1, step.name, &length);
        if (step.index > 0 && HandlerOf(step.index) == g_pageDirective && MayUnscramble(lt + 1))
            plan.rewritesItself = true;
        // The names the executor treats apart from their slot stay out.
        if (NameIs(step.name, "ipush") || NameIs(step.name, "iclear") || NameIs(step.name, "/iauthor"))
            continue;
        step.start = static_cast<std::size_t>(lt - page);
        if (step.index > 0) {
            // The resolver's own work (nested tags, page SQL) is not planned.
            if (PageSqlAttributeOf(HandlerOf(step.index))) continue;
            const char* end = TagTextEnd(lt + 1, !NameIs(step.name, "irem"));
            if (!end) continue;
            step.text.assign(lt + 1, end);
            if (step.text.find('<') != std::string::npos || !FindColons(step.text, &step.colons)) continue;
            step.end = static_cast<std::size_t>(end - page) + 1;
            step.outvarFree = OutvarFree(step.text, step.colons);
            step.inert = HandlerOf(step.index) == EmptyTagHandler && step.colons.empty() && step.outvarFree;
            if (const QuickEntry* quick = QuickOf(HandlerOf(step.index)); quick && quick->plan(&step))
                step.quick = quick->run;
            *std::to_chars(step.marker, step.marker + sizeof step.marker - 1, 2 * step.index + 1).ptr = '\0';
            plan.steps.push_back(std::move(step));
            continue;
        }
        // An unknown tag: its text's end as GetTagText finds it for such a
        // tag (quotes not honoured).
        const char* end = TagTextEnd(lt + 1, false);
        if (!end) continue;
        std::string text(lt, end + 1);
        step.end = static_cast<std::size_t>(end - page) + 1;
        if (text.find(':', 1) != std::string::npos && text.find('<', 1) == std::string::npos) {
            // A link or form field that carries a value (a row's id): run
            // as a tag, its variables found once.
            step.text.assign(lt + 1, end);
            if (!FindColons(step.text, &step.colons) || step.colons.empty()) continue;
            step.unknownTag = true;
            step.outvarFree = OutvarFree(step.text, step.colons);
            step.passesAsText = std::count(step.text.begin(), step.text.end(), ':') ==
                                    static_cast<std::ptrdiff_t>(step.colons.size()) &&
                                std::none_of(step.colons.begin(), step.colons.end(),
                                             [](const ColonSpan& c) { return c.marker; });
            std::strcpy(step.marker, "1");
            plan.steps.push_back(std::move(step));
            continue;
        }
        // The text read with its ">": no directive name ends in one.
        if (text.find_first_of("<:", 1) != std::string::npos || HasDirective(text.c_str() + 1, "OUTVAR"))
            continue;
        // It joins the plain run before it when only text that the resolver
        // copies as it stands lies between them.
        if (!plan.steps.empty()) {
            PlannedStep& last = plan.steps.back();
            const std::size_t gap = step.start - last.end;
            if (last.plain() && last.end <= step.start && std::strcspn(page + last.end, "<:\"") >= gap) {
                last.text.append(page + last.end, step.end - last.end);
                last.end = step.end;
                continue;
            }
        }
        step.text = std::move(text);
        plan.steps.push_back(std::move(step));
    }
    // Each colon on its own: which the resolution meets depends on the row.
    for (const char* colon = std::strchr(page, ':'); colon; colon = std::strchr(colon + 1, ':')) {
        ColonSpan span{};
        if (ColonNameAt(page, static_cast<std::size_t>(colon - page), &span)) plan.colons.push_back(span);
    }
    return plan;
}

namespace {

// The plans a thread made last, each with the tag table's version it was
// made under.
template <std::size_t N>
struct KeptPlans {
    struct Kept {
        unsigned version = 0;
        std::shared_ptr<const TemplatePlan> plan;
    };
    std::array<Kept, N> kept;
    std::size_t next = 0;

    std::shared_ptr<const TemplatePlan> find(std::string_view source, unsigned version) const {
        for (const Kept& k : kept)
            if (k.plan && k.version == version && k.plan->source == source) return k.plan;
        return nullptr;
    }
    std::shared_ptr<const TemplatePlan> keep(std::string_view source, unsigned version) {
        auto plan = std::make_shared<const TemplatePlan>(PlanTemplate(source));
        kept[next++ % N] = {version, plan};
        return plan;
    }
};

}  // namespace

std::shared_ptr<const TemplatePlan> KeptPlan(std::string_view source) {
    // Enough for the loops, clauses and templates of a page or two: a miss
    // costs a plan, more than a resolution without one. Behind one pointer:
    // the library's thread-local block stays small.
    thread_local std::unique_ptr<KeptPlans<16>> cache;
    const unsigned version = TagTableVersion();
    if (source.size() > kLongestKeptPlan) return std::make_shared<const TemplatePlan>(PlanTemplate(source));
    if (!cache) cache = std::make_unique<KeptPlans<16>>();
    if (auto plan = cache->find(source, version)) return plan;
    return cache->keep(source, version);
}

std::shared_ptr<const TemplatePlan> KeptPagePlan(std::string_view source) {
    // Apart from the loops' plans, which a page's own would push out: a
    // thread serves the few pages of a site again and again. A plan is held
    // outside the request's memory budget: a longer page gets none.
    thread_local std::unique_ptr<KeptPlans<8>> cache;
    if (source.size() > kLongestKeptPage) return nullptr;
    const unsigned version = TagTableVersion();
    if (!cache) cache = std::make_unique<KeptPlans<8>>();
    if (auto plan = cache->find(source, version)) return plan;
    return cache->keep(source, version);
}

bool PlainRunBounds() {
    return IsPassThrough(HandlerOf(0)) && t_nesting + 1 <= RequestNestingLimit() && !StackNearlySpent();
}

void WritePendingMarker(Block* store, PlanRunState* state) {
    if (!state->pending) return;
    state->pending = false;
    block_revise_known(store, "i_priv_tcall", "1");
}

int GetTagText(Block* store, const char* source, char** text, std::size_t* position, bool honourQuotes) {
    if (!text || !position || !source) return 0;
    int ok = 0;
    bool finished = Shielded([&] {
        std::size_t start = *position + 1;
        const char* end = TagTextEnd(source + start, honourQuotes);
        if (!end) {
            SetError(store, 720);
            LogScanFailure(store);
            return;
        }
        const std::size_t k = static_cast<std::size_t>(end - source);
        Release(text);
        std::swap(*text, t_spareText.block);
        if (!BufSetN(store, text, source + start, k - start)) return;
        *position = k + 1;
        ok = 1;
    });
    if (!finished) {
        DiagLog("exception in GTB", true);
        ErrorLogLine("exception in GTB", true);
        block_revise(store, "i_errordetail", "exception in GTB");
        return 0;
    }
    return ok;
}

int FindTagInPage(Block* store, const char* source, const char* name, std::size_t* position,
                  std::size_t* end) {
    if (!source || !name || !position || !end) return 0;
    int ok = 0;
    bool finished = Shielded([&] {
        std::size_t length = std::strlen(name);
        std::size_t n = std::strlen(source);
        for (std::size_t k = *position; k < n; ++k) {
            if (source[k] != '<') continue;
            std::size_t at = k + 1;
            if (n - at < length) break;
            bool same = true;
            for (std::size_t m = 0; m < length && same; ++m)
                same = AsciiLower(static_cast<unsigned char>(source[at + m])) ==
                       AsciiLower(static_cast<unsigned char>(name[m]));
            char after = source[at + length];
            if (!same || !(after == '\t' || after == '\n' || after == '\r' || after == ' ' || after == '>'))
                continue;
            const char* close = std::strchr(source + at + length, '>');
            if (!close) {
                SetError(store, 720);
                LogScanFailure(store);
                return;
            }
            *position = at;
            *end = static_cast<std::size_t>(close - source);
            ok = 1;
            return;
        }
    });
    if (!finished) {
        ErrorLogLine("Exception in FNTO", true);
        block_revise(store, "i_errordetail", "Exception in FNTO");
        return 0;
    }
    return ok;
}

int FindAliasedTag(Block* store, const char* source, const char* name, const char* alias,
                   std::size_t* position, std::size_t* end) {
    return FindAliasedTag(store, source, name, alias, "", position, end);
}

int FindAliasedTag(Block* store, const char* source, const char* name, const char* alias,
                   const char* defaultAlias, std::size_t* position, std::size_t* end) {
    if (!source || !name || !position || !end) return 0;
    int ok = 0;
    bool finished = Shielded([&] {
        for (;;) {
            if (!FindTagInPage(store, source, name, position, end)) return;
            char* text = nullptr;
            char* found = nullptr;
            std::size_t at = *position - 1;
            if (!GetTagText(store, source, &text, &at, true)) {
                MemFree(text);
                return;
            }
            if (!GetDirectiveResolved(text, store, "ALIAS", &found, defaultAlias ? defaultAlias : "")) {
                DiagLog("Getdir alias false", true);
                MemFree(text);
                MemFree(found);
                return;
            }
            bool match = Equals(found, alias ? alias : "");
            MemFree(text);
            MemFree(found);
            if (match) {
                ok = 1;
                return;
            }
            *position = *end;
        }
    });
    if (!finished) {
        ErrorLogLine("Exception in FNATO", true);
        block_revise(store, "i_errordetail", "Exception in FNATO");
        return 0;
    }
    return ok;
}

}  // namespace vexil
