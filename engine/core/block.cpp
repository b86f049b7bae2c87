#include "engine/core/block.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/closers.h"
#include "engine/core/fault_guard.h"
#include "engine/core/logs.h"
#include "engine/core/query_text.h"

namespace vexil {

bool SameName(const char* a, const char* b) {
    // Equal bytes are the common case on the store's walks; only a pair that
    // differs is looked at for case.
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (ca == cb) {
            if (ca == 0) return true;
            continue;
        }
        if ((ca ^ cb) != 0x20) return false;
        unsigned char lower = ca | 0x20;
        if (lower < 'a' || lower > 'z') return false;
    }
}

namespace {

// The one empty text handed out for every miss: a block of size 2 in static
// storage, laid out like a MemAlloc block so that MemSize works on it.
struct alignas(std::max_align_t) SharedEmpty {
    std::uint32_t size = 2;
    char pad[alignof(std::max_align_t) - sizeof(std::uint32_t)] = {};
    char text[2] = {0, 0};
};
const SharedEmpty g_empty;

char* EmptyShared() { return const_cast<char*>(g_empty.text); }

Block* NewNode() {
    auto* node = reinterpret_cast<Block*>(MemAlloc(sizeof(Block)));
    if (node) *node = Block{nullptr, nullptr, nullptr, ValueKind::Text, 0, 0, 0, 0};
    return node;
}

// A copy of a block's bytes (MemSize of them). Data gets a zero byte after
// its bytes, which its length (MemSize less one) leaves out: a reader that
// takes it for a text stops there, never past the block.
char* CopyData(const char* data, bool terminate = false) {
    if (!data) return MemDup("");
    std::size_t n = MemSize(data);
    char* copy = MemAlloc(n + (terminate ? 1 : 0));
    if (copy && n) std::memcpy(copy, data, n);
    if (copy && terminate) copy[n] = '\0';
    return copy;
}

// Cheap to take from the name asked for, and enough to pass over most entries.
NameKey KeyOf(const char* name) { return KeyOfName(name, std::strlen(name)); }

constexpr std::uint32_t kPresenceKept = kStorePresenceKept;
// On any node: a writer has held it (HeldEntry), so that its unlink has to
// move the store's shape. Other unlinks (a condition's marker) do not.
constexpr std::uint32_t kHeldNode = 2u;

// Two of the set's 64 bits, from the key mixed by one multiplication.
std::uint64_t PresenceBits(NameKey key) { return ProbeOfKey(key).bits; }

// What a store made by block_create keeps beside its first node: the chain's
// terminal node, so that an append does not walk, and the entries last found
// by name, so that the names a page reads on every tag (the tag marker, a
// query's columns) are not looked for again. A found entry stays the first of
// its name while nothing is unlinked or renamed: appends go after it. The
// slots are written by look-ups, which a shared store allows many threads at
// once (under its read lock), hence atomics.
//
// Besides, for a name written and deleted again at once (a condition's own
// marker on every iif): the last filled entry and the one before it, so that
// unlinking the last needs no walk, the name of an entry so unlinked, known
// absent until an entry takes a name of its key, and that entry's node with
// its name and text kept as `spare`, out of the chain, for the same name
// written again.
constexpr std::size_t kGoneRoom = 32;
struct StoreHead {
    Block first{};
    Block* terminal = nullptr;
    // The entry before the terminal (null while none is filled); `beforeLast`
    // precedes it (null when not known), and `lastIsFirst` says that no
    // earlier entry has its name.
    Block* last = nullptr;
    Block* beforeLast = nullptr;
    bool lastIsFirst = false;
    bool gone = false;
    NameKey goneKey{};
    char goneName[kGoneRoom] = {};
    Block* spare = nullptr;
    std::atomic<Block*> found[kFoundSlots] = {};
    // Which store this is (no two stores share it, even at one address), and
    // a count that moves whenever a held entry may stop being the first of
    // its name: its unlink, any rename, the first node emptied. A writer's
    // held entry (HeldEntry) is good while both are as it saw them.
    std::uint64_t id = 0;
    std::uint64_t shape = 0;
    // A count that moves whenever an entry takes a name, and whether two
    // entries may carry one name (a rename, an add that did not look first
    // for a key seen before): while neither moved, a name whose entry a
    // hold's delete took out stays absent (HeldEntry::gone).
    std::uint64_t named = 0;
    bool mayRepeat = false;
};

StoreHead* HeadOf(Block* store) {
    return store->flags & kPresenceKept ? reinterpret_cast<StoreHead*>(store) : nullptr;
}

// Two slots a key may use, so that two names read in turn (a query's
// columns) seldom push each other out.
std::atomic<Block*>* FoundSlots(StoreHead* head, const NameProbe& probe, std::atomic<Block*>** other) {
    *other = &head->found[probe.other];
    return &head->found[probe.slot];
}

void ForgetFound(Block* store) {
    if (StoreHead* head = HeadOf(store))
        for (auto& found : head->found) found.store(nullptr, std::memory_order_relaxed);
}

// An entry took a name of the key: the count of names given moves, and a
// name of the key is no longer known to be gone.
void NameGiven(StoreHead* head, NameKey key) {
    ++head->named;
    if (head->goneKey.length == key.length && head->goneKey.hash == key.hash) head->gone = false;
}

// Names an entry of the store (the node is in its chain).
void SetName(Block* store, Block* node, char* name) {
    node->name = name;
    NameKey key = KeyOf(name ? name : "");
    node->nameLength = key.length;
    node->nameHash = key.hash;
    if (StoreHead* head = HeadOf(store)) {
        NameGiven(head, key);
        store->presence |= PresenceBits(key);
    }
}

// A name of the key's length written the same way is the same name: one
// compare of its bytes, which is how most names are asked for.
bool BytesEqual(const char* stored, const char* name, NameKey key) {
    return key.length < 0xffff && std::memcmp(stored, name, key.length) == 0;
}

bool KnownGone(const StoreHead* head, const char* name, NameKey key) {
    return head->gone && head->goneKey.length == key.length && head->goneKey.hash == key.hash &&
           (BytesEqual(head->goneName, name, key) || SameName(head->goneName, name));
}

bool NameMatches(const Block* node, const char* name, NameKey key) {
    return node->nameLength == key.length && node->nameHash == key.hash && node->name &&
           (BytesEqual(node->name, name, key) || SameName(node->name, name));
}

// The chain walked for the first entry of the name; `previous`, when asked
// for, receives the entry before it. A found entry goes to the first of the
// two slots while it is free, else to the second. Apart from the look-up's
// quick answers, so that those need none of the walk's registers.
[[gnu::noinline]] Block* WalkKeyed(Block* store, const char* name, const NameKey key, Block** previous,
                                   std::atomic<Block*>* slot, std::atomic<Block*>* other) {
    Block* prev = nullptr;
    for (Block* node = store; node && node->next; prev = node, node = node->next)
        if (NameMatches(node, name, key)) {
            if (previous) *previous = prev;
            if (slot)
                (slot->load(std::memory_order_relaxed) ? other : slot)
                    ->store(node, std::memory_order_relaxed);
            return node;
        }
    return nullptr;
}

// The entry in one of the key's two found slots when it carries the name (a
// slot holds only the first entry of a name).
inline Block* SlotHit(const StoreHead* head, const char* name, const NameProbe& probe) {
    Block* found = head->found[probe.slot].load(std::memory_order_relaxed);
    if (found && NameMatches(found, name, probe.key)) return found;
    found = head->found[probe.other].load(std::memory_order_relaxed);
    return found && NameMatches(found, name, probe.key) ? found : nullptr;
}

// `previous`, when asked for, comes from a walk: only an unlink asks.
// `slotsTried`: the caller found the name in neither found slot.
inline Block* FindProbed(Block* store, const char* name, const NameProbe& probe, Block** previous = nullptr,
                         bool slotsTried = false) {
    const NameKey key = probe.key;
    StoreHead* head = HeadOf(store);
    if (!head) return WalkKeyed(store, name, key, previous, nullptr, nullptr);
    if ((store->presence & probe.bits) != probe.bits) return nullptr;
    std::atomic<Block*>* slot = nullptr;
    std::atomic<Block*>* other = nullptr;
    if (!previous) {
        if (Block* found = slotsTried ? nullptr : SlotHit(head, name, probe)) return found;
        slot = FoundSlots(head, probe, &other);
    }
    if (KnownGone(head, name, key)) return nullptr;
    return WalkKeyed(store, name, key, previous, slot, other);
}

inline Block* FindKeyed(Block* store, const char* name, const NameKey key, Block** previous = nullptr) {
    return FindProbed(store, name, ProbeOfKey(key), previous);
}

// The usual answer of a look-up, tried by the entry points before the whole
// look-up, which they leave to a call of its own so that this path needs
// almost no frame.
inline Block* FirstSlotHit(Block* store, const char* name, const NameProbe& probe) {
    const StoreHead* head = HeadOf(store);
    return head ? SlotHit(head, name, probe) : nullptr;
}

// An entry left the chain (`previous` now links past it): no found slot may
// keep it, and the last entry and its predecessor follow. A node can sit only
// in the slots of its own name's key (a rename forgets them all).
void Unlinked(Block* store, Block* node, Block* previous) {
    StoreHead* head = HeadOf(store);
    if (!head) return;
    if (node->flags & kHeldNode) ++head->shape;
    std::atomic<Block*>* other = nullptr;
    std::atomic<Block*>* slot =
        FoundSlots(head, ProbeOfKey(NameKey{node->nameLength, node->nameHash}), &other);
    for (std::atomic<Block*>* found : {slot, other})
        if (found->load(std::memory_order_relaxed) == node) found->store(nullptr, std::memory_order_relaxed);
    if (node == head->last) {
        head->last = previous;
        head->beforeLast = nullptr;
        head->lastIsFirst = false;
    } else if (node == head->beforeLast) {
        head->beforeLast = previous;
    }
}

Block* FindNode(Block* store, const char* name, Block** previous = nullptr) {
    if (!store) return nullptr;
    return FindKeyed(store, name, KeyOf(name), previous);
}

Block* Terminal(Block* store) {
    if (StoreHead* head = HeadOf(store)) return head->terminal;
    Block* node = store;
    while (node->next) node = node->next;
    return node;
}

// Fills the terminal node with the name and an already made value; on any
// failure the store is left as it was and the value is released. `absent`:
// the caller has just found no entry of the name.
int AppendOwned(Block* store, const char* name, char* value, ValueKind kind, bool absent = false) {
    if (!value) return 0;
    if (StoreHead* head = HeadOf(store); head && !absent) {
        const std::uint64_t bits = PresenceBits(KeyOf(name));
        if ((store->presence & bits) == bits) head->mayRepeat = true;
    }
    Block* last = Terminal(store);
    Block* fresh = NewNode();
    char* nameCopy = MemDup(name);
    if (!fresh || !nameCopy) {
        MemFree(fresh);
        MemFree(nameCopy);
        MemFree(value);
        return 0;
    }
    SetName(store, last, nameCopy);
    last->value = value;
    last->kind = kind;
    last->next = fresh;
    if (StoreHead* head = HeadOf(store)) {
        head->terminal = fresh;
        head->beforeLast = head->last;
        head->last = last;
        head->lastIsFirst = absent;
    }
    return 1;
}

// A text of the same size as the one it replaces, or one its allocation has
// the room for, is written over it: the store ends as a fresh copy would leave
// it, the block's length that of the copy, without a free and an allocation
// (the tag marker is revised on every tag, a query's columns on every row).
// `roomy`: any text that fits the length is written over it, for the engine's
// own names, whose block sizes nobody reads.
inline bool RewriteInPlace(Block* node, const char* value, bool roomy = false) {
    if (node->kind != ValueKind::Text || !node->value || node->value == EmptyShared()) return false;
    if (!value) value = "";
    std::size_t n = std::strlen(value) + 1;
    std::size_t size = MemSize(node->value);
    const std::size_t fresh = n < 2 ? 2 : n;
    if (roomy ? size < fresh : size != fresh && !MemResizeInPlace(node->value, fresh)) return false;
    std::memmove(node->value, value, n);
    if (n < 2) node->value[1] = '\0';
    return true;
}

int ReplaceValue(Block* node, char* value, ValueKind kind) {
    if (!value) return 0;
    MemFree(node->value);
    node->value = value;
    node->kind = kind;
    return 1;
}

// Empties the first node of a store in place: it is never unlinked, since
// callers keep it as the store's handle. Without `releaseValue` its old value
// goes to the caller (a detach): the node takes a fresh empty text instead.
int EmptyFirst(Block* node, bool releaseValue) {
    char* name = MemDup("");
    char* value = MemDup("");
    if (!name || !value) {
        MemFree(name);
        MemFree(value);
        return 0;
    }
    MemFree(node->name);
    SetName(node, node, name);
    ForgetFound(node);
    if (StoreHead* head = HeadOf(node)) {
        head->lastIsFirst = false;
        ++head->shape;
    }
    if (releaseValue) {
        ReplaceValue(node, value, ValueKind::Text);
    } else {
        node->value = value;
        node->kind = ValueKind::Text;
    }
    return 1;
}

void ReleaseNode(Block* node, bool releaseValue) {
    MemFree(node->name);
    if (releaseValue) MemFree(node->value);
    MemFree(node);
}

// The last entry with its predecessor, when it is the first of the name.
Block* LastOfName(Block* store, const char* name, NameKey key, Block** previous) {
    StoreHead* head = HeadOf(store);
    if (!head || !head->lastIsFirst || !head->beforeLast || !NameMatches(head->last, name, key))
        return nullptr;
    *previous = head->beforeLast;
    return head->last;
}

// Takes out the entry that is the first of its name, `previous` the entry
// before it (null for the store's first node, which is emptied instead).
int UnlinkFirstOfName(Block* store, Block* node, Block* prev, bool releaseValue) {
    if (node == store) return EmptyFirst(node, releaseValue);
    const NameKey key{node->nameLength, node->nameHash};
    StoreHead* head = HeadOf(store);
    // The last entry and the first of its name: none is left with the name.
    bool lastOfAll = head && node == head->last && key.length < kGoneRoom;
    prev->next = node->next;
    Unlinked(store, node, prev);
    if (lastOfAll) {
        std::memcpy(head->goneName, node->name, key.length + 1);
        head->goneKey = key;
        head->gone = true;
        if (releaseValue && !head->spare && node->kind == ValueKind::Text && node->value) {
            node->next = nullptr;
            head->spare = node;
            return 1;
        }
    }
    ReleaseNode(node, releaseValue);
    return 1;
}

int RemoveEntry(Block* store, const char* name, bool releaseValue) {
    if (!store) return 0;
    NameKey key = KeyOf(name);
    Block* prev = nullptr;
    Block* node = LastOfName(store, name, key, &prev);
    if (!node) node = FindKeyed(store, name, key, &prev);
    if (!node) return 0;
    return UnlinkFirstOfName(store, node, prev, releaseValue);
}

// Writes a name that is absent with the spare node, when it had that very
// name (its bytes), before the terminal: the chain ends as an append would
// leave it, the text's block sized as a fresh copy's. False when it cannot.
bool ReviveSpare(Block* store, const char* name, const char* value, int* ok) {
    StoreHead* head = HeadOf(store);
    if (!head || !head->spare || !head->last || std::strcmp(head->spare->name, name) != 0) return false;
    Block* node = head->spare;
    if (!RewriteInPlace(node, value)) {
        char* copy = MemDup(value);
        if (!copy) {
            *ok = 0;
            return true;
        }
        MemFree(node->value);
        node->value = copy;
    }
    head->spare = nullptr;
    node->next = head->terminal;
    head->last->next = node;
    // Its name, key and presence bits are those it had.
    NameGiven(head, NameKey{node->nameLength, node->nameHash});
    head->beforeLast = head->last;
    head->last = node;
    head->lastIsFirst = true;
    *ok = 1;
    return true;
}

template <typename Record>
Record* MakeRecord(const char* tag) {
    auto* record = reinterpret_cast<Record*>(MemAlloc(sizeof(Record)));
    if (record) {
        std::memset(record, 0, sizeof(Record));
        std::memcpy(record->tag, tag, std::strlen(tag) + 1);
    }
    return record;
}

char* TypedValue(const Block* node, ValueKind kind, const char* tag) {
    if (!node || node->kind != kind || !node->value) return nullptr;
    if (std::strncmp(node->value, tag, std::strlen(tag)) != 0) return nullptr;
    return node->value;
}

char* FindTyped(Block* store, const char* name, ValueKind kind, const char* tag) {
    if (!store || !name) return nullptr;
    return TypedValue(FindNode(store, name), kind, tag);
}

}  // namespace

