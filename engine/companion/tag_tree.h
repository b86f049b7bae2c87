// The companion build's tag names as a binary search tree of fixed records,
// searched by the dispatcher in place of the main engine's sorted table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexil::companion {

struct TagRecord {
    char name[34];
    std::uint16_t greater;
    std::uint16_t less;
    std::uint16_t id;
};

// Writes the records: the header first, then one a name of the build. Run
// once at the engine's start, before the first request.
void BuildTagTable();
// The id of an upper-case tag name; 0 when the tree does not hold it.
int FindTag(const char* upperName);

const TagRecord* TagRecords();
std::size_t TagRecordCount();

}  // namespace vexil::companion
