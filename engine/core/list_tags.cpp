// The list tags: ilistcreate, ilistinsert and ilistget over list variables.
#include <cstdint>
#include <string>

#include "engine/core/block.h"
#include "engine/core/core_handlers.h"
#include "engine/core/lists.h"
#include "engine/core/services.h"
#include "engine/core/tag_args.h"

namespace vexil {
namespace {

// A negative, missing or too large number becomes 0. Items are numbered from 1, so the list calls
// refuse 0 with error 4400. A plain cast would instead hit a wrong item: 4294967297 would turn
// into 1.
unsigned IndexOf(const Attr& index) {
    long v = DecimalValue(index.c_str());
    return v < 0 || v > static_cast<long>(UINT32_MAX) ? 0u : static_cast<unsigned>(v);
}

// The keywords below are compared in lower case, so a page may write OP and TYPE in either case.
std::string Lowered(const Attr& arg) {
    std::string text = arg.c_str();
    for (char& c : text) c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
    return text;
}

// The slot of the list held by NAME, or null after 710, 4410 or 4420.
char** ListSlot(Block* store, const Attr& name) {
    if (name.empty()) return Fail(store, 710), nullptr;
    char** slot = block_value_slot(store, name.c_str());
    if (!slot) return Fail(store, 4410), nullptr;
    // A value of another kind must stop here, because the list calls would read its bytes as a
    // count and offsets.
    if (block_kind(store, name.c_str()) != ValueKind::List || !*slot) return Fail(store, 4420), nullptr;
    // The caller gets the slot and not the record: ListInsert may move a record that grows and
    // must then write the new address back into the variable.
    return slot;
}

int FillFromSource(Block* store, char** list, const std::string& type, const Attr& src, const Attr& delim,
                   const Attr& sep) {
    // Both words take the same path: the names of the entries in the store, without their values,
    // become the items in the store's order.
    if (StartsWord(type.c_str(), "loca") || StartsWord(type.c_str(), "glob")) {
        char* entryName = nullptr;
        for (std::size_t i = 0; block_get_at(store, i, &entryName, nullptr); ++i)
            if (!ListInsert(store, list, entryName, ListCount(store, *list) + 1)) return 0;
        return 1;
    }
    // Tested before SRC and SEP, since a list that starts empty needs neither.
    if (StartsWord(type.c_str(), "none")) return 1;
    if (src.empty() || sep.empty()) return Fail(store, 710);
    // Only "file" takes SRC as a path; another type word takes it as the name of a variable that
    // holds the text.
    if (!StartsWord(type.c_str(), "file"))
        return ListFromText(store, list, block_find(store, src.c_str()), delim.c_str(), sep.c_str());
    // Both pointers start null and are released below whichever step of the chain fails. The items
    // are copies, so the content can go at once.
    char* path = nullptr;
    char* content = nullptr;
    int ok = GetAbsPath(store, src.c_str(), &path) && iReadFile(store, path, 0, nullptr, &content, 1) &&
             ListFromText(store, list, content, delim.c_str(), sep.c_str());
    MemFree(path);
    MemFree(content);
    return ok;
}

}  // namespace

int ListCreateTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    ClearOutput(output);
    Attr name, src, type, delim, sep;
    if (!name.Read(text, store, "NAME", "") || !src.Read(text, store, "SRC", "") ||
        !type.Read(text, store, "TYPE", "none") || !delim.Read(text, store, "DELIM", "'") ||
        !sep.Read(text, store, "SEP", ","))
        return 0;
    if (name.empty()) return Fail(store, 710);
    char* list = nullptr;
    // The new list is built apart from the store, so a failure up to here leaves the variable with
    // its former value.
    int ok = ListCreate(store, &list, name.c_str()) &&
             FillFromSource(store, &list, Lowered(type), src, delim, sep);
    if (ok) {
        const char* old = block_find(store, name.c_str());
        // A list or an empty value may be replaced; a filled variable of another kind is kept and
        // the tag fails.
        if (IsBlock(store, name.c_str()) && *old && block_kind(store, name.c_str()) != ValueKind::List)
            ok = Fail(store, 4420);
    }
    // The store takes a copy; a list record owns its items, so the old list
    // goes with the value it replaces.
    if (ok && !block_revise_list(store, name.c_str(), list)) ok = Fail(store, 110);
    ListFree(store, &list);
    return ok;
}

int ListInsertTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    ClearOutput(output);
    Attr name, item, op, index;
    if (!name.Read(text, store, "NAME", "") || !item.Read(text, store, "ITEM", "") ||
        !op.Read(text, store, "OP", "append") || !index.Read(text, store, "INDEX", ""))
        return 0;
    char** list = ListSlot(store, name);
    if (!list) return 0;
    std::string verb = Lowered(op);
    const char* v = verb.c_str();
    if (StartsWord(v, "appe")) return ListInsert(store, list, item.c_str(), ListCount(store, *list) + 1);
    if (StartsWord(v, "inse")) return ListInsert(store, list, item.c_str(), IndexOf(index));
    if (StartsWord(v, "push") || StartsWord(v, "prep")) return ListInsert(store, list, item.c_str(), 1);
    if (StartsWord(v, "repl")) {
        // The new item goes in first and pushes the old one to at + 1, where it is deleted.
        // Replacing item 2 of a, b, c by x gives a, x, b, c and then a, x, c.
        unsigned at = IndexOf(index);
        return ListInsert(store, list, item.c_str(), at) && ListDelete(store, list, at + 1);
    }
    return Fail(store, 820);
}

int ListGetTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    ClearOutput(output);
    Attr name, op, index, delim, sep;
    if (!name.Read(text, store, "NAME", "") || !op.Read(text, store, "OP", "first") ||
        !index.Read(text, store, "INDEX", "") || !delim.Read(text, store, "DELIM", "'") ||
        !sep.Read(text, store, "SEP", ","))
        return 0;
    char** list = ListSlot(store, name);
    if (!list) return 0;
    std::string verb = Lowered(op);
    const char* v = verb.c_str();
    unsigned count = ListCount(store, *list);
    // The output receives a copy, which lets "pop" delete the item afterwards.
    auto item = [&](unsigned at) {
        const char* found = nullptr;
        return ListGet(store, *list, at, &found) && BufSet(store, output, found);
    };
    auto join = [&](unsigned first, unsigned last) {
        return ListJoin(store, *list, output, first, last, delim.c_str(), sep.c_str());
    };
    // An empty list fails here with 4400, since item 1 lies beyond its count; "coun" gives 0 for
    // the same list.
    if (verb == "all") return join(1, count);
    if (verb == "pop") return item(1) && ListDelete(store, list, 1);
    if (StartsWord(v, "geta")) return item(IndexOf(index));
    if (StartsWord(v, "from")) return join(IndexOf(index), count);
    if (StartsWord(v, "coun")) return BufSet(store, output, std::to_string(count).c_str());
    if (StartsWord(v, "befo")) {
        // Index 1 asks for items 1 to 0, which is the empty text. Index 0 is refused first,
        // because at - 1 would wrap to the largest unsigned number.
        unsigned at = IndexOf(index);
        return at == 0 ? Fail(store, 4400) : join(1, at - 1);
    }
    if (StartsWord(v, "remo")) return ListDelete(store, list, IndexOf(index));
    if (StartsWord(v, "firs")) return item(1);
    if (StartsWord(v, "last")) return item(count);
    return Fail(store, 820);
}

}  // namespace vexil