int block_add_absent(Block* store, const char* name, const char* value) {
    if (!store || !name || !*name) return 0;
    return AppendOwned(store, name, MemDup(value), ValueKind::Text, true);
}

int block_add_data(Block* store, const char* name, const char* data) {
    if (!store || !name || FindNode(store, name)) return 0;
    return AppendOwned(store, name, CopyData(data, true), data ? ValueKind::Data : ValueKind::Text, true);
}

namespace {

int ReviseCopy(Block* store, const char* name, const char* data, ValueKind kind) {
    if (!store || !name) return 0;
    Block* node = FindNode(store, name);
    if (!data) kind = ValueKind::Text;
    const bool terminate = kind == ValueKind::Data;
    if (!node) return AppendOwned(store, name, CopyData(data, terminate), kind, true);
    return ReplaceValue(node, CopyData(data, terminate), kind);
}

}  // namespace

int block_revise_data(Block* store, const char* name, const char* data) {
    return ReviseCopy(store, name, data, ValueKind::Data);
}

std::string_view block_data(Block* store, const char* name) {
    Block* node = store && name ? FindNode(store, name) : nullptr;
    if (!node || !node->value) return {};
    if (node->kind != ValueKind::Data) return node->value;
    std::size_t n = MemSize(node->value);
    return {node->value, n ? n - 1 : 0};
}

