/*
 * Checks the list tags by resolving small pages against a store, and the list functions beneath
 * them by direct calls. The fixture's run joins a page's output and its error number into one
 * string, so a single comparison covers both. Steps within a test build on each other, since the
 * lists stay in the store from one tag to the next.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/lists.h"
#include "engine/core/tests/page_support.h"

namespace vexil {
namespace {

struct ListTags : ::testing::Test {
    test::CoreTags tags;
    test::Store s;
    std::string run(const std::string& page) {
        // An error left by an earlier page would otherwise be reported again for this one.
        block_delete(s, "i_error");
        test::PageRun r = test::Resolve(s, page);
        std::string error = block_find(s, "i_error");
        // A failure reads as the output followed by E and the number, such as "E4400", and an
        // empty string means neither output nor error.
        return error.empty() ? r.output : r.output + "E" + error;
    }
    std::string tag(const std::string& text) { return run("<" + text + " EHANDLE=inline>"); }
};

TEST_F(ListTags, CreateInsertAndJoin) {
    EXPECT_EQ(tag("ilistcreate NAME=l"), "");
    EXPECT_EQ(tag("ilistget NAME=l OP=count"), "0");
    // An empty list can be counted, but reading its items is error 4400.
    EXPECT_EQ(tag("ilistget NAME=l OP=all"), "E4400");
    EXPECT_EQ(tag("ilistget NAME=l OP=first"), "E4400");
    EXPECT_EQ(tag("ilistinsert NAME=l ITEM=a"), "");
    EXPECT_EQ(tag("ilistinsert NAME=l ITEM=\"O'Neil\""), "");
    // By default items are wrapped in single quotes and a quote inside an item is doubled; an
    // empty DELIM gives them bare.
    EXPECT_EQ(tag("ilistget NAME=l OP=all"), "'a','O''Neil'");
    EXPECT_EQ(tag("ilistget NAME=l OP=all DELIM=\"\" SEP=|"), "a|O'Neil");
    // Positions start at 1, and one past the end is allowed: index 3 appends to two items. With
    // three items, 5 and 0 are then both out of range.
    EXPECT_EQ(tag("ilistinsert NAME=l OP=insert INDEX=3 ITEM=c"), "");
    EXPECT_EQ(tag("ilistinsert NAME=l OP=insert INDEX=5 ITEM=x"), "E4400");
    EXPECT_EQ(tag("ilistinsert NAME=l OP=insert INDEX=0 ITEM=x"), "E4400");
    EXPECT_EQ(tag("ilistinsert NAME=l OP=prepend ITEM=z"), "");
    EXPECT_EQ(tag("ilistinsert NAME=l OP=replace INDEX=2 ITEM=b"), "");
    EXPECT_EQ(tag("ilistinsert NAME=l OP=sideways ITEM=b"), "E820");
    // The prepend made the list z, a, O'Neil, c, and the replace then turned a into b.
    EXPECT_EQ(tag("ilistget NAME=l OP=all DELIM=\"\""), "z,b,O'Neil,c");
    EXPECT_EQ(tag("ilistget NAME=l OP=getat INDEX=3"), "O'Neil");
    EXPECT_EQ(tag("ilistget NAME=l OP=from INDEX=3 DELIM=\"\""), "O'Neil,c");
    EXPECT_EQ(tag("ilistget NAME=l OP=before INDEX=3 DELIM=\"\""), "z,b");
    // Nothing comes before the first item, which gives an empty result and no error.
    EXPECT_EQ(tag("ilistget NAME=l OP=before INDEX=1"), "");
    EXPECT_EQ(tag("ilistget NAME=l OP=last"), "c");
    // A longer word that begins with a known operation is accepted, but the shortened "al" is not.
    EXPECT_EQ(tag("ilistget NAME=l OP=FIRSTLY"), "z");
    EXPECT_EQ(tag("ilistget NAME=l OP=al"), "E820");
    EXPECT_EQ(tag("ilistget NAME=l OP=remove INDEX=1"), "");
    // After the removal of z the list is b, O'Neil, c; pop returns the first item and also takes
    // it out, leaving two.
    EXPECT_EQ(tag("ilistget NAME=l OP=pop"), "b");
    EXPECT_EQ(tag("ilistget NAME=l OP=count"), "2");
    EXPECT_EQ(run(":l"), "iLIST_l");
}

TEST_F(ListTags, NamesAndKindsAreChecked) {
    block_add(s, "t", "abc");
    // Creating a list over an existing text is refused, and the text keeps its value.
    EXPECT_EQ(tag("ilistcreate NAME=t"), "E4420");
    EXPECT_STREQ(block_find(s, "t"), "abc");
    EXPECT_EQ(tag("ilistget NAME=t"), "E4420");
    EXPECT_EQ(tag("ilistget NAME=nothing"), "E4410");
    EXPECT_EQ(tag("ilistinsert NAME=nothing ITEM=a"), "E4410");
    EXPECT_EQ(tag("ilistget"), "E710");
    // A text that looks like a list is still a text.
    block_add(s, "fake", "iLIST_x");
    EXPECT_EQ(tag("ilistget NAME=fake OP=count"), "E4420");
    std::string forty(40, 'n');
    EXPECT_EQ(tag("ilistcreate NAME=" + forty), "");
    // The printed form of a list keeps only the first 32 characters of its name.
    EXPECT_EQ(run(":" + forty), "iLIST_" + forty.substr(0, 32));
    // Re-creating replaces the old list.
    EXPECT_EQ(tag("ilistinsert NAME=" + forty + " ITEM=a"), "");
    EXPECT_EQ(tag("ilistcreate NAME=" + forty), "");
    EXPECT_EQ(tag("ilistget NAME=" + forty + " OP=count"), "0");
}

TEST_F(ListTags, Sources) {
    block_add(s, "v", "a,b,c");
    EXPECT_EQ(tag("ilistcreate NAME=l SRC=v TYPE=var"), "");
    // With the default quote delimiter, unquoted text yields one empty item instead of being split
    // at its commas.
    EXPECT_EQ(tag("ilistget NAME=l OP=count"), "1");
    EXPECT_EQ(tag("ilistget NAME=l OP=all"), "''");
    EXPECT_EQ(tag("ilistcreate NAME=l SRC=v TYPE=var DELIM=\"\""), "");
    EXPECT_EQ(tag("ilistget NAME=l OP=all"), "'a','b','c'");
    block_add(s, "q", "'a','b''c',x");
    EXPECT_EQ(tag("ilistcreate NAME=l SRC=q TYPE=var"), "");
    // The doubled quote is read back as one, and the unquoted x becomes an empty third item.
    EXPECT_EQ(tag("ilistget NAME=l OP=all DELIM=\"\" SEP=|"), "a|b'c|");
    block_add(s, "w", "a,,b,");
    EXPECT_EQ(tag("ilistcreate NAME=l SRC=w TYPE=var DELIM=\"\""), "");
    // Two separators in a row make an empty item, but a trailing one adds none, so "a,,b," gives
    // three items.
    EXPECT_EQ(tag("ilistget NAME=l OP=all DELIM=\"\" SEP=|"), "a||b");
    EXPECT_EQ(tag("ilistcreate NAME=l TYPE=var"), "E710");
    EXPECT_EQ(tag("ilistcreate NAME=l SRC=v TYPE=var SEP=\"\""), "E710");

    test::TempDir dir;
    std::ofstream(dir.file("items.txt")) << "'x','y'";
    // The relative SRC is found beside the page, so i_path is pointed into the temporary
    // directory.
    block_revise(s, "i_path", dir.file("page.vx").c_str());
    EXPECT_EQ(tag("ilistcreate NAME=f SRC=items.txt TYPE=FILE"), "");
    EXPECT_EQ(tag("ilistget NAME=f OP=all DELIM=\"\""), "x,y");
    EXPECT_EQ(tag("ilistcreate NAME=f SRC=missing.txt TYPE=file"), "E900");

    test::Store fresh;
    block_add(fresh, "one", "1");
    block_add(fresh, "two", "2");
    // Every entry in store order, the executor's own among them.
    test::PageRun local =
        test::Resolve(fresh, "<ilistcreate NAME=n TYPE=local><ilistget NAME=n OP=all DELIM=\"\">");
    EXPECT_EQ(local.output.rfind("one,two,", 0), 0u) << local.output;
    test::PageRun global =
        test::Resolve(fresh, "<ilistcreate NAME=g TYPE=GLOBAL><ilistget NAME=g OP=all DELIM=\"\">");
    // The list n from the first page is now an entry itself and comes last. Neither list names
    // itself, because the entries are gathered before the new list is stored.
    EXPECT_EQ(global.output, local.output + ",n");
}

TEST(ListStore, InsertDeleteKeepOrderAndCopiesStandAlone) {
    test::Store s;
    char* list = nullptr;
    ASSERT_EQ(ListCreate(s, &list, "n"), 1);
    std::vector<std::string> model;
    for (int i = 0; i < 300; ++i) {
        // The position counts from 1 and the model's from 0, so i / 2 + 1 matches begin() + i / 2.
        // The first four inserts give 1, 3, 2, 0, which exercises inserts in the middle and not
        // just at the ends.
        ASSERT_EQ(ListInsert(s, &list, std::to_string(i).c_str(), i / 2 + 1), 1);
        model.insert(model.begin() + i / 2, std::to_string(i));
    }
    ASSERT_EQ(ListDelete(s, &list, 1), 1);
    // The first delete leaves 299 items, so 299 is the last one; once it is gone, the same
    // position is out of range and returns 0.
    ASSERT_EQ(ListDelete(s, &list, 299), 1);
    EXPECT_EQ(ListDelete(s, &list, 299), 0);
    model.erase(model.begin());
    model.pop_back();
    ASSERT_EQ(ListCount(s, list), model.size());
    const char* item = nullptr;
    for (unsigned i = 1; i <= model.size(); ++i) {
        ASSERT_EQ(ListGet(s, list, i, &item), 1);
        ASSERT_EQ(item, model[i - 1]) << i;
    }
    // The store holds a byte copy; the original can go at once.
    ASSERT_EQ(block_revise_list(s, "kept", list), 1);
    ListFree(s, &list);
    EXPECT_EQ(list, nullptr);
    char** slot = block_value_slot(s, "kept");
    // Of the 300 items 298 remain, so this reads the last one from the stored copy after the
    // original was freed.
    ASSERT_EQ(ListGet(s, *slot, 298, &item), 1);
    EXPECT_EQ(item, model[297]);
    // Replacing the list with a text releases it whole.
    block_revise(s, "kept", "text");
}

}  // namespace
}  // namespace vexil
