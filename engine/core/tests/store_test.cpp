#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/closers.h"
#include "engine/core/memory.h"
#include "engine/core/tests/support.h"

namespace vexil {
namespace {

using test::Store;

TEST(Store, NamesAreUniqueWithoutCase) {
    Store s;
    EXPECT_EQ(block_add(s, "a", "1"), 1);
    EXPECT_EQ(block_add(s, "A", "x"), 0);
    EXPECT_EQ(block_revise(s, "A", "2"), 1);
    EXPECT_STREQ(block_find(s, "a"), "2");
    EXPECT_EQ(IsBlock(s, "A"), 1);
    char* name = nullptr;
    EXPECT_EQ(block_get_at(s, 1, &name, nullptr), 0) << "revise of a present name adds nothing";
}

TEST(Store, NamesFoldOnlyAsciiLetters) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"i_priv_tcall", "I_PRIV_TCALL", true},
        {"Zz", "zZ", true},
        {"abc", "abd", false},
        {"ab", "abc", false},
        {"abc", "ab", false},
        {"", "", true},
        {"@", "`", false},
        {"[", "{", false},
        {"^", "~", false},
        {"\xc1", "\xe1", false},
        {"\xe9t\xe9", "\xe9t\xe9", true},
        {"a_b", "A_B", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameName(c.a, c.b), c.same) << c.a << " / " << c.b;
        Store s;
        block_add(s, c.a[0] ? c.a : "-", "1");
        EXPECT_EQ(IsBlock(s, c.b[0] ? c.b : "-"), c.same ? 1 : 0) << c.a << " / " << c.b;
    }
}

TEST(Store, ReviseOfTheSameSizeLeavesAFreshText) {
    Store s;
    block_add(s, "n", "abc");
    ASSERT_EQ(block_revise(s, "n", "xyz"), 1);
    EXPECT_STREQ(block_find(s, "n"), "xyz");
    EXPECT_EQ(MemSize(block_find(s, "n")), 4u);
    ASSERT_EQ(block_revise(s, "n", block_find(s, "n")), 1) << "its own value";
    EXPECT_STREQ(block_find(s, "n"), "xyz");
    ASSERT_EQ(block_revise(s, "n", "longer"), 1);
    EXPECT_STREQ(block_find(s, "n"), "longer");
    EXPECT_EQ(MemSize(block_find(s, "n")), 7u);
    ASSERT_EQ(block_revise(s, "n", "x"), 1);
    ASSERT_EQ(block_revise(s, "n", ""), 1) << "one character and the empty text share a size";
    EXPECT_STREQ(block_find(s, "n"), "");
    EXPECT_EQ(MemSize(block_find(s, "n")), 2u);
    EXPECT_EQ(block_find(s, "n")[1], '\0');
    // Data of a text's size becomes a text.
    char* bytes = MemAlloc(4);
    std::memcpy(bytes, "a\0b", 4);
    block_add_data(s, "d", bytes);
    MemFree(bytes);
    ASSERT_EQ(block_revise(s, "d", "xyz"), 1);
    EXPECT_EQ(block_kind(s, "d"), ValueKind::Text);
    EXPECT_STREQ(block_find(s, "d"), "xyz");
}

// A text of another size written over the one it replaces, where its block
// has the room: the block reads as a fresh copy's, and the request's count
// of memory moves as a fresh copy would move it.
TEST(Store, RevisesOfOtherSizesLeaveAFreshTextsLengthAndCount) {
    test::ScopedSettings budgeted([](EngineSettings& e) { e.requestMemory = 4 << 20; });
    RequestBudget budget;
    Store s;
    const std::string values[] = {"abcdef", "ab",          "abcdefgh", "", "x", std::string(100, 'l'),
                                  "abc",    "abcdefghijk", "a"};
    ASSERT_EQ(block_add(s, "n", "abcdefghijklmnop"), 1);
    for (const std::string& v : values) {
        SCOPED_TRACE(v);
        std::size_t before = MemSize(block_find(s, "n"));
        std::size_t left = RequestMemoryLeft();
        ASSERT_EQ(block_revise(s, "n", v.c_str()), 1);
        EXPECT_EQ(block_find(s, "n"), v);
        EXPECT_EQ(MemSize(block_find(s, "n")), std::max<std::size_t>(v.size() + 1, 2));
        EXPECT_EQ(left - RequestMemoryLeft(), MemSize(block_find(s, "n")) - before);
    }
    // Its own tail as the new value, written over it: a shorter text always fits.
    ASSERT_EQ(block_revise(s, "n", "head-tail"), 1);
    const char* at = block_find(s, "n");
    ASSERT_EQ(block_revise(s, "n", block_find(s, "n") + 5), 1);
    EXPECT_EQ(block_find(s, "n"), at);
    EXPECT_STREQ(block_find(s, "n"), "tail");
    EXPECT_EQ(MemSize(block_find(s, "n")), 5u);
    // A large text made small is a fresh small block: no memory kept that the
    // request's count would not see.
    ASSERT_EQ(block_revise(s, "n", std::string(1 << 20, 'b').c_str()), 1);
    at = block_find(s, "n");
    ASSERT_EQ(block_revise(s, "n", "x"), 1);
    EXPECT_NE(block_find(s, "n"), at);
}