std::string block_shown_value(const Block* node) {
    if (!node || !node->value) return "";
    switch (node->kind) {
        case ValueKind::Text:
            return node->value;
        case ValueKind::Data: {
            std::size_t n = MemSize(node->value);
            return "(" + std::to_string(n ? n - 1 : 0) + " bytes)";
        }
        default:
            // A typed record shows the kind text it begins with.
            return std::string(node->value, strnlen(node->value, 8));
    }
}

int block_revise_list(Block* store, const char* name, const char* list) {
    return ReviseCopy(store, name, list, ValueKind::List);
}

int block_parse(Block* store, const char* text) {
    if (!store || !text) return 0;
    char* work = MemDup(text);
    if (!work) return 0;
    char* save = nullptr;
    for (char* piece = strtok_r(work, " ", &save); piece; piece = strtok_r(nullptr, " ", &save)) {
        char* value = SplitQueryField(piece);
        block_add(store, piece, value);
    }
    MemFree(work);
    return 1;
}

char** block_value_slot(Block* store, const char* name) {
    if (!store || !name) return nullptr;
    Block* node = FindNode(store, name);
    return node ? &node->value : nullptr;
}

int block_get_at(Block* store, std::size_t index, char** name, char** value) {
    std::size_t i = 0;
    for (Block* node = store; node && node->next; node = node->next, ++i)
        if (i == index) {
            if (name) *name = node->name;
            if (value) *value = node->value;
            return 1;
        }
    return 0;
}

