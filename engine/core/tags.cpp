#include "tags.h"

#include <atomic>
#include <cstring>

#include "block.h"
#include "profile.h"

namespace vexil {

const TagNumber kTagNumbers[] = {
#define VEXIL_TAG(name, index, builds) {name, index, builds},
#include "tag_numbers.def"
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
#include "operators.def"
#undef VEXIL_OPERATOR
};
static_assert(sizeof kOperators / sizeof kOperators[0] == kOperatorCount);

TagHandler g_passThrough = nullptr;
TagHandler g_handlers[kTagSlots];
TagEntry g_tags[kTagSlots];
int g_tagCount = 0;
std::atomic<bool> g_enabled[kTagSlots];
OperatorEntry g_operators[kOperatorRows];

int Compare(const char* a, const char* b) {
    return std::strcmp(a, b);  // byte order of unsigned characters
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

void SetPassThroughHandler(TagHandler handler) { g_passThrough = handler; }

int InitTagTable() {
    for (int i = 0; i < kTagSlots; ++i) {
        g_handlers[i] = g_passThrough;
        g_tags[i] = TagEntry{};
        g_enabled[i].store(true);
    }
    g_tagCount = 0;
    return 1;
}

int RegisterTag(char* name, int index, TagHandler handler) {
    if (!name || index < 0 || index >= kTagSlots || g_tagCount >= kTagSlots) return 0;
    g_handlers[index] = handler;
    AsciiLowerInPlace(name);
    InsertSorted(g_tags, kTagSlots, name, static_cast<std::uint16_t>(index));
    ++g_tagCount;
    return 1;
}

int RegisterBuildTags() {
    unsigned build = Profile().tagBuild;
    for (const TagNumber& row : kTagNumbers) {
        if (!(row.builds & build)) continue;
        char name[38] = {};
        std::strncpy(name, row.name, sizeof name - 1);
        if (!RegisterTag(name, row.index, g_handlers[row.index])) return 0;
    }
    return 1;
}

int LookupTag(char* name) {
    if (!name) return 0;
    AsciiLowerInPlace(name);
    int row = Search(g_tags, g_tagCount, name);
    return row < 0 ? 0 : g_tags[row].index;
}

void DisableTag(char* name) { g_enabled[LookupTag(name)].store(false); }

void SetTagHandler(int index, TagHandler handler) {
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