TEST(Store, MissesShareOneEmptyText) {
    Store s;
    block_add(s, "x", "1");
    char* first = block_find(s, "nothing");
    char* second = block_find(s, "other");
    EXPECT_STREQ(first, "");
    EXPECT_EQ(first, second);
    EXPECT_EQ(block_find(nullptr, "x"), first);
    EXPECT_EQ(block_find(s, nullptr), first);
}

TEST(Store, DeletingTheFirstEntryEmptiesIt) {
    Store s;
    block_add(s, "first", "1");
    block_add(s, "second", "2");
    EXPECT_EQ(block_delete(s, "FIRST"), 1);
    char* name = nullptr;
    char* value = nullptr;
    ASSERT_EQ(block_get_at(s, 0, &name, &value), 1);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(value, "");
    EXPECT_EQ(IsBlock(s, ""), 0);
    EXPECT_STREQ(block_find(s, ""), "");
    EXPECT_STREQ(block_find(s, "second"), "2");
    EXPECT_EQ(block_delete(s, "second"), 1);
    EXPECT_EQ(IsBlock(s, "second"), 0);
    EXPECT_EQ(block_delete(s, "second"), 0) << "absent name";
    EXPECT_EQ(block_delete(s, ""), 1) << "empty name does nothing";
    EXPECT_EQ(block_delete(nullptr, "x"), 0);
}

// Look-ups pass over names the store never held; every way of naming an
// entry keeps its name findable, in any case.
TEST(Store, EveryWayOfNamingKeepsTheNameFindable) {
    Store s;
    EXPECT_EQ(IsBlock(s, "i_priv_author"), 0);
    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i)
        names.push_back("n" + std::string(static_cast<std::size_t>(i % 9), 'x') + std::to_string(i));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& n = names[i];
        switch (i % 3) {
            case 0:
                EXPECT_EQ(block_add(s, n.c_str(), "v"), 1);
                break;
            case 1:
                EXPECT_EQ(block_revise(s, n.c_str(), "v"), 1);
                break;
            default: {
                char* data = MemDup("v");
                EXPECT_EQ(block_add_data(s, n.c_str(), data), 1);
                MemFree(data);
                break;
            }
        }
        std::string upper = n;
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        EXPECT_EQ(IsBlock(s, upper.c_str()), 1) << n;
    }
    for (const std::string& n : names) EXPECT_EQ(IsBlock(s, n.c_str()), 1) << n;
    EXPECT_EQ(IsBlock(s, "never"), 0);
    // Renamed, emptied first entry named again, deleted and added again.
    char* name = nullptr;
    ASSERT_EQ(block_get_at(s, 5, &name, nullptr), 1);
    Block* node = s;
    for (int i = 0; i < 5; ++i) node = node->next;
    EXPECT_EQ(block_rename(s, node, "renamed_entry"), 1);
    EXPECT_STREQ(block_find(s, "RENAMED_ENTRY"), "v");
    EXPECT_EQ(block_delete(s, names[0].c_str()), 1);
    EXPECT_EQ(block_add(s, "after_first", "w"), 1);
    EXPECT_STREQ(block_find(s, "after_first"), "w");
    EXPECT_EQ(block_delete_prefix(s, "n"), 1);
    EXPECT_EQ(IsBlock(s, names[1].c_str()), 0);
    EXPECT_EQ(block_add(s, names[1].c_str(), "again"), 1);
    EXPECT_STREQ(block_find(s, names[1].c_str()), "again");
    // A first node not made by block_create keeps no set and walks as before.
    Block* plain = static_cast<Block*>(std::calloc(1, sizeof(Block)));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(block_add(plain, "kept", "1"), 1);
    EXPECT_STREQ(block_find(plain, "KEPT"), "1");
    EXPECT_EQ(IsBlock(plain, "other"), 0);
    EXPECT_EQ(block_delete(plain, "kept"), 1);
    block_free(plain->next);
    MemFree(plain->name);
    MemFree(plain->value);
    std::free(plain);
}