int block_next(Block** cursor, char** name, char** value) {
    if (!cursor || !*cursor || !(*cursor)->name || !(*cursor)->value) return 0;
    if (name) *name = (*cursor)->name;
    if (value) *value = (*cursor)->value;
    *cursor = (*cursor)->next;
    return 1;
}

int block_delete_prefix(Block* store, const char* prefix) {
    if (!store || !prefix || !*prefix) return 0;
    try {
        std::size_t len = std::strlen(prefix);
        Block* prev = nullptr;
        Block* node = store;
        while (node && node->next) {
            DiagLog("AT = ", false);
            DiagLog(node->name, true);
            bool match = node->name && std::strlen(node->name) >= len;
            for (std::size_t i = 0; match && i < len; ++i)
                match = AsciiLower(static_cast<unsigned char>(node->name[i])) ==
                        AsciiLower(static_cast<unsigned char>(prefix[i]));
            if (!match) {
                prev = node;
                node = node->next;
                continue;
            }
            DiagLog("Found a match", true);
            if (node == store) {
                DiagLog("Deleting first", true);
                if (!EmptyFirst(node, true)) return 0;
                prev = node;
                node = node->next;
            } else {
                DiagLog("Deleting entry", true);
                Block* next = node->next;
                prev->next = next;
                Unlinked(store, node, prev);
                ReleaseNode(node, true);
                node = next;
            }
        }
        return 1;
    } catch (...) {
        ErrorLogLine("exception in BDF", true);
        return 1;
    }
}

