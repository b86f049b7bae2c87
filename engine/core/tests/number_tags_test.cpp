/*
 * Runs the number tags on small one-tag pages and compares the exact text they put out, or the
 * error code they leave. Each test is a table of tags and expected results, which Check passes one
 * by one to the fixture's run. That call clears the last error, resolves the tag against the
 * shared store and folds output and error into one string. The operator table has to be set up
 * before the first tag is resolved, which the fixture does once for the suite.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/core/tests/page_support.h"

namespace vexil {
namespace {

struct NumberTags : ::testing::Test {
    test::CoreTags tags;
    test::Store s;
    // Called once before the first test of the suite, not before each test.
    static void SetUpTestSuite() { InitOperatorTable(); }
    // The page's output, or "E" and the code when the tag failed. The value
    // words of imax and imin would take EHANDLE for one of theirs.
    std::string run(const std::string& tag) {
        // The store is shared by all the tags of a test, so an old error code would otherwise show
        // up as the result of the next tag.
        block_delete(s, "i_error");
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix.
        bool words = tag.rfind("imax", 0) == 0 || tag.rfind("imin", 0) == 0;
        test::PageRun r = test::Resolve(s, "<" + tag + (words ? ">" : " EHANDLE=inline>"));
        std::string error = block_find(s, "i_error");
        return error.empty() ? r.output : "E" + error;
    }
};

struct Case {
    const char* tag;
    const char* out;
};

// Compares and goes on after a mismatch, so one run reports each wrong case with its tag.
void Check(NumberTags& t, const Case* cases, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(t.run(cases[i].tag), cases[i].out) << cases[i].tag;
}

// Covers the precision under both of its names, a negative precision that leaves 3 as it is, and
// the two failures: no expression (710) and a division by zero (500).
TEST_F(NumberTags, Eval) {
    const Case cases[] = {
        {"ieval EXPR=1+2", "3"},
        {"ieval EXPR=10/4 PREC=1", "2.5"},
        {"ieval EXPR=1/4 PRECISION=2", "0.25"},
        {"ieval EXPR=\"3 == 3\"", "1"},
        {"ieval EXPR=\"5 CAT 6\"", "56"},
        {"ieval EXPR=1+2 PREC=-3", "3"},
        {"ieval", "E710"},
        {"ieval EXPR=1/0", "E500"},
    };
    Check(*this, cases, std::size(cases));
}

// The factorial of 3.5 is 3.5 * 2.5 * 1.5 * 0.5 = 6.5625. PRECISION wins over PREC unless it is 0.
// Without a precision, 7/2 comes out rounded as 4. For the remainder, 0.5 fails like a zero
// divisor, and the lowest 32-bit number by -1 needs its own answer, because that quotient does not
// fit an int. Operators it does not know give 520.
TEST_F(NumberTags, Math) {
    const Case cases[] = {
        {"iMath A=2 B=10 O=^", "1024"},
        {"iMath A=1 B=0 O=/", "E500"},
        {"iMath B=0 O=/", "E500"},
        {"iMath A=7 B=2 O=/", "4"},
        {"iMath A=1 B=2 O=ADD", "E520"},
        {"iMath A=1 B=2 O=s", "E520"},
        {"iMath B=3.5 O=! PRECISION=4", "6.5625"},
        {"iMath B=5 O=!", "120"},
        {"iMath B=-1 O=!", "E500"},
        {"iMath B=0.5 O=!", "1"},
        {"iMath B=1e9 O=!", "inf"},
        {"iMath B=90 O=T", "E500"},
        {"iMath B=270 O=T", "E500"},
        {"iMath B=45 O=T PREC=3", "1.000"},
        {"iMath A=1 B=3 O=/ PRECISION=2 PREC=5", "0.33"},
        {"iMath A=1 B=3 O=/ PRECISION=0 PREC=5", "0.33333"},
        {"iMath A=-7 B=2 O=%", "-1"},
        {"iMath A=-2147483648 B=-1 O=%", "0"},
        {"iMath A=7 B=0.5 O=%", "E500"},
        {"iMath A=12 B=10 O=X", "6"},
        {"iMath A=9 B=4 O=~", "-4"},
        {"iMath B=0 O=N", "E500"},
        {"iMath B=100 O=G", "2"},
        {"iMath B=2 O=P", "100"},
        {"iMath A=3 B=3 O=\"=\"", "1"},
        {"iMath A=3 B=3 O=#", "0"},
        {"iMath A=3 O=+", "E710"},
    };
    Check(*this, cases, std::size(cases));
}

// Bits are handled as 32-bit unsigned numbers, so shifting -1 right by 28 gives 15 and not -1. The
// shift count wraps at 32: 33 acts as 1, and -1 acts as 31, which gives 2147483648. An unknown OP
// works as AND: 6 and 3 give 2.
TEST_F(NumberTags, RoundingExtremesAndBits) {
    const Case cases[] = {
        {"iCeil VALUE=2.1", "3"},
        {"iFloor VALUE=-2.1", "-3"},
        {"iAbs VALUE=-2", "2.000000"},
        {"imax 3 7 5", "7.000000"},
        {"imin 3 7 5", "3.000000"},
        {"imax", "E710"},
        {"iBit OP=XOR A=12 B=10", "6"},
        {"iBit OP=NOT", "4294967295"},
        {"iBit OP=nand A=1 B=1", "4294967294"},
        {"iBit OP=what A=6 B=3", "2"},
        {"iShift SRC=1 NUM=4", "16"},
        {"iShift DIR=right SRC=4294967295 NUM=28", "15"},
        {"iShift DIR=RIGHT SRC=-1 NUM=28", "15"},
        {"iShift SRC=1 NUM=33", "2"},
        {"iShift SRC=1 NUM=-1", "2147483648"},
        {"iShift SRC=1", "E710"},
    };
    Check(*this, cases, std::size(cases));
}

// Bases run from 2 to 36, so 1 and 37 fail with 600, and 35 in base 36 is z. Values are kept in 32
// bits: 4294967297 is 2^32 + 1 and comes out as 1, and -1 in hexadecimal is ffffffff.
TEST_F(NumberTags, BaseConversion) {
    const Case cases[] = {
        {"iBaseConv FROM=B TO=D VALUE=101", "5"},        {"iBaseConv FROM=H TO=D VALUE=ff", "255"},
        {"iBaseConv FROM=h TO=d VALUE=0xff", "255"},     {"iBaseConv FROM=D TO=36 VALUE=35", "z"},
        {"iBaseConv FROM=D TO=37 VALUE=1", "E600"},      {"iBaseConv FROM=D TO=1 VALUE=1", "E600"},
        {"iBaseConv FROM=B TO=D VALUE=1x1", "7"},        {"iBaseConv FROM=D TO=H VALUE=-1", "ffffffff"},
        {"iBaseConv FROM=D TO=D VALUE=-5", "-5"},        {"iBaseConv FROM=O TO=B VALUE=17", "1111"},
        {"iBaseConv FROM=D TO=D VALUE=4294967297", "1"}, {"iBaseConv FROM=D TO=D VALUE=abc", "0"},
    };
    Check(*this, cases, std::size(cases));
}

// Trailing blanks are part of the result: one after a number that ends in thousand, two in the
// other cases. The sign is not put into words, so -125 reads as 125. The lowest 32-bit number is
// included because its magnitude does not fit a signed int. TYPE=ORD changes the last word alone,
// as in one hundred first.
TEST_F(NumberTags, NumbersInWords) {
    const Case cases[] = {
        {"iNumText VALUE=0", "zero  "},
        {"iNumText VALUE=21", "twenty one  "},
        {"iNumText VALUE=115", "one hundred fifteen  "},
        {"iNumText VALUE=1000", "one thousand "},
        {"iNumText VALUE=1234", "one thousand two hundred thirty four  "},
        {"iNumText VALUE=-125", "one hundred twenty five  "},
        {"iNumText VALUE=90", "ninty  "},
        {"iNumText VALUE=12", "twelve  "},
        {"iNumText VALUE=abc", "zero  "},
        {"iNumText VALUE=-2147483648",
         "two billion one hundred forty seven million four hundred eighty three thousand six hundred forty "
         "eight  "},
        {"iNumText VALUE=5 TYPE=ORD", "fifth  "},
        {"iNumText VALUE=21 TYPE=ORD", "twenty first  "},
        {"iNumText VALUE=100 TYPE=ORD", "one hundredth  "},
        {"iNumText VALUE=101 TYPE=ORD", "one hundred first  "},
        {"iNumText VALUE=110 TYPE=ORD", "one hundred tenth  "},
        {"iNumText VALUE=12 TYPE=ORD", "twelveth  "},
        {"iNumText VALUE=90 TYPE=ORD", "nintieth  "},
        {"iNumText VALUE=1000 TYPE=ORD", "one thousandth "},
        {"iNumText VALUE=1001 TYPE=ORD", "one thousand first  "},
    };
    Check(*this, cases, std::size(cases));
}

}  // namespace
}  // namespace vexil