// An entry once found is found again only while it is in the chain and the
// first of its name: each way of unlinking or renaming, after a look-up.
TEST(Store, LookUpsFollowEveryUnlinkAndRename) {
    enum class Change { Delete, Detach, DeletePrefix, DeleteFirst, RenameEarlier, RenameItself };
    struct Case {
        Change change;
        const char* asked;
        const char* found;  // null: absent
    };
    const Case cases[] = {
        {Change::Delete, "col_b", nullptr},       {Change::Detach, "col_b", nullptr},
        {Change::DeletePrefix, "col_b", nullptr}, {Change::DeleteFirst, "head", nullptr},
        {Change::RenameEarlier, "col_b", "a"},    {Change::RenameItself, "col_b", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.change));
        Store s;
        ASSERT_EQ(block_add(s, "head", "h"), 1);
        ASSERT_EQ(block_add(s, "col_a", "a"), 1);
        ASSERT_EQ(block_add(s, "col_b", "b"), 1);
        ASSERT_STREQ(block_find(s, c.asked), c.asked[0] == 'h' ? "h" : "b");
        char* detached = nullptr;
        switch (c.change) {
            case Change::Delete:
                ASSERT_EQ(block_delete(s, "COL_B"), 1);
                break;
            case Change::Detach:
                detached = block_find(s, "col_b");
                ASSERT_EQ(block_detach(s, "col_b"), 1);
                break;
            case Change::DeletePrefix:
                ASSERT_EQ(block_delete_prefix(s, "col_"), 1);
                break;
            case Change::DeleteFirst:
                ASSERT_EQ(block_delete(s, "head"), 1);
                break;
            case Change::RenameEarlier:
                ASSERT_EQ(block_rename(s, s.block->next, "col_b"), 1);
                break;
            case Change::RenameItself:
                ASSERT_EQ(block_rename(s, s.block->next->next, "col_c"), 1);
                break;
        }
        if (c.found) {
            EXPECT_STREQ(block_find(s, c.asked), c.found);
        } else {
            EXPECT_EQ(IsBlock(s, c.asked), 0);
        }
        // Added again at the end, after the look-ups: found, and the chain whole.
        if (!c.found) {
            ASSERT_EQ(block_revise(s, c.asked, "again"), 1);
            EXPECT_STREQ(block_find(s, c.asked), "again");
        }
        ASSERT_EQ(block_add(s, "last", "z"), 1);
        std::size_t entries = 0;
        char* name = nullptr;
        while (block_get_at(s, entries, &name, nullptr)) ++entries;
        EXPECT_STREQ(name, "last");
        EXPECT_STREQ(block_find(s, "last"), "z");
        MemFree(detached);
    }
}

namespace {

// A first node not made by block_create: it keeps none of the head's
// records, so every look-up and unlink walks the chain.
struct PlainStore {
    Block* block = static_cast<Block*>(std::calloc(1, sizeof(Block)));
    ~PlainStore() {
        block_free(block->next);
        MemFree(block->name);
        MemFree(block->value);
        std::free(block);
    }
};

std::vector<std::string> Listing(Block* store) {
    std::vector<std::string> entries;
    char* name = nullptr;
    char* value = nullptr;
    for (std::size_t i = 0; block_get_at(store, i, &name, &value); ++i)
        entries.push_back(std::string(name) + "=" + value);
    return entries;
}

Block* EntryAt(Block* store, std::size_t index) {
    Block* node = store;
    for (std::size_t i = 0; i < index && node->next && node->next->next; ++i) node = node->next;
    return node;
}

}  // namespace