int block_detach(Block* store, const char* name) {
    if (!store || !name) return 0;
    if (!*name) return 1;
    return RemoveEntry(store, name, false);
}

int block_rename(Block* store, Block* node, const char* name) {
    if (!store || !node) return 0;
    // Held as a buffer would hold it: with the growth room, and error 110
    // when memory is short. The store stands below the buffers and errors,
    // so it records the error through the engine's interface (vexil.h).
    MemFree(node->name);
    const std::size_t length = std::strlen(name ? name : "");
    node->name =
        length + 1 <= UINT32_MAX - kBlockHeader - AllocGran() ? MemAlloc(length + 1 + AllocGran()) : nullptr;
    int ok = 1;
    if (node->name) {
        std::memcpy(node->name, name ? name : "", length + 1);
    } else {
        ok = 0;
        SetError(store, 110);
    }
    SetName(store, node, node->name);
    // An earlier entry may now carry a name found later in the chain.
    ForgetFound(store);
    if (StoreHead* head = HeadOf(store)) {
        head->lastIsFirst = false;
        head->mayRepeat = true;
        ++head->shape;
    }
    return ok;
}

namespace {
constexpr KnownName kNeverStored("xyzzy");
}  // namespace

void block_probe(Block* store) {
    // A look-up of a name no entry carries: a store's presence bits answer
    // it from the first node, other stores walk their chain.
    if (store) (void)FindProbed(store, kNeverStored.text, kNeverStored.probe);
}

