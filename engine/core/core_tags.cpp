// The plain HTML pass-through and the error handler tags with their trap.
#include <atomic>
#include <cstring>
#include <string>

#include "engine/core/block.h"
#include "engine/core/core_handlers.h"
#include "engine/core/directives.h"
#include "engine/core/execute.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/requests.h"
#include "engine/core/resolver.h"
#include "engine/core/services.h"

namespace vexil {
namespace {

// Nulls the caller's pointer after freeing, so a handler that returns early leaves no dangling
// output behind.
void Release(char** text) {
    if (!text) return;
    MemFree(*text);
    *text = nullptr;
}

// Stores the page text from the current position through the closing tag under i_priv_evexil and
// moves the page position past it. The text is thus not run where it stands; iErrorTrap runs it
// later.
int ErrorHandlerTag(const char*, Block* store, char** output, const char* page, std::size_t* pagePosition,
                    std::size_t*) {
    Release(output);
    std::size_t start = *pagePosition;
    std::size_t at = start, end = 0;
    // Handler texts do not nest: the first closer ends the block.
    if (!FindTagInPage(store, page, "/IERROR", &at, &end)) return 0;
    // The closer's last character, at end, is included: with start 10 and end 29, 20 characters
    // are stored and the page goes on at 30.
    std::string handler(page + start, end + 1 - start);
    if (!block_revise(store, "i_priv_evexil", handler.c_str())) {
        SetError(store, 110);
        return 0;
    }
    *pagePosition = end + 1;
    return 1;
}

// Only clears the output. The stored handler text still holds its closing tag, so the tag needs a
// handler that lets the run go on.
int ErrorHandlerEnd(const char*, Block*, char** output, const char*, std::size_t*, std::size_t*) {
    Release(output);
    return 1;
}

// Leaves the i_priv_resume entry, holding ABORT's value or "tag" when that is absent. iErrorTrap
// looks for this entry once the handler text has run.
int ResumeTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    Release(output);
    char* abort = nullptr;
    int ok = GetDirectiveResolved(text, store, "ABORT", &abort, "tag");
    if (ok && !block_revise(store, "i_priv_resume", abort)) {
        SetError(store, 110);
        ok = 0;
    }
    MemFree(abort);
    return ok;
}

// Stops by failing with error 10, one of the two codes for which iErrorTrap returns 0 even when
// the handler asked to resume.
int StopTag(const char*, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    Release(output);
    SetError(store, 10);
    return 0;
}

struct NamedHandler {
    const char* name;
    TagHandler handler;
};

const NamedHandler kHandlers[] = {
    {"iError", ErrorHandlerTag},
    {"/iError", ErrorHandlerEnd},
    {"iResume", ResumeTag},
    {"istop", StopTag},
    {"!vexil", LoadPageDirective},
    {"ilistcreate", ListCreateTag},
    {"ilistinsert", ListInsertTag},
    {"ilistget", ListGetTag},
    {"ieval", EvalTag},
    {"iMath", MathTag},
    {"iCeil", CeilTag},
    {"iFloor", FloorTag},
    {"iAbs", AbsTag},
    {"imax", MaxTag},
    {"imin", MinTag},
    {"iBit", BitTag},
    {"iShift", ShiftTag},
    {"iBaseConv", BaseConvTag},
    {"iNumText", NumTextTag},
    {"iConfig", ConfigTag},
    {"iForth", EmptyTagHandler},
};

// A plain pointer without ownership: setting another store does not free the previous one.
std::atomic<Block*> g_javascripts{nullptr};

}  // namespace

Block* JavascriptStore() { return g_javascripts.load(); }
void SetJavascriptStore(Block* store) { g_javascripts.store(store); }

int PassThroughHandler(const char* text, Block* store, char** output, const char*, std::size_t*,
                       std::size_t*) {
    Release(output);
    if (!text) text = "";
    // A text without a colon resolves to itself.
    char* expanded = nullptr;
    int ok = std::strchr(text, ':') ? ResolveColons(store, text, &expanded) : 1;
    const char* inner = expanded ? expanded : text;
    if (ok) {
        std::size_t n = std::strlen(inner);
        // The 3 covers both angle brackets and the NUL, so "br" asks for 5 bytes.
        ok = MakeRoom(store, output, n + 3);
        if (ok) {
            (*output)[0] = '<';
            std::memcpy(*output + 1, inner, n);
            (*output)[n + 1] = '>';
            (*output)[n + 2] = '\0';
        }
    }
    MemFree(expanded);
    return ok;
}

// Runs the stored handler text into the output. Returns 1 only when that run left an i_priv_resume
// entry and the error code is neither 10 nor 90.
int iErrorTrap(const char*, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    Release(output);
    // A mark left by an earlier error has to go first, or this handler would count as resuming
    // without having asked to.
    block_delete(store, "i_priv_resume");
    // A copy: a tag in the handler may replace or remove the handler's value.
    std::string handler = block_find(store, "i_priv_evexil");
    ResolveVexil(store, handler.c_str(), output);
    DiagLog("Leaving iErrorTrap", true);
    if (!IsBlock(store, "i_priv_resume")) return 0;
    long code = DecimalValue(block_find(store, "i_error"));
    return code == 10 || code == 90 ? 0 : 1;
}

// Gives the pass-through to slots without a handler before registering the named ones; a slot
// already filled is left alone by that loop.
void InstallCoreHandlers() {
    SetPassThroughHandler(PassThroughHandler);
    for (int i = 0; i < kTagSlots; ++i)
        if (!HandlerOf(i)) SetTagHandler(i, PassThroughHandler);
    // By name: the build's own tag table and profile decide the slots.
    for (const NamedHandler& entry : kHandlers) RegisterHandler(entry.name, entry.handler);
    SetPageDirectiveHandler(LoadPageDirective);
}

}  // namespace vexil