// A name written at the end and deleted again (a condition's marker) is
// unlinked and then missed without a walk, and its node serves the name's
// next write: the store and one that walks and allocates for
// everything hold the same entries in the same order after every change,
// and answer every name alike.
TEST(Store, WritesAndDeletesAtTheEndMatchAStoreThatWalks) {
    enum Op { Revise, Delete, Add, RenameAt, DeletePrefix, Detach };
    struct Step {
        Op op;
        const char* name;
        std::size_t at = 0;
    };
    const char* const names[] = {"i_priv_if", "I_PRIV_IF", "col_a", "col_b", "head", "x"};
    std::vector<Step> steps = {
        {Revise, "head"},
        {Revise, "i_priv_if"},
        {Delete, "i_priv_if"},
        {Revise, "I_Priv_If"},
        // A duplicate after a rename: the earlier entry is the one deleted.
        {Revise, "col_a"},
        {RenameAt, "i_priv_if", 2},
        {Delete, "i_priv_if"},
        {Delete, "i_priv_if"},
        {Revise, "i_priv_if"},
        {DeletePrefix, "i_priv"},
        {Revise, "i_priv_if"},
        {Revise, "col_b"},
        {Delete, "col_b"},
        {Delete, "i_priv_if"},
        {Revise, "i_priv_if"},
        {Detach, "i_priv_if"},
        {Delete, "head"},
        {Revise, "head"},
        {RenameAt, "col_b", 1},
        {Revise, "col_b"},
        {Delete, "col_b"},
        {Delete, "col_b"},
        {Revise, "col_b"},
    };
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    for (int i = 0; i < 3000; ++i)
        steps.push_back({static_cast<Op>(next(6)), names[next(std::size(names))], next(6)});

    Store kept;
    PlainStore plain;
    ASSERT_NE(plain.block, nullptr);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << " op " << step.op << " " << step.name);
        for (Block* store : {kept.block, plain.block}) {
            switch (step.op) {
                case Revise:
                    ASSERT_EQ(block_revise(store, step.name, std::to_string(i).c_str()), 1);
                    break;
                case Delete:
                    block_delete(store, step.name);
                    break;
                case Add:
                    block_add(store, step.name, "added");
                    break;
                case RenameAt:
                    ASSERT_EQ(block_rename(store, EntryAt(store, step.at), step.name), 1);
                    break;
                case DeletePrefix:
                    ASSERT_EQ(block_delete_prefix(store, step.name), 1);
                    break;
                case Detach: {
                    char** slot = block_value_slot(store, step.name);
                    char* taken = slot ? *slot : nullptr;
                    if (block_detach(store, step.name)) MemFree(taken);
                    break;
                }
            }
        }
        ASSERT_EQ(Listing(kept.block), Listing(plain.block));
        for (const char* name : names) {
            ASSERT_EQ(IsBlock(kept.block, name), IsBlock(plain.block, name)) << name;
            ASSERT_STREQ(block_find(kept.block, name), block_find(plain.block, name)) << name;
            ASSERT_EQ(MemSize(block_find(kept.block, name)), MemSize(block_find(plain.block, name))) << name;
            // The keyed look-up (found slots first) agrees with the walk.
            const Block* entry = block_entry_keyed(kept.block, name, KeyOfName(name, std::strlen(name)));
            ASSERT_EQ(entry != nullptr, IsBlock(plain.block, name) == 1) << name;
            if (entry) {
                ASSERT_STREQ(entry->value, block_find(plain.block, name)) << name;
            }
        }
    }
    // The chain still ends where appends go.
    ASSERT_EQ(block_add(kept.block, "last", "z"), 1);
    EXPECT_EQ(Listing(kept.block).back(), "last=z");
}