bool block_probe_reads_head_only(Block* store) {
    if (!store || !HeadOf(store)) return false;
    const std::uint64_t bits = kNeverStored.probe.bits;
    return (store->presence & bits) != bits;
}

int block_mark_dir_search(Block* store, const char* name) {
    if (!store || !name) return 0;
    Block* node = FindNode(store, name);
    if (!node || node->kind != ValueKind::Text) return 0;
    node->kind = ValueKind::DirSearch;
    return 1;
}

int block_add_sql(Block* store, const char* name, const SqlBlock* state) {
    if (!store || !name || !state) return 0;
    auto* record = MakeRecord<SqlBlock>("SQLBLOCK");
    if (!record) return 0;
    record->env = state->env;
    record->conn = state->conn;
    record->stmt = state->stmt;
    record->sharedConnection = state->sharedConnection;
    record->columns = state->columns;
    return AppendOwned(store, name, reinterpret_cast<char*>(record), ValueKind::Sql);
}

int block_add_pop(Block* store, const char* name, const PopBlock* state) {
    if (!store || !name || !state) return 0;
    auto* record = MakeRecord<PopBlock>("POPBLOCK");
    if (!record) return 0;
    record->connection = state->connection;
    record->messages = state->messages;
    return AppendOwned(store, name, reinterpret_cast<char*>(record), ValueKind::Pop);
}

int block_add_image(Block* store, const char* name, void* image) {
    if (!store || !name) return 0;
    auto* record = MakeRecord<ImageBlock>("GBLOCK");
    if (!record) return 0;
    record->image = image;
    return AppendOwned(store, name, reinterpret_cast<char*>(record), ValueKind::Image);
}

int block_add_gen(Block* store, const char* name, const char kind[4], void* object) {
    if (!store || !name || !kind) return 0;
    auto* record = MakeRecord<GenBlock>("GenBLOCK");
    if (!record) return 0;
    std::memcpy(record->kind, kind, 4);
    record->object = object;
    return AppendOwned(store, name, reinterpret_cast<char*>(record), ValueKind::Gen);
}

int block_add_server(Block* store, const char* name, const ServerBlock* server) {
    if (!store || !name || !server) return 0;
    auto* record = MakeRecord<ServerBlock>("SBLOCK");
    if (!record) return 0;
    record->kind = server->kind;
    record->ecb = server->ecb;
    record->pb = server->pb;
    record->sn = server->sn;
    record->rq = server->rq;
    record->adminHook = server->adminHook;
    return AppendOwned(store, name, reinterpret_cast<char*>(record), ValueKind::Server);
}

SqlBlock* block_find_sql(Block* store, const char* name) {
    return reinterpret_cast<SqlBlock*>(FindTyped(store, name, ValueKind::Sql, "SQLBLOCK"));
}

PopBlock* block_find_pop(Block* store, const char* name) {
    return reinterpret_cast<PopBlock*>(FindTyped(store, name, ValueKind::Pop, "POPBLOCK"));
}

void* block_find_image(Block* store, const char* name) {
    auto* record = reinterpret_cast<ImageBlock*>(FindTyped(store, name, ValueKind::Image, "GBLOCK"));
    return record ? record->image : nullptr;
}

void* block_find_gen(Block* store, const char* name, char kind[4]) {
    auto* record = reinterpret_cast<GenBlock*>(FindTyped(store, name, ValueKind::Gen, "GenBLOCK"));
    if (!record) return nullptr;
    if (kind) std::memcpy(kind, record->kind, 4);
    return record->object;
}

ServerBlock* block_find_server(Block* store, const char* name) {
    return reinterpret_cast<ServerBlock*>(FindTyped(store, name, ValueKind::Server, "SBLOCK"));
}

ValueKind block_kind(Block* store, const char* name) {
    Block* node = store && name ? FindNode(store, name) : nullptr;
    return node ? node->kind : ValueKind::Text;
}

