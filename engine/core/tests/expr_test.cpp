// The expression evaluator: results, precedence by bracket level and sign,
// operator words, literals and errors.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "engine/core/block.h"
#include "engine/core/expr.h"
#include "engine/core/memory.h"
#include "engine/core/tags.h"
#include "engine/core/tests/support.h"

namespace vexil {
namespace {

// What one evaluation left: an empty error means i_error was not set, and the result "(null)"
// means the handle was never filled.
struct Outcome {
    int ok;
    std::string result;
    std::string error;
};

// Evaluates a heap copy in a store of its own, because the evaluator changes its text in place.
// The result is copied into the Outcome before both buffers are released, and is kept on failure
// too.
Outcome Eval(const std::string& expression) {
    test::Store store;
    char* text = MemDup(expression.c_str());
    char* result = nullptr;
    Outcome out;
    out.ok = EvalExpression(store, text, &result);
    out.result = result ? result : "(null)";
    out.error = IsBlock(store, "i_error") ? block_find(store, "i_error") : "";
    MemFree(text);
    MemFree(result);
    return out;
}

struct Expr : ::testing::Test {
    // Runs once before the first test of the suite, so the operator table is built before an
    // expression is evaluated.
    static void SetUpTestSuite() { InitOperatorTable(); }
};

TEST_F(Expr, Results) {
    struct Case {
        const char* expression;
        const char* result;
    };
    // A sign minus works like "0-" at a raised bracket level. So 2*-3+4 is 2*(0-3+4), which is 2,
    // and 2^-1*4 is 2^(0-1*4), which is 0.0625. Equal operators go from left to right: 2^3^2 is
    // 8^2. Each intermediate result is kept as text with six decimals, so 1/3 becomes 0.333333 and
    // three times that is 0.999999.
    const Case cases[] = {
        // Arithmetic and integer operations.
        {"1+2", "3.000000"},
        {"7 MOD 3", "1"},
        {"10\\3", "3"},
        {"8 | 5", "13"},
        {"~0", "-1"},
        {"NOT 5", "-6"},
        {"6 & 3", "2"},
        {"6 XOR 3", "5"},
        {"3.9 \\ 1", "3"},
        {"-7 % 2", "-1.000000"},
        {"0-7 % 2", "-1.000000"},
        {"5.5 FMOD 2", "1.500000"},
        {"2^3^2", "64.000000"},
        // The leading and sign minus.
        {"-5", "-5.000000"},
        {"-7 MOD 3", "-1.000000"},
        {"2^-1", "0.500000"},
        {"2--3", "5.000000"},
        {"2*-3+4", "2.000000"},
        {"2^-1*4", "0.062500"},
        // Brackets, and the operator before a closing bracket.
        {"2*(1+2)^2", "36.000000"},
        {"(1+2)*3", "9.000000"},
        {"1+(-3)*2", "-5.000000"},
        {"(2+3", "5.000000"},
        {"3)", "3"},
        {"2+", "2"},
        {"((4))", "4"},
        // Words with an implied left operand of 1, and in degrees.
        {"SIN 30", "0.500000"},
        {"2 SIN 30", "1.000000"},
        {"SIN(30)", "0.500000"},
        {"COS 60", "0.500000"},
        {"ATAN 1", "45.000000"},
        {"2 LOG 100", "4.000000"},
        {"1e5", "148.413159"},
        {"P 2", "100.000000"},
        {"5 ! 3", "30.000000"},
        {"!5", "0.000000"},
        {"2 ! -1", "2.000000"},
        // Shifts: "<<" goes right, ">>" left; counts modulo 32.
        {"1 << 4", "0"},
        {"16 >> 2", "64"},
        {"16 SHR 2", "4"},
        {"1 SHL 33", "2"},
        {"(0-16) SHR 2", "-4"},
        {"1 SHL (0-1)", "-2147483648"},
        // Comparisons.
        {"2 < 3", "1.000000"},
        {"2 GE 3", "0.000000"},
        {"2 != 3", "1.000000"},
        {"2 =< 2", "1.000000"},
        // Texts and literals.
        {"$Hello$ == $hello$", "1"},
        {"$abc$ = $xyz$", "1.000000"},
        {"$abc$ CONTAINS $B$", "1"},
        {"$abc$ ~CONTAINS $B$", "0"},
        {"$b$ IN $abc$", "1"},
        {"$abcdef$ RIGHT 2", "ef"},
        {"$abcdef$ LEFT 2", "ab"},
        {"$ab$ LEFT 5", "ab"},
        {"$ab$ LEFT (0-1)", ""},
        {"$ab$ RIGHT (0-1)", ""},
        {"5 CAT 6", "56"},
        {"$a$$b$", "a$b"},
        {"$abc$ CONTAINS $$", "1"},
        {"$$ IN $abc$", "1"},
        {"$a$ SHORTERTHAN $bb$", "1"},
        {"$a$ LONGERTHAN $bb$", "0"},
        {"$open", "open"},
        // Truth words.
        {"3 IMP 5", "5"},
        {"0 IMP 5", "1"},
        {"0 EQV $no$", "1"},
        {"TRUE AND FALSE", "0"},
        {"abc", "0"},
        // Texts of their own size, and the results no number has.
        {"1/3*3", "0.999999"},
        {"", "0"},
        {"   ", "0"},
        {"()", "0"},
        {"10 P 30", "9999999999999999635896294965248.000000"},
        {"0 N 0", "nan"},
        {"1 N 0", "-inf"},
        {"1 ASIN 2", "nan"},
        {"1 FMOD 0", "nan"},
        {"1 ! 200", "inf"},
        {"1 ! 2147483647", "inf"},
        // Integers wrap to 32 bits; the one quotient that does not fit wraps too.
        {"4294967297 \\ 1", "1"},
        {"(0-2147483648)\\(0-1)", "-2147483648"},
        {"(0-2147483648) MOD (0-1)", "0"},
    };
    for (const Case& c : cases) {
        Outcome out = Eval(c.expression);
        EXPECT_EQ(out.ok, 1) << c.expression << " error " << out.error;
        EXPECT_EQ(out.result, c.result) << c.expression;
    }
}

TEST_F(Expr, Errors) {
    struct Case {
        const char* expression;
        const char* error;
        const char* result;  // what the handle holds after the failure
    };
    // Integer operators cut their operands first, so the 0.5 in "7 MOD 0.5" counts as 0 and gives
    // the same 500 as a division by zero. Spacing decides between two other codes: "*sin" without
    // a space is read as one unknown operator, 560, while "* SIN" is two operators in a row, 570.
    const Case cases[] = {
        {"1/0", "500", "1"},     {"1!0", "500", "1"},       {"7 MOD 0.5", "500", "7"},
        {"7 \\ 0", "500", "7"},  {"2*sin(30)", "560", "2"}, {"2---3", "560", "2"},
        {"2(3)", "560", "2"},    {"1 2", "560", "1"},       {"2 * SIN 30", "570", "2"},
        {"(SIN 30)", "570", ""}, {"yes EQV 1", "570", "0"},
    };
    for (const Case& c : cases) {
        Outcome out = Eval(c.expression);
        EXPECT_EQ(out.ok, 0) << c.expression;
        EXPECT_EQ(out.error, c.error) << c.expression;
        EXPECT_EQ(out.result, c.result) << c.expression;
    }
}

TEST_F(Expr, TooManyPendingOperandsOrOperators) {
    std::string operators;
    // Each round leaves a number, a plus and an open bracket waiting. At 151 rounds the evaluator
    // gives up with 530, while 100 rounds still add up to 101, though no bracket is ever closed.
    for (int i = 0; i < 151; ++i) operators += "1+(";
    EXPECT_EQ(Eval(operators + "1").error, "530");
    std::string fine;
    for (int i = 0; i < 100; ++i) fine += "1+(";
    EXPECT_EQ(Eval(fine + "1").result, "101.000000");
}

TEST_F(Expr, TheExpressionIsLowerCasedInPlace) {
    test::Store store;
    char text[] = "$ABC$ CAT $D$";
    // The handle starts with an old value, to show that the evaluator replaces it; the caller
    // still frees whatever it holds at the end.
    char* result = MemDup("old");
    ASSERT_EQ(EvalExpression(store, text, &result), 1);
    EXPECT_STREQ(text, "$abc$ cat $d$");
    EXPECT_STREQ(result, "abcd");
    MemFree(result);
}

TEST_F(Expr, Tokens) {
    test::Store store;
    char* token = nullptr;
    // Each call moves this position on and refills the same token buffer, so one release after the
    // loop is enough.
    std::size_t at = 0;
    ExprToken kind;
    const char* text = " 2*-3 *sin(1.5.2) $a$$b$ true";
    std::string seen;
    do {
        ASSERT_EQ(NextExprToken(store, text, &at, &token, &kind), 1);
        seen += std::to_string(static_cast<int>(kind)) + ":" + token + " ";
    } while (kind != ExprToken::End);
    // The number before each colon is the token's kind: 1 for a value, 2 for an operator, 3 and 4
    // for brackets, 5 for the end. The minus after "*" is a token of its own, "$$" inside a text
    // stands for one "$", and true arrives as the value 1.
    EXPECT_EQ(seen, "1:2 2:* 2:- 1:3 2:*sin 3: 1:1.5.2 4: 1:a$b 1:1 5: ");
    MemFree(token);
    EXPECT_EQ(OperatorPrecedence(6, 2), 267);
    EXPECT_EQ(OperatorPrecedence(0, 2), 0);
    EXPECT_EQ(OperatorPrecedence(44, 0), 0);
}

// Random expressions from tokens and broken tokens: an answer or an error,
// never a fault.
TEST_F(Expr, RandomExpressionsEndCleanly) {
    // A fixed seed for a generator whose sequence the C++ standard defines, so the expressions are
    // the same on each run.
    std::mt19937 random(119);
    const char* const pieces[] = {"1",  "2147483648", ".",   "-",  "+",  "*",    "/",     "\\",
                                  "^",  "!",          "~",   "(",  ")",  "$",    "$$",    "$a$",
                                  " ",  "sin",        "mod", "<<", ">>", "left", "right", "cat",
                                  "==", "true",       "e",   "0",  "1e", "--",   "imp",   "contains"};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        int n = static_cast<int>(random() % 20);
        for (int i = 0; i < n; ++i) text += pieces[random() % std::size(pieces)];
        Outcome out = Eval(text);
        // Values are not checked, but a failure must have left its code in i_error.
        if (!out.ok) {
            EXPECT_FALSE(out.error.empty()) << text;
        }
    }
}

}  // namespace
}  // namespace vexil