// A writer that holds its entries (a query's column variables, once a row)
// leaves the store as block_revise leaves it, whatever the page did between
// its writes: each entry, its value, the value's block size and kind alike in
// a store written with block_revise, and in one that walks.
TEST(Store, HeldEntriesFollowEveryChangeBetweenWrites) {
    enum Op { Held, Revise, Delete, RenameAt, DeletePrefix, Detach, List, DeleteFirst, DeleteHeld, Count };
    struct Step {
        Op op;
        std::size_t name;
        std::size_t at = 0;
    };
    // Held by the writer: the first three (their numbers also given as the
    // others), the first and third one name written two ways.
    static const char* const names[] = {"q_a", "q_b", "Q_A", "q_c", "1"};
    constexpr std::size_t kHeld = 3;
    std::vector<Step> steps = {
        {Held, 0}, {Held, 1},   {Held, 0},        {Held, 1},        {Delete, 0},       {Held, 0},
        {Held, 1}, {Held, 0},   {RenameAt, 0, 0}, {Held, 0},        {Held, 1},         {Delete, 3},
        {Held, 0}, {Held, 1},   {Revise, 2},      {Delete, 0},      {Revise, 2},       {Held, 0},
        {List, 0}, {Held, 0},   {RenameAt, 4, 1}, {Held, 1},        {DeletePrefix, 0}, {Held, 0},
        {Held, 1}, {Detach, 1}, {Held, 1},        {DeleteFirst, 0}, {Held, 0},         {Held, 1},
        {Held, 2}, {Held, 0},   {DeleteHeld, 0},  {Held, 1},        {Held, 0},         {DeleteHeld, 0},
        {Held, 2}, {Delete, 1}, {Held, 0},        {DeleteHeld, 0},
    };
    std::uint32_t seed = 777;
    auto next = [&seed](std::uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    for (int i = 0; i < 3000; ++i) {
        Op op = next(3) ? Held : static_cast<Op>(next(Count));
        steps.push_back({op, op == Held ? next(kHeld) : next(std::size(names)), next(5)});
    }
    // Values of many sizes, so that some writes fit the old block and some not.
    const std::string values[] = {
        "", "x", "12", "Item 17", std::string(40, 'v'), "3.75", std::string(300, 'w')};

    Store held;
    Store revised;
    PlainStore plain;
    ASSERT_EQ(block_add(held, "head", "h"), 1);
    ASSERT_EQ(block_add(revised, "head", "h"), 1);
    ASSERT_EQ(block_add(plain.block, "head", "h"), 1);
    HeldEntry holds[kHeld];
    HeldEntry plainHolds[kHeld];
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const char* name = names[step.name];
        const std::string& value = values[next(std::size(values))];
        SCOPED_TRACE(testing::Message() << "step " << i << " op " << step.op << " " << name);
        for (Block* store : {held.block, revised.block, plain.block}) {
            switch (step.op) {
                case Held:
                    if (store == revised.block)
                        ASSERT_EQ(block_revise(store, name, value.c_str()), 1);
                    else
                        ASSERT_EQ(block_revise_held(store, name, value.c_str(),
                                                    &(store == held.block ? holds : plainHolds)[step.name]),
                                  1);
                    break;
                case Revise:
                    block_revise(store, name, value.c_str());
                    break;
                case Delete:
                    block_delete(store, name);
                    break;
                case RenameAt:
                    ASSERT_EQ(block_rename(store, EntryAt(store, step.at), name), 1);
                    break;
                case DeletePrefix:
                    ASSERT_EQ(block_delete_prefix(store, "q_"), 1);
                    break;
                case Detach: {
                    char* first = nullptr;
                    if (block_get_at(store, 0, &first, nullptr) && SameName(first, name)) break;
                    char** slot = block_value_slot(store, name);
                    char* taken = slot ? *slot : nullptr;
                    if (block_detach(store, name)) MemFree(taken);
                    break;
                }
                case List: {
                    char* list = MemDup(value.c_str());
                    ASSERT_EQ(block_revise_list(store, name, list), 1);
                    MemFree(list);
                    break;
                }
                case DeleteFirst: {
                    char* first = nullptr;
                    if (block_get_at(store, 0, &first, nullptr) && *first)
                        block_delete(store, std::string(first).c_str());
                    break;
                }
                case DeleteHeld: {
                    // The writer's end: every held name deleted in turn.
                    HeldEntry* mine = store == held.block ? holds : plainHolds;
                    const HeldName all[] = {{names[0], &mine[0]}, {names[1], &mine[1]}, {names[2], &mine[2]}};
                    if (store == revised.block)
                        for (const HeldName& entry : all) block_delete(store, entry.name);
                    else
                        ASSERT_EQ(block_delete_held(store, all, std::size(all)), 1);
                    break;
                }
                case Count:
                    break;
            }
        }
        ASSERT_EQ(Listing(held.block), Listing(revised.block));
        ASSERT_EQ(Listing(held.block), Listing(plain.block));
        const Block* a = held.block;
        const Block* b = revised.block;
        for (; a && b; a = a->next, b = b->next) {
            ASSERT_EQ(a->kind, b->kind);
            ASSERT_EQ(MemSize(a->value), MemSize(b->value));
        }
        ASSERT_EQ(a, b);
    }
}

// The engine's own names, keyed when it is built, find and write what the
// same names given at run time do, in a store that holds them or not.
TEST(Store, KnownNamesAgreeWithNamesGivenAtRunTime) {
    struct Case {
        KnownName known;
        const char* asked;
    };
    const Case cases[] = {
        {"i_priv_tcall", "I_PRIV_TCALL"},
        {"i_priv_author", "i_priv_author"},
        {"VEXIL_PRIV_RECURSE", "vexil_priv_recurse"},
        {"i_priv_escq", "I_Priv_EscQ"},
        {"q", "Q"},
    };
    for (bool held : {false, true}) {
        Store s;
        ASSERT_EQ(block_add(s, "i_path", "/p"), 1);
        if (held) {
            for (const Case& c : cases) ASSERT_EQ(block_add(s, c.asked, "old"), 1);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.asked);
            EXPECT_EQ(block_has_known(s, c.known), IsBlock(s, c.asked));
            EXPECT_EQ(block_has_known(s, c.known), held ? 1 : 0);
            EXPECT_EQ(block_revise_known(s, c.known, "new"), 1);
            EXPECT_STREQ(block_find(s, c.asked), "new");
            EXPECT_EQ(block_has_known(s, c.known), 1);
            EXPECT_EQ(block_revise_known(s, c.known, "three"), 1) << "a revise of another size";
            EXPECT_STREQ(block_find(s, c.asked), "three");
        }
        // A revise of a name not held appends it, once.
        std::size_t entries = 0;
        char* name = nullptr;
        while (block_get_at(s, entries, &name, nullptr)) ++entries;
        EXPECT_EQ(entries, 1 + std::size(cases));
        ASSERT_EQ(block_delete(s, "I_PRIV_TCALL"), 1);
        EXPECT_EQ(block_has_known(s, cases[0].known), 0);
    }
    EXPECT_EQ(block_has_known(nullptr, cases[0].known), 0);
    EXPECT_EQ(block_revise_known(nullptr, cases[0].known, "x"), 0);
}