const Block* block_entry(Block* store, const char* name) {
    return store && name && *name ? FindNode(store, name) : nullptr;
}

namespace {

// block_revise once the entry was looked for (`node`, null when absent);
// `rewriteTried`: the entry's text did not take the value in place.
int ReviseFound(Block* store, const char* name, Block* node, const char* value, bool roomy,
                bool rewriteTried) {
    try {
        if (node)
            return (!rewriteTried && RewriteInPlace(node, value, roomy)) ||
                   ReplaceValue(node, MemDup(value), ValueKind::Text);
        int revived = 0;
        if (ReviveSpare(store, name, value, &revived)) return revived;
        return AppendOwned(store, name, MemDup(value), ValueKind::Text, true);
    } catch (...) {
        ErrorLogLine("exception in BR", true);
        return block_add(store, name, value);
    }
}

int ReviseKeyed(Block* store, const char* name, NameKey key, const char* value) {
    return ReviseFound(store, name, FindKeyed(store, name, key), value, false, false);
}

bool HoldValid(const Block* store, const StoreHead* head, const char* name, const HeldEntry* held) {
    return held->node && held->store == store && held->name == name && held->id == head->id &&
           held->shape == head->shape;
}

// The hold's name is absent: its delete took out the only entry of the name
// and no entry took a name since.
bool HoldGone(const Block* store, const StoreHead* head, const char* name, const HeldEntry* held) {
    return held->gone && held->store == store && held->name == name && held->id == head->id &&
           held->named == head->named && !head->mayRepeat;
}

}  // namespace

namespace {

// The look-ups past the found slots, which the entry points tried first.
[[gnu::noinline]] int ReviseKnownSlowly(Block* store, const KnownName& name, const char* value) {
    Block* node = FindProbed(store, name.text, name.probe, nullptr, true);
    return ReviseFound(store, name.text, node, value, true, false);
}

[[gnu::noinline]] Block* FindSlowly(Block* store, const char* name, const NameProbe& probe) {
    return FindProbed(store, name, probe, nullptr, true);
}

}  // namespace

int block_revise_known(Block* store, const KnownName& name, const char* value) {
    if (!store || !*name.text) return 0;
    // The entry found and its text written over, the usual case.
    if (Block* hit = FirstSlotHit(store, name.text, name.probe); hit && RewriteInPlace(hit, value, true))
        return 1;
    return ReviseKnownSlowly(store, name, value);
}

int block_has_known_walk(Block* store, const KnownName& name) {
    if (!store || !*name.text) return 0;
    if (FirstSlotHit(store, name.text, name.probe)) return 1;
    return FindSlowly(store, name.text, name.probe) ? 1 : 0;
}

const Block* block_entry_keyed(Block* store, const char* name, NameKey key) {
    if (!store || !name || !*name) return nullptr;
    const NameProbe probe = ProbeOfKey(key);
    if (Block* hit = FirstSlotHit(store, name, probe)) return hit;
    return FindSlowly(store, name, probe);
}

int block_revise_held(Block* store, const char* name, const char* value, HeldEntry* held) {
    if (!store || !name || !*name) return 0;
    StoreHead* head = HeadOf(store);
    if (!head || !held) return ReviseKeyed(store, name, KeyOf(name), value);
    // The held entry written over, as block_revise writes the entry it
    // finds; the hold stays as it is.
    const bool valid = HoldValid(store, head, name, held);
    if (valid && RewriteInPlace(held->node, value)) return 1;
    try {
        Block* node = valid ? held->node : nullptr;
        held->node = nullptr;
        if (!node) node = FindKeyed(store, name, KeyOf(name));
        int ok = 0;
        if (node) {
            // Written as block_revise writes the entry it finds.
            ok =
                (!valid && RewriteInPlace(node, value)) || ReplaceValue(node, MemDup(value), ValueKind::Text);
        } else if (!ReviveSpare(store, name, value, &ok)) {
            ok = AppendOwned(store, name, MemDup(value), ValueKind::Text, true);
        }
        if (!ok) return 0;
        // A new entry is the last one filled.
        if (!node) node = head->last;
        node->flags |= kHeldNode;
        *held = HeldEntry{store, name, node, head->id, head->shape};
        return 1;
    } catch (...) {
        ErrorLogLine("exception in BR", true);
        return block_add(store, name, value);
    }
}

