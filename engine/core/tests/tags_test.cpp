/*
 * Checks the tag table and the operator table through their look-ups and by walking their rows.
 * The tag tests share a fixture that sets the pass-through handler, initialises the table and
 * registers the build's tags before each test. They cover the numbers names resolve to, the order
 * of the rows, the uniqueness of names, and registering and disabling single tags. The operator
 * test initialises its own table and needs no fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "engine/core/block.h"
#include "engine/core/profile.h"
#include "engine/core/tags.h"

namespace vexil {
namespace {

// The two handlers return different numbers, 7 and 1, so a result tells which of them ran.
int Marker(const char*, Block*, char**, const char*, std::size_t*, std::size_t*) { return 7; }
int PassThrough(const char*, Block*, char**, const char*, std::size_t*, std::size_t*) { return 1; }

// LookupTag takes a writable char pointer, so it gets a copy and not the literal, which must not
// be written to.
int Lookup(const char* name) {
    std::string copy = name;
    return LookupTag(copy.data());
}

int Operator(const char* word) {
    std::string copy = word;
    return LookupOperator(copy.data());
}

struct Tags : ::testing::Test {
    void SetUp() override {
        SetPassThroughHandler(PassThrough);
        InitTagTable();
        ASSERT_EQ(RegisterBuildTags(), 1);
    }
};

// A look-up ignores case and gives 0 for a name that is no tag. The numbers are not row positions:
// there are 275 rows, yet "idtdiff" has number 302.
TEST_F(Tags, TheMainBuildRegistersItsNames) {
    EXPECT_EQ(TagCount(), 275);
    EXPECT_EQ(Lookup("html"), 0);
    EXPECT_EQ(Lookup("!vexil"), kPageDirectiveIndex);
    EXPECT_EQ(Lookup("#VEXIL"), kPageDirectiveIndex);
    EXPECT_EQ(Lookup("iMidnight"), 186);
    struct Case {
        const char* name;
        int index;
    } known[] = {{"isql", 1},      {"IsQl", 1},         {"ISQL", 1},      {"vexil", 187},
                 {"ipush", 73},    {"iclear", 39},      {"/iauthor", 23}, {"ihttp", 85},
                 {"iZaphod", 280}, {"iaddheader", 265}, {"idtdiff", 302}};
    for (const Case& c : known) EXPECT_EQ(Lookup(c.name), c.index) << c.name;
    for (const char* absent : {"table", "br", "", "iPersist", "a", "zzzz"})
        EXPECT_EQ(Lookup(absent), 0) << absent;
}

// Equal neighbours pass here, while the operator test below demands strictly falling names.
TEST_F(Tags, TableIsSortedDescendingAndLowerCase) {
    const TagEntry* rows = TagTable();
    for (int i = 1; i < TagCount(); ++i) EXPECT_GE(std::strcmp(rows[i - 1].name, rows[i].name), 0) << i;
    for (int i = 0; i < TagCount(); ++i)
        for (const char* p = rows[i].name; *p; ++p) EXPECT_FALSE(*p >= 'A' && *p <= 'Z') << rows[i].name;
}

TEST_F(Tags, EveryNameKeepsOneNumberBelowTheLimit) {
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < kTagNumberCount; ++i) {
        std::string name = kTagNumbers[i].name;
        for (char& c : name) c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
        // The names are folded to lower case first, so two spellings that differ only in case
        // count as a duplicate; emplace then reports false.
        EXPECT_TRUE(seen.emplace(name, kTagNumbers[i].index).second) << "twice: " << name;
        EXPECT_LT(kTagNumbers[i].index, kTagSlots);
    }
    // Numbers are shared only where the tag names say so.
    std::map<int, std::set<std::string>> mainByIndex;
    // Rows of other builds are left out, so a number used by different names in different builds
    // is no clash. Within the main build, just 322 and 252 may carry more than one name.
    for (std::size_t i = 0; i < kTagNumberCount; ++i)
        if (kTagNumbers[i].builds & VEXIL_BUILD_MAIN)
            mainByIndex[kTagNumbers[i].index].insert(kTagNumbers[i].name);
    for (const auto& [index, names] : mainByIndex) {
        if (names.size() > 1) {
            EXPECT_TRUE(index == 322 || index == 252) << index << " " << *names.begin();
        }
    }
}

TEST_F(Tags, RegisterSetsTheSlotAndLowerCasesInPlace) {
    InitTagTable();
    // An array and not a literal, because RegisterTag writes the lower-case name back into it.
    char name[] = "iMyTag";
    ASSERT_EQ(RegisterTag(name, 400, Marker), 1);
    EXPECT_STREQ(name, "imytag");
    EXPECT_EQ(Lookup("IMYTAG"), 400);
    // Marker ignores its arguments, so nulls will do, and the 7 proves that slot 400 holds it.
    // Slot 401, with nothing registered, still has the pass-through handler.
    EXPECT_EQ(HandlerOf(400)(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 7);
    EXPECT_EQ(HandlerOf(401), &PassThrough);
}

// The name is given in capitals and still reaches number 20, while number 24 stays enabled.
TEST_F(Tags, DisableTagSwitchesOffOneIndex) {
    EXPECT_TRUE(TagEnabled(20));
    char name[] = "IFILE";
    DisableTag(name);
    EXPECT_FALSE(TagEnabled(20));
    EXPECT_TRUE(TagEnabled(24)) << "iCopyFile";
}

// Symbols and words can share a code, as "<<" and "shr" share 29. Code 0 comes back for "**" as
// well as for the empty word, so it does not tell the two apart.
TEST(Operators, CodesOfTheTable) {
    InitOperatorTable();
    struct Case {
        const char* word;
        int code;
    } cases[] = {{"shr", 29},       {"<<", 29}, {">>", 30},     {"SHL", 30},    {"**", 0},
                 {"+", 1},          {"\\", 5},  {"EQUALS", 11}, {"!<", 25},     {"==", 43},
                 {"~contains", 33}, {"s", 12},  {"", 0},        {"IMPLIES", 41}};
    for (const Case& c : cases) EXPECT_EQ(Operator(c.word), c.code) << c.word;
    const OperatorEntry* rows = OperatorTable();
    for (int i = 1; i < kOperatorCount; ++i) EXPECT_GT(std::strcmp(rows[i - 1].name, rows[i].name), 0) << i;
    // The table has a row beyond kOperatorCount, so this index is still in range.
    EXPECT_EQ(rows[kOperatorCount].name[0], '\0') << "the last row stays empty";
}

}  // namespace
}  // namespace vexil
