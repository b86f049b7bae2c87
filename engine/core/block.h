// The variable store: a chain of named entries ending in one empty terminal
// node, names compared without case (A-Z only). Besides texts an entry can hold
// a typed record that owns an outside object; `block_free` closes those through
// the closers that the tag families register (closers.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/typed_values.h"
#include "engine/core/vexil.h"

struct Block {
    Block* next;
    char* name;
    char* value;
    vexil::ValueKind kind;
    // The name's length and a hash of it without case, kept by the store's
    // own writers, so that a lookup compares in full only names that may match.
    std::uint8_t nameHash;
    std::uint16_t nameLength;
    // In a store's first node (block_create): kKept, when `presence` is kept
    // (that node then has the room for the store's own records).
    std::uint32_t flags;
    // In a store's first node: two bits for every name key ever given to one
    // of its entries, so that a look-up of a name never stored passes the
    // walk. Zero elsewhere. (The node's allocation has the room either way.)
    std::uint64_t presence;
};

namespace vexil {

constexpr int AsciiLower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
inline void AsciiLowerInPlace(char* text) {
    for (; *text; ++text) *text = static_cast<char>(AsciiLower(static_cast<unsigned char>(*text)));
}
// Compares without the case of A-Z.
bool SameName(const char* a, const char* b);

// What a look-up compares before the name itself: the name's length and its
// two end characters without case.
struct NameKey {
    std::uint16_t length;
    std::uint8_t hash;
};
constexpr NameKey KeyOfName(const char* name, std::size_t length) {
    unsigned first = static_cast<unsigned>(AsciiLower(static_cast<unsigned char>(name[0])));
    unsigned last =
        length ? static_cast<unsigned>(AsciiLower(static_cast<unsigned char>(name[length - 1]))) : 0;
    return {static_cast<std::uint16_t>(length < 0xffff ? length : 0xffff),
            static_cast<std::uint8_t>(first * 7 + last)};
}

// What the store works out from a key before it looks: the two presence
// bits of the key (see Block::presence) and the two found slots it may use.
struct NameProbe {
    NameKey key;
    std::uint8_t slot;
    std::uint8_t other;
    std::uint64_t bits;
};
inline constexpr std::size_t kFoundSlots = 64;
constexpr NameProbe ProbeOfKey(NameKey key) {
    const std::uint64_t mixed = ((std::uint64_t{key.length} << 8) | key.hash) * 0x9e3779b97f4a7c15ull;
    return {key, static_cast<std::uint8_t>((mixed >> 40) % kFoundSlots),
            static_cast<std::uint8_t>((mixed >> 46) % kFoundSlots),
            (std::uint64_t{1} << (mixed >> 58)) | (std::uint64_t{1} << ((mixed >> 52) & 63))};
}
// Block::flags of a store's first node when its presence bits are kept.
inline constexpr std::uint32_t kStorePresenceKept = 1u;

// A name the engine itself reads or writes on every tag, its key and probe
// worked out when the engine is built.
struct KnownName {
    const char* text;
    NameKey key;
    NameProbe probe;
    template <std::size_t N>
    consteval KnownName(const char (&name)[N])
        : text(name), key(KeyOfName(name, N - 1)), probe(ProbeOfKey(KeyOfName(name, N - 1))) {}
};
// block_revise and IsBlock of such a name.
int block_revise_known(Block* store, const KnownName& name, const char* value);
int block_has_known_walk(Block* store, const KnownName& name);
inline int block_has_known(Block* store, const KnownName& name) {
    // A name never given to an entry of a store that keeps its presence
    // bits (the usual answer for the markers asked on every tag): no call.
    if (store && (store->flags & kStorePresenceKept) &&
        (store->presence & name.probe.bits) != name.probe.bits)
        return 0;
    return block_has_known_walk(store, name);
}

// Typed records: each begins with its tag text.
struct SqlBlock {
    char tag[12];  // "SQLBLOCK"
    void* env;
    void* conn;
    void* stmt;
    std::int32_t sharedConnection;
    void* columns;  // the query core's description of the current result set
};

struct PopBlock {
    char tag[12];  // "POPBLOCK"
    void* connection;
    std::int32_t messages;
};

enum ServerKind : std::int32_t {
    kServerNone = 0,
    kServerNSAPI = 1,
    kServerISAPI = 2,
    kServerTVAPI = 3,
    kServerCGI = 4,
    kServerZAZOZ = 6,
    kServerAdminHook = 7,
};

struct ServerBlock {
    char tag[8];  // "SBLOCK"
    std::int32_t kind;
    void* ecb;
    void* pb;
    void* sn;
    void* rq;
    void* adminHook;
};

// Store a copy of a memory block's bytes (MemSize of them) as data, a typed
// entry that keeps its length; a zero byte after the bytes ends it for any
// reader that takes it for a text.
int block_add_data(Block* store, const char* name, const char* data);
// block_add of a name the caller knows the store lacks: no look-up, so a
// request's many fields each go in at once.
int block_add_absent(Block* store, const char* name, const char* value);
int block_revise_data(Block* store, const char* name, const char* data);
// The bytes of a data entry, all of them; a text entry's text; empty when absent.
std::string_view block_data(Block* store, const char* name);
// An entry's value as a dump shows it: a text as it is, data by its length,
// a typed record by the kind text it begins with.
std::string block_shown_value(const Block* node);
// The same for a list record, which block_free hands to the list closer.
int block_revise_list(Block* store, const char* name, const char* list);
int block_parse(Block* store, const char* text);
char** block_value_slot(Block* store, const char* name);
int block_get_at(Block* store, std::size_t index, char** name, char** value);
int block_next(Block** cursor, char** name, char** value);
int block_delete_prefix(Block* store, const char* prefix);
int block_detach(Block* store, const char* name);
int block_rename(Block* store, Block* node, const char* name);
// Marks the named entry as an open directory search (its value the handle in
// decimal), so that block_free ends the search when the page left it open.
int block_mark_dir_search(Block* store, const char* name);

int block_add_sql(Block* store, const char* name, const SqlBlock* state);
int block_add_pop(Block* store, const char* name, const PopBlock* state);
int block_add_image(Block* store, const char* name, void* image);
int block_add_gen(Block* store, const char* name, const char kind[4], void* object);
int block_add_server(Block* store, const char* name, const ServerBlock* record);

SqlBlock* block_find_sql(Block* store, const char* name);
PopBlock* block_find_pop(Block* store, const char* name);
void* block_find_image(Block* store, const char* name);
// The object of a GenBlock entry; `kind` (may be null) receives its kind word.
void* block_find_gen(Block* store, const char* name, char kind[4] = nullptr);
ServerBlock* block_find_server(Block* store, const char* name);

// Looks up a name no entry carries, so that a store whose head is corrupt
// faults here (under the caller's guard) rather than later. The presence
// bits of a store from block_create answer it without a walk.
void block_probe(Block* store);
// True when the probe would read only the head's own words, which cannot
// fault: no guard is needed around it then.
bool block_probe_reads_head_only(Block* store);

// The kind of the first entry with the name, or Text when absent.
ValueKind block_kind(Block* store, const char* name);
// The first entry with the (non-empty) name, or null: its value and kind in
// one look-up, for readers that need both.
const Block* block_entry(Block* store, const char* name);

// A writer's hold on the entry it writes again and again (a query's column
// variables, once a row). Zero-initialised; the same name (the same pointer)
// every time.
struct HeldEntry {
    const Block* store = nullptr;
    const char* name = nullptr;
    Block* node = nullptr;
    std::uint64_t id = 0;
    std::uint64_t shape = 0;
    // Set by block_delete_held: the name was taken out, and is absent while
    // the store names nothing anew.
    std::uint64_t named = 0;
    bool gone = false;
};
// block_revise, the store left exactly as it leaves it, that finds the entry
// through `held` without a look-up while no entry of the store was unlinked
// or renamed since `held` was set. A store not from block_create always looks.
int block_revise_held(Block* store, const char* name, const char* value, HeldEntry* held);
// block_delete of each name in turn, the entries found through their holds
// (any hold may have been let go: then each name is looked up).
struct HeldName {
    const char* name;
    HeldEntry* held;
};
int block_delete_held(Block* store, const HeldName* entries, std::size_t count);
// block_find_sql that holds the entry it finds, for a query fetched from
// row after row.
SqlBlock* block_find_sql_held(Block* store, const char* name, HeldEntry* held);

// block_entry of a name whose key (KeyOfName of the whole name) the caller
// worked out once, for a name it looks up again and again.
const Block* block_entry_keyed(Block* store, const char* name, NameKey key);

}  // namespace vexil