TEST(Store, RefusedArguments) {
    Store s;
    EXPECT_EQ(block_add(s, "", "v"), 0);
    EXPECT_EQ(block_add(s, nullptr, "v"), 0);
    EXPECT_EQ(block_add(nullptr, "n", "v"), 0);
    EXPECT_EQ(block_revise(s, "", "v"), 0);
    EXPECT_EQ(IsBlock(nullptr, "n"), 0);
    EXPECT_EQ(IsBlock(s, nullptr), 0);
    EXPECT_EQ(block_free(nullptr), 0);
}

TEST(Store, NullValueIsTheEmptyTextOfSizeTwo) {
    Store s;
    ASSERT_EQ(block_add(s, "n", nullptr), 1);
    EXPECT_STREQ(block_find(s, "n"), "");
    EXPECT_EQ(MemSize(block_find(s, "n")), 2u);
    ASSERT_EQ(block_revise(s, "n", nullptr), 1);
    EXPECT_EQ(MemSize(block_find(s, "n")), 2u);
}

TEST(Store, DataValuesKeepTheirBytes) {
    Store s;
    char* body = MemAlloc(12);
    std::memcpy(body, "SQLBLOCK\0xyz", 12);
    ASSERT_EQ(block_add_data(s, "i_priv_post", body), 1);
    char* stored = block_find(s, "i_priv_post");
    EXPECT_EQ(block_data(s, "i_priv_post").size(), 12u);
    EXPECT_EQ(std::memcmp(stored, body, 12), 0);
    // A zero byte past the bytes, outside their length, ends any text reader.
    EXPECT_EQ(MemSize(stored), 13u);
    EXPECT_EQ(stored[12], '\0');
    // A body that spells a tag text is plain data, never a record.
    EXPECT_EQ(block_find_sql(s, "i_priv_post"), nullptr);
    EXPECT_EQ(block_add_data(s, "", body), 1) << "an empty name is accepted";
    MemFree(body);
}

TEST(Store, ParseAddsPairs) {
    Store s;
    ASSERT_EQ(block_parse(s, "a=1 b=x+y%21 =z c"), 1);
    EXPECT_STREQ(block_find(s, "a"), "1");
    EXPECT_STREQ(block_find(s, "b"), "x y!");
    EXPECT_EQ(IsBlock(s, "c"), 1);
    EXPECT_STREQ(block_find(s, "c"), "");
    char* name = nullptr;
    EXPECT_EQ(block_get_at(s, 3, &name, nullptr), 0) << "the piece =z adds nothing";
    EXPECT_EQ(block_parse(nullptr, "a=1"), 0);
}

TEST(Store, WalkersAndPrefixDelete) {
    Store s;
    for (const char* n : {"i_priv_a", "keep", "I_PRIV_b", "i_privX"}) block_add(s, n, n);
    ASSERT_EQ(block_delete_prefix(s, "i_priv_"), 1);
    std::vector<std::string> names;
    Block* cursor = s.block;
    char* name;
    char* value;
    while (block_next(&cursor, &name, &value)) names.emplace_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"", "keep", "i_privX"}));
    EXPECT_EQ(block_delete_prefix(s, ""), 0);

    char** slot = block_value_slot(s, "keep");
    ASSERT_NE(slot, nullptr);
    char* taken = *slot;
    ASSERT_EQ(block_detach(s, "keep"), 1);
    EXPECT_STREQ(taken, "keep") << "detach leaves the value to the caller";
    MemFree(taken);
    EXPECT_EQ(IsBlock(s, "keep"), 0);
}

// A detached entry's value is the caller's, the store's first entry too: the
// store keeps an empty text of its own there.
TEST(Store, DetachingTheFirstEntryHandsItsValueOver) {
    Store s;
    block_add(s, "first", "one");
    block_add(s, "second", "two");
    char* taken = *block_value_slot(s, "first");
    ASSERT_EQ(block_detach(s, "first"), 1);
    EXPECT_STREQ(taken, "one");
    EXPECT_EQ(IsBlock(s, "first"), 0);
    char* name = nullptr;
    char* value = nullptr;
    ASSERT_EQ(block_get_at(s, 0, &name, &value), 1);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(value, "");
    EXPECT_NE(value, taken);
    MemFree(taken);  // the store frees only its own (ASan would see a double free)
    EXPECT_STREQ(block_find(s, "second"), "two");
}

