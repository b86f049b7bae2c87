/*
 * Checks the readers that take attributes out of a tag's text, by name, by word number and by pair
 * number, and the helpers that size and empty their buffers. The tests pass one output slot of the
 * fixture from call to call, and TearDown releases what the last call left there. Errors stay in
 * the store until deleted, so a test that expects none clears them first.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/core/block.h"
#include "engine/core/directives.h"
#include "engine/core/memory.h"
#include "engine/core/tests/support.h"

namespace vexil {
namespace {

struct Directives : ::testing::Test {
    test::Store store;
    test::ErrorTables tables;
    char* out = nullptr;
    void TearDown() override { EmptyE(&out); }
    std::string error() { return block_find(store, "i_error"); }
};

// A name counts only as a whole word outside quotes. A quote opened in mid-word still hides what
// it encloses, a name right after a closing quote starts no word, and an unclosed quote before the
// name hides the rest, which gives the default without an error.
TEST_F(Directives, ByName) {
    struct Case {
        const char* text;
        const char* want;
        unsigned flag;
    } cases[] = {
        {"T NAME=abc", "abc", 0},
        {"T name = abc", "abc", 0},
        {"T XNAME=1 NAME=2", "2", 0},
        {"T NAMEX=1", "dflt", 0},
        {"T A='x NAME=1' NAME=2", "2", 0},
        {"T NAME='a b'", "a b", 0},
        {"T NAME='say \"hi\"'", "say \"hi\"", 0},
        {"T NAME=`x y` OTHER=1", "x y", 0},
        {"T NAME=", "", 0},
        {"T NAME==:x", ":x", 1},
        {"NAME=1", "dflt", 0},  // the tag's own name is never a directive
        {"T\tNAME=tab\tnext", "tab", 0},
        {"T\r\nNAME=crlf", "crlf", 0},
        {"T X\"a NAME=1\" NAME=2", "2", 0},
        {"T \"NAME=1\" NAME=2", "2", 0},
        {"T A=`q`NAME=1 NAME=3", "3", 0},
        {"T 'x NAME=1", "dflt", 0},
    };
    for (const Case& c : cases) {
        // Neither 0 nor 1, so a flag the reader leaves unset fails the comparison.
        unsigned flag = 9;
        block_delete(store, "i_error");
        ASSERT_EQ(GetDirective(c.text, store, "NAME", &out, "dflt", &flag), 1) << c.text;
        EXPECT_STREQ(out, c.want) << c.text;
        EXPECT_EQ(flag, c.flag) << c.text;
        EXPECT_EQ(IsBlock(store, "i_error"), 0) << c.text;
    }
}

TEST_F(Directives, OutputSizeFollowsTheGranule) {
    ASSERT_EQ(GetDirective("T NAME=abc", store, "NAME", &out, "", nullptr), 1);
    EXPECT_EQ(MemSize(out), 3 + AllocGran() + 1);
}

TEST_F(Directives, Failures) {
    // An unclosed value fails with 700, yet the slot still receives the default.
    EXPECT_EQ(GetDirective("T NAME='a", store, "NAME", &out, "dflt", nullptr), 0);
    EXPECT_EQ(error(), "700");
    EXPECT_STREQ(out, "dflt");

    test::TempDir dir;
    test::ScopedSettings log([&](EngineSettings& e) { e.errorLogPath = dir.file("err.log"); });
    // A name with no sign after it is an error, not a missing attribute, and the tag's text goes
    // to the error log.
    EXPECT_EQ(GetDirective("T NAME other", store, "NAME", &out, "dflt", nullptr), 0);
    EXPECT_EQ(error(), "740");
    EXPECT_STREQ(out, "dflt");
    std::string logged = test::ReadFile(dir.file("err.log"));
    EXPECT_NE(logged.find("740N_NS = "), std::string::npos);
    EXPECT_NE(logged.find("body="), std::string::npos);

    EXPECT_EQ(GetDirective("T NAME=1", nullptr, "NAME", &out, "dflt", nullptr), 0);
    EXPECT_EQ(out, nullptr) << "no store, no text";
}

TEST_F(Directives, Resolved) {
    ASSERT_EQ(GetDirectiveE("T NAME=abc", store, "NAME", &out, "dflt"), 1);
    EXPECT_STREQ(out, "abc");
    ASSERT_EQ(GetDirectiveE("T OTHER=abc", store, "NAME", &out, "dflt"), 1);
    EXPECT_STREQ(out, "dflt");
    EXPECT_EQ(GetDirectiveE("T NAME='abc", store, "NAME", &out, "dflt"), 0);
}

// Word 0 is the tag's own name. Words are counted by blanks alone, but reading one honours its
// opening quote: word 2 starts at the quote and yields "two words", while word 3 starts inside it
// and yields "words'".
TEST_F(Directives, ByWord) {
    int end = 9;
    const char* text = "T first 'two words' \"x";
    ASSERT_EQ(GetDirectiveX(text, store, 0, &out, &end), 1);
    EXPECT_STREQ(out, "T");
    EXPECT_EQ(end, 0);
    ASSERT_EQ(GetDirectiveX(text, store, 2, &out, &end), 1);
    EXPECT_STREQ(out, "two words");
    ASSERT_EQ(GetDirectiveX(text, store, 3, &out, &end), 1) << "counting ignores quotes";
    EXPECT_STREQ(out, "words'");
    EXPECT_EQ(GetDirectiveX(text, store, 4, &out, &end), 0);
    EXPECT_EQ(error(), "700");
    // Past the last word the call still succeeds; `end` is what tells the caller to stop.
    ASSERT_EQ(GetDirectiveX(text, store, 5, &out, &end), 1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(end, 1);
}

// Pairs count from 1. Past the last one the call succeeds with `end` set and a null name, where
// the reader by word gives an empty text.
TEST_F(Directives, ByPair) {
    char* value = nullptr;
    int end = 9;
    const char* text = "T A=1 B='x y'";
    ASSERT_EQ(GetDirectiveY(text, store, 1, &out, &value, &end), 1);
    EXPECT_STREQ(out, "A");
    EXPECT_STREQ(value, "1");
    EXPECT_EQ(end, 0);
    ASSERT_EQ(GetDirectiveY(text, store, 2, &out, &value, &end), 1);
    EXPECT_STREQ(out, "B");
    EXPECT_STREQ(value, "x y");
    ASSERT_EQ(GetDirectiveY(text, store, 3, &out, &value, &end), 1);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(GetDirectiveY("T=1", store, 1, &out, &value, &end), 1) << "the tag's own name";
    EXPECT_EQ(end, 1);
    ASSERT_EQ(GetDirectiveY("T A=\"p=q\" B=2", store, 2, &out, &value, &end), 1);
    EXPECT_STREQ(out, "B") << "signs inside double quotes do not count";
    EXPECT_STREQ(value, "2");
    // This slot is the test's own, so TearDown would not release it.
    EmptyE(&value);
}

TEST_F(Directives, MakeRoomE) {
    ASSERT_EQ(MakeRoomE(store, &out, 10), 1);
    EXPECT_EQ(MemSize(out), 10 + AllocGran());
    EXPECT_STREQ(out, "");
    char* before = out;
    // The block is kept if it already has room: with a granule of 128 it holds 138 bytes, more
    // than the 22 asked for.
    ASSERT_EQ(MakeRoomE(store, &out, 20), 1);
    EXPECT_EQ(out, before) << "already larger than n + 2";
    // The store is required even when the present block would do.
    EXPECT_EQ(MakeRoomE(nullptr, &out, 10), 0);
    EXPECT_EQ(EmptyE(&out), 1);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace vexil
