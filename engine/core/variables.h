// Colon variables and the variable look-up with the built-in names, the
// server's facts, and the start-up gate every resolution waits on: what a
// text needs that holds no tag. Below the tag executor and the resolver.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

#include "engine/core/block.h"
#include "engine/core/memory.h"
#include "engine/core/vexil.h"

namespace vexil {

// A colon variable of a text resolved again and again (execute.h), found once.
struct ColonSpan {
    std::size_t colon;  // in the tag's text
    std::size_t end;    // past the variable's name
    NameKey key;        // the name's
    std::string name;   // the name itself, for look-ups without a copy
    bool marker;        // it names the tag marker (i_priv_tcall), which may be pending
};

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
// A resolution's output below this size at least doubles when it grows.
inline constexpr std::size_t kOutputDoublingBelow = 64 * 1024;
// MakeRoom, called only when the block must grow. A page's output grows a
// piece at a time: by the grain alone a page of a few KiB was copied a dozen
// times. Past the doubling size it grows by the grain, so the memory budget
// stops a long output where it did.
inline int EnsureRoom(Block* store, char** block, std::size_t need) {
    if (HasRoom(*block, need)) return 1;
    const std::size_t size = *block ? MemSize(*block) : 0;
    if (size < kOutputDoublingBelow) need = std::max(need, std::min(2 * size, kOutputDoublingBelow));
    return MakeRoom(store, block, need);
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
// The same as a string; empty when unknown.
std::string VariableText(Block* store, const char* name);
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

// Sets the colon mode for one scope.
struct ColonsKept {
    bool old;
    explicit ColonsKept(bool keep) : old(KeepColons(keep)) {}
    ~ColonsKept() { KeepColons(old); }
    ColonsKept(const ColonsKept&) = delete;
    ColonsKept& operator=(const ColonsKept&) = delete;
};
// KeepColons's state and the start-up gate's, read in place by the resolver's loop.
extern constinit thread_local bool t_keepColons;
extern std::atomic<bool> g_engineReady;
// Values that hold an object rather than a text. A list reads as "iLIST_"
// and its name, which its record begins with.
bool IsTypedValue(ValueKind kind, const char* value);

}  // namespace vexil