TEST(Store, TypedEntriesAreFoundOnlyAsTheirKind) {
    Store s;
    int image1 = 0, image2 = 0;
    ASSERT_EQ(block_add_image(s, "img", &image1), 1);
    ASSERT_EQ(block_add_image(s, "img", &image2), 1) << "typed adds do not look for the name";
    EXPECT_EQ(block_find_image(s, "IMG"), &image1);
    EXPECT_EQ(block_find_gen(s, "img"), nullptr);

    block_add(s, "text", "GBLOCK");
    EXPECT_EQ(block_find_image(s, "text"), nullptr) << "a text that spells a tag is text";

    SqlBlock query{};
    query.stmt = &image1;
    ASSERT_EQ(block_add_sql(s, "q", &query), 1);
    ASSERT_NE(block_find_sql(s, "q"), nullptr);
    EXPECT_STREQ(block_find_sql(s, "q")->tag, "SQLBLOCK");
    EXPECT_EQ(block_find_sql(s, "q")->stmt, &image1);
    EXPECT_EQ(block_add_sql(s, "q2", nullptr), 0);

    char kind[4];
    ASSERT_EQ(block_add_gen(s, "ftp", "FTP ", &image2), 1);
    EXPECT_EQ(block_find_gen(s, "ftp", kind), &image2);
    EXPECT_EQ(std::memcmp(kind, "FTP ", 4), 0);

    ServerBlock server{};
    server.kind = kServerISAPI;
    ASSERT_EQ(block_add_server(s, "i_priv_srv", &server), 1);
    ASSERT_NE(block_find_server(s, "i_priv_srv"), nullptr);
    EXPECT_EQ(block_find_server(s, "i_priv_srv")->kind, kServerISAPI);
}

