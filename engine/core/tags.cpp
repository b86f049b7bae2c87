#include "engine/core/tags.h"

#include <atomic>
#include <bitset>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/core/block.h"
#include "engine/core/memory.h"
#include "engine/core/profile.h"

namespace vexil {

const TagNumber kTagNumbers[] = {
#define VEXIL_TAG(name, index, builds) {name, index, builds},
#include "engine/core/tag_numbers.def"
#undef VEXIL_TAG
};
const std::size_t kTagNumberCount = sizeof kTagNumbers / sizeof kTagNumbers[0];

namespace {

struct OperatorWord {
    const char* word;
    std::uint16_t code;
};

const OperatorWord kOperators[] = {
#define VEXIL_OPERATOR(word, code) {word, code},
#include "engine/core/operators.def"
#undef VEXIL_OPERATOR
};
static_assert(sizeof kOperators / sizeof kOperators[0] == kOperatorCount);

TagHandler g_passThrough = nullptr;
TagHandler g_handlers[kTagSlots];
TagEntry g_tags[kTagSlots];
int g_tagCount = 0;

// The table's names by hash, so that a look-up (one on every tag of a page,
// most of them plain HTML names the table lacks) costs no binary search of
// string compares. Rebuilt from the table whenever it changes, and only for a
// table in strict order (each name once), where it finds what the search finds.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TagIndex = std::unordered_map<std::string, std::uint16_t, NameHash, std::equal_to<>>;
// Never destroyed: request threads may still look tags up while the process ends.
TagIndex& g_tagIndex = *new TagIndex;
bool g_tagIndexed = false;
// The first two bytes of every indexed name (the second may be its end): a
// name whose pair is not here is in no row, which settles most HTML names
// without hashing them.
std::bitset<65536> g_tagPairs;

std::size_t PairOf(const char* name) {
    return static_cast<std::size_t>(static_cast<unsigned char>(name[0])) << 8 |
           (name[0] ? static_cast<unsigned char>(name[1]) : 0u);
}
bool g_registeringBuild = false;

int Compare(const char* a, const char* b);

// Counts the changes of the tag table's names and handlers.
std::atomic<unsigned> g_tagTableVersion{0};
void TagTableChanged() { g_tagTableVersion.fetch_add(1, std::memory_order_relaxed); }

void IndexTags() {
    TagTableChanged();
    g_tagIndex.clear();
    g_tagPairs.reset();
    g_tagIndexed = false;
    for (int i = 1; i < g_tagCount; ++i)
        if (Compare(g_tags[i - 1].name, g_tags[i].name) <= 0) return;
    for (int i = 0; i < g_tagCount; ++i) {
        g_tagIndex.emplace(std::string(g_tags[i].name, strnlen(g_tags[i].name, sizeof g_tags[i].name)),
                           g_tags[i].index);
        g_tagPairs.set(PairOf(g_tags[i].name));
    }
    g_tagIndexed = true;
}
std::atomic<bool> g_enabled[kTagSlots];
OperatorEntry g_operators[kOperatorRows];

// Handlers registered by name; written at start only.
struct NamedHandler {
    char name[38];
    TagHandler handler;
};
constexpr int kNamedRows = 2 * kTagSlots;
NamedHandler g_named[kNamedRows];
int g_namedCount = 0;
bool g_buildTagsRegistered = false;

NamedHandler* FindNamed(const char* name) {
    for (int i = 0; i < g_namedCount; ++i)
        if (SameName(g_named[i].name, name)) return &g_named[i];
    return nullptr;
}

const HandlerOverride* FindOverride(const char* name) {
    const BuildProfile& profile = Profile();
    for (std::size_t i = 0; i < profile.handlerOverrideCount; ++i)
        if (SameName(profile.handlerOverrides[i].name, name)) return &profile.handlerOverrides[i];
    return nullptr;
}

// What the build runs for a name; false when nothing decides it.
bool ResolveNamed(const char* name, TagHandler& out) {
    if (const HandlerOverride* rule = FindOverride(name)) {
        switch (rule->rule) {
            case HandlerRule::PassThrough:
                out = g_passThrough;
                return true;
            case HandlerRule::Empty:
                out = EmptyTagHandler;
                return true;
            case HandlerRule::Own:
                out = reinterpret_cast<TagHandler>(rule->handler);
                return out != nullptr;
            case HandlerRule::SameAs: {
                NamedHandler* row = rule->other ? FindNamed(rule->other) : nullptr;
                if (!row) return false;
                out = row->handler;
                return true;
            }
        }
    }
    NamedHandler* row = FindNamed(name);
    if (!row) return false;
    out = row->handler;
    return true;
}

// Fills the slots of the build's names from the registrations by name; of
// names sharing a slot the first one decided in table order sets it.
void ApplyNamedHandlers() {
    TagTableChanged();
    unsigned build = Profile().tagBuild;
    bool decided[kTagSlots] = {};
    for (const TagNumber& row : kTagNumbers) {
        if (!(row.builds & build) || row.index >= kTagSlots || decided[row.index]) continue;
        TagHandler handler = nullptr;
        if (!ResolveNamed(row.name, handler)) continue;
        g_handlers[row.index] = handler;
        decided[row.index] = true;
    }
}

int Compare(const char* a, const char* b) {
    // Byte order of unsigned characters; most steps of a search part at the
    // first byte.
    unsigned char ca = static_cast<unsigned char>(*a);
    unsigned char cb = static_cast<unsigned char>(*b);
    if (ca != cb) return ca < cb ? -1 : 1;
    return std::strcmp(a, b);
}

void SetValue(TagEntry& row, std::uint16_t value) { row.index = value; }
void SetValue(OperatorEntry& row, std::uint16_t value) { row.code = value; }

// Inserts at the sorted place in a table kept in descending order, whose used
// rows end at the first empty one.
template <typename Row>
void InsertSorted(Row* rows, int rowCount, const char* name, std::uint16_t value) {
    char key[38] = {};
    std::strncpy(key, name, sizeof key - 1);
    int d = 0;
    if (Compare(key, rows[0].name) < 0) {
        d = 1;
        while (d < rowCount - 1 && rows[d].name[0] && Compare(key, rows[d].name) < 0) ++d;
    }
    int n = d;
    while (n < rowCount - 1 && rows[n].name[0]) ++n;
    for (int i = n; i > d; --i) rows[i] = rows[i - 1];
    std::memcpy(rows[d].name, key, sizeof key);
    SetValue(rows[d], value);
}

template <typename Row>
int Search(const Row* rows, int hi, const char* name) {
    if (hi <= 0) return -1;
    int lo = 0;
    for (;;) {
        int mid = (lo + hi) / 2;
        int c = Compare(rows[mid].name, name);
        if (c == 0) return mid;
        if (hi - lo == 1) return -1;
        if (c < 0)
            hi = mid;
        else
            lo = mid;
    }
}

}  // namespace

void SetPassThroughHandler(TagHandler handler) {
    TagTableChanged();
    g_passThrough = handler;
}
bool IsPassThrough(TagHandler handler) { return handler && handler == g_passThrough; }

int RegisterHandler(const char* name, TagHandler handler) {
    if (!name || !*name || std::strlen(name) >= sizeof g_named[0].name) return 0;
    NamedHandler* row = FindNamed(name);
    if (!row) {
        if (g_namedCount >= kNamedRows) return 0;
        row = &g_named[g_namedCount++];
        std::memset(row->name, 0, sizeof row->name);
        std::memcpy(row->name, name, std::strlen(name));
    }
    row->handler = handler;
    if (g_buildTagsRegistered) ApplyNamedHandlers();
    return 1;
}

TagHandler HandlerByName(const char* name) {
    NamedHandler* row = name ? FindNamed(name) : nullptr;
    return row ? row->handler : nullptr;
}

void ClearHandlers() {
    TagTableChanged();
    g_namedCount = 0;
    g_buildTagsRegistered = false;
}

int EmptyTagHandler(const char*, Block*, char** output, const char*, std::size_t*, std::size_t*) {
    if (output) {
        MemFree(*output);
        *output = nullptr;
    }
    return 1;
}

int InitTagTable() {
    for (int i = 0; i < kTagSlots; ++i) {
        g_handlers[i] = g_passThrough;
        g_tags[i] = TagEntry{};
        g_enabled[i].store(true);
    }
    g_tagCount = 0;
    g_buildTagsRegistered = false;
    IndexTags();
    return 1;
}

int RegisterTag(char* name, int index, TagHandler handler) {
    if (!name || index < 0 || index >= kTagSlots || g_tagCount >= kTagSlots) return 0;
    g_handlers[index] = handler;
    AsciiLowerInPlace(name);
    InsertSorted(g_tags, kTagSlots, name, static_cast<std::uint16_t>(index));
    ++g_tagCount;
    if (!g_registeringBuild) IndexTags();
    return 1;
}

int RegisterBuildTags() {
    unsigned build = Profile().tagBuild;
    // The index is built once, after the last row.
    g_registeringBuild = true;
    for (const TagNumber& row : kTagNumbers) {
        if (!(row.builds & build)) continue;
        char name[38] = {};
        std::strncpy(name, row.name, sizeof name - 1);
        if (!RegisterTag(name, row.index, g_handlers[row.index])) {
            g_registeringBuild = false;
            IndexTags();
            return 0;
        }
    }
    g_registeringBuild = false;
    IndexTags();
    ApplyNamedHandlers();
    g_buildTagsRegistered = true;
    return 1;
}

unsigned TagTableVersion() { return g_tagTableVersion.load(std::memory_order_relaxed); }

int LookupTag(char* name) {
    if (!name) return 0;
    AsciiLowerInPlace(name);
    if (g_tagIndexed) {
        if (!g_tagPairs.test(PairOf(name))) return 0;
        auto found = g_tagIndex.find(std::string_view(name));
        return found == g_tagIndex.end() ? 0 : found->second;
    }
    int row = Search(g_tags, g_tagCount, name);
    return row < 0 ? 0 : g_tags[row].index;
}

void DisableTag(char* name) { g_enabled[LookupTag(name)].store(false); }

void SetTagHandler(int index, TagHandler handler) {
    TagTableChanged();
    if (index >= 0 && index < kTagSlots) g_handlers[index] = handler;
}

TagHandler HandlerOf(int index) {
    return index >= 0 && index < kTagSlots ? g_handlers[index] : g_passThrough;
}

bool TagEnabled(int index) { return index >= 0 && index < kTagSlots && g_enabled[index].load(); }

int InitOperatorTable() {
    for (OperatorEntry& row : g_operators) row = OperatorEntry{};
    for (const OperatorWord& op : kOperators) {
        char word[38] = {};
        std::strncpy(word, op.word, sizeof word - 1);
        RegisterOperator(word, op.code);
    }
    return 1;
}

int RegisterOperator(char* word, int code) {
    if (!word) return 0;
    AsciiLowerInPlace(word);
    InsertSorted(g_operators, kOperatorRows, word, static_cast<std::uint16_t>(code));
    return 1;
}

int LookupOperator(char* word) {
    if (!word) return 0;
    AsciiLowerInPlace(word);
    int row = Search(g_operators, kOperatorCount, word);
    return row < 0 ? 0 : g_operators[row].code;
}

const TagEntry* TagTable() { return g_tags; }
int TagCount() { return g_tagCount; }
const OperatorEntry* OperatorTable() { return g_operators; }

}  // namespace vexil