int block_delete_held(Block* store, const HeldName* entries, std::size_t count) {
    if (!store || !entries) return 0;
    StoreHead* head = HeadOf(store);
    // Each entry taken out where its hold says, when every hold is good and
    // no two hold one entry: each is then the first of its name whatever is
    // taken out before it, as block_delete of each name in turn finds it.
    constexpr std::size_t kMostCompared = 32;
    bool held = head && count <= kMostCompared;
    for (std::size_t i = 0; held && i < count; ++i) {
        const HeldName& e = entries[i];
        held = e.name && *e.name && e.held &&
               (HoldValid(store, head, e.name, e.held) || HoldGone(store, head, e.name, e.held));
        for (std::size_t j = 0; held && e.held->node && j < i; ++j)
            held = entries[j].held->node != e.held->node;
    }
    if (!held) {
        for (std::size_t i = 0; i < count; ++i) block_delete(store, entries[i].name);
        return 1;
    }
    try {
        for (std::size_t i = 0; i < count; ++i) {
            // A name known absent: block_delete would find nothing.
            if (!entries[i].held->node) continue;
            Block* node = entries[i].held->node;
            entries[i].held->node = nullptr;
            // The entry is known: only the one before it is looked for, by address.
            Block* prev = nullptr;
            if (node != store) {
                prev = node == head->last ? head->beforeLast : nullptr;
                if (!prev)
                    for (prev = store; prev && prev->next != node;) prev = prev->next;
                if (!prev) {
                    block_delete(store, entries[i].name);
                    continue;
                }
            }
            UnlinkFirstOfName(store, node, prev, true);
            entries[i].held->gone = true;
            entries[i].held->named = head->named;
        }
    } catch (...) {
        ErrorLogLine("exception in BD", true);
        return 0;
    }
    return 1;
}

SqlBlock* block_find_sql_held(Block* store, const char* name, HeldEntry* held) {
    StoreHead* head = store ? HeadOf(store) : nullptr;
    if (!head || !held || !name) return block_find_sql(store, name);
    Block* node = nullptr;
    if (HoldValid(store, head, name, held)) {
        node = held->node;
    } else {
        node = FindNode(store, name);
        *held = HeldEntry{};
        if (node) {
            node->flags |= kHeldNode;
            *held = HeldEntry{store, name, node, head->id, head->shape};
        }
    }
    return node ? reinterpret_cast<SqlBlock*>(TypedValue(node, ValueKind::Sql, "SQLBLOCK")) : nullptr;
}

}  // namespace vexil

using namespace vexil;

extern "C" {

Block* block_create(void) {
    char* room = MemAlloc(sizeof(StoreHead));
    if (!room) return nullptr;
    auto* head = new (room) StoreHead;
    static std::atomic<std::uint64_t> stores{0};
    head->id = stores.fetch_add(1, std::memory_order_relaxed) + 1;
    head->first.flags = kPresenceKept;
    head->terminal = &head->first;
    return &head->first;
}

int block_add(Block* store, const char* name, const char* value) {
    if (!store || !name || !*name) return 0;
    if (FindNode(store, name)) return 0;
    return AppendOwned(store, name, MemDup(value), ValueKind::Text, true);
}

char* block_find(Block* store, const char* name) {
    if (!store || !name) return EmptyShared();
    Block* node = FindNode(store, name);
    return node && node->value ? node->value : EmptyShared();
}

int block_revise(Block* store, const char* name, const char* value) {
    if (!store || !name || !*name) return 0;
    return ReviseKeyed(store, name, KeyOf(name), value);
}

int block_delete(Block* store, const char* name) {
    if (!store || !name) return 0;
    if (!*name) return 1;
    try {
        return RemoveEntry(store, name, true);
    } catch (...) {
        ErrorLogLine("exception in BD", true);
        return 0;
    }
}

int block_free(Block* store) {
    if (!store) return 0;
    if (StoreHead* head = HeadOf(store); head && head->spare) {
        ReleaseNode(head->spare, true);
        head->spare = nullptr;
    }
    Block* node = store;
    while (node) {
        Block* next = node->next;
        if (node->value) {
            // A broken object, throwing or faulting, must not stop the release of the rest.
            ValueKind kind = node->kind;
            char* value = node->value;
            try {
                Guarded([kind, value] { CloseTypedValue(kind, value); });
            } catch (...) {
            }
        }
        try {
            ReleaseNode(node, true);
        } catch (...) {
        }
        node = next;
    }
    return 1;
}

int IsBlock(Block* store, const char* name) {
    if (!store || !name || !*name) return 0;
    return FindNode(store, name) ? 1 : 0;
}

}  // extern "C"