// A writer's end deletes its names through their holds, again at the query's
// end: a name taken out is known absent only until the store names an entry
// again, whatever way it does, and never in a store where names repeat.
TEST(Store, HeldDeletesKnowANameGoneUntilAnEntryIsNamed) {
    int record = 0;
    const struct {
        const char* change;
        int repeat;  // the names are stored twice before they are held: 1 by adds, 2 by renames
        void (*apply)(Block* store, void* record);
    } cases[] = {
        {"none", 0, [](Block*, void*) {}},
        {"written again", 0, [](Block* s, void*) { block_revise(s, "Q_A", "again"); }},
        {"revived from the spare", 0, [](Block* s, void*) { block_revise(s, "q_b", "revived"); }},
        {"added without a look", 0, [](Block* s, void* r) { block_add_image(s, "q_a", r); }},
        {"another name added", 0, [](Block* s, void*) { block_add(s, "other", "o"); }},
        {"an entry renamed to it", 0, [](Block* s, void*) { block_rename(s, EntryAt(s, 0), "q_b"); }},
        {"stored twice", 1, [](Block*, void*) {}},
        {"renamed into a second", 2, [](Block*, void*) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        Store held;
        PlainStore plain;
        for (Block* store : {held.block, plain.block}) {
            ASSERT_EQ(block_add(store, "head", "h"), 1);
            // Names that repeat: the hold's delete takes out the first only.
            for (const char* name : {"q_a", "q_b"}) {
                if (c.repeat == 1) {
                    ASSERT_EQ(block_add(store, name, "first"), 1);
                    ASSERT_EQ(block_add_image(store, name, &record), 1);
                } else if (c.repeat == 2) {
                    ASSERT_EQ(block_add(store, name, "first"), 1);
                    ASSERT_EQ(block_add(store, "renamed", "second"), 1);
                    ASSERT_EQ(block_rename(store, EntryAt(store, 100), name), 1);
                }
            }
        }
        HeldEntry holds[2];
        HeldEntry plainHolds[2];
        for (Block* store : {held.block, plain.block}) {
            HeldEntry* mine = store == held.block ? holds : plainHolds;
            ASSERT_EQ(block_revise_held(store, "q_a", "1", &mine[0]), 1);
            ASSERT_EQ(block_revise_held(store, "q_b", "2", &mine[1]), 1);
            const HeldName names[] = {{"q_a", &mine[0]}, {"q_b", &mine[1]}};
            ASSERT_EQ(block_delete_held(store, names, 2), 1);
            c.apply(store, &record);
            ASSERT_EQ(block_delete_held(store, names, 2), 1);
        }
        EXPECT_EQ(Listing(held.block), Listing(plain.block));
        EXPECT_EQ(IsBlock(held.block, "q_a"), 0);
        EXPECT_EQ(IsBlock(held.block, "q_b"), 0);
    }
}

// A query's held entry answers as block_find_sql does after every change a
// page can make between two rows.
TEST(Store, HeldQueryFollowsTheEntryOfItsName) {
    int a = 0, b = 0;
    SqlBlock first{}, second{};
    first.stmt = &a;
    second.stmt = &b;
    const struct {
        const char* change;
        void (*apply)(Block* store, const SqlBlock& second);
    } cases[] = {
        {"none", [](Block*, const SqlBlock&) {}},
        {"ended and opened again",
         [](Block* s, const SqlBlock& other) {
             block_delete(s, "Q");
             block_add_sql(s, "q", &other);
         }},
        {"written as text", [](Block* s, const SqlBlock&) { block_revise(s, "q", "text"); }},
        {"an earlier entry renamed to it",
         [](Block* s, const SqlBlock& other) {
             block_add_sql(s, "late", &other);
             block_rename(s, EntryAt(s, 0), "q");
         }},
        {"detached",
         [](Block* s, const SqlBlock&) { MemFree(*block_value_slot(s, "q")), block_detach(s, "q"); }},
        {"others come and go",
         [](Block* s, const SqlBlock&) {
             block_revise(s, "x", "1");
             block_delete(s, "head");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        Store s;
        ASSERT_EQ(block_add(s, "head", "h"), 1);
        ASSERT_EQ(block_add_sql(s, "q", &first), 1);
        HeldEntry record;
        ASSERT_EQ(block_find_sql_held(s, "q", &record), block_find_sql(s, "q"));
        c.apply(s, second);
        EXPECT_EQ(block_find_sql_held(s, "q", &record), block_find_sql(s, "q"));
        EXPECT_EQ(block_find_sql_held(s, "q", &record), block_find_sql(s, "q"));
        const HeldName entry{"q", &record};
        ASSERT_EQ(block_delete_held(s, &entry, 1), 1);
        EXPECT_EQ(block_find_sql_held(s, "q", &record), block_find_sql(s, "q"));
    }
}

// Closers record what they saw; some throw, as a broken object would.
std::vector<std::string> g_closed;
void CloseImage(void* image) {
    g_closed.push_back("image");
    if (*static_cast<int*>(image) == 1) throw std::runtime_error("broken image");
}
void CloseSocket(void*) {
    g_closed.push_back("socket");
    throw std::runtime_error("broken socket");
}
void CloseSql(void* record) { g_closed.push_back(static_cast<SqlBlock*>(record)->tag); }
void CloseDir(void* handle) { g_closed.push_back(std::string("dir ") + static_cast<char*>(handle)); }
void CloseList(void*) { g_closed.push_back("list"); }

struct Closers : ::testing::Test {
    void SetUp() override {
        g_closed.clear();
        RegisterCloser(ValueKind::Image, CloseImage);
        RegisterCloser(ValueKind::Sql, CloseSql);
        RegisterCloser(ValueKind::DirSearch, CloseDir);
        RegisterCloser(ValueKind::List, CloseList);
        RegisterGenCloser("FTP ", CloseSocket);
    }
    void TearDown() override { ClearClosers(); }
};

TEST_F(Closers, FreeClosesEveryObjectAndSurvivesThrowingClosers) {
    Block* s = block_create();
    int broken = 1, fine = 0;
    block_add_image(s, "a", &broken);
    block_add_gen(s, "ftp", "FTP ", &fine);
    block_add_image(s, "b", &fine);
    block_add_image(s, "none", nullptr);
    SqlBlock query{};
    block_add_sql(s, "q", &query);
    block_add(s, "i_privd_dir", "42");
    block_mark_dir_search(s, "I_PRIVD_DIR");
    char* list = MemDup("iLIST_");
    block_revise_list(s, "list", list);
    MemFree(list);
    // Plain bytes stored with the data call stay plain, even when they spell a list.
    char* download = MemDup("iLIST_raw bytes");
    block_revise_data(s, "i_priv_download", download);
    MemFree(download);
    EXPECT_EQ(block_kind(s, "i_priv_download"), ValueKind::Data);
    block_add_gen(s, "telnet", "TELN", &fine);  // no closer: memory only
    // A data value that spells a tag is never closed.
    char* body = MemDup("SQLBLOCK");
    block_add_data(s, "i_priv_post", body);
    MemFree(body);
    EXPECT_EQ(block_free(s), 1);
    // The leak checker of the sanitizer build sees any node left behind.
    EXPECT_EQ(g_closed, (std::vector<std::string>{"image", "socket", "image", "SQLBLOCK", "dir 42", "list"}));
}

TEST_F(Closers, DeleteAndReviseReleaseMemoryOnly) {
    Store s;
    int image = 0;
    block_add_image(s, "a", &image);
    block_add_image(s, "b", &image);
    EXPECT_EQ(block_delete(s, "b"), 1);
    EXPECT_EQ(block_revise(s, "a", "now text"), 1);
    EXPECT_EQ(block_find_image(s, "a"), nullptr);
    EXPECT_TRUE(g_closed.empty());
}

}  // namespace
}  // namespace vexil
