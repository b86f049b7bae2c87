/*
 * Keeps the build's tag names in a fixed array as a binary search tree linked by index, with a
 * header in record 0. BuildTagTable filters, upper-cases, sorts and thins the names, then Place
 * lays them out; FindTag walks the links and returns a tag's id. BuildTagTable has to run before
 * the first search, and both sides use Compare so that their order agrees.
 */
#include "engine/companion/tag_tree.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/profile.h"
#include "engine/core/tags.h"

namespace vexil::companion {
namespace {

constexpr std::size_t kMaxRecords = 256;
TagRecord g_records[kMaxRecords];
std::size_t g_count = 0;

constexpr const char kHeaderName[] = "LLLLLLLLLLLLLLLLLLLL";

int Compare(const char* a, const char* b) { return std::strcmp(a, b); }

// Lays the sorted names [lo, hi) out as a balanced subtree; its top record.
std::uint16_t Place(const std::vector<const TagRecord*>& sorted, std::size_t lo, std::size_t hi) {
    // Index 0 is the header, so a link of 0 can mean no child.
    if (lo >= hi) return 0;
    // Of seven names, mid is 3: the fourth goes on top with three on either side.
    std::size_t mid = lo + (hi - lo) / 2;
    std::uint16_t at = static_cast<std::uint16_t>(g_count++);
    g_records[at] = *sorted[mid];
    g_records[at].less = Place(sorted, lo, mid);
    g_records[at].greater = Place(sorted, mid + 1, hi);
    return at;
}

}  // namespace

void BuildTagTable() {
    std::vector<TagRecord> names;
    for (std::size_t i = 0; i < kTagNumberCount; ++i) {
        const TagNumber& row = kTagNumbers[i];
        if (!(row.builds & VEXIL_BUILD_COMPANION)) continue;
        TagRecord record{};
        // Stops one short of the field; the zeroed record supplies the terminator.
        for (std::size_t k = 0; row.name[k] && k + 1 < sizeof record.name; ++k) {
            char c = row.name[k];
            record.name[k] = c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
        }
        record.id = row.index;
        names.push_back(record);
    }
    std::sort(names.begin(), names.end(),
              [](const TagRecord& a, const TagRecord& b) { return Compare(a.name, b.name) < 0; });
    names.erase(
        std::unique(names.begin(), names.end(),
                    [](const TagRecord& a, const TagRecord& b) { return Compare(a.name, b.name) == 0; }),
        names.end());
    // One slot is reserved for the header, which leaves room for 255 names; those sorting last are
    // cut.
    if (names.size() + 1 > kMaxRecords) names.resize(kMaxRecords - 1);
    // The header splits the names: those above its name hang on its greater
    // link, so that every name stays reachable.
    std::vector<const TagRecord*> below, above;
    for (const TagRecord& r : names) (Compare(r.name, kHeaderName) < 0 ? below : above).push_back(&r);
    g_count = 1;
    TagRecord header{};
    std::memcpy(header.name, kHeaderName, sizeof kHeaderName);
    header.less = Place(below, 0, below.size());
    header.greater = Place(above, 0, above.size());
    // For the header, id holds the number of records, itself included.
    header.id = static_cast<std::uint16_t>(g_count);
    g_records[0] = header;
}

// Expects upper case, as stored. The result 0 covers a null name, an unbuilt table, the header's
// own name and a miss.
int FindTag(const char* upperName) {
    if (!upperName || g_count == 0) return 0;
    const TagRecord& header = g_records[0];
    int c = Compare(upperName, header.name);
    if (c == 0) return 0;
    std::uint16_t at = c > 0 ? header.greater : header.less;
    while (at != 0) {
        const TagRecord& record = g_records[at];
        c = Compare(upperName, record.name);
        if (c == 0) return record.id;
        at = c > 0 ? record.greater : record.less;
    }
    return 0;
}

const TagRecord* TagRecords() { return g_records; }
std::size_t TagRecordCount() { return g_count; }

}  // namespace vexil::companion
