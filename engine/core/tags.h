// The engine's vocabulary: the sorted tag name table with its handler slots
// and enabled flags, and the sorted operator table of the expression language.
// Filled once at start, read without locks afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/vexil.h"

namespace vexil {

// The contract of every tag handler (vexil.h): tag text, store, output, page,
// page position, output position; 1, or 0 after SetError.
using TagHandler = ::TagHandler;

inline constexpr int kTagSlots = 468;
inline constexpr int kOperatorRows = 92;
inline constexpr int kOperatorCount = 91;
inline constexpr int kPageDirectiveIndex = 322;

struct TagEntry {
    char name[38];
    std::uint16_t index;
};

struct OperatorEntry {
    char name[38];
    std::uint16_t code;
};

// One row of the tag number table shared by both builds.
struct TagNumber {
    const char* name;
    std::uint16_t index;
    unsigned builds;
};
extern const TagNumber kTagNumbers[];
extern const std::size_t kTagNumberCount;

// The handler of index 0 and the starting handler of every slot.
void SetPassThroughHandler(TagHandler handler);
// Whether the handler is that one (the handler of every unknown tag).
bool IsPassThrough(TagHandler handler);

// The tag families register their handlers by tag name (any case): the
// running build's tag number table and its profile's overrides decide which
// slot runs which handler, so one family serves both builds. May be called
// before or after RegisterBuildTags; a later registration of a name wins.
int RegisterHandler(const char* name, TagHandler handler);
// The handler registered for a name, or null.
TagHandler HandlerByName(const char* name);
// Forgets every registration by name (engine stop).
void ClearHandlers();
// Succeeds and writes nothing: the handler of tags that a build keeps empty.
int EmptyTagHandler(const char* text, Block* store, char** output, const char* page,
                    std::size_t* pagePosition, std::size_t* outputPosition);

int InitTagTable();
// Lower-cases `name` in place.
int RegisterTag(char* name, int index, TagHandler handler);
// Registers every name of the tag number table that the running build has,
// each with the handler its slot holds.
int RegisterBuildTags();
int LookupTag(char* name);
// Changes whenever a name is added to the tag table, the table is reset or
// a slot's handler changes: what was found by name before may differ now.
unsigned TagTableVersion();
void DisableTag(char* name);
// Sets the handler of one slot directly; RegisterHandler is the by-name form
// that the tag families use.
void SetTagHandler(int index, TagHandler handler);
TagHandler HandlerOf(int index);
bool TagEnabled(int index);

int InitOperatorTable();
int RegisterOperator(char* word, int code);
int LookupOperator(char* word);

// The tables, for the settings tag and tests.
const TagEntry* TagTable();
int TagCount();
const OperatorEntry* OperatorTable();

}  // namespace vexil
