// The page resolver's helpers beside ResolveVexil and ResolveColons
// (directives.h): colon variables, variable look-up with the built-in names,
// and the start-up gate every resolution waits on.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/directives.h"
#include "engine/core/memory.h"
#include "engine/core/vexil.h"

namespace vexil {

// ResolveVexil reduced to 0 or 1.
int ResolveInner(Block* store, const char* source, char** output);
// ResolveVexil noting where in the output each tag of the source itself (not
// the tags inside it) wrote: [begin, end) of each non-empty output, in order.
using TagSpans = std::vector<std::pair<std::size_t, std::size_t>>;
int ResolveNotingTags(Block* store, const char* source, char** output, TagSpans* spans);
// ResolveVexil of the plan's text, its plain tags written without being run
// again (a template resolved once a row).
struct TemplatePlan;
int ResolvePlanned(Block* store, const TemplatePlan& plan, char** output);
// ResolveInner of a planned tag's text, reusing the block *output holds.
// *outvarPossible turns false when the text resolved can name no OUTVAR.
// `escape`: whether i_priv_escq is there, -1 when not known.
struct PlannedStep;
struct ColonSpan;
int ResolvePlannedText(Block* store, const PlannedStep& tag, char** output, bool* outvarPossible,
                       int escape = -1);
// ResolvePlannedText in its common case, under the caller's guard: every
// variable a text of the store written as it stands, no trace being written,
// and room for it all in the block *output holds. False, with nothing
// written, when it is not that case.
bool ResolvePlannedTextFast(Block* store, const PlannedStep& tag, char** output, bool* outvarPossible,
                            int escape);
// Expands the colon variable whose colon stands at *position; advances both
// positions. `known`: that variable as a plan found it.
int ParseColonVariable(Block* store, const char* source, char** output, std::size_t* position,
                       std::size_t* outputPosition, const ColonSpan* known = nullptr);
// ParseColonVariable of a variable the plan found, the common case done in
// place: a text of the request's store written as it stands. `escape`:
// whether i_priv_escq is there, -1 when not known. *written, when asked for,
// gets the text so written, or null when the variable went the other way.
int ExpandPlannedColon(Block* store, const char* source, char** output, std::size_t* position,
                       std::size_t* outputPosition, const ColonSpan& colon, int escape,
                       const char** written = nullptr);
// The characters a colon variable's name is made of.
inline constexpr auto kColonNameChars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' ||
                   c == '-' || c == '.' || c == '_';
    return table;
}();
inline bool IsColonNameChar(char c) { return kColonNameChars[static_cast<unsigned char>(c)]; }
// Past the name of the colon variable whose colon stands at text[colon]: its
// name characters less a last "-", "." or "_" (the colon itself when none).
inline std::size_t ColonNameEnd(const char* text, std::size_t colon) {
    std::size_t stop = colon + 1;
    while (IsColonNameChar(text[stop])) ++stop;
    if (stop > colon + 1) {
        const char last = text[stop - 1];
        if (last == '-' || last == '.' || last == '_') --stop;
    }
    return stop;
}
// Where the resolver's copy of text stops: a tag, a colon, the end. Scanned
// in place, since most runs of text between tags are a few characters.
inline constexpr auto kResolverStops = [] {
    std::array<bool, 256> table{};
    table['\0'] = table['<'] = table[':'] = true;
    return table;
}();
// MakeRoom's own test for a block that needs no growing, made in place: most
// writes of a resolution fit the block it holds.
inline bool HasRoom(const char* block, std::size_t need) { return block && need + 2 < MemSize(block); }
// MakeRoom, called only when the block must grow.
inline int EnsureRoom(Block* store, char** block, std::size_t need) {
    return HasRoom(*block, need) || MakeRoom(store, block, need);
}
// BufAppendAt, a text that fits written in place.
inline int AppendAt(Block* store, char** output, std::size_t* length, const char* text, std::size_t n) {
    if (!HasRoom(*output, *length + n + 1)) return BufAppendAt(store, output, length, text, n);
    std::memcpy(*output + *length, text, n);
    *length += n;
    (*output)[*length] = '\0';
    return 1;
}
// Whether the text holds a tag or a colon, which a resolution acts on.
inline bool HoldsTagOrColon(const char* text) {
    while (!kResolverStops[static_cast<unsigned char>(*text)]) ++text;
    return *text != '\0';
}
// Names are held in a buffer of this many bytes and a NUL: a longer one is no name.
inline constexpr std::size_t kLongestColonName = 511;
// While set on this thread, ResolveVexil copies colon variables as written
// (tags nested in the text resolve their own as usual); returns the old state.
bool KeepColons(bool keep);
// 1 with a fresh copy of the value, 0 when not found (or 110). A name of
// the server's facts (IsServerFact) reads the server, whatever variables
// the request, the globals or the session hold under it.
int GetVariable(Block* store, char** value, const char* name);
// Whether an "i_" name describes the request ("i_ip", "i_auth_user",
// "i_server_protocol", ...): the server answers it, never a variable.
bool IsServerFact(const char* name);
// The server's value of such a name, as GetVariable gives it; the text form
// is empty when the server has none.
int GetServerFact(Block* store, char** value, const char* name);
std::string ServerFactText(Block* store, const char* name);

// Resolutions wait while start-up runs; outside a start-up they never wait.
void BeginEngineStart();
void MarkEngineReady();
void WaitEngineReady();

}  // namespace vexil
