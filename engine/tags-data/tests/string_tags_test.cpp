/*
 * Drives the string tag handlers with literal tag texts and compares the output, the error code or
 * the variable they leave behind. The tests are mostly tables of handler, tag text and expected
 * output, each row run through Out, which also expects the handler to return 1. Failures go
 * through Err, which expects 0 and empty output and hands back the code in i_error. Rows within
 * one test share the fixture's store, so a variable set by one call is visible to the next. Tags
 * that rewrite a variable are checked by reading that store afterwards.
 */
#include <string>

#include "engine/tags-data/handlers.h"
#include "engine/tags-data/tests/tag_support.h"

namespace vexil::data::test {
namespace {

using StringTags = TagTest;

// Positions count from 1 and 0 means not found. iStrSpan pulls a start outside the text back to
// the nearest character: FIRST=0 reads from a, and FIRST=9 on abcdef gives f. iStrIn does not pull
// START back, so 0 and -7 find nothing. An empty DST is found at START up to one past the end, so
// abc gives 4 for START=4 and 0 for START=5. For iStrncmp a negative NUM compares the whole
// strings, while a missing NUM compares nothing and yields true.
TEST_F(StringTags, TestsSearchesAndCuts) {
    const Case cases[] = {
        {StrcmpTag, "iStrcmp SRC=abc DST=ABC", "false"},
        {StricmpTag, "iStricmp SRC=abc DST=ABC", "true"},
        {StrcmpTag, "iStrcmp", "true"},
        {StricmpTag, "iStricmp SRC=\"\xE9\" DST=\"\xC9\"", "false"},
        {StrncmpTag, "iStrncmp SRC=abcdef DST=abcxyz NUM=3", "true"},
        {StrncmpTag, "iStrncmp SRC=abcdef DST=abcxyz NUM=4", "false"},
        {StrncmpTag, "iStrncmp SRC=ab DST=abc NUM=3", "false"},
        {StrncmpTag, "iStrncmp SRC=ab DST=abc NUM=0", "true"},
        {StrncmpTag, "iStrncmp SRC=ab DST=abc NUM=-1", "false"},
        {StrncmpTag, "iStrncmp SRC=ab DST=ab NUM=-1", "true"},
        {StrncmpTag, "iStrncmp SRC=ax DST=ay", "true"},
        {StrnicmpTag, "iStrniCmp SRC=ABcd DST=abCX NUM=3", "true"},
        {StrLenTag, "iStrLen SRC=\"a b c\"", "5"},
        {StrLenTag, "iStrLen", "0"},
        {StrLeftTag, "iStrLeft SRC=abcdef NUM=4", "abcd"},
        {StrLeftTag, "iStrLeft SRC=abcdef NUM=10", "abcdef"},
        {StrLeftTag, "iStrLeft SRC=abcdef NUM=-2", ""},
        {StrLeftTag, "iStrLeft SRC=abcdef", ""},
        {StrRightTag, "iStrRight SRC=abcdef NUM=2", "ef"},
        {StrRightTag, "iStrRight SRC=abcdef NUM=99", "abcdef"},
        {StrSpanTag, "iStrSpan SRC=abcdef FIRST=3 NUM=2", "cd"},
        {StrSpanTag, "iStrSpan SRC=abcdef FIRST=0 NUM=2", "ab"},
        {StrSpanTag, "iStrSpan SRC=abcdef FIRST=9 NUM=3", "f"},
        {StrSpanTag, "iStrSpan SRC=abcdef FIRST=5 NUM=9", "ef"},
        {StrSpanTag, "iStrSpan SRC=abcdef FIRST=2", ""},
        {StrSpanTag, "iStrSpan FIRST=2 NUM=3", ""},
        {StrInTag, "iStrIn SRC=\"Hello World\" DST=o", "5"},
        {StrInTag, "iStrIn SRC=\"Hello World\" DST=o START=6", "8"},
        {StrInTag, "iStrIn SRC=\"Hello World\" DST=WORLD", "7"},
        {StrInTag, "iStrIn SRC=\"Hello World\" DST=WORLD CASE=true", "0"},
        {StrInTag, "iStrIn SRC=abc DST=\"\" START=3", "3"},
        {StrInTag, "iStrIn SRC=abc DST=\"\" START=4", "4"},
        {StrInTag, "iStrIn SRC=abc DST=a START=0", "0"},
        {StrInTag, "iStrIn SRC=abc DST=\"\" START=5", "0"},
        {StrInTag, "iStrIn SRC=abc DST=c START=-7", "0"},
        {StrCspanTag, "istrcspan SRC=abc,def SET=,", "4"},
        {StrCspanTag, "istrcspan SRC=abc,def SET=xyz", "0"},
        {StrWithTag, "istrwith SRC=123abc SET=0123456789", "123"},
        {StrWithTag, "istrwith SRC=123abc TYPE=exc SET=abc", "123"},
        {StrWithTag, "istrwith SRC=123abc TYPE=INC SET=abc", ""},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the streamed tag text tells which row
    // failed.
    for (const Case& c : cases) EXPECT_EQ(Out(c.handler, c.text), c.expected) << c.text;
}

// Character codes are signed bytes: \xE9 is 233, reported as 233 - 256 = -23, and iChr turns -23
// back into the same byte. iChr keeps the low eight bits, so 321 gives 321 - 256 = 65, an A, and
// 256 gives 0, which comes out as empty text. A missing CHR counts as a space (32), but an empty
// one gives 0. The digit and letter tests answer false for empty input and for bytes outside
// ASCII.
TEST_F(StringTags, CodesAndClasses) {
    const Case cases[] = {
        {AscTag, "iAsc CHR=ABC", "65"},
        {AscTag, "iAsc", "32"},
        {AscTag, "iAsc CHR=\"\"", "0"},
        {AscTag, "iAsc CHR=\xE9", "-23"},
        {ChrTag, "iChr ASC=97", "a"},
        {ChrTag, "iChr ASC=321", "A"},
        {ChrTag, "iChr ASC=-23", "\xE9"},
        {ChrTag, "iChr", ""},
        {ChrTag, "iChr ASC=256", ""},
        {IsTrueTag, "iistrue SRC=yes", "1"},
        {IsTrueTag, "iistrue SRC=True", "1"},
        {IsTrueTag, "iistrue SRC=1", "1"},
        {IsTrueTag, "iistrue SRC=sure", "1"},
        {IsTrueTag, "iistrue SRC=2", "1"},
        {IsTrueTag, "iistrue SRC=0.5", "1"},
        {IsTrueTag, "iistrue SRC=no", "0"},
        {IsTrueTag, "iistrue SRC=false", "0"},
        {IsTrueTag, "iistrue SRC=0", "0"},
        {IsTrueTag, "iistrue SRC=0.0", "0"},
        {IsTrueTag, "iistrue", "0"},
        {IsDigitTag, "iIsDigit SRC=123", "true"},
        {IsDigitTag, "iIsDigit SRC=12.5", "false"},
        {IsDigitTag, "iIsDigit SRC=-1", "false"},
        {IsDigitTag, "iIsDigit", "false"},
        {IsAlphaTag, "iIsAlpha SRC=abcXYZ", "true"},
        {IsAlphaTag, "iIsAlpha SRC=abc1", "false"},
        {IsAlphaTag, "iIsAlpha SRC=\xE9t\xE9", "false"},
        {IsAlphaTag, "iIsAlpha", "false"},
    };
    for (const Case& c : cases) EXPECT_EQ(Out(c.handler, c.text), c.expected) << c.text;
}

// A missing SRC or SET is an error, unlike in the comparison tags above, where a missing value
// counts as empty.
TEST_F(StringTags, RequiredSets) {
    EXPECT_EQ(Err(StrCspanTag, "istrcspan SRC=abc"), "710");
    EXPECT_EQ(Err(StrCspanTag, "istrcspan SET=a"), "710");
    EXPECT_EQ(Err(StrWithTag, "istrwith SRC=abc"), "710");
    // The text belongs to the last Err call, since all three calls wrote to the same store.
    EXPECT_EQ(block_find(store, "i_errortext"), std::string("Required Directive Not Found"));
}

// A colon reference is replaced before the tag works on the value. The length is that of World, 5,
// not the 4 characters of :who, and position 7 of "Hello World" is the W.
TEST_F(StringTags, ColonVariablesInValues) {
    block_revise(store, "who", "World");
    EXPECT_EQ(Out(StrLenTag, "iStrLen SRC=\":who\""), "5");
    EXPECT_EQ(Out(StrSpanTag, "iStrSpan SRC=\"Hello :who\" FIRST=7 NUM=3"), "Wor");
}

// Centring is the default, with the odd blank on the right: abc in 10 leaves 7, split 3 and 4.
// Text longer than LEN keeps its first LEN characters whatever the TYPE, while the two pad tags
// return text longer than NUM whole. Trimming takes off spaces but leaves a tab. An empty pad
// string adds nothing.
TEST_F(StringTags, Justify) {
    const Case cases[] = {
        {StrJustTag, "iStrJust SRC=abc LEN=10", "   abc    "},
        {StrJustTag, "iStrJust SRC=abc LEN=10 TYPE=right", "       abc"},
        {StrJustTag, "iStrJust SRC=abc LEN=10 TYPE=LEFT PAD=*", "abc*******"},
        {StrJustTag, "iStrJust SRC=abcdefghijkl LEN=5", "abcde"},
        {StrJustTag, "iStrJust SRC=abcdefghijkl LEN=5 TYPE=right", "abcde"},
        {StrJustTag, "iStrJust SRC=abcdefghijkl LEN=5 TYPE=left", "abcde"},
        {StrJustTag, "iStrJust SRC=abc", ""},
        {StrJustTag, "iStrJust SRC=abc LEN=-4", ""},
        {StrJustTag, "iStrJust SRC=abc LEN=6 PAD=\"\"", "abc"},
        {StrTrimTag, "iStrTrim SRC=\"  ab  \"", "ab"},
        {StrTrimTag, "iStrTrim SRC=\"  ab  \" TYPE=LEFT", "ab  "},
        {StrTrimTag, "iStrTrim SRC=\"  ab  \" TYPE=right", "  ab"},
        {StrTrimTag, "iStrTrim SRC=\"\tab \"", "\tab"},
        {StrTrimTag, "iStrTrim", ""},
        {StrTrimTag, "iStrTrim SRC=\"   \" TYPE=left", ""},
        {StrRPadTag, "iStrRPad SRC=12 NUM=5 DST=0", "12000"},
        {StrLPadTag, "iStrLPad SRC=12 NUM=5 DST=0", "00012"},
        {StrRPadTag, "iStrRPad SRC=123456 NUM=5 DST=0", "123456"},
        {StrLPadTag, "iStrLPad SRC=123456 NUM=5 DST=0", "123456"},
        {StrLPadTag, "iStrLPad SRC=12 NUM=4", "  12"},
        {StrLPadTag, "iStrLPad SRC=12 NUM=-4 DST=x", "12"},
        {StrRPadTag, "iStrRPad SRC=12 NUM=4 DST=\"\"", "12"},
        {StrRPadTag, "iStrRPad SRC=12", "12"},
    };
    for (const Case& c : cases) EXPECT_EQ(Out(c.handler, c.text), c.expected) << c.text;
    // A width this large has to end in an error code, not in shortened output.
    EXPECT_EQ(Err(StrLPadTag, "iStrLPad SRC=12 NUM=99999999999"), "110");
}

// Case changes touch ASCII letters only, so \xC9 and \xE9 stay as they are. When iStrKeep gets
// both lists, KEEP decides and OMIT is ignored. istrrem cuts LEN characters from START and puts
// SUBST in their place: START=2 LEN=3 takes bcd out of abcdef, giving aXYef. A START past the end
// appends SUBST. The row with LEN=2147483647 guards the sum of START and LEN, which would not fit
// in a 32-bit int.
TEST_F(StringTags, CaseReverseKeepCut) {
    const Case cases[] = {
        {StrLwrTag, "iStrLwr SRC=\"AbC \xC9\"", "abc \xC9"},
        {StrUprTag, "iStrupr SRC=\"aBc \xE9\"", "ABC \xE9"},
        {StrRevTag, "istrrev SRC=abc", "cba"},
        {StrRevTag, "istrrev", ""},
        {StrKeepTag, "iStrKeep SRC=\"(1) 2-3\" KEEP=0123456789", "123"},
        {StrKeepTag, "iStrKeep SRC=\"(1) 2-3\" OMIT=()-", "1 23"},
        {StrKeepTag, "iStrKeep SRC=\"(1) 2-3\" KEEP=xyz", ""},
        {StrKeepTag, "iStrKeep SRC=\"(1) 2-3\" KEEP=1 OMIT=1", "1"},
        {StrKeepTag, "iStrKeep SRC=\"(1) 2-3\"", "(1) 2-3"},
        {StrRemTag, "istrrem SRC=abcdef START=2 LEN=3 SUBST=XY", "aXYef"},
        {StrRemTag, "istrrem SRC=abcdef START=1 LEN=1", "bcdef"},
        {StrRemTag, "istrrem SRC=abcdef START=5 LEN=9 SUBST=Z", "abcdZ"},
        {StrRemTag, "istrrem SRC=abcdef START=9 LEN=2 SUBST=Z", "abcdefZ"},
        {StrRemTag, "istrrem SRC=abcdef START=2 LEN=2147483647", "a"},
    };
    for (const Case& c : cases) EXPECT_EQ(Out(c.handler, c.text), c.expected) << c.text;
    // A START of 0 is refused here, whereas iStrSpan accepts FIRST=0 as the first character.
    EXPECT_EQ(Err(StrRemTag, "istrrem SRC=abcdef START=0"), "800");
    EXPECT_EQ(Err(StrRemTag, "istrrem SRC=abcdef LEN=-1"), "800");
    EXPECT_EQ(Err(StrRemTag, "istrrem START=1"), "710");
    EXPECT_EQ(Err(StrKeepTag, "iStrKeep KEEP=1"), "710");
}

// Pairs run from left to right, each on the result of the one before: aaa becomes 111 through a=1
// and then 222 through 1=2.
TEST_F(StringTags, CleanPairsInOrder) {
    EXPECT_EQ(Out(CleanTag, "iClean SRC=aaa a=1 1=2"), "222");
    // Matching respects case. The first pair gives bANANa, and the second replaces the two capital
    // A's but not the final a.
    EXPECT_EQ(Out(CleanTag, "iClean SRC=banana an=AN A=x"), "bxNxNa");
    // Replaced text is not searched again by the same pair.
    EXPECT_EQ(Out(CleanTag, "iClean SRC=aXa a=aa"), "aaXaa");
    // Text put in by one pair can be matched by a later one: "a b" becomes "a c d", and then d=e
    // changes the d that came with it.
    EXPECT_EQ(Out(CleanTag, "iClean SRC=\"a b\" b=\"c d\" d=e"), "a c e");
    EXPECT_EQ(Err(CleanTag, "iClean SRC=aaa"), "710");
}

// The tag gives no output; its result is the new value of the variable that VAR names. Matches are
// taken from the left without overlap, so aaa with aa=b leaves ba.
TEST_F(StringTags, ReplaceRewritesTheVariable) {
    block_revise(store, "v", "aaa");
    EXPECT_EQ(Out(ReplaceTag, "iReplace VAR=v SRC=aa DST=b"), "");
    EXPECT_STREQ(block_find(store, "v"), "ba");

    // CASE=true skips Cat and changes cat. Without it the search ignores case, so CAT then matches
    // the remaining Cat.
    block_revise(store, "pets", "Cat cat");
    Out(ReplaceTag, "iReplace VAR=pets SRC=cat DST=dog CASE=true");
    EXPECT_STREQ(block_find(store, "pets"), "Cat dog");
    Out(ReplaceTag, "iReplace VAR=pets SRC=CAT DST=dog");
    EXPECT_STREQ(block_find(store, "pets"), "dog dog");

    // With DST left out, each match is deleted, and the variable stays in the store with an empty
    // value.
    block_revise(store, "e", "x");
    Out(ReplaceTag, "iReplace VAR=e SRC=x");
    EXPECT_STREQ(block_find(store, "e"), "");

    // Replacing in a variable that does not exist succeeds and must not create it.
    EXPECT_EQ(Out(ReplaceTag, "iReplace VAR=missing SRC=a DST=b"), "");
    EXPECT_FALSE(IsBlock(store, "missing"));
    EXPECT_EQ(Err(ReplaceTag, "iReplace SRC=a DST=b"), "710");
    EXPECT_EQ(Err(ReplaceTag, "iReplace VAR=v DST=b"), "710");
    // An undefined reference as the variable name has its own code, 760, apart from 710 for a
    // missing directive.
    EXPECT_EQ(Err(ReplaceTag, "iReplace VAR=:undefined SRC=a DST=b"), "760");
    // None of the failed calls may have touched v, which still holds the result of the first
    // replacement.
    EXPECT_STREQ(block_find(store, "v"), "ba");
}

// DST names the variable to extend. The first call creates x, the second appends to it, and the
// two failing calls at the end must leave it at ab.
TEST_F(StringTags, StrCatAppends) {
    Out(StrCatTag, "istrcat DST=x SRC=a");
    Out(StrCatTag, "istrcat DST=x SRC=b");
    EXPECT_STREQ(block_find(store, "x"), "ab");
    EXPECT_EQ(Err(StrCatTag, "istrcat SRC=a"), "710");
    EXPECT_EQ(Err(StrCatTag, "istrcat DST=:undefined SRC=a"), "760");
    EXPECT_STREQ(block_find(store, "x"), "ab");
}

}  // namespace
}  // namespace vexil::data::test
